// Simple events, notice handles and queues, the readiness selector and the
// device reactor record.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "device_reactor.h"
#include "ov_os.h"

namespace
{

// FIONREAD counts the unread bytes without taking them, so the tests can look at a queue's wake
// bytes and leave them in place. A failing call leaves n at -1, which matches none of the expected
// counts.
int bytes_in(int fd)
{
    int n = -1;
    ioctl(fd, FIONREAD, &n);
    return n;
}

class WakeUp : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(gq_os_init("./"), 0); }
    void TearDown() override { gq_os_uninit(); }
};

} // namespace

// Two signals before one wait must leave the semaphore at 0: the second signal finds the first
// still pending and adds nothing. Otherwise the next wait would return at once for work already
// taken.
TEST_F(WakeUp, SimpleEventHoldsAtMostOneSignal)
{
    SEVENT_HANDLE a, b;
    ASSERT_EQ(init_simple_event(&a), 0);
    ASSERT_EQ(init_simple_event(&b), 0);
    EXPECT_EQ(b.sequence, a.sequence + 1);
    EXPECT_EQ(signal_sevent_handle(&a), 0);
    EXPECT_EQ(signal_sevent_handle(&a), 0);
    EXPECT_EQ(wait_sevent_handle(&a), 0);
    int value = -1;
    sem_getvalue(&a.sem, &value);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(a.pending.load(), 0);
    uninit_simple_event(&a);
    uninit_simple_event(&b);
}

// One wake byte stands for a queue that holds anything: the push onto an
// empty queue writes it, the pop that empties the queue reads it.
TEST_F(WakeUp, NoticeQueueHoldsOneByteWhileNotEmpty)
{
    NOTICE_QUEUE q;
    ASSERT_EQ(notice_queue_init(&q, 16), 0);
    // Values start at 1 because a pop from an empty queue hands back 0, so a stored 0 would look
    // like no node.
    for (uintptr_t v = 1; v <= 3; ++v)
        ASSERT_EQ(push_notice_node(&q, v, nullptr), 0);
    EXPECT_EQ(bytes_in(q.read_fd), 1);
    for (uintptr_t v = 1; v <= 3; ++v) {
        // The check comes before the pop: with 3, 2 and 1 nodes left the byte is still there, and
        // the pop of the third node takes it.
        EXPECT_EQ(bytes_in(q.read_fd), 1) << v;
        uintptr_t got = 0;
        ASSERT_EQ(pop_notice_node(&q, &got), 0);
        EXPECT_EQ(got, v);
    }
    EXPECT_EQ(bytes_in(q.read_fd), 0);
    // The 9 shows that the pop writes its output even when it finds nothing: the call succeeds,
    // and the 0 alone tells that the queue was empty.
    uintptr_t none = 9;
    EXPECT_EQ(pop_notice_node(&q, &none), 0);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(bytes_in(q.read_fd), 0);
    // The other side's pair behaves alike.
    ASSERT_EQ(notice_queue_reserve(&q, 4), 0);
    ASSERT_EQ(push_notice_node_without_alloc(&q, 7), 0);
    ASSERT_EQ(push_notice_node_without_alloc(&q, 8), 0);
    EXPECT_EQ(bytes_in(q.read_fd), 1);
    ASSERT_EQ(pop_notice_node_without_dealloc(&q, &none), 0);
    EXPECT_EQ(bytes_in(q.read_fd), 1);
    ASSERT_EQ(pop_notice_node_without_dealloc(&q, &none), 0);
    EXPECT_EQ(none, 8u);
    EXPECT_EQ(bytes_in(q.read_fd), 0);
    EXPECT_EQ(create_notice_handle(nullptr, &q.read_fd), OV_ERR_INVALID_ARGUMENT);
    notice_queue_uninit(&q);
}

// A queue shared by several consumers keeps one byte per node, so that each
// node can wake a consumer of its own.
TEST_F(WakeUp, PerNodeQueueHoldsOneBytePerNode)
{
    NOTICE_QUEUE q;
    ASSERT_EQ(notice_queue_init(&q, 16), 0);
    // The mode is set before the first push, so that bytes and nodes agree from the start; three
    // pushes then give three bytes, and the pops bring them down to 2, 1 and 0.
    notice_queue_wake_per_node(&q);
    for (uintptr_t v = 1; v <= 3; ++v)
        ASSERT_EQ(push_notice_node(&q, v, nullptr), 0);
    EXPECT_EQ(bytes_in(q.read_fd), 3);
    for (int left = 2; left >= 0; --left) {
        uintptr_t got = 0;
        ASSERT_EQ(pop_notice_node_without_dealloc(&q, &got), 0);
        EXPECT_NE(got, 0u);
        EXPECT_EQ(bytes_in(q.read_fd), left);
    }
    uintptr_t none = 9;
    EXPECT_EQ(pop_notice_node_without_dealloc(&q, &none), 0);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(bytes_in(q.read_fd), 0);
    notice_queue_uninit(&q);
}

// A consumer that sleeps on the pipe whenever it emptied the queue never
// misses a node pushed meanwhile by another thread (a lost wake-up would
// leave it waiting: the wait is bounded so that the test fails instead).
TEST_F(WakeUp, ConsumerSleepingOnThePipeSeesEveryNode)
{
    NOTICE_QUEUE q;
    ASSERT_EQ(notice_queue_init(&q, 16), 0);
    ASSERT_EQ(notice_queue_reserve(&q, 16), 0);
    constexpr uintptr_t kNodes = 20000;
    std::thread producer([&] {
        for (uintptr_t v = 1; v <= kNodes; ++v) {
            // The reserved nodes can run out while the consumer lags, and the push then reports a
            // full queue. The producer retries the same v, so no value is skipped.
            while (push_notice_node_without_alloc(&q, v) == OV_ERR_QUEUE_FULL)
                std::this_thread::yield();
            if (v % 64 == 0)
                std::this_thread::yield();
        }
    });
    uintptr_t expected = 1;
    bool stuck = false;
    while (expected <= kNodes && !stuck) {
        uintptr_t got = 0;
        ASSERT_EQ(pop_notice_node(&q, &got), 0);
        if (got != 0) {
            ASSERT_EQ(got, expected);
            ++expected;
            continue;
        }
        // Reached after a pop that found the queue empty. The wake byte is not read here: the pop
        // that empties the queue takes it, and a second reader would upset the count.
        pollfd p = {q.read_fd, POLLIN, 0};
        stuck = poll(&p, 1, 10000) != 1;
    }
    producer.join();
    EXPECT_FALSE(stuck) << "no wake byte for node " << expected;
    EXPECT_EQ(bytes_in(q.read_fd), 0);
    notice_queue_uninit(&q);
}

TEST_F(WakeUp, SelectorChannelsFillAndFreeLowestFirst)
{
    SELECTOR *s = nullptr;
    ASSERT_EQ(create_selector(4, &s), 0);
    int fds[4][2];
    for (auto &p : fds) {
        ASSERT_EQ(pipe(p), 0);
        ASSERT_EQ(add_a_channel(s, p[0], SELECTOR_WANT_READ, static_cast<uintptr_t>(p[0])), 0);
    }
    EXPECT_EQ(add_a_channel(s, 99, SELECTOR_WANT_READ, 0), SELECTOR_ERR_FULL);
    EXPECT_TRUE(is_channel_full(s));
    // With -1 for the index the channel is found by its descriptor. The freed place is index 0,
    // and the add below must take it again rather than fail as full.
    ASSERT_EQ(del_a_channel(s, -1, fds[0][0]), 0);
    EXPECT_EQ(del_a_channel(s, -1, fds[0][0]), SELECTOR_ERR_NO_CHANNEL);
    EXPECT_EQ(modify_a_channel(s, -1, 12345, SELECTOR_WANT_READ, 0), SELECTOR_ERR_NO_CHANNEL);
    ASSERT_EQ(add_a_channel(s, fds[0][0], SELECTOR_WANT_READ, 7), 0);
    EXPECT_EQ(s->channels[0].fd, fds[0][0]);

    // Readiness of one pipe, then none left.
    ASSERT_EQ(write(fds[2][1], "x", 1), 1);
    EXPECT_EQ(selector_wait(s, 1000), 1);
    int32_t index = -1;
    ASSERT_EQ(get_next_channel(s, &index), 0);
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(is_channel_readable(s, index));
    EXPECT_FALSE(is_channel_error(s, index));
    // The byte is still unread in the pipe, so this result means that the channels of this wait
    // are used up, not that the pipe went quiet.
    EXPECT_EQ(get_next_channel(s, &index), SELECTOR_ERR_NO_READY);
    destory_selector(s);
    for (auto &p : fds) {
        close(p[0]);
        close(p[1]);
    }
}

TEST_F(WakeUp, HangUpIsErrorReadinessEvenWithoutReadInterest)
{
    SELECTOR *s = nullptr;
    ASSERT_EQ(create_selector(4, &s), 0);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // A full send buffer, so that only the hang-up can report.
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    char junk[4096] = {};
    // Nothing reads sv[1], so the writes fill the buffer; on a non-blocking socket the one that
    // finds no room fails and ends the loop, where a blocking one would hang.
    while (write(sv[0], junk, sizeof(junk)) > 0) {
    }
    ASSERT_EQ(add_a_channel(s, sv[0], SELECTOR_WANT_WRITE, 5), 0);
    // A wait of 0 ms must find nothing, which proves that the socket is not writable; the
    // readiness reported after the close can then come from the hang-up.
    EXPECT_EQ(selector_wait(s, 0), 0);
    close(sv[1]);
    EXPECT_EQ(selector_wait(s, 1000), 1);
    int32_t index = -1;
    ASSERT_EQ(get_next_channel(s, &index), 0);
    EXPECT_TRUE(is_channel_error(s, index));
    EXPECT_EQ(get_channel_data(s, index), 5u);
    destory_selector(s);
    close(sv[0]);
}

TEST_F(WakeUp, DeviceReactorReturnsWithdrawnMessagesFirst)
{
    DEVICE_REACTOR r;
    ASSERT_EQ(device_reactor_init(&r), 0);
    MSG a{}, b{};
    uintptr_t *slot_a = nullptr;
    ASSERT_EQ(register_event(&r, &a, &slot_a), 0);
    ASSERT_EQ(register_event(&r, &b, nullptr), 0);
    EXPECT_EQ(register_event(&r, &b, nullptr), REACTOR_ERR_WRONG_STATE);
    ASSERT_EQ(unregister_event_immediately(&r, &a, MSG_CANCELLED, slot_a), 0);

    MSG *taken = nullptr;
    ASSERT_EQ(pop_register_event_with_lock(&r, &taken), 0);
    ASSERT_EQ(taken, &b); // a's slot is skipped
    EXPECT_EQ(b.state.load(), MSG_PERFORMING);
    ASSERT_EQ(notice_complete_event(&r, 0, &b), 0);

    MSG *back = nullptr;
    // a was finished by its withdrawal, b by notice_complete_event; both come back through the
    // same call, and a null message with a result of 0 marks the end.
    ASSERT_EQ(pop_complete_event(&r, &back), 0);
    EXPECT_EQ(back, &a);
    EXPECT_EQ(a.refs, 0);
    ASSERT_EQ(pop_complete_event(&r, &back), 0);
    EXPECT_EQ(back, &b);
    ASSERT_EQ(pop_complete_event(&r, &back), 0);
    EXPECT_EQ(back, nullptr);
    // a has already been handed back, so a second withdrawal is refused and cannot return the
    // message twice.
    EXPECT_EQ(unregister_event(&r, &a, MSG_CANCELLED), REACTOR_ERR_WRONG_STATE);
    device_reactor_uninit(&r);
}

/*
 * Drives the manager thread's message loop through timers, cancels, refused arguments and calls
 * posted from other threads, on a clock moved by hand. A test posts a handler, which runs on the
 * manager thread, does its checks there and hands back 0 or an error through em_finish_call.
 * Message handlers leave their results in g_seen under a lock, and the test thread reads a copy
 * once the loop has settled. Each test starts with a running loop, an empty record and no critical
 * error.
 */
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "em_frame.h"
#include "hand_clock.h"
#include "ov_os.h"
#include "ov_thread.h"
#include "ov_time.h"

namespace
{

struct SEEN {
    int32_t result;
    int32_t repeat_left;
    uint32_t id;
};

std::mutex g_seen_lock;
std::vector<SEEN> g_seen;

// Runs on the manager thread while the test thread may be reading, hence the lock.
int32_t record_seen(const MSG_INFO *, int32_t result, int32_t repeat_left, uint32_t, uint32_t id)
{
    std::lock_guard<std::mutex> guard(g_seen_lock);
    g_seen.push_back({result, repeat_left, id});
    return 0;
}

std::vector<SEEN> seen(void)
{
    std::lock_guard<std::mutex> guard(g_seen_lock);
    return g_seen;
}

// Runs fn on the manager thread and waits for it.
void post_on_manager(void (*fn)(EM_CALL *), uintptr_t arg = 0)
{
    // The call can live on this stack because em_post_function returns only after the handler has
    // answered it with em_finish_call. A handler reports a failed check by answering with
    // something other than 0.
    EM_CALL call = {};
    call.handler = fn;
    call.arg[0] = arg;
    ASSERT_EQ(em_post_function(&call), 0);
}

// Lets the loop finish a round at the current fake time: a round runs at
// most 10 cross-thread functions before it serves messages and timers.
void settle(void)
{
    // One more than a round takes: if the first ten share a round, the eleventh needs another, so
    // messages and timers are served in between.
    for (int i = 0; i < 11; ++i)
        post_on_manager([](EM_CALL *call) { em_finish_call(call, 0); });
}

void advance_ms(uint32_t ms)
{
    // The clock counts microseconds: 100 ms adds 100000.
    g_hand_clock_us.fetch_add(static_cast<uint64_t>(ms) * 1000);
    settle();
}

class EmFrame : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        use_hand_clock(5000000);
        g_seen.clear();
        // A critical error left by an earlier test would end the new loop and answer its calls.
        em_set_critical_error(0);
        ASSERT_EQ(em_start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override
    {
        // The loop stops first, so it never runs on a clock that is being swapped.
        em_stop_asyn_frame();
        ov_set_clock_source(nullptr);
    }
};

// Handlers are plain function pointers and cannot capture, so the id reaches the test thread
// through this global.
std::atomic<uint32_t> g_timer_id;

TEST_F(EmFrame, RepeatingTimerCancelledFromItsOwnHandlerRunsOnceMoreWithCancelled)
{
    post_on_manager([](EM_CALL *call) {
        uint32_t id = 0;
        em_start_timer(
            [](const MSG_INFO *info, int32_t result, int32_t left, uint32_t elapsed, uint32_t id) {
                record_seen(info, result, left, elapsed, id);
                // The cancel brings one more call, with MSG_RESULT_CANCELLED; the check keeps that
                // call from cancelling again.
                if (result == MSG_RESULT_TIMEOUT)
                    em_cancel_timer(id);
                return 0;
            },
            -1, 100, 0, 0, &id);
        g_timer_id.store(id);
        em_finish_call(call, 0);
    });
    // The first step fires the timer; the other two would add timeouts to the record if the cancel
    // had not held.
    advance_ms(100);
    advance_ms(100);
    advance_ms(100);
    std::vector<SEEN> got = seen();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].result, MSG_RESULT_TIMEOUT);
    EXPECT_EQ(got[1].result, MSG_RESULT_CANCELLED);
    EXPECT_EQ(got[1].id, g_timer_id.load());
}

TEST_F(EmFrame, EndlessIntervalNeverFiresButCancelsAndUnknownIdsAreIgnored)
{
    post_on_manager([](EM_CALL *call) {
        uint32_t id = 0;
        em_start_timer(record_seen, 1, MSG_NO_TIMEOUT, 0, 0, &id);
        g_timer_id.store(id);
        em_cancel_timer(0x12345); // names no message
        em_finish_call(call, 0);
    });
    advance_ms(600000);
    EXPECT_TRUE(seen().empty());
    post_on_manager([](EM_CALL *call) {
        em_cancel_timer(g_timer_id.load());
        em_finish_call(call, 0);
    });
    settle();
    std::vector<SEEN> got = seen();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, MSG_RESULT_CANCELLED);
}

TEST_F(EmFrame, MessageIdsSkipZeroWhenTheCounterWraps)
{
    // The next id is 0xFFFFFFFF; the one after would wrap to 0 and becomes 1.
    em_asyn_frame_set_msgid_counter(0xFFFFFFFEu);
    post_on_manager([](EM_CALL *call) {
        uint32_t a = 0, b = 0;
        em_start_timer(record_seen, 1, 0, 0, 0, &a);
        em_start_timer(record_seen, 1, 0, 0, 0, &b);
        em_finish_call(call, a == 0xFFFFFFFFu && b == 1 ? 0 : 1);
    });
    settle();
    EXPECT_EQ(seen().size(), 2u);
}

TEST_F(EmFrame, BadOperationAndNullHandlerAreRefused)
{
    post_on_manager([](EM_CALL *call) {
        MSG_INFO info = {};
        info.device_type = DEVICE_TCP;
        info.operation_type = OP_READ; // a file operation on a socket device
        int a = em_post_message(&info, record_seen, 1, 10, nullptr);
        // The operation is still wrong here, so this answer also shows that the handler is checked
        // first.
        int b = em_post_message(&info, nullptr, 1, 10, nullptr);
        em_finish_call(call, a == ASYN_ERR_BAD_OPERATION && b == ASYN_ERR_NULL_HANDLER ? 0 : 1);
    });
    EXPECT_EQ(em_post_message_from_other_thread(nullptr, &g_seen), ASYN_ERR_NULL_HANDLER);
}

TEST_F(EmFrame, SmallAddressesAnswerThePendingCallWithoutRunning)
{
    EM_CALL call = {};
    call.handler = reinterpret_cast<em_call_fn>(uintptr_t{5});
    EXPECT_EQ(em_post_function(&call), GQM_ERR_BAD_ADDRESS);
    // A small parameter is not run: it answers the call pending when the loop
    // takes it (the next one, unless the loop took it first), and the loop goes on.
    ASSERT_EQ(em_post_message_from_other_thread([](void *) { std::abort(); },
                                                reinterpret_cast<void *>(uintptr_t{7})),
              0);
    EM_CALL next = {};
    next.handler = [](EM_CALL *c) { em_finish_call(c, 0); };
    int ret = em_post_function(&next);
    EXPECT_TRUE(ret == 0 || ret == GQM_ERR_BAD_ADDRESS) << ret;
    settle();
    EXPECT_EQ(em_post_function(reinterpret_cast<EM_CALL *>(uintptr_t{9})), GQM_ERR_BAD_ADDRESS);
}

TEST_F(EmFrame, BlockingCallOnTheManagerThreadIsBusy)
{
    post_on_manager([](EM_CALL *call) {
        EM_CALL inner = {};
        inner.handler = [](EM_CALL *c) { em_finish_call(c, 0); };
        // Waiting here would never end: the loop that has to run the inner call is busy with this
        // handler.
        em_finish_call(call, em_post_function(&inner) == GQM_ERR_BUSY ? 0 : 1);
    });
}

TEST_F(EmFrame, BlockingCallsFromManyThreadsRunOneAtATime)
{
    // Static, so that the handler can use them without a capture.
    static std::atomic<int> inside{0};
    static std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                EM_CALL call = {};
                call.handler = [](EM_CALL *c) {
                    // A count other than 0 on entry means another handler is still inside.
                    if (inside.fetch_add(1) != 0)
                        overlaps.fetch_add(1);
                    inside.fetch_sub(1);
                    em_finish_call(c, static_cast<int32_t>(c->arg[0]) + 1);
                };
                call.arg[0] = static_cast<uintptr_t>(i);
                // Each caller must get the answer to its own call: argument 0 gives 1, argument 49
                // gives 50.
                EXPECT_EQ(em_post_function(&call), i + 1);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
}

TEST_F(EmFrame, CriticalErrorEndsTheThreadAndAnswersLaterCalls)
{
    post_on_manager([](EM_CALL *call) {
        em_set_critical_error(4242);
        em_finish_call(call, 0);
    });
    // The thread ends some time after the handler has answered, so this waits in real time.
    while (em_is_asyn_frame_running())
        ov_sleep(1);
    EM_CALL call = {};
    call.handler = [](EM_CALL *c) { em_finish_call(c, 0); };
    // The handler does not run; the stored error is the answer.
    EXPECT_EQ(em_post_function(&call), 4242);
    em_stop_asyn_frame();
    // Cleared before the restart, or the new loop would end on the old error.
    em_set_critical_error(0);
    ASSERT_EQ(em_start_asyn_frame(nullptr, nullptr, nullptr, nullptr),
              0); // a finished loop restarts
    settle();
}

} // namespace

#include <semaphore.h>
#include <thread>
#include <vector>

#include "asyn_engine_helper.h"
#include "asyn_frame.h"
#include "thread_state.h"
#include "wait_until.h"

namespace
{

struct BLOCKER {
    sem_t entered;
    sem_t release;
};

void block_engine(void *arg)
{
    BLOCKER *b = static_cast<BLOCKER *>(arg);
    sem_post(&b->entered);
    while (sem_wait(&b->release) != 0) {
    }
}

std::atomic<int> g_ran;

void count_run(void *)
{
    g_ran.fetch_add(1);
}

// Runs on the engine thread: arms an immediate message too, so that posted
// messages and cross-thread functions interleave.
void count_and_post(void *)
{
    g_ran.fetch_add(1);
    MSG_INFO info = {};
    info.kind = 2;
    post_message(&info, EngineTest::record_callback, 1, 0, nullptr);
}

} // namespace

using AsynCrossThread = EngineTest;

TEST_F(AsynCrossThread, SeventeenthPosterWaitsForAFreeSlot)
{
    g_ran = 0;
    BLOCKER b;
    sem_init(&b.entered, 0, 0);
    sem_init(&b.release, 0, 0);
    ASSERT_EQ(post_message_from_other_thread(block_engine, &b), 0);
    while (sem_wait(&b.entered) != 0) {
    }
    // The engine thread holds one slot; fifteen more fill the array.
    for (int i = 0; i < 15; ++i)
        ASSERT_EQ(post_message_from_other_thread(count_run, nullptr), 0);
    std::atomic<bool> posted{false};
    std::atomic<pid_t> late_id{0};
    std::thread late([&] {
        late_id = current_thread_id();
        EXPECT_EQ(post_message_from_other_thread(count_run, nullptr), 0);
        posted = true;
    });
    // The poster has gone to sleep waiting for a slot (or, were the slots
    // not counted, has already posted).
    EXPECT_TRUE(wait_until([&] {
        pid_t id = late_id.load();
        return posted.load() || (id != 0 && thread_is_asleep(id));
    }));
    EXPECT_FALSE(posted.load());
    sem_post(&b.release);
    late.join();
    EXPECT_TRUE(posted.load());
    settle();
    EXPECT_EQ(g_ran.load(), 16);
    sem_destroy(&b.entered);
    sem_destroy(&b.release);
}

TEST_F(AsynCrossThread, ManyThreadsPostWhileTheEngineRuns)
{
    g_ran = 0;
    const int threads = 8, per_thread = 400;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t) {
        posters.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i)
                ASSERT_EQ(
                    post_message_from_other_thread(t % 2 ? count_and_post : count_run, nullptr), 0);
        });
    }
    for (std::thread &p : posters)
        p.join();
    settle();
    EXPECT_EQ(g_ran.load(), threads * per_thread);
    EXPECT_EQ(records().size(), static_cast<size_t>(threads / 2 * per_thread));
}

TEST(AsynCrossThreadStopped, PostingWithoutEngineIsRefused)
{
    EXPECT_EQ(post_message_from_other_thread(count_run, nullptr), OV_ERR_GENERIC);
}

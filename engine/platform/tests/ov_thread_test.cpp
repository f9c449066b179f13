// Thread state words: what a start and a stop wait for, and a thread whose
// stop comes before its first step.
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "asyn_frame.h"
#include "ov_os.h"
#include "ov_thread.h"
#include "thread_state.h"
#include "wait_until.h"

namespace
{

// A waiter on its own thread: asleep in its wait before the test changes
// the word, so that only the change can end the wait.
struct Waiter {
    std::atomic<pid_t> tid{0};
    std::atomic<bool> returned{false};
    std::thread thread;

    template <typename F>
    explicit Waiter(F wait)
        : thread([this, wait] {
              tid = current_thread_id();
              wait();
              returned = true;
          })
    {
        EXPECT_TRUE(wait_until([this] { return tid.load() != 0 && thread_is_asleep(tid); }));
    }
    ~Waiter() { thread.join(); }
};

} // namespace

// Table of the waits: each ends with the change it waits for, and not
// before (the change that does not end it comes first).
TEST(ThreadWord, WaitsEndWithTheChangeTheyWaitFor)
{
    struct Case {
        const char *name;
        int32_t start, other, awaited;
        void (*wait)(THREAD_STATE_WORD *);
    };
    const Case cases[] = {
        {"start", THREAD_STARTING, THREAD_STARTING, THREAD_RUNNING,
         [](THREAD_STATE_WORD *w) { wait_thread_started(w); }},
        {"stop", THREAD_STOP_ASKED, THREAD_EXITING, THREAD_FINISHED,
         [](THREAD_STATE_WORD *w) { wait_thread(w, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        THREAD_STATE_WORD word{c.start};
        Waiter waiter([&] { c.wait(&word); });
        set_thread_state(&word, c.other);
        EXPECT_TRUE(wait_until([&] { return thread_is_asleep(waiter.tid); }));
        EXPECT_FALSE(waiter.returned.load());
        set_thread_state(&word, c.awaited);
        EXPECT_TRUE(wait_until([&] { return waiter.returned.load(); }));
    }
}

// A stop asked while the thread is still to take its first step: the step
// finds it and the thread does not run; a stop after the step finds it
// running.
TEST(ThreadWord, StopBeforeTheFirstStepKeepsTheThreadFromRunning)
{
    THREAD_STATE_WORD early{THREAD_STARTING};
    ask_thread_stop(&early);
    EXPECT_FALSE(begin_thread(&early));
    EXPECT_EQ(early.load(), THREAD_STOP_ASKED);

    THREAD_STATE_WORD late{THREAD_STARTING};
    EXPECT_TRUE(begin_thread(&late));
    EXPECT_EQ(late.load(), THREAD_RUNNING);
    ask_thread_stop(&late);
    EXPECT_EQ(late.load(), THREAD_STOP_ASKED);
    // A finished thread is not asked again.
    THREAD_STATE_WORD done{THREAD_FINISHED};
    ask_thread_stop(&done);
    EXPECT_EQ(done.load(), THREAD_FINISHED);
}

// The engine starts its reactors' threads without waiting for their first
// steps: a stop right after the start, before they have run, still ends
// every one of them. Many rounds, so that some stops meet threads not yet
// begun.
TEST(ThreadWord, EngineStoppedRightAfterItsStartEndsEveryThread)
{
    ASSERT_EQ(gq_os_init(nullptr), 0);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(start_asyn_frame(nullptr, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(stop_asyn_frame(), 0);
        EXPECT_EQ(is_asyn_frame_running(), 0);
    }
    gq_os_uninit();
}

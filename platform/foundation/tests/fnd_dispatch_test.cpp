// Dispatch queues: work on the global queue runs off the main thread, in
// parallel, and its results hop back to the main run loop.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fnd_dispatch.h"
#include "fnd_run_loop.h"

using namespace fnd;

TEST(FndDispatch, GlobalWorkHopsBackToTheMainThread)
{
    RunLoop &loop = RunLoop::main();
    loop.bindToCurrentThread();
    loop.reset();
    std::thread::id main_id = std::this_thread::get_id();
    std::atomic<bool> worker_off_main{false};
    int delivered = 0;
    bool delivered_on_main = true;
    for (int i = 0; i < 8; ++i)
        dispatchGlobalAsync([&] {
            worker_off_main = std::this_thread::get_id() != main_id;
            dispatchMainAsync([&] {
                ++delivered;
                delivered_on_main = delivered_on_main && loop.isCurrent();
            });
        });
    ASSERT_TRUE(loop.runUntil([&] { return delivered == 8; }));
    EXPECT_TRUE(worker_off_main.load());
    EXPECT_TRUE(delivered_on_main);
}

TEST(FndDispatch, BlockedWorkersDoNotStarveNewWork)
{
    // Blocks more workers than a fixed pool would have; the last job must
    // still run and release them.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> finished{0};
    for (int i = 0; i < 10; ++i)
        dispatchGlobalAsync([&] {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return release; });
            ++finished;
        });
    dispatchGlobalAsync([&] {
        std::lock_guard<std::mutex> lock(m);
        release = true;
        cv.notify_all();
    });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return finished == 10; }));
    ASSERT_TRUE(RunLoop::main().runUntil([] { return dispatchGlobalBusy() == 0; }));
}

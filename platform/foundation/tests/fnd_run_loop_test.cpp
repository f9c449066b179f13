// The main run loop on the virtual clock: timers fire in time order at their
// own times, repeat without bursts, can be stopped from their own callbacks,
// and delayed calls can be cancelled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fnd_clock.h"
#include "fnd_run_loop.h"

using namespace fnd;

namespace
{

class RunLoopTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        clockUseVirtual(true);
        loop.bindToCurrentThread();
        loop.reset();
        // Read after the switch to the virtual clock, so that elapsed() subtracts two readings of
        // the same clock.
        start = clockNowMs();
    }
    void TearDown() override
    {
        loop.reset();
        clockUseVirtual(false);
    }
    int64_t elapsed() const { return clockNowMs() - start; }

    RunLoop &loop = RunLoop::main();
    int64_t start = 0;
};

TEST_F(RunLoopTest, TimersFireInTimeOrderAtTheirOwnTimes)
{
    std::vector<std::pair<std::string, int64_t>> fired;
    // Added as c, a, b but due at 300, 100 and 200 ms, so the expected order can come only from
    // the due times.
    loop.performAfter(0.3, [&] { fired.push_back({"c", elapsed()}); });
    loop.performAfter(0.1, [&] { fired.push_back({"a", elapsed()}); });
    loop.performAfter(0.2, [&] { fired.push_back({"b", elapsed()}); });
    loop.runPending();
    EXPECT_TRUE(fired.empty()) << "nothing is due before the clock moves";
    // Covers a and b but not c. Each callback has to see the clock at its own due time, 100 and
    // 200, and not at the 250 where the advance ends.
    loop.advance(250);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0], std::make_pair(std::string("a"), int64_t(100)));
    EXPECT_EQ(fired[1], std::make_pair(std::string("b"), int64_t(200)));
    EXPECT_EQ(elapsed(), 250);
    loop.advance(50);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(RunLoopTest, RepeatingTimerFiresEveryPeriodUntilInvalidated)
{
    std::vector<int64_t> at;
    auto timer = loop.addTimer(1.0, true, [&](Timer &t) {
        // The third firing, at 3000 ms, invalidates the timer from inside its own callback; the
        // remaining 7000 ms of the advance must add nothing.
        at.push_back(elapsed());
        if (at.size() == 3)
            t.invalidate();
    });
    loop.advance(10000);
    EXPECT_EQ(at, (std::vector<int64_t>{1000, 2000, 3000}));
    EXPECT_FALSE(timer->isValid());
    EXPECT_EQ(loop.timerCount(), 0u);
}

TEST_F(RunLoopTest, LateRepeatingTimerSkipsMissedPeriods)
{
    int count = 0;
    loop.addTimer(1.0, true, [&](Timer &) { ++count; });
    // The clock passes the periods at 1000, 2000 and 3000, yet the next turn fires once. The timer
    // stays on its one-second grid, so it is next due at 4000: 499 ms more reaches 3999 and is too
    // early, and the last millisecond fires it.
    clockAdvanceMs(3500); // the loop did not turn meanwhile
    loop.runPending();
    EXPECT_EQ(count, 1);
    loop.advance(499);
    EXPECT_EQ(count, 1);
    loop.advance(1);
    EXPECT_EQ(count, 2);
}

TEST_F(RunLoopTest, CancelledDelayedCallNeverRuns)
{
    bool ran = false;
    auto call = loop.performAfter(1.0, [&] { ran = true; });
    call->invalidate();
    loop.advance(5000);
    EXPECT_FALSE(ran);
}

TEST_F(RunLoopTest, PostedCallsRunInOrderOnTheNextTurn)
{
    std::string order;
    loop.post([&] {
        order += "1";
        // Posted while a turn is running. A loop that drained its queue until empty would already
        // give 123 after the first runPending().
        loop.post([&] { order += "3"; });
    });
    loop.post([&] { order += "2"; });
    EXPECT_EQ(order, "");
    loop.runPending();
    EXPECT_EQ(order, "12") << "a call posted by a call waits for the next turn";
    loop.runPending();
    EXPECT_EQ(order, "123");
}

TEST_F(RunLoopTest, ZeroDelayOneShotRunsOnceAndIsGone)
{
    int count = 0;
    loop.performAfter(0, [&] { ++count; });
    // The second turn runs with the clock unmoved, so a call that stayed due after firing would be
    // counted twice.
    loop.runPending();
    loop.runPending();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(loop.timerCount(), 0u);
}

} // namespace

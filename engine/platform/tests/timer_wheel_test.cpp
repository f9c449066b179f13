// How long the wheel lets its loop sleep: until the earliest timer's
// 10 ms boundary, read against an injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <deque>

#include "ov_time.h"
#include "timer_wheel.h"

namespace
{

std::atomic<uint64_t> g_now_us;

uint64_t fake_clock(void)
{
    return g_now_us.load();
}

class TimerWheelSleep : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(list_alloctor_init(), 0);
        g_now_us = 0;
        ov_set_clock_source(fake_clock);
        ASSERT_EQ(timer_wheel_init(&wheel), 0);
    }
    void TearDown() override
    {
        timer_wheel_uninit(&wheel);
        ov_set_clock_source(nullptr);
    }
    void at(uint32_t ms)
    {
        g_now_us = static_cast<uint64_t>(ms) * 1000u;
        timer_wheel_refresh(&wheel);
    }
    void add(uint32_t timeout_ms)
    {
        MSG &msg = msgs.emplace_back();
        msg.id = static_cast<uint32_t>(msgs.size());
        msg.timeout = timeout_ms;
        ASSERT_EQ(timer_wheel_insert(&wheel, &msg), 0);
    }

    TIMER_WHEEL wheel = {};
    std::deque<MSG> msgs;
};

TEST_F(TimerWheelSleep, NothingTimedMeansNoWake)
{
    EXPECT_EQ(timer_wheel_next_due_ms(&wheel), UINT32_MAX);
    add(MSG_NO_TIMEOUT);
    EXPECT_EQ(timer_wheel_next_due_ms(&wheel), UINT32_MAX);
}

TEST_F(TimerWheelSleep, SleepEndsAtTheEarliestTimersBoundary)
{
    struct CASE {
        uint32_t inserted_at, timeout, asked_at, sleep;
    } cases[] = {
        {0, 25, 0, 20},         // due at the 20 ms boundary, as the expiry counts
        {0, 25, 7, 13},         // the time since the last reading is taken off
        {4, 25, 4, 16},         // inserted within a tick: counted from the tick's start
        {0, 2500, 0, 2500},     // beyond one turn of the wheel
        {0, 25, 23, 0},         // its boundary passed without an expiry: due now
        {0, 3000, 1999, 1001},  // two turns on, a boundary just behind
    };
    for (const CASE &c : cases) {
        timer_wheel_uninit(&wheel);
        msgs.clear();
        g_now_us = static_cast<uint64_t>(c.inserted_at) * 1000u;
        ASSERT_EQ(timer_wheel_init(&wheel), 0);
        add(c.timeout);
        at(c.asked_at);
        EXPECT_EQ(timer_wheel_next_due_ms(&wheel), c.sleep) << c.timeout << " at " << c.asked_at;
    }
}

TEST_F(TimerWheelSleep, EarliestOfManyWinsAndExpiryMovesOnToTheNext)
{
    add(1000);
    add(60);
    add(350);
    EXPECT_EQ(timer_wheel_next_due_ms(&wheel), 60u);
    at(65);
    LIST expired;
    list_init(&expired);
    ASSERT_EQ(timer_wheel_expire(&wheel, &expired), 0);
    EXPECT_EQ(list_size(&expired), 1u);
    list_clear(&expired);
    EXPECT_EQ(timer_wheel_next_due_ms(&wheel), 285u); // 350 less the 65 gone
}

} // namespace

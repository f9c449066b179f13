#include <gtest/gtest.h>

#include "ov_speed.h"
#include "ov_time.h"

namespace
{

uint64_t g_now_us;
uint64_t fake_clock(void)
{
    return g_now_us;
}

class SpeedMeter : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_now_us = 0;
        ov_set_clock_source(fake_clock);
        init_speed_calculator(&meter);
    }
    void TearDown() override { ov_set_clock_source(nullptr); }
    void advance_ms(uint64_t ms) { g_now_us += ms * 1000; }
    uint32_t speed()
    {
        uint32_t bps = 0;
        calculate_speed(&meter, &bps);
        return bps;
    }
    SPEED_CALCULATOR meter;
};

} // namespace

TEST_F(SpeedMeter, SixFullSlots)
{
    for (int i = 0; i < 6; ++i) {
        if (i)
            advance_ms(500);
        add_speed_record(&meter, 1000);
    }
    EXPECT_EQ(speed(), 2000u);
    advance_ms(3000);
    EXPECT_EQ(speed(), 0u);
}

TEST_F(SpeedMeter, YoungMeterCountsItsSlots)
{
    add_speed_record(&meter, 500);
    EXPECT_EQ(speed(), 1000u); // one slot counts as a full 500 ms
    advance_ms(500);
    EXPECT_EQ(speed(), 500u);
}

TEST_F(SpeedMeter, OldSlotsLeaveTheWindow)
{
    add_speed_record(&meter, 6000);
    advance_ms(2500); // six slots covered, the first still inside
    EXPECT_EQ(speed(), 2000u);
    advance_ms(500);
    EXPECT_EQ(speed(), 0u);
    advance_ms(1000);
    add_speed_record(&meter, 300);
    EXPECT_EQ(speed(), 100u);
}

TEST_F(SpeedMeter, WrapsStartAfresh)
{
    // Just before the slot numbers restart, and just before the 32-bit
    // millisecond clock itself wraps.
    for (uint64_t start_ms : {4294959000ull, 4294966295ull}) {
        g_now_us = 0;
        ov_set_clock_source(fake_clock); // first reading at 0
        uint32_t ms = 0;
        ov_time_ms(&ms);
        g_now_us = start_ms * 1000;
        init_speed_calculator(&meter);
        add_speed_record(&meter, 3000);
        advance_ms(1500);
        add_speed_record(&meter, 500);
        EXPECT_EQ(speed(), 1000u) << start_ms; // nothing from before the wrap
    }
}

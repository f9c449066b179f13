// The engine clock of tests that move time by hand: it reads only what the
// test set, so timers fire when the test says.
#pragma once

#include <atomic>
#include <cstdint>

#include "ov_time.h"

inline std::atomic<uint64_t> g_hand_clock_us;

inline uint64_t hand_clock(void)
{
    return g_hand_clock_us.load();
}

// Installs the clock at start_us (microseconds).
inline void use_hand_clock(uint64_t start_us)
{
    g_hand_clock_us.store(start_us);
    ov_set_clock_source(hand_clock);
}

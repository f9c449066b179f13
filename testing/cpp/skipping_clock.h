// The engine clock of tests that skip time ahead while real servers answer
// in real time: real time plus what the test skipped.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "ov_time.h"

inline std::atomic<uint64_t> g_skipped_us;

inline uint64_t skipping_clock(void)
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
               duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) +
           g_skipped_us.load();
}

// Installs the clock with nothing skipped yet.
inline void use_skipping_clock(void)
{
    g_skipped_us.store(0);
    ov_set_clock_source(skipping_clock);
}

inline void skip_seconds(uint64_t seconds)
{
    g_skipped_us += seconds * 1000000;
}

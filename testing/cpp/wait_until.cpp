/*
 * Polls a condition against the steady clock with pauses that double from 100 microseconds up to
 * 10 ms, and asks it once more when the limit has passed.
 */
#include "wait_until.h"

#include <algorithm>
#include <thread>

bool wait_until(const std::function<bool()> &cond, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + limit;
    std::chrono::microseconds pause(100);
    while (!cond()) {
        if (Clock::now() >= end)
            return cond();
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
    return true;
}

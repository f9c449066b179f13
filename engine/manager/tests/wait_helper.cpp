/*
 * Polls a condition against a steady-clock deadline and asks once more afterwards, so a zero
 * timeout still checks once.
 */
#include "wait_helper.h"

#include <chrono>
#include <thread>

bool wait_for(const std::function<bool()> &cond, int timeout_s)
{
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::seconds(timeout_s);
    while (Clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

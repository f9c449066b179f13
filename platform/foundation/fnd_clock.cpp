/*
 * Reads time from steady_clock, or from a stored count while the virtual clock is on;
 * wallTimeSeconds ignores that switch.
 */
#include "fnd_clock.h"

#include <atomic>
#include <chrono>

namespace fnd
{

static std::atomic<bool> g_virtual{false};
static std::atomic<int64_t> g_virtual_ms{0};

static int64_t real_now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t clockNowMs()
{
    return g_virtual.load(std::memory_order_acquire) ? g_virtual_ms.load() : real_now_ms();
}

void clockUseVirtual(bool on)
{
    // The count is set before the flag, so a reader that sees the flag finds a valid time.
    // Switching on twice keeps the time already advanced.
    if (on && !g_virtual.load())
        g_virtual_ms.store(real_now_ms());
    g_virtual.store(on, std::memory_order_release);
}

bool clockIsVirtual()
{
    return g_virtual.load();
}

void clockAdvanceMs(int64_t ms)
{
    if (g_virtual.load() && ms > 0)
        g_virtual_ms.fetch_add(ms);
}

double wallTimeSeconds()
{
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

} // namespace fnd

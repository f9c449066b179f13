/*
 * Serves engine time as milliseconds counted from a base second, and calendar time separately from
 * time(). The clock source and the base second are atomics shared by all callers; the first
 * reading after a source change fixes the base.
 */
#include "ov_time.h"

#include <atomic>
#include <cerrno>
#include <ctime>

static std::atomic<ov_clock_source> g_source;
// Base second of the first reading, plus one so that 0 means "not taken yet".
static std::atomic<uint64_t> g_base_plus_one;

static uint64_t monotonic_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void ov_set_clock_source(ov_clock_source source)
{
    g_source.store(source);
    g_base_plus_one.store(0);
}

bool ov_clock_is_replaced(void)
{
    return g_source.load() != nullptr;
}

int ov_time_ms(uint32_t *ms)
{
    ov_clock_source source = g_source.load();
    uint64_t now = source ? source() : monotonic_us();
    uint64_t sec = now / 1000000u;
    // The exchange succeeds only while the base is 0, so when several threads race for the first
    // reading, one value wins and all of them load it.
    uint64_t expected = 0;
    g_base_plus_one.compare_exchange_strong(expected, sec + 1);
    // A first reading at 7,250,000 us stores 8, so base is 7 and the result 250; at 9,100,000 us
    // it is 2100.
    uint64_t base = g_base_plus_one.load() - 1;
    *ms = static_cast<uint32_t>((sec - base) * 1000u + (now % 1000000u) / 1000u);
    return 0;
}

int ov_time(uint32_t *seconds)
{
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1))
        return errno;
    *seconds = static_cast<uint32_t>(now);
    return 0;
}

int ov_local_time(OV_LOCAL_TIME *out)
{
    if (!out)
        return 0;
    time_t now = time(nullptr);
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    *out = OV_LOCAL_TIME{tm_now.tm_sec,
                         tm_now.tm_min,
                         tm_now.tm_hour,
                         tm_now.tm_mday,
                         tm_now.tm_mon + 1,
                         tm_now.tm_year + 1900,
                         0,
                         0};
    return 0;
}

int test_cpu_frq(int x)
{
    return x;
}

// Engine time. ov_time_ms is an unsigned 32-bit millisecond count whose first
// reading lies between 0 and 999: it starts from the whole second of the first
// call. It counts from a monotonic clock, so wall-clock changes do not move it,
// and tests may replace that clock to drive time-based rules without sleeping.
#pragma once

#include <cstdint>

struct OV_LOCAL_TIME {
    int32_t second;
    int32_t minute;
    int32_t hour;
    int32_t day;   // day of month
    int32_t month; // 1 to 12
    int32_t year;  // full year
    int32_t reserved1;
    int32_t reserved2;
};

int ov_time(uint32_t *seconds);
int ov_time_ms(uint32_t *ms);
int ov_local_time(OV_LOCAL_TIME *out);
int test_cpu_frq(int x);

// Source of the engine clock in microseconds; null restores CLOCK_MONOTONIC.
// Replacing the source also forgets the base second, so the next reading
// starts again between 0 and 999.
typedef uint64_t (*ov_clock_source)(void);
void ov_set_clock_source(ov_clock_source source);
// True while a replaced source drives the clock: its time moves without
// waking anyone, so waits cannot be sized from it.
bool ov_clock_is_replaced(void);

// The application's monotonic clock. Tests switch it to a virtual clock that
// moves only when they advance it, so that timers, delays and time-outs run
// without sleeping.
#pragma once

#include <cstdint>

namespace fnd
{

// Milliseconds of the monotonic clock (virtual when switched on).
int64_t clockNowMs();
// On: the clock stops at its current reading and moves only by
// clockAdvanceMs. Off: back to the real clock.
void clockUseVirtual(bool on);
bool clockIsVirtual();
// Moves the virtual clock forward; nothing when the clock is real.
void clockAdvanceMs(int64_t ms);
// Seconds since 1970-01-01 UTC, from the system's wall clock.
double wallTimeSeconds();

} // namespace fnd

// The engine-wide critical error: one status that, once set, makes the
// engine's API refuse work until the core engine clears it at start or stop.
#pragma once

#include <cstdint>

// Stores code; a non-zero code also appends the caller's stack trace to the
// urgent file. Always 0.
int set_critical_error(int32_t code);
int32_t get_critical_error(void);

// The checks every API call makes first.
#pragma once

bool gq_is_initialized(void);
// -1 when the engine is not initialised or its loop has ended, the recorded
// critical error (0x0FFFFFFF as -1), else 0.
int gq_common_check(void);
// Ends every mini HTTP transfer (part of clearing the engine's tasks).
void gq_http_clear(void);

// Pieces of the task manager shared between its source files. Engine thread.
#pragma once

#include <cstdint>

// Mini HTTP: the pause counter starts at 0 with every start of the engine.
void tm_mini_http_reset(void);
// URL identity queries: frees the queries whose answer never came.
void tm_query_uninit(void);

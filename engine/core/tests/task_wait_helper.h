// Waiting for a core task to end, for tests that run real downloads.
#pragma once

#include <cstdint>

#include "gq_task.h"

// Polls the task's snapshot until it leaves the idle and running states, at
// most timeout_s seconds of real time; gives the last snapshot read.
GQ_TASK_INFO wait_task_end(uint32_t id, int timeout_s);

// What the task records and the store need of the task list scheduler: the
// request for a new scan of waiting tasks, and the flag that holds task
// handling off while the list is loaded (clearing it stops a loader).
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<uint8_t> g_task_locked;

void dt_have_task_waitting(void);

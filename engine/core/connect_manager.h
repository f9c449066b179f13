// The connect manager: a task's resources, pipes and connection limits.
#pragma once

#include <cstdint>

int init_connect_manager_module(void);
int uninit_connect_manager_module(void);
// The per-task pipe maximum set through the API.
int cm_set_task_max_pipe(uint32_t n);

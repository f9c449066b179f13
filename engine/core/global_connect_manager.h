// The global connect manager: the pipes of every connect manager together,
// paused while small transfers of the engine's own need the bandwidth.
#pragma once

#include <cstdint>

int cm_do_global_connect_dispatch(void);
int cm_pause_global_pipes(void);
int cm_resume_global_pipes(void);
// The pause mark: 1 while the global pipes are paused.
int32_t is_pause_global_pipes(void);

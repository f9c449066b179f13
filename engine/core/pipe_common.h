// Small steps that the server pipes (HTTP and FTP) take alike: the clock,
// the head's state setter, the speed record, timers, closing a socket that
// may still have operations out, and giving up origin mode.
#pragma once

#include <cstdint>

#include "data_pipe.h"
#include "ov_speed.h"

uint32_t pipe_now_ms(void);
// Entering state 1, 3 or 4 stamps the state time; entering 4 the activity time.
void pipe_set_state(DATA_PIPE *pipe, uint32_t state);
// Received bytes count into the meter and stamp the pipe's activity time.
void pipe_add_speed(DATA_PIPE *pipe, SPEED_CALCULATOR *meter, uint32_t bytes);
// Cancels a pending timer (id 0: none); its callback comes back with -2.
int32_t pipe_cancel_timer(uint32_t id);
// Closes the socket now when nothing is pending on it (true); otherwise
// cancels its operations, whose -2 completions come back (false), and the
// caller closes it once the pending count they report is 0.
bool pipe_close_or_cancel_socket(int32_t sock);
// After a failure: an origin resource that has spent its retries takes the
// pipe's task out of origin mode.
void pipe_leave_origin_mode_when_spent(DATA_PIPE *pipe, uint32_t origin);

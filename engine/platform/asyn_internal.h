// Pieces of the engine thread shared between its source files and the
// reactors. Engine thread only.
#pragma once

#include <cstdint>

#include "asyn_msg.h"

// Pops and handles every newly posted message.
int process_new_messages(void);
// Cancel by device, for one message registered for the socket.
int cancel_registered_message(MSG *msg);

// Cross-thread functions: 16 slots and a queue with room for all of them.
int cross_thread_init(int32_t posted_wake_fd);
void cross_thread_uninit(void);
// Runs up to `max` functions, processing new messages after each.
int run_cross_thread_functions(uint32_t max, uint32_t *handled);

// File reactors: three threads share one reactor for every file operation
// except opens with a target size, which a fourth thread enlarges step by
// step on a reactor of its own.
#pragma once

#include <cstdint>

#include "asyn_msg.h"

// Engine thread.
int init_fs_reactor(int32_t *shared_complete_fd, int32_t *sized_complete_fd);
int uninit_fs_reactor(void);
int register_fs_event(MSG *msg);
int unregister_fs(MSG *msg, MSG_STATE code);
// Asks the sized-open reactor first; *msg is null when nothing is complete.
int get_complete_fs_msg(MSG **msg);

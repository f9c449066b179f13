// The peer pipe's operations reached through the common pipe function table.
#pragma once

#include <cstdint>

#include "data_pipe.h"

int p2p_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range, uint32_t flag);

// The peer pipe's life, driven by the connect manager.
int p2p_pipe_create(void *owner, RESOURCE *resource, DATA_PIPE **pipe, void *device);
int p2p_pipe_open(DATA_PIPE *pipe);
int p2p_pipe_close(DATA_PIPE *pipe);
int p2p_pipe_get_speed(DATA_PIPE *pipe);
// 1 once the peer has unchoked this pipe.
int32_t p2p_is_ever_unchoke(DATA_PIPE *pipe);

// The peer pipe's operations reached through the common pipe function table.
#pragma once

#include <cstdint>

#include "data_pipe.h"

int p2p_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range, uint32_t flag);

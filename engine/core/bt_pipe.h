// The BitTorrent peer pipe's operations reached through the BitTorrent table.
#pragma once

#include <cstdint>

#include "data_pipe.h"

int bt_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range, uint32_t flag);

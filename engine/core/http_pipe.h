// The HTTP data pipe's operations reached through the pipe function tables.
#pragma once

#include "data_pipe.h"

// A new range for the pipe (slot 0 of the common table).
int http_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range);

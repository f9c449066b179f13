// The FTP data pipe's operations reached through the pipe function tables.
#pragma once

#include "data_pipe.h"

int init_ftp_pipe_module(void);
int uninit_ftp_pipe_module(void);

// A new range for the pipe (slot 0 of the common table).
int ftp_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range);

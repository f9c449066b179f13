// The FTP data pipe's operations reached through the pipe function tables.
#pragma once

#include "data_pipe.h"

int init_ftp_pipe_module(void);
int uninit_ftp_pipe_module(void);

// A new range for the pipe (slot 0 of the common table).
int ftp_pipe_change_ranges(DATA_PIPE *pipe, const RANGE *range);

struct RESOURCE;

// The FTP pipe's life, driven by the connect manager.
int ftp_pipe_create(void *owner, RESOURCE *resource, DATA_PIPE **pipe);
int ftp_pipe_open(DATA_PIPE *pipe);
int ftp_pipe_close(DATA_PIPE *pipe);
int ftp_pipe_get_speed(DATA_PIPE *pipe);

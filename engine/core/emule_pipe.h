// The eMule peer pipe's life, driven by the connect manager.
#pragma once

#include "data_pipe.h"

int emule_pipe_create(DATA_PIPE **pipe, void *owner, RESOURCE *resource);
int emule_pipe_open(DATA_PIPE *pipe);
int emule_pipe_close(DATA_PIPE *pipe);
int emule_pipe_get_speed(DATA_PIPE *pipe);

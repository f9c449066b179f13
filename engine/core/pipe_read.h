// A pipe's read served by the file layer: the pipe's callback and user data
// travel through the file layer's read as one small context, which
// pipe_read_done frees before it calls the pipe back.
#pragma once

#include "file_manager.h"
#include "pipe_interface.h"

// The context to pass as the file layer read's user data with pipe_read_done
// as its completion; a read that does not start leaves it to the caller's
// ov_free.
int pipe_read_context_new(pipe_read_data_callback callback, void *user, void **context);
void pipe_read_done(TMP_FILE *file, void *context, RANGE_DATA_BUFFER *node, int32_t result,
                    uint32_t bytes_read);

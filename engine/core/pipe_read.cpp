/*
 * Packs a read's callback and user data into one heap block that serves a single completion.
 */
#include "pipe_read.h"

#include "ov_errors.h"
#include "ov_mem.h"

namespace
{

struct READ_CONTEXT {
    pipe_read_data_callback callback;
    void *user;
};

} // namespace

int pipe_read_context_new(pipe_read_data_callback callback, void *user, void **context)
{
    void *memory = nullptr;
    if (ov_malloc(sizeof(READ_CONTEXT), &memory) != 0 || memory == nullptr)
        return OV_ERR_NO_MEMORY;
    *static_cast<READ_CONTEXT *>(memory) = READ_CONTEXT{callback, user};
    *context = memory;
    return 0;
}

void pipe_read_done(TMP_FILE *, void *context, RANGE_DATA_BUFFER *node, int32_t result, uint32_t)
{
    // Copied out first, since the block is freed before the callback runs.
    READ_CONTEXT read = *static_cast<READ_CONTEXT *>(context);
    ov_free(context);
    read.callback(read.user, node, result);
}

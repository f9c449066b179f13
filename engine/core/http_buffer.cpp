/*
 * Hands out fixed-size buffers from one slab shared by all callers, which must be created before
 * the first get. Releasing clears the caller's pointer even when the slab reports an error, so a
 * second release does nothing.
 */
#include "http_buffer.h"

#include "ov_errors.h"
#include "ov_mem.h"

enum : uint32_t { BUFFERS_PER_BLOCK = 16 };

static SLAB *g_head_buffers;

int init_http_buffer_pool(void)
{
    return mpool_create_slab_once(&g_head_buffers, HTTP_HEAD_BUFFER_SIZE, BUFFERS_PER_BLOCK);
}

int uninit_http_buffer_pool(void)
{
    mpool_destory_slab_once(&g_head_buffers);
    return 0;
}

int http_get_1024_buffer(char **buffer)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_head_buffers, &mem);
    if (ret != 0)
        return ret;
    *buffer = static_cast<char *>(mem);
    return 0;
}

int http_release_1024_buffer(char **buffer)
{
    if (*buffer == nullptr)
        return 0;
    int ret = mpool_free_slip(g_head_buffers, *buffer);
    *buffer = nullptr;
    return ret;
}

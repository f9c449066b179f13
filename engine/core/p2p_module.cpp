// Start and stop of the peer module: the pools of its records, the upload
// queue limit, and the acceptor's handler for incoming peers.
#include "ov_mem.h"
#include "ov_settings.h"
#include "p2p_modules.h"
#include "p2p_pipe_internal.h"

// Holds four slab pools and one upload setting as file-level state, which the rest of the peer
// code reaches through thin allocate and free functions. Start builds the resource pool first,
// then the slabs, and registers the accept handler last, so no incoming peer is handed over before
// the records it needs exist. Stop goes the opposite way, handler first. Allocation is therefore
// valid only between the two.
int p2p_handle_passive_accept(PTL_ACCEPT_DATA *record, const char *bytes, uint32_t length);

namespace
{

SLAB *g_pipes;
SLAB *g_cmd_buffers;
SLAB *g_queues;
SLAB *g_sending_cmds;
uint32_t g_upload_data_num = P2P_DEFAULT_UPLOAD_DATA_NUM;

// On failure out becomes null rather than keeping a stale pointer. The cast relies on the pool
// having been created with the size of T.
template <typename T> int take(SLAB *pool, T **out)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(pool, &mem);
    *out = ret == 0 ? static_cast<T *>(mem) : nullptr;
    return ret;
}

void destroy_pools(void)
{
    mpool_destory_slab_once(&g_sending_cmds);
    mpool_destory_slab_once(&g_queues);
    mpool_destory_slab_once(&g_cmd_buffers);
    mpool_destory_slab_once(&g_pipes);
}

} // namespace

int init_p2p_module(void)
{
    int32_t num = P2P_DEFAULT_UPLOAD_DATA_NUM;
    settings_get_int_item("p2p.p2p_upload_data_num", &num);
    // A negative setting becomes 0, because a plain cast would turn -1 into 4294967295.
    g_upload_data_num = num < 0 ? 0u : uint32_t(num);
    int ret = p2p_resource_module_init();
    if (ret == 0)
        ret = mpool_create_slab_once(&g_pipes, sizeof(P2P_DATA_PIPE), 16);
    if (ret == 0)
        ret = mpool_create_slab_once(&g_cmd_buffers, P2P_CMD_BUFFER, 16);
    if (ret == 0)
        ret = mpool_create_slab_once(&g_queues, sizeof(P2P_SENDING_QUEUE), 16);
    if (ret == 0)
        ret = mpool_create_slab_once(&g_sending_cmds, sizeof(P2P_SENDING_CMD), 64);
    if (ret != 0) {
        destroy_pools();
        p2p_resource_module_uninit();
        return ret;
    }
    ptl_regiest_p2p_accept_func(p2p_handle_passive_accept);
    return 0;
}

int uninit_p2p_module(void)
{
    ptl_regiest_p2p_accept_func(nullptr);
    destroy_pools();
    p2p_resource_module_uninit();
    return 0;
}

uint32_t p2p_upload_data_num(void)
{
    return g_upload_data_num;
}

int p2p_alloc_cmd_buffer(char **buffer)
{
    return take(g_cmd_buffers, buffer);
}

void p2p_free_cmd_buffer(char *buffer)
{
    mpool_free_slip(g_cmd_buffers, buffer);
}

int p2p_alloc_pipe(P2P_DATA_PIPE **pipe)
{
    int ret = take(g_pipes, pipe);
    // The reset gives zero timers, null buffers and a clear closing flag, which
    // p2p_pipe_release_when_idle later tests.
    if (ret == 0)
        **pipe = P2P_DATA_PIPE{};
    return ret;
}

void p2p_free_pipe(P2P_DATA_PIPE *pipe)
{
    mpool_free_slip(g_pipes, pipe);
}

int p2p_alloc_queue(P2P_SENDING_QUEUE **queue)
{
    int ret = take(g_queues, queue);
    if (ret == 0)
        for (LIST &list : (*queue)->lists)
            list_init(&list);
    return ret;
}

void p2p_free_queue(P2P_SENDING_QUEUE *queue)
{
    mpool_free_slip(g_queues, queue);
}

int p2p_alloc_sending_cmd(P2P_SENDING_CMD **cmd)
{
    // Unlike a pipe, the record is not reset here, so its fields hold nothing meaningful yet.
    return take(g_sending_cmds, cmd);
}

void p2p_free_sending_cmd(P2P_SENDING_CMD *cmd)
{
    mpool_free_slip(g_sending_cmds, cmd);
}

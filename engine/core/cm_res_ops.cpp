// Each resource kind's module, as the connect manager calls it.
#include "bt_pipe.h"
#include "cm_internal.h"
#include "emule_pipe.h"
#include "emule_resource.h"
#include "ftp_pipe.h"
#include "ftp_resource.h"
#include "http_pipe.h"
#include "http_resource.h"
#include "p2p_pipe.h"
#include "p2p_resource.h"

namespace
{

HTTP_SERVER_RESOURCE *as_http(RESOURCE *resource)
{
    return reinterpret_cast<HTTP_SERVER_RESOURCE *>(resource);
}

HTTP_DATA_PIPE *as_http(DATA_PIPE *pipe)
{
    return reinterpret_cast<HTTP_DATA_PIPE *>(pipe);
}

// The HTTP module has its own pipe type, so the pointer goes through a local that starts as null,
// and *pipe is written whatever the result. The unnamed magnet flag has no use for this kind.
int http_create(void *owner, RESOURCE *resource, uint32_t, DATA_PIPE **pipe)
{
    HTTP_DATA_PIPE *http = nullptr;
    int ret = http_pipe_create(owner, as_http(resource), &http);
    *pipe = reinterpret_cast<DATA_PIPE *>(http);
    return ret;
}

// The initializers are positional: they must keep the field order of CM_RESOURCE_OPS, here and in
// the tables below.
const CM_RESOURCE_OPS k_http_ops = {
    http_create,
    [](DATA_PIPE *pipe) { return http_pipe_open(as_http(pipe)); },
    [](DATA_PIPE *pipe) { return http_pipe_close(as_http(pipe)); },
    [](DATA_PIPE *pipe) { return http_pipe_get_speed(as_http(pipe)); },
    [](RESOURCE *resource) {
        // The module wants the address of a pointer and gets that of a local, so the caller's own
        // pointer is not changed and must be dropped by the caller.
        HTTP_SERVER_RESOURCE *http = as_http(resource);
        return http_resource_destroy(&http);
    },
    [](RESOURCE *resource) { return http_resource_is_support_range(as_http(resource)); },
    [](RESOURCE *resource, char *name, uint32_t capacity, uint32_t fallback) {
        return http_resource_get_file_name(as_http(resource), name, capacity, fallback);
    },
};

const CM_RESOURCE_OPS k_ftp_ops = {
    [](void *owner, RESOURCE *resource, uint32_t, DATA_PIPE **pipe) {
        return ftp_pipe_create(owner, resource, pipe);
    },
    ftp_pipe_open,
    ftp_pipe_close,
    ftp_pipe_get_speed,
    [](RESOURCE *resource) { return ftp_resource_destroy(&resource); },
    ftp_resource_is_support_range,
    ftp_resource_get_file_name,
};

// The two null entries are the servers-only operations. Callers have to check cm_is_server before
// using them, for this kind and for the BitTorrent and eMule ones.
const CM_RESOURCE_OPS k_p2p_ops = {
    [](void *owner, RESOURCE *resource, uint32_t, DATA_PIPE **pipe) {
        return p2p_pipe_create(owner, resource, pipe, nullptr);
    },
    p2p_pipe_open,
    p2p_pipe_close,
    p2p_pipe_get_speed,
    [](RESOURCE *resource) { return p2p_resource_destroy(&resource); },
    nullptr,
    nullptr,
};

// Magnet mode is set only after a successful create, when *pipe is there to be marked, and before
// the caller opens the pipe.
int bt_create(void *owner, RESOURCE *resource, uint32_t magnet, DATA_PIPE **pipe)
{
    int ret = bt_pipe_create(owner, resource, pipe);
    if (ret == 0 && magnet)
        bt_pipe_set_magnet_mode(*pipe);
    return ret;
}

const CM_RESOURCE_OPS k_bt_ops = {
    bt_create,
    bt_pipe_open,
    bt_pipe_close,
    [](DATA_PIPE *pipe) {
        // This module returns the speed instead of storing it, so the wrapper fills the field and
        // reports success.
        pipe->speed = bt_pipe_get_speed(pipe);
        return 0;
    },
    [](RESOURCE *resource) { return bt_resource_destroy(&resource); },
    nullptr,
    nullptr,
};

const CM_RESOURCE_OPS k_emule_ops = {
    [](void *owner, RESOURCE *resource, uint32_t, DATA_PIPE **pipe) {
        // The out pointer comes first in this module's create, unlike in the others.
        return emule_pipe_create(pipe, owner, resource);
    },
    emule_pipe_open,
    emule_pipe_close,
    emule_pipe_get_speed,
    [](RESOURCE *resource) { return emule_resource_destroy(&resource); },
    nullptr,
    nullptr,
};

// The position is the kind minus RESOURCE_KIND_P2P, so the order must follow the kind numbers: 103
// gives index 2, the FTP table.
const CM_RESOURCE_OPS *const k_module_ops[] = {&k_p2p_ops, &k_http_ops, &k_ftp_ops, &k_bt_ops,
                                               &k_emule_ops};
constexpr uint32_t k_kind_count = sizeof(k_module_ops) / sizeof(k_module_ops[0]);

// The table that calls go through, starting equal to k_module_ops, which stays unchanged so that
// an entry can be restored.
const CM_RESOURCE_OPS *g_ops[k_kind_count] = {&k_p2p_ops, &k_http_ops, &k_ftp_ops, &k_bt_ops,
                                              &k_emule_ops};

// The lower bound is tested before subtracting, as a smaller kind would wrap to a huge index. On
// false, index is not written.
bool kind_index(uint32_t kind, uint32_t *index)
{
    if (kind < RESOURCE_KIND_P2P || kind >= RESOURCE_KIND_P2P + k_kind_count)
        return false;
    *index = kind - RESOURCE_KIND_P2P;
    return true;
}

} // namespace

const CM_RESOURCE_OPS *cm_resource_ops(uint32_t kind)
{
    uint32_t index = 0;
    return kind_index(kind, &index) ? g_ops[index] : nullptr;
}

// Only the pointer is kept, so ops must outlive its use here. An unknown kind is ignored.
void cm_set_resource_ops(uint32_t kind, const CM_RESOURCE_OPS *ops)
{
    uint32_t index = 0;
    if (kind_index(kind, &index))
        g_ops[index] = ops != nullptr ? ops : k_module_ops[index];
}

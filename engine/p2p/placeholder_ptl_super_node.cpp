// Stands in for the super-node side of the transport (registration, peer
// super-node lookups, hole punching and brokers) until it is built. No super
// node is known, so every attempt to reach a peer through one fails on a
// later turn with "super node unknown", as when the super-node server cannot
// be reached; commands from super nodes and peers' broker answers are dropped,
// and no TCP broker request is ever waiting for an incoming connection.
#include "asyn_frame.h"
#include "ov_mem.h"
#include "ptl_internal.h"

namespace
{

struct PENDING_FAILURE {
    PTL_DEVICE *device;
    uint32_t msg_id;
};

LIST g_pending;
bool g_ready;

LIST_ITERATOR find(bool (*match)(const PENDING_FAILURE *, uintptr_t), uintptr_t key)
{
    for (LIST_ITERATOR it = list_begin(&g_pending); it != list_end(&g_pending); it = list_next(it))
        if (match(reinterpret_cast<PENDING_FAILURE *>(it->data), key))
            return it;
    return list_end(&g_pending);
}

bool by_msg(const PENDING_FAILURE *p, uintptr_t id)
{
    return p->msg_id == id;
}

bool by_device(const PENDING_FAILURE *p, uintptr_t device)
{
    return reinterpret_cast<uintptr_t>(p->device) == device;
}

void forget(LIST_ITERATOR it)
{
    PENDING_FAILURE *p = reinterpret_cast<PENDING_FAILURE *>(it->data);
    cancel_message_by_msgid(p->msg_id);
    list_erase(&g_pending, it);
    ov_free(p);
}

int32_t report_failure(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    if (result == MSG_RESULT_CANCELLED || !g_ready)
        return 0;
    LIST_ITERATOR it = find(by_msg, msg_id);
    if (it == list_end(&g_pending))
        return 0;
    PENDING_FAILURE *p = reinterpret_cast<PENDING_FAILURE *>(it->data);
    PTL_DEVICE *device = p->device;
    list_erase(&g_pending, it);
    ov_free(p);
    if (ptl_live_has(device))
        ptl_notify_connect(device, PTL_ERR_SUPER_NODE_UNKNOWN);
    return 0;
}

int fail_later(PTL_DEVICE *device)
{
    if (!g_ready)
        return -1;
    PENDING_FAILURE *p = nullptr;
    int ret = ov_malloc(sizeof(PENDING_FAILURE), reinterpret_cast<void **>(&p));
    if (ret != 0)
        return ret;
    p->device = device;
    MSG_INFO info{};
    info.kind = 2;
    ret = post_message(&info, report_failure, 1, 0, &p->msg_id);
    if (ret == 0)
        ret = list_push(&g_pending, reinterpret_cast<uintptr_t>(p));
    if (ret != 0)
        ov_free(p);
    return ret;
}

void withdraw(PTL_DEVICE *device)
{
    if (!g_ready)
        return;
    for (LIST_ITERATOR it = find(by_device, reinterpret_cast<uintptr_t>(device));
         it != list_end(&g_pending); it = find(by_device, reinterpret_cast<uintptr_t>(device)))
        forget(it);
}

} // namespace

int ptl_sn_init(void)
{
    list_init(&g_pending);
    g_ready = true;
    return 0;
}

int ptl_sn_uninit(void)
{
    while (g_ready && list_size(&g_pending) > 0)
        forget(list_begin(&g_pending));
    g_ready = false;
    return 0;
}

int ptl_active_punch_hole(PTL_DEVICE *device, UDT_DEVICE *, const char *)
{
    return fail_later(device);
}

int ptl_active_udp_broker(PTL_DEVICE *device, const char *)
{
    return fail_later(device);
}

int ptl_active_tcp_broker(PTL_DEVICE *device, const char *)
{
    return fail_later(device);
}

void ptl_cancel_active_punch_hole(PTL_DEVICE *device)
{
    withdraw(device);
}

void ptl_cancel_active_udp_broker_req(PTL_DEVICE *device)
{
    withdraw(device);
}

void ptl_cancel_active_tcp_broker_req(PTL_DEVICE *device)
{
    withdraw(device);
}

void *ptl_find_active_tcp_broker_data(uint32_t)
{
    return nullptr;
}

int ptl_take_tcp_broker_connection(void *, PTL_DEVICE *)
{
    return -1;
}

int ptl_handle_udp_broker_syn(const char *, uint32_t, uint32_t, uint16_t)
{
    return -1;
}

int ptl_punch_hole_see_syn(const char *, uint32_t, uint32_t, uint16_t)
{
    return 0;
}

int ptl_handle_sn_cmd(uint8_t, const char *, uint32_t, uint32_t, uint16_t)
{
    return 0;
}

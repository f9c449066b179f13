// Transport devices: how a peer is reached (from its capability bits and
// whether this client is behind NAT), the channel each connect type starts,
// the calls a pipe makes on its device, and the hand-back of channel events
// to the device's owner.
#include "ov_mem.h"
#include "ov_peer.h"
#include "ptl_internal.h"

namespace
{

// The slab behind every PTL_DEVICE. ptl_device_module_init must have run before ptl_create_device
// takes a slip from it.
SLAB *g_pool;

int connect_tcp(PTL_DEVICE *device, uint32_t ip, uint16_t port)
{
    TCP_DEVICE *tcp = nullptr;
    int ret = tcp_device_create(&tcp, -1, device);
    if (ret != 0)
        return ret;
    ret = tcp_device_connect(tcp, ip, port);
    if (ret != 0) {
        // The channel is not stored in the device yet, so no later close could reach it; it has to
        // be closed here.
        tcp_device_close(tcp);
        return ret;
    }
    device->kind = PTL_KIND_TCP;
    device->channel = tcp;
    return 0;
}

// A registered reliable-UDP channel toward the peer's id, not yet opened.
int make_udt(PTL_DEVICE *device, const char *peer_id, UDT_DEVICE **out)
{
    UDT_DEVICE *udt = nullptr;
    // The remote port is 0 because the peer's virtual port is not known yet. The punch code looks
    // its records up with 0 in that place.
    int ret =
        udt_device_create(&udt, udt_generate_source_port(), 0, udt_hash_peerid(peer_id), device);
    if (ret != 0)
        return ret;
    ret = udt_add_device(udt);
    if (ret != 0) {
        udt_device_close(udt);
        return ret;
    }
    // Set before the link is opened: drop_udt finds the channel here, and a punch record compares
    // device->channel with its own channel to see whether the device moved on.
    device->kind = PTL_KIND_UDT;
    device->channel = udt;
    *out = udt;
    return 0;
}

// Needs a reliable-UDP channel in the device, since the cast is unchecked. The device is without a
// channel on return, so there is no closed event to wait for as there can be with TCP.
void drop_udt(PTL_DEVICE *device)
{
    udt_device_close(static_cast<UDT_DEVICE *>(device->channel));
    device->kind = PTL_KIND_NONE;
    device->channel = nullptr;
}

// Uses the same kind numbers by which ptl_notify_recv picks the callback. Without a channel, or
// with an empty buffer, it answers -1 and starts nothing.
int recv_on_channel(PTL_DEVICE *device, uint32_t kind, char *buffer, uint32_t length)
{
    if (!device || !buffer || length == 0)
        return -1;
    if (device->kind == PTL_KIND_TCP && device->channel)
        return tcp_device_recv(static_cast<TCP_DEVICE *>(device->channel), kind, buffer, length);
    if (device->kind == PTL_KIND_UDT && device->channel)
        return udt_device_recv(static_cast<UDT_DEVICE *>(device->channel), kind, buffer, length);
    return -1;
}

} // namespace

int ptl_device_module_init(void)
{
    return mpool_create_slab_once(&g_pool, sizeof(PTL_DEVICE), 16);
}

void ptl_device_module_uninit(void)
{
    mpool_destory_slab_once(&g_pool);
}

// The tests run in order of precedence: same NAT first, then CDN, then the NAT state of both
// sides. A NATed peer with the new UDT gives PUNCH_HOLE when this client is behind NAT too, and
// UDP_BROKER when it is not.
int32_t ptl_get_connect_type(uint8_t capability)
{
    if (is_same_nat(capability))
        return PTL_CONNECT_SAME_NAT;
    if (is_cdn(capability))
        return PTL_CONNECT_TCP;
    bool peer_nated = is_nated(capability);
    bool peer_udt = is_support_new_udt(capability);
    uint32_t type;
    // From behind NAT a peer that is not NATed is reached by TCP even if it supports the new UDT.
    // Two NATed sides without it have no way to connect.
    if (ptl_is_behind_nat()) {
        if (!peer_nated)
            type = PTL_CONNECT_TCP;
        else
            type = peer_udt ? PTL_CONNECT_PUNCH_HOLE : PTL_CONNECT_NONE;
    } else if (peer_nated) {
        type = peer_udt ? PTL_CONNECT_UDP_BROKER : PTL_CONNECT_TCP_BROKER;
    } else {
        type = peer_udt ? PTL_CONNECT_UDT : PTL_CONNECT_TCP;
    }
    bool needs_udp =
        type == PTL_CONNECT_UDT || type == PTL_CONNECT_PUNCH_HOLE || type == PTL_CONNECT_UDP_BROKER;
    // The UDP steps of the transport are not started on a WAP network, so a type that needs UDP
    // becomes NONE instead of turning into a TCP type. TCP_BROKER stays as it is.
    return needs_udp && ptl_is_wap_network() ? int32_t(PTL_CONNECT_NONE) : int32_t(type);
}

uint32_t get_p2p_capability(void)
{
    return PTL_CAPABILITY;
}

// The callback table is kept by pointer and has to outlive the device. On failure *out is left
// untouched.
int ptl_create_device(PTL_DEVICE **out, void *user, const PTL_DEVICE_CALLBACKS *callbacks)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_pool, &mem);
    if (ret != 0)
        return ret;
    PTL_DEVICE *device = static_cast<PTL_DEVICE *>(mem);
    *device = PTL_DEVICE{PTL_KIND_NONE, nullptr, user, callbacks, PTL_CONNECT_NONE};
    ret = ptl_live_add(device);
    if (ret != 0) {
        mpool_free_slip(g_pool, device);
        return ret;
    }
    *out = device;
    return 0;
}

// Goes straight to a reliable-UDP link without consulting the capability bits. A device holds one
// channel at a time, so one that already has a channel is refused.
int ptl_connect_udt(PTL_DEVICE *device, const char *peer_id, uint32_t ip, uint16_t udp_port)
{
    if (!device || device->channel)
        return -1;
    device->connect_type = PTL_CONNECT_UDT;
    UDT_DEVICE *udt = nullptr;
    int ret = make_udt(device, peer_id, &udt);
    if (ret == 0 && (ret = udt_device_connect(udt, ip, udp_port)) != 0)
        drop_udt(device);
    return ret;
}

int ptl_connect(PTL_DEVICE *device, uint8_t capability, const uint8_t *, uint64_t,
                const char *peer_id, uint32_t ip, uint16_t tcp_port, uint16_t udp_port)
{
    if (!device || device->channel)
        return -1;
    uint32_t type = uint32_t(ptl_get_connect_type(capability));
    // Stored before the attempt starts, because ptl_close_device decides from it which punch or
    // broker request to cancel.
    device->connect_type = type;
    UDT_DEVICE *udt = nullptr;
    int ret = -1;
    switch (type) {
    case PTL_CONNECT_SAME_NAT:
    case PTL_CONNECT_TCP:
        return connect_tcp(device, ip, tcp_port);
    case PTL_CONNECT_UDT:
        return ptl_connect_udt(device, peer_id, ip, udp_port);
    case PTL_CONNECT_PUNCH_HOLE:
        ret = make_udt(device, peer_id, &udt);
        // A punch that cannot start leaves no record behind, so the channel made for it is dropped
        // here and the device can be used again.
        if (ret == 0 && (ret = ptl_active_punch_hole(device, udt, peer_id)) != 0)
            drop_udt(device);
        return ret;
    case PTL_CONNECT_UDP_BROKER:
        return ptl_active_udp_broker(device, peer_id);
    case PTL_CONNECT_TCP_BROKER:
        return ptl_active_tcp_broker(device, peer_id);
    default:
        return -1;
    }
}

int ptl_send(PTL_DEVICE *device, char *buffer, uint32_t length)
{
    if (device && device->kind == PTL_KIND_TCP && device->channel)
        return tcp_device_send(static_cast<TCP_DEVICE *>(device->channel), buffer, length);
    if (device && device->kind == PTL_KIND_UDT && device->channel)
        return udt_device_send(static_cast<UDT_DEVICE *>(device->channel), buffer, length);
    // No channel takes the buffer, so it is freed here; the caller must not free it after this -1.
    ov_free(buffer);
    return -1;
}

int ptl_recv_cmd(PTL_DEVICE *device, char *buffer, uint32_t length)
{
    return recv_on_channel(device, 0, buffer, length);
}

int ptl_recv_data(PTL_DEVICE *device, char *buffer, uint32_t length)
{
    return recv_on_channel(device, 1, buffer, length);
}

int ptl_recv_discard_data(PTL_DEVICE *device, char *buffer, uint32_t length)
{
    return recv_on_channel(device, 2, buffer, length);
}

// Answers 0 when no channel is left. Any other result from a TCP close leaves the channel in place
// until ptl_notify_closed clears it.
int ptl_close_device(PTL_DEVICE *device)
{
    if (!device)
        return -1;
    // Cancelled before the channel is looked at: a broker request may be waiting while the device
    // has no channel, and a punch record still points at the channel that drop_udt closes.
    if (device->connect_type == PTL_CONNECT_PUNCH_HOLE)
        ptl_cancel_active_punch_hole(device);
    else if (device->connect_type == PTL_CONNECT_UDP_BROKER)
        ptl_cancel_active_udp_broker_req(device);
    else if (device->connect_type == PTL_CONNECT_TCP_BROKER)
        ptl_cancel_active_tcp_broker_req(device);
    if (!device->channel)
        return 0;
    if (device->kind == PTL_KIND_TCP) {
        int ret = tcp_device_close(static_cast<TCP_DEVICE *>(device->channel));
        if (ret == 0)
            device->channel = nullptr;
        return ret;
    }
    drop_udt(device);
    return 0;
}

int ptl_destroy_device(PTL_DEVICE *device)
{
    if (!device)
        return -1;
    // A TCP channel still closing reports to nobody.
    if (device->kind == PTL_KIND_TCP && device->channel)
        static_cast<TCP_DEVICE *>(device->channel)->owner = nullptr;
    else
        ptl_close_device(device);
    // Leaves the live set before its memory returns to the pool, so a late callback that looks it
    // up does not find it.
    ptl_live_remove(device);
    mpool_free_slip(g_pool, device);
    return 0;
}

// *length is the payload size on entry and the whole allocation on return; the payload starts at
// *offset. For 100 bytes, TCP gives offset 0 and length 100, while other kinds give PTL_UDT_HEADER
// and 100 plus that.
int ptl_malloc_cmd_buffer(char **buffer, uint32_t *length, uint32_t *offset, PTL_DEVICE *device)
{
    if (!buffer || !length || !offset || !device)
        return -1;
    *offset = device->kind == PTL_KIND_TCP ? 0u : uint32_t(PTL_UDT_HEADER);
    *length += *offset;
    return ov_malloc(*length, reinterpret_cast<void **>(buffer));
}

int ptl_free_cmd_buffer(char *buffer)
{
    return ov_free(buffer);
}

void ptl_notify_connect(PTL_DEVICE *device, int32_t error)
{
    if (!device || !device->callbacks || !device->callbacks->connected)
        return;
    // A punch that ends with PTL_ERR_TARGET_OFFLINE, for example, is seen by the owner as
    // PTL_ERR_CONNECT_FAILED.
    int32_t seen = error == 0 || error == PTL_ERR_TCP_CONNECT ? error : PTL_ERR_CONNECT_FAILED;
    device->callbacks->connected(seen, device);
}

void ptl_notify_sent(PTL_DEVICE *device, int32_t error, uint32_t length)
{
    if (device && device->callbacks && device->callbacks->sent)
        device->callbacks->sent(error, device, length);
}

void ptl_notify_recv(PTL_DEVICE *device, uint32_t kind, int32_t error, uint32_t length)
{
    if (!device || !device->callbacks)
        return;
    ptl_io_cb callback = kind == 0   ? device->callbacks->recv_cmd
                         : kind == 1 ? device->callbacks->recv_data
                                     : device->callbacks->recv_discard;
    if (callback)
        callback(error, device, length);
}

namespace
{

void free_when_closed(PTL_DEVICE *device)
{
    ptl_destroy_device(device);
}

// Only the closed entry is set; the notify functions check for null and skip the others.
const PTL_DEVICE_CALLBACKS k_discarded = {nullptr, nullptr, nullptr,
                                          nullptr, nullptr, free_when_closed};

} // namespace

void ptl_discard_device(PTL_DEVICE *device)
{
    device->user = nullptr;
    // Swapped before closing, so that events raised by the close itself no longer reach the former
    // owner.
    device->callbacks = &k_discarded;
    // With 0 nothing is left to wait for and the device is freed now; otherwise free_when_closed
    // does it when the channel reports its end.
    if (ptl_close_device(device) == 0)
        ptl_destroy_device(device);
}

void ptl_notify_closed(PTL_DEVICE *device)
{
    if (!device)
        return;
    // The owner may destroy the device inside the callback, and ptl_destroy_device would otherwise
    // write to a TCP channel that is gone.
    device->channel = nullptr;
    if (device->callbacks && device->callbacks->closed)
        device->callbacks->closed(device);
}

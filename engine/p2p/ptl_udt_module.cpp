// The reliable-UDP module: pools, the set of devices keyed by connection id,
// the virtual-port and initial-sequence counters (random starts), the hash of
// the own peer id, and the small packets every device sends.
#include "ov_errors.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "ov_peer.h"
#include "ov_random.h"
#include "ov_time.h"
#include "ptl_udt.h"

namespace
{

struct UDT_MODULE {
    bool started;
    SLAB *device_pool;
    SLAB *sent_pool;
    SLAB *recv_pool;
    // Holds pointers to each device's id member, not to the device itself. udt_find_device casts
    // them straight back, so id must stay at the start of UDT_DEVICE.
    SET devices;
    uint32_t device_count; // created and not yet freed
    uint16_t port_counter;
    uint32_t isn_counter;
    uint32_t own_hash;
    bool buffers_low;
};

UDT_MODULE g;

// Orders by local port, then remote port, then peer hash. Plain comparisons are used because
// subtracting two 32-bit hashes could overflow the signed result.
int32_t compare_ids(uintptr_t a, uintptr_t b)
{
    const UDT_CONN_ID *x = reinterpret_cast<const UDT_CONN_ID *>(a);
    const UDT_CONN_ID *y = reinterpret_cast<const UDT_CONN_ID *>(b);
    if (x->local_port != y->local_port)
        return x->local_port < y->local_port ? -1 : 1;
    if (x->remote_port != y->remote_port)
        return x->remote_port < y->remote_port ? -1 : 1;
    if (x->peer_hash != y->peer_hash)
        return x->peer_hash < y->peer_hash ? -1 : 1;
    return 0;
}

int random_word(uint32_t *out)
{
    R_RANDOM_STRUCT random;
    int ret = R_RandomCreate(&random);
    uint8_t b[4] = {};
    if (ret == 0)
        ret = R_GenerateBytes(b, sizeof b, &random);
    *out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return ret;
}

// Expects the device to be out of the set already. Clearing added keeps udt_device_close from
// erasing it a second time, and the owner's channel is detached first so that it does not keep a
// pointer to a freed record.
void release_device(uintptr_t value)
{
    UDT_DEVICE *device = reinterpret_cast<UDT_DEVICE *>(value);
    device->added = false;
    if (device->owner && device->owner->channel == device) {
        device->owner->channel = nullptr;
        device->owner->kind = PTL_KIND_NONE;
    }
    udt_device_close(device);
}

} // namespace

// Calling it again while started does nothing. The own hash is computed once here, so the peer id
// must be available before this runs.
int init_udt_modular(void)
{
    if (g.started)
        return 0;
    int ret = mpool_create_slab_once(&g.device_pool, sizeof(UDT_DEVICE), 16);
    if (ret == 0)
        ret = mpool_create_slab_once(&g.sent_pool, sizeof(UDT_SENT_PACKET), 256);
    if (ret == 0)
        ret = mpool_create_slab_once(&g.recv_pool, sizeof(UDT_RECV_PACKET), 256);
    uint32_t port = 0;
    if (ret == 0)
        ret = random_word(&port);
    if (ret == 0)
        ret = random_word(&g.isn_counter);
    // One exit undoes all steps: whichever one failed, the three pool slots are passed to the
    // destroy call and started stays false.
    if (ret != 0) {
        mpool_destory_slab_once(&g.recv_pool);
        mpool_destory_slab_once(&g.sent_pool);
        mpool_destory_slab_once(&g.device_pool);
        return ret;
    }
    // Only the low 16 bits are kept: 0x12345678 starts the counter at 0x5678, and the first port
    // handed out is 0x5679.
    g.port_counter = static_cast<uint16_t>(port);
    char peer_id[PTL_PEERID_LEN + 1] = {};
    get_peerid(peer_id, sizeof peer_id);
    g.own_hash = udt_hash_peerid(peer_id);
    set_init(&g.devices, compare_ids);
    g.device_count = 0;
    g.buffers_low = false;
    g.started = true;
    return 0;
}

int uninit_udt_modular(void)
{
    if (!g.started)
        return 0;
    // Closing tells no owner: the module goes away with the transport.
    while (set_size(&g.devices) > 0) {
        // The set is read afresh from its beginning each time because closing a device frees the
        // record the entry points into. Erasing the entry first keeps the set from comparing freed
        // ids.
        SET_ITERATOR it = set_begin(&g.devices);
        uintptr_t value = it->data;
        set_erase_iterator(&g.devices, it);
        release_device(value);
    }
    mpool_destory_slab_once(&g.recv_pool);
    mpool_destory_slab_once(&g.sent_pool);
    mpool_destory_slab_once(&g.device_pool);
    g.started = false;
    return 0;
}

// The new device is idle and not yet in the set: packets cannot find it until udt_add_device is
// called. It counts towards the limit from here on, whether or not it is added.
int udt_device_create(UDT_DEVICE **out, uint16_t local_port, uint16_t remote_port,
                      uint32_t peer_hash, PTL_DEVICE *owner)
{
    *out = nullptr;
    if (!g.started || ptl_is_wap_network() || g.device_count >= PTL_MAX_UDT_DEVICES)
        return -1;
    UDT_DEVICE *device = nullptr;
    int ret = udt_alloc_device_record(&device);
    if (ret != 0)
        return ret;
    device->id = {local_port, remote_port, peer_hash};
    device->owner = owner;
    device->recv_window = UDT_RECV_WINDOW;
    device->initial_seq = udt_next_initial_seq();
    device->next_packet_no = 1;
    device->expected_packet_no = 1;
    device->highest_packet_no = 1;
    list_init(&device->waiting);
    list_init(&device->sent);
    set_init(&device->received, compare_recv_packets);
    *out = device;
    return 0;
}

int udt_alloc_device_record(UDT_DEVICE **device)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g.device_pool, &mem);
    if (ret != 0)
        return ret;
    *device = static_cast<UDT_DEVICE *>(mem);
    **device = UDT_DEVICE{};
    // The live list is what lets timer and message callbacks recognise a device. If it cannot take
    // the record, the memory goes back to the pool before the count is raised.
    ret = ptl_live_add(*device);
    if (ret != 0) {
        mpool_free_slip(g.device_pool, mem);
        return ret;
    }
    ++g.device_count;
    return 0;
}

// Taking the device off the live list first makes callbacks still on their way give up in
// device_of instead of reading pooled memory.
void udt_free_device_record(UDT_DEVICE *device)
{
    ptl_live_remove(device);
    --g.device_count;
    mpool_free_slip(g.device_pool, device);
}

// The insert fails when the set refuses the id, such as one already present. added records the
// outcome, so that udt_remove_device never erases an entry belonging to another device with the
// same id.
int udt_add_device(UDT_DEVICE *device)
{
    int ret = set_insert_node(&g.devices, reinterpret_cast<uintptr_t>(&device->id));
    device->added = ret == 0;
    return ret;
}

int udt_remove_device(UDT_DEVICE *device)
{
    if (!device->added)
        return 0;
    device->added = false;
    return set_erase_node(&g.devices, reinterpret_cast<uintptr_t>(&device->id));
}

UDT_DEVICE *udt_find_device(uint16_t local_port, uint16_t remote_port, uint32_t peer_hash)
{
    if (!g.started)
        return nullptr;
    // A bare id on the stack is enough as a search key, since compare_ids reads nothing beyond the
    // id fields. found stays 0, and so null, when there is no match.
    UDT_CONN_ID key = {local_port, remote_port, peer_hash};
    uintptr_t found = 0;
    set_find_node(&g.devices, reinterpret_cast<uintptr_t>(&key), &found);
    return reinterpret_cast<UDT_DEVICE *>(found);
}

uint32_t udt_device_count(void)
{
    return g.device_count;
}

int udt_alloc_sent_packet(UDT_SENT_PACKET **packet)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g.sent_pool, &mem);
    if (ret != 0)
        return ret;
    *packet = static_cast<UDT_SENT_PACKET *>(mem);
    **packet = UDT_SENT_PACKET{};
    return 0;
}

// Drops one reference, and only the last one frees the buffer and the record. Each holder must
// release exactly once, as the count is not checked for being zero beforehand.
void udt_release_sent_packet(UDT_SENT_PACKET *packet)
{
    if (--packet->refs != 0)
        return;
    ov_free(packet->buffer);
    mpool_free_slip(g.sent_pool, packet);
}

// Unlike a sent packet, the record is not cleared; store assigns it as a whole before use.
int udt_alloc_recv_packet(UDT_RECV_PACKET **packet)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g.recv_pool, &mem);
    if (ret == 0)
        *packet = static_cast<UDT_RECV_PACKET *>(mem);
    return ret;
}

// The record owns its UDP receive buffer, so payload pointers into that buffer end with it.
void udt_free_recv_packet(UDT_RECV_PACKET *packet)
{
    ptl_udp_free_buffer(packet->udp_buffer);
    mpool_free_slip(g.recv_pool, packet);
}

uint16_t udt_generate_source_port(void)
{
    // 0 stands for a remote port not known yet.
    if (++g.port_counter == 0)
        ++g.port_counter;
    return g.port_counter;
}

uint32_t udt_next_initial_seq(void)
{
    g.isn_counter += UDT_ISN_STEP;
    return g.isn_counter;
}

// Shifts in four bits per character and folds the top four bits back into bits 4 to 7, which keeps
// the result below 2^28. For "ab" it gives 97, then 97 * 16 + 98 = 1650. A null id hashes to 0.
// Both peers must compute the same value, since it is part of the connection id.
uint32_t udt_hash_peerid(const char *peer_id)
{
    uint32_t h = 0;
    for (uint32_t i = 0; peer_id && i < PTL_PEERID_LEN && peer_id[i] != 0; ++i) {
        // The cast through signed char fixes how bytes above 127 are added, so the hash does not
        // depend on whether plain char is signed on a platform.
        h = (h << 4) +
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(peer_id[i])));
        uint32_t high = h & 0xF0000000u;
        if (high != 0)
            h = (h ^ (high >> 24)) & ~high;
    }
    return h;
}

uint32_t udt_own_hash(void)
{
    return g.own_hash;
}

uint32_t udt_get_mtu_size(void)
{
    return UDT_MTU;
}

void udt_set_udp_buffer_low(bool low)
{
    g.buffers_low = low;
}

bool udt_buffers_low(void)
{
    return g.buffers_low;
}

uint32_t udt_now(void)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    return now;
}

int udt_send_syn_cmd(uint32_t flag, uint32_t seq, uint32_t ack, uint32_t window,
                     uint16_t sender_port, uint16_t receiver_port, uint32_t ip, uint16_t port)
{
    char *packet = nullptr;
    int ret = ov_malloc(UDT_SYN_SIZE, reinterpret_cast<void **>(&packet));
    if (ret != 0)
        return ret;
    // The own hash travels as sender_hash; the receiver combines it with the two ports to find its
    // device.
    UDT_SYN syn = {{sender_port, receiver_port, g.own_hash}, flag, seq, ack, window};
    udt_write_syn(packet, &syn);
    return ptl_udp_sendto(packet, UDT_SYN_SIZE, ip, port);
}

// A failed allocation or send is not reported. last_send then stays as it was, so the next tick
// can find a keepalive still due.
void udt_send_ctrl(UDT_DEVICE *device, uint8_t id)
{
    char *packet = nullptr;
    if (ov_malloc(UDT_CTRL_SIZE, reinterpret_cast<void **>(&packet)) != 0)
        return;
    UDT_ADDRESS addr = {device->id.local_port, device->id.remote_port, g.own_hash};
    udt_write_ctrl(packet, id, &addr);
    if (ptl_udp_sendto(packet, UDT_CTRL_SIZE, device->remote_ip, device->remote_udp_port) == 0)
        device->last_send = udt_now();
}

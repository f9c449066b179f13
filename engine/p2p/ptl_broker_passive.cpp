// The asked side of the brokers: this client's own super node relays a
// peer's request to connect back. Over TCP the client connects to the
// requester, sends the transfer-layer control command and waits for its
// accepting answer; over reliable UDP it opens a link toward the requester.
// Either connection then waits for the peer's first command like an incoming
// one. Requests count only from the own super node, repeats are ignored, and
// the records are bounded in number (UDP ones also in age).
#include <algorithm>

#include "ov_list.h"
#include "ov_mem.h"
#include "ov_time.h"
#include "ptl_sn.h"

namespace
{

// Answers relayed requests by opening a connection toward the requester and passing it to the
// acceptor. For TCP, ptl_broker_handle_tcp stores a record and connect_back starts the connection;
// on_connected, on_sent and on_answer then carry the control exchange, and the device moves to
// ptl_accept_adopt. For UDP the acceptor makes the link at once, and the record here stays only to
// recognise repeats until the acceptor reports the link dropped or the record grows old. Both
// lists are usable only between init and uninit.
struct PASSIVE_TCP {
    PTL_DEVICE *device; // null once handed on
    uint32_t number;
    uint32_t ip;
    uint16_t port;
    char answer[PTL_TRANSFER_CONTROL_RESP_SIZE];
};

struct PASSIVE_UDP {
    uint32_t number;
    uint32_t ip;
    uint16_t port;
    char peer_id[PTL_PEERID_LEN + 1];
    // Derived from peer_id; together with the number it is what the acceptor gives back when it
    // drops the link.
    uint32_t hash;
    uint32_t received_s;
};

struct PASSIVE_MODULE {
    bool ready;
    LIST tcp;
    LIST udp;
};

PASSIVE_MODULE g;

uint32_t now_s(void)
{
    uint32_t s = 0;
    ov_time(&s);
    return s;
}

// TCP repeats are recognised by number and requester address, while same_udp uses number and peer
// id, so a UDP repeat naming another address is still a repeat.
bool same_tcp(uintptr_t value, const void *key)
{
    const PASSIVE_TCP *a = reinterpret_cast<PASSIVE_TCP *>(value);
    const PASSIVE_TCP *b = static_cast<const PASSIVE_TCP *>(key);
    return a->number == b->number && a->ip == b->ip && a->port == b->port;
}

bool same_udp(uintptr_t value, const void *key)
{
    const PASSIVE_UDP *a = reinterpret_cast<PASSIVE_UDP *>(value);
    const PASSIVE_UDP *b = static_cast<const PASSIVE_UDP *>(key);
    return a->number == b->number && ptl_sn_same_id(a->peer_id, b->peer_id);
}

// Discards the connection unless it was handed on, which the caller marks by clearing device
// first.
void drop_tcp(PASSIVE_TCP *r)
{
    if (r->device)
        ptl_discard_device(r->device);
    ptl_sn_list_remove(&g.tcp, reinterpret_cast<uintptr_t>(r));
    ov_free(r);
}

PASSIVE_TCP *record_of(PTL_DEVICE *device)
{
    return static_cast<PASSIVE_TCP *>(device->user);
}

void on_connected(int32_t error, PTL_DEVICE *device)
{
    PASSIVE_TCP *r = record_of(device);
    if (!r)
        return;
    uint32_t length = PTL_TRANSFER_CONTROL_SIZE, offset = 0;
    char *buffer = nullptr;
    if (error != 0 || ptl_malloc_cmd_buffer(&buffer, &length, &offset, device) != 0) {
        drop_tcp(r);
        return;
    }
    ptl_sn_build_transfer_control(r->number, buffer + offset);
    if (ptl_send(device, buffer, length) != 0)
        drop_tcp(r);
}

void on_sent(int32_t error, PTL_DEVICE *device, uint32_t)
{
    PASSIVE_TCP *r = record_of(device);
    // The answer is received into the record itself, so the record has to stay until on_answer
    // runs.
    if (r && (error != 0 || ptl_recv_cmd(device, r->answer, sizeof r->answer) != 0))
        drop_tcp(r);
}

// The requester accepted: the connection waits for its first peer command.
void on_answer(int32_t error, PTL_DEVICE *device, uint32_t length)
{
    PASSIVE_TCP *r = record_of(device);
    if (!r)
        return;
    uint32_t result = 0;
    // The parse runs only on a successful receive; otherwise result stays 0 and the connection is
    // refused.
    bool accepted = error == 0 &&
                    ptl_sn_parse_transfer_control_resp(r->answer, length, &result) == 0 &&
                    result == 1;
    if (accepted)
        r->device = nullptr;
    // Frees only the record when accepted, since device was cleared. ptl_accept_adopt then puts
    // its own record and callbacks on the device, and discards the device itself if it fails.
    drop_tcp(r);
    if (accepted)
        ptl_accept_adopt(device);
}

void on_closed(PTL_DEVICE *device)
{
    ptl_destroy_device(device);
}

const PTL_DEVICE_CALLBACKS k_callbacks = {on_connected, on_sent, on_answer,
                                          nullptr,      nullptr, on_closed};

// On failure a device already made stays in r, and the caller's drop_tcp discards it.
int connect_back(PASSIVE_TCP *r)
{
    int ret = ptl_create_device(&r->device, r, &k_callbacks);
    if (ret != 0) {
        r->device = nullptr;
        return ret;
    }
    TCP_DEVICE *tcp = nullptr;
    // The -1 stands where the acceptor passes an accepted socket; here there is none yet.
    ret = tcp_device_create(&tcp, -1, r->device);
    if (ret != 0)
        return ret;
    r->device->kind = PTL_KIND_TCP;
    r->device->channel = tcp;
    r->device->connect_type = PTL_CONNECT_TCP_BROKER_PASSIVE;
    return tcp_device_connect(tcp, r->ip, r->port);
}

void drop_udp_where(bool (*match)(const PASSIVE_UDP *, uintptr_t, uintptr_t), uintptr_t a,
                    uintptr_t b)
{
    for (LIST_ITERATOR it = list_begin(&g.udp); it != list_end(&g.udp);) {
        // Taken before the erase, which makes the current node unusable.
        LIST_ITERATOR next = list_next(it);
        PASSIVE_UDP *r = reinterpret_cast<PASSIVE_UDP *>(it->data);
        if (match(r, a, b)) {
            list_erase(&g.udp, it);
            ov_free(r);
        }
        it = next;
    }
}

bool older_than_keep(const PASSIVE_UDP *r, uintptr_t now, uintptr_t)
{
    // Unsigned subtraction survives the counter's wrap: received at 4294967291 and checked at 5
    // gives an age of 10. A record exactly at the limit is kept.
    return uint32_t(now) - r->received_s > PTL_BROKER_UDP_KEEP_S;
}

bool answered_or_old(const PASSIVE_UDP *r, uintptr_t number, uintptr_t hash)
{
    // The hash is needed because two peers may choose the same number. Expired records go in the
    // same pass.
    return (r->number == number && r->hash == hash) || older_than_keep(r, now_s(), 0);
}

bool usable_request(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port)
{
    // ip and port are the datagram's sender, while msg->ip and msg->port1 are where the requester
    // wants to be reached, so zero there leaves nowhere to connect.
    return g.ready && ptl_sn_from_own_super_node(ip, port) && msg->ip != 0 && msg->port1 != 0;
}

} // namespace

int ptl_broker_passive_init(void)
{
    g = PASSIVE_MODULE{};
    list_init(&g.tcp);
    list_init(&g.udp);
    g.ready = true;
    return 0;
}

void ptl_broker_passive_uninit(void)
{
    if (!g.ready)
        return;
    while (list_size(&g.tcp) > 0)
        drop_tcp(reinterpret_cast<PASSIVE_TCP *>(list_begin(&g.tcp)->data));
    // Frees the records only; the links they stand for belong to the acceptor.
    drop_udp_where([](const PASSIVE_UDP *, uintptr_t, uintptr_t) { return true; }, 0, 0);
    g.ready = false;
}

void ptl_broker_handle_tcp(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port)
{
    if (!usable_request(msg, ip, port) || list_size(&g.tcp) >= PTL_SN_MAX_PASSIVE)
        return;
    PASSIVE_TCP key = {nullptr, msg->number, msg->ip, msg->port1, {}};
    // Only requests still in the list count as repeats.
    if (ptl_sn_find(&g.tcp, same_tcp, &key) != list_end(&g.tcp))
        return;
    PASSIVE_TCP *r = nullptr;
    if (ov_malloc(sizeof(PASSIVE_TCP), reinterpret_cast<void **>(&r)) != 0)
        return;
    *r = key;
    if (list_push(&g.tcp, reinterpret_cast<uintptr_t>(r)) != 0) {
        ov_free(r);
        return;
    }
    if (connect_back(r) != 0)
        drop_tcp(r);
}

void ptl_broker_handle_udp(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port)
{
    // The number comes back as the link's 16-bit remote port; 0 would make
    // the link's SYN look like an ordinary one.
    if (!usable_request(msg, ip, port) || msg->number == 0 || msg->number > 0xFFFF)
        return;
    // Expired records go first, so they neither block a new request as repeats nor fill the list.
    drop_udp_where(older_than_keep, now_s(), 0);
    PASSIVE_UDP key = {msg->number, msg->ip, msg->port1, {}, udt_hash_peerid(msg->peer_id),
                       now_s()};
    std::copy(msg->peer_id, msg->peer_id + sizeof key.peer_id, key.peer_id);
    if (ptl_sn_find(&g.udp, same_udp, &key) != list_end(&g.udp) ||
        list_size(&g.udp) >= PTL_SN_MAX_PASSIVE)
        return;
    PASSIVE_UDP *r = nullptr;
    if (ov_malloc(sizeof(PASSIVE_UDP), reinterpret_cast<void **>(&r)) != 0)
        return;
    *r = key;
    if (list_push(&g.udp, reinterpret_cast<uintptr_t>(r)) != 0) {
        ov_free(r);
        return;
    }
    // The record is stored before this call because a failing connect may already report the drop
    // and free r; hence msg and key are used below. The second report then finds nothing, but it
    // is needed when the acceptor fails before marking its record as a broker one.
    if (ptl_accept_udt_connect(uint16_t(msg->number), key.hash, msg->ip, msg->port1, msg->number) !=
        0)
        ptl_broker_udp_accept_dropped(msg->number, key.hash);
}

void ptl_broker_udp_accept_dropped(uint32_t number, uint32_t peer_hash)
{
    // The acceptor may still drop links after uninit, when there is no list left to search.
    if (g.ready)
        drop_udp_where(answered_or_old, number, peer_hash);
}

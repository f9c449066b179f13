// The asking side of the brokers: a client not behind NAT asks a peer behind
// NAT, through the peer's super node, to connect back, over reliable UDP or
// over TCP. The request is sent at most three times, 6 s apart. The answer
// is matched by its request number (and, for UDP, by the hash of the peer id
// that was asked for); the channel it brings becomes the pipe's.
#include <algorithm>

#include "ov_list.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "ov_random.h"
#include "ptl_sn.h"
#include "ptl_udt.h"

namespace
{

// Turns a pipe's request to be called back into a numbered record and, when a matching connection
// comes in, gives that connection's channel to the pipe. start() makes the record and looks up the
// target's super node; on_lookup sends the request and starts the timer, and on_timer repeats it
// or gives up. A UDP SYN ends the request in ptl_handle_udp_broker_syn, while a TCP connection is
// found by number, taken, and moved over in on_answer_sent. Records sit both in g.records and in
// the live set, and drop() takes them out of both.
struct ACTIVE_BROKER {
    bool udp;
    PTL_DEVICE *device;
    PTL_DEVICE *answering; // TCP: the incoming connection while command 133 goes out
    uint32_t number;
    uint32_t timer;
    uint32_t firings;
    uint32_t ip; // the target's super node
    uint16_t port;
    char target[PTL_PEERID_LEN + 1];
};

struct BROKER_MODULE {
    bool ready;
    LIST records;
    uint16_t tcp_counter;
    uint16_t udp_counter;
};

BROKER_MODULE g;

bool with_device(uintptr_t value, const void *device)
{
    return reinterpret_cast<ACTIVE_BROKER *>(value)->device == device;
}

// UDP and TCP requests are counted separately, so number 7 may be waiting in both kinds at once;
// the number alone does not name a request.
struct NUMBER_KEY {
    bool udp;
    uint32_t number;
};

bool with_number(uintptr_t value, const void *key)
{
    const ACTIVE_BROKER *b = reinterpret_cast<ACTIVE_BROKER *>(value);
    const NUMBER_KEY *k = static_cast<const NUMBER_KEY *>(key);
    // A request that already has an answering connection no longer matches, so a second connection
    // with the same number finds nothing.
    return b->udp == k->udp && b->number == k->number && !b->answering;
}

ACTIVE_BROKER *find_number(bool udp, uint32_t number)
{
    NUMBER_KEY key = {udp, number};
    LIST_ITERATOR it = ptl_sn_find(&g.records, with_number, &key);
    return it == list_end(&g.records) ? nullptr : reinterpret_cast<ACTIVE_BROKER *>(it->data);
}

// Ends a request without telling the pipe. The lookup and the timer were given b as their user
// value, so both are stopped before its memory goes. An answering connection still attached is
// discarded too; a caller that wants to keep it clears the field first.
void drop(ACTIVE_BROKER *b)
{
    ptl_cancel_peersn(b);
    ptl_sn_stop_timer(&b->timer);
    if (b->answering)
        ptl_discard_device(b->answering);
    ptl_sn_list_remove(&g.records, reinterpret_cast<uintptr_t>(b));
    ptl_live_remove(b);
    ov_free(b);
}

// Reads the pipe's device before drop() frees b, and notifies last, when the request is already
// gone from the list.
void fail(ACTIVE_BROKER *b, int32_t error)
{
    PTL_DEVICE *device = b->device;
    drop(b);
    ptl_notify_connect(device, error);
}

// Request numbers fit the 16-bit port field that a UDP answer carries them
// in; 0 is skipped, as a SYN naming port 0 is an ordinary one.
uint32_t next_number(uint16_t *counter)
{
    // After 65535 the first increment wraps to 0 and the second gives 1.
    if (++*counter == 0)
        ++*counter;
    return *counter;
}

void send_request(ACTIVE_BROKER *b)
{
    char own[PTL_PEERID_LEN + 1];
    ptl_sn_own_id(own);
    uint8_t id = b->udp ? PTL_CMD_UDP_BROKER_REQ : PTL_CMD_TCP_BROKER_REQ;
    uint16_t own_port = b->udp ? ptl_get_local_udp_port() : ptl_get_local_tcp_port();
    char *buffer = nullptr;
    uint32_t length = 0;
    // A request that cannot be built is not reported here; the next timer firing tries again or
    // ends the request.
    if (ptl_sn_build_broker_req(id, b->number, ov_get_local_ip(), own_port, b->target, own, &buffer,
                                &length) == 0)
        ptl_sn_send(buffer, length, b->ip, b->port);
}

int32_t on_timer(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    ACTIVE_BROKER *b = static_cast<ACTIVE_BROKER *>(ptl_sn_timer_record(info, result));
    // The id check ignores a firing of an earlier timer, as ptl_take_tcp_broker_connection may
    // stop one and start another for the same record.
    if (!b || b->timer != msg_id)
        return 0;
    // The first request came from on_lookup, so with a limit of 3, firings 1 and 2 send again and
    // firing 3 fails the request.
    if (++b->firings >= PTL_BROKER_FIRINGS)
        fail(b, -1);
    else
        send_request(b);
    return 0;
}

void on_lookup(int32_t result, uint32_t ip, uint16_t port, void *user)
{
    ACTIVE_BROKER *b = static_cast<ACTIVE_BROKER *>(user);
    if (result != 0) {
        fail(b, result);
        return;
    }
    b->ip = ip;
    b->port = port;
    send_request(b);
    // Without a timer nothing would end an unanswered request, so failing to start one fails the
    // request even though it was just sent.
    if (b->timer == 0 && ptl_sn_start_timer(on_timer, PTL_BROKER_MS, b, &b->timer) != 0)
        fail(b, -1);
}

int start(bool udp, PTL_DEVICE *device, const char *peer_id)
{
    if (!g.ready || !device || !peer_id)
        return -1;
    ACTIVE_BROKER *b = nullptr;
    int ret = ov_malloc(sizeof(ACTIVE_BROKER), reinterpret_cast<void **>(&b));
    if (ret != 0)
        return ret;
    *b = ACTIVE_BROKER{};
    b->udp = udp;
    b->device = device;
    b->number = next_number(udp ? &g.udp_counter : &g.tcp_counter);
    // Reads exactly PTL_PEERID_LEN characters, so peer_id must hold that many; the zeroed record
    // supplies the terminator.
    std::copy(peer_id, peer_id + PTL_PEERID_LEN, b->target);
    ret = ptl_live_add(b);
    if (ret == 0 && (ret = list_push(&g.records, reinterpret_cast<uintptr_t>(b))) != 0)
        ptl_live_remove(b);
    if (ret != 0) {
        ov_free(b);
        return ret;
    }
    ret = ptl_get_peersn(b->target, on_lookup, b);
    // The caller learns of this failure from the return value, so the record is dropped without
    // notifying the pipe.
    if (ret != 0)
        drop(b);
    return ret;
}

// Matches by device alone, so cancelling either kind withdraws both UDP and TCP requests of the
// pipe. The search starts afresh after each drop because the found node is gone by then.
void cancel(PTL_DEVICE *device)
{
    if (!g.ready)
        return;
    for (LIST_ITERATOR it = ptl_sn_find(&g.records, with_device, device);
         it != list_end(&g.records); it = ptl_sn_find(&g.records, with_device, device))
        drop(reinterpret_cast<ACTIVE_BROKER *>(it->data));
}

// Command 133 went out on the incoming connection: its TCP channel becomes
// the pipe's, and the connection that brought it goes.
void on_answer_sent(int32_t error, PTL_DEVICE *answering, uint32_t)
{
    ACTIVE_BROKER *b = static_cast<ACTIVE_BROKER *>(answering->user);
    if (!b)
        return;
    if (error != 0) {
        fail(b, error);
        return;
    }
    PTL_DEVICE *device = b->device;
    TCP_DEVICE *tcp = static_cast<TCP_DEVICE *>(answering->channel);
    // Cleared before drop(), which would otherwise discard a device that has just been destroyed.
    // The channel is detached for the same reason: it must outlive the connection that brought it.
    b->answering = nullptr;
    answering->channel = nullptr;
    answering->kind = PTL_KIND_NONE;
    ptl_destroy_device(answering);
    drop(b);
    // The channel still names the old connection as its owner; it must point to the pipe before
    // the pipe hears of success and uses it.
    tcp->owner = device;
    device->kind = PTL_KIND_TCP;
    device->channel = tcp;
    ptl_notify_connect(device, 0);
}

void on_answer_closed(PTL_DEVICE *answering)
{
    ptl_destroy_device(answering);
}

const PTL_DEVICE_CALLBACKS k_answer_callbacks = {nullptr, on_answer_sent, nullptr,
                                                 nullptr, nullptr,        on_answer_closed};

uint16_t random_start(void)
{
    R_RANDOM_STRUCT random;
    uint8_t b[2] = {};
    // If the generator cannot be created, both bytes stay 0 and the first number given out is 1.
    if (R_RandomCreate(&random) == 0)
        R_GenerateBytes(b, sizeof b, &random);
    return uint16_t(b[0] | b[1] << 8);
}

} // namespace

int ptl_broker_init(void)
{
    // Overwrites the list without freeing its records, so a restart must come after
    // ptl_broker_uninit.
    g = BROKER_MODULE{};
    list_init(&g.records);
    g.tcp_counter = random_start();
    g.udp_counter = random_start();
    g.ready = true;
    return 0;
}

void ptl_broker_uninit(void)
{
    if (!g.ready)
        return;
    while (list_size(&g.records) > 0)
        drop(reinterpret_cast<ACTIVE_BROKER *>(list_begin(&g.records)->data));
    g.ready = false;
}

int ptl_active_udp_broker(PTL_DEVICE *device, const char *peer_id)
{
    return start(true, device, peer_id);
}

int ptl_active_tcp_broker(PTL_DEVICE *device, const char *peer_id)
{
    return start(false, device, peer_id);
}

void ptl_cancel_active_udp_broker_req(PTL_DEVICE *device)
{
    cancel(device);
}

void ptl_cancel_active_tcp_broker_req(PTL_DEVICE *device)
{
    cancel(device);
}

void *ptl_find_active_tcp_broker_data(uint32_t request_number)
{
    return g.ready ? find_number(false, request_number) : nullptr;
}

int ptl_take_tcp_broker_connection(void *broker, PTL_DEVICE *answering)
{
    ACTIVE_BROKER *b = static_cast<ACTIVE_BROKER *>(broker);
    // The live check comes before b is read, since the caller's pointer may outlast the request. A
    // nonzero return leaves the connection with the caller, which discards it.
    if (!g.ready || !ptl_live_has(b) || b->answering || answering->kind != PTL_KIND_TCP)
        return -1;
    uint32_t length = PTL_TRANSFER_CONTROL_RESP_SIZE, offset = 0;
    char *buffer = nullptr;
    int ret = ptl_malloc_cmd_buffer(&buffer, &length, &offset, answering);
    if (ret != 0)
        return ret;
    // The 1 means accepted; the asked side goes on only with that value. The payload starts at
    // offset, while the whole buffer is sent.
    ptl_sn_build_transfer_control_resp(1, buffer + offset);
    // Stops repeats and the final timeout while the answer goes out. The count of firings is kept,
    // so a failed send does not give the request a fresh set of attempts.
    ptl_sn_stop_timer(&b->timer);
    b->answering = answering;
    answering->user = b;
    answering->callbacks = &k_answer_callbacks;
    ret = ptl_send(answering, buffer, length);
    if (ret != 0) {
        // The connection goes with the failed send; the request waits on.
        answering->user = nullptr;
        b->answering = nullptr;
        ptl_sn_start_timer(on_timer, PTL_BROKER_MS, b, &b->timer);
    }
    return ret;
}

int ptl_handle_udp_broker_syn(const char *packet, uint32_t length, uint32_t ip, uint16_t port)
{
    UDT_SYN syn;
    if (!g.ready || udt_parse_syn(packet, length, &syn) != 0 || syn.flag != 0)
        return -1;
    ACTIVE_BROKER *b = find_number(true, syn.addr.receiver_port);
    // The SYN must name a waiting request and come from the peer asked for, and a pipe that
    // already has a channel takes no second one.
    if (!b || b->device->channel || udt_hash_peerid(b->target) != syn.addr.sender_hash)
        return -1;
    PTL_DEVICE *device = b->device;
    UDT_DEVICE *udt = nullptr;
    // The request is over whatever happens next; from here on only the saved device and the parsed
    // SYN are used.
    drop(b);
    int ret = udt_device_create(&udt, syn.addr.receiver_port, syn.addr.sender_port,
                                syn.addr.sender_hash, device);
    // A link that could not be added is not yet the pipe's channel, so it is closed here.
    if (ret == 0 && (ret = udt_add_device(udt)) != 0)
        udt_device_close(udt);
    if (ret == 0) {
        device->kind = PTL_KIND_UDT;
        device->channel = udt;
        ret = udt_passive_connect(udt, packet, length, ip, port);
    }
    // Failure goes to the pipe, and the return stays 0 because the SYN did belong to a request; -1
    // means it matched none.
    if (ret != 0)
        ptl_notify_connect(device, ret);
    return 0;
}

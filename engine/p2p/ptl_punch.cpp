// UDP hole punching when both sides are behind NAT. The caller looks up the
// target's super node, asks it to call the target, and once told the
// target's address sends reliable-UDP SYNs to its ports; the target, called
// by its own super node, sends punch-hole commands to the caller's ports.
// Whichever gets through first opens the link. Every attempt is bounded in
// sends and time; answers count only from the super node asked, and punch
// packets only from the address that super node named.
#include <algorithm>

#include "ov_list.h"
#include "ov_mem.h"
#include "ptl_sn.h"
#include "ptl_udt.h"

namespace
{

// A record moves forward only, from LOOKUP to CALLED to SYNS. The state also decides whose address
// the record holds, so packet checks test it first.
enum : uint32_t {
    STATE_LOOKUP = 0, // waiting for the target's super node
    STATE_CALLED = 1, // call request sent to it
    STATE_SYNS = 2,   // the target's address is known: SYNs sent to it
    // The part of the target id that an offline answer has to match.
    OFFLINE_ID_MATCH = 12,
};

// The caller's side of one attempt. The record is owned by g.active and listed as live for its
// timer; device and udt are borrowed, and device_gone has to be asked before they are used later
// on.
struct ACTIVE_PUNCH {
    UDT_CONN_ID id;
    PTL_DEVICE *device;
    UDT_DEVICE *udt;
    char target[PTL_PEERID_LEN + 1];
    uint32_t state;
    // Timer firings in the current state; set back to 0 when the state changes.
    uint32_t retries;
    uint32_t timer;
    uint32_t ip; // the target's super node, then the target
    // The super node's port. Once SYNs are sent, ports is used instead.
    uint16_t port;
    uint16_t ports[3];
};

// The called side. It holds no device or channel, only what is needed to keep sending punches
// until the caller's SYN arrives or the ticks run out.
struct PASSIVE_PUNCH {
    UDT_CONN_ID id; // local port 0, the caller's virtual port, the caller's hash
    uint32_t ip;
    uint16_t ports[3];
    uint32_t ticks;
    uint32_t timer;
};

struct PUNCH_MODULE {
    bool ready;
    LIST active;
    LIST passive;
};

PUNCH_MODULE g;

bool same_conn(const UDT_CONN_ID *a, const UDT_CONN_ID *b)
{
    return a->local_port == b->local_port && a->remote_port == b->remote_port &&
           a->peer_hash == b->peer_hash;
}

bool active_with_id(uintptr_t value, const void *id)
{
    return same_conn(&reinterpret_cast<ACTIVE_PUNCH *>(value)->id,
                     static_cast<const UDT_CONN_ID *>(id));
}

bool active_with_device(uintptr_t value, const void *device)
{
    return reinterpret_cast<ACTIVE_PUNCH *>(value)->device == device;
}

bool passive_with_id(uintptr_t value, const void *id)
{
    return same_conn(&reinterpret_cast<PASSIVE_PUNCH *>(value)->id,
                     static_cast<const UDT_CONN_ID *>(id));
}

// Ends the attempt without telling the device. The lookup is cancelled first because on_lookup
// would get this pointer, and the record leaves the live set before it is freed so that a late
// timer does not find it.
void drop_active(ACTIVE_PUNCH *p)
{
    ptl_cancel_peersn(p);
    ptl_sn_stop_timer(&p->timer);
    ptl_sn_list_remove(&g.active, reinterpret_cast<uintptr_t>(p));
    ptl_live_remove(p);
    ov_free(p);
}

// The device is copied out and the record dropped before the owner hears of it, since the owner
// may close the device in its callback and that searches g.active again.
void fail_active(ACTIVE_PUNCH *p, int32_t error)
{
    PTL_DEVICE *device = p->device;
    drop_active(p);
    ptl_notify_connect(device, error);
}

void drop_passive(PASSIVE_PUNCH *p)
{
    ptl_sn_stop_timer(&p->timer);
    ptl_sn_list_remove(&g.passive, reinterpret_cast<uintptr_t>(p));
    ptl_live_remove(p);
    ov_free(p);
}

// The distinct non-zero ports of three, in order.
uint32_t distinct_ports(const uint16_t in[3], uint16_t out[3])
{
    uint32_t n = 0;
    // Ports {5000, 0, 5000} give out {5000} and the count 1, so the same port is not sent to
    // twice.
    for (uint32_t i = 0; i < 3; ++i)
        if (in[i] != 0 && std::find(out, out + n, in[i]) == out + n)
            out[n++] = in[i];
    return n;
}

// The local virtual port goes along and comes back in the answer, where it helps find this record.
// A message that cannot be built is skipped; the next timer firing tries again.
void send_call(ACTIVE_PUNCH *p)
{
    char own[PTL_PEERID_LEN + 1];
    ptl_sn_own_id(own);
    char *buffer = nullptr;
    uint32_t length = 0;
    if (ptl_sn_build_call(own, p->target, p->id.local_port, &buffer, &length) == 0)
        ptl_sn_send(buffer, length, p->ip, p->port);
}

void send_syns(ACTIVE_PUNCH *p)
{
    uint16_t ports[3] = {};
    uint32_t n = distinct_ports(p->ports, ports);
    // Each SYN carries the same sequence number and window, so it does not matter which port lets
    // one through. The receiver port is 0 because the target's virtual port is unknown.
    for (uint32_t i = 0; i < n; ++i)
        udt_send_syn_cmd(0, p->udt->initial_seq, 0, p->udt->recv_window, p->id.local_port, 0, p->ip,
                         ports[i]);
}

void send_punches(PASSIVE_PUNCH *p)
{
    char own[PTL_PEERID_LEN + 1];
    ptl_sn_own_id(own);
    uint16_t ports[3] = {};
    uint32_t n = distinct_ports(p->ports, ports);
    for (uint32_t i = 0; i < n; ++i) {
        char *buffer = nullptr;
        uint32_t length = 0;
        if (ptl_sn_build_punch(own, 0, p->id.remote_port, &buffer, &length) == 0)
            ptl_sn_send(buffer, length, p->ip, ports[i]);
    }
}

// The link's own channel must still be the one the punch was for.
bool device_gone(const ACTIVE_PUNCH *p)
{
    // The live check must come first: it keeps a freed device from being read.
    return !ptl_live_has(p->device) || p->device->channel != p->udt;
}

int32_t on_active_timer(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    ACTIVE_PUNCH *p = static_cast<ACTIVE_PUNCH *>(ptl_sn_timer_record(info, result));
    // A stopped timer may still fire once, so a firing whose id is not the record's current timer
    // is ignored.
    if (!p || p->timer != msg_id)
        return 0;
    if (device_gone(p)) {
        drop_active(p);
        return 0;
    }
    ++p->retries;
    // Calls stop with >= and SYNs with >. With both limits at 3 there would be 3 calls, counting
    // the one from on_lookup, but 4 rounds of SYNs, counting the one sent when the address
    // arrived.
    if (p->state == STATE_CALLED && p->retries >= PTL_PUNCH_CALL_FIRINGS)
        fail_active(p, -1);
    else if (p->state == STATE_SYNS && p->retries > PTL_PUNCH_SYN_TRIES)
        fail_active(p, -1);
    else if (p->state == STATE_CALLED)
        send_call(p);
    else
        send_syns(p);
    return 0;
}

int32_t on_passive_timer(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    PASSIVE_PUNCH *p = static_cast<PASSIVE_PUNCH *>(ptl_sn_timer_record(info, result));
    if (!p || p->timer != msg_id)
        return 0;
    // The first round went out when the record was made, so a limit of 3 would mean 3 rounds in
    // all and the end at the third firing.
    if (++p->ticks >= PTL_PUNCH_PASSIVE_TICKS)
        drop_passive(p);
    else
        send_punches(p);
    return 0;
}

// Trusts the user pointer without a live check, because drop_active cancels the lookup before it
// frees the record.
void on_lookup(int32_t result, uint32_t ip, uint16_t port, void *user)
{
    ACTIVE_PUNCH *p = static_cast<ACTIVE_PUNCH *>(user);
    if (result != 0) {
        fail_active(p, result);
        return;
    }
    p->ip = ip;
    p->port = port;
    p->state = STATE_CALLED;
    p->retries = 0;
    send_call(p);
    // Without a timer nothing would resend the call or end the attempt, so it fails at once.
    if (ptl_sn_start_timer(on_active_timer, PTL_PUNCH_CALL_MS, p, &p->timer) != 0)
        fail_active(p, -1);
}

// The punch got through: the link opens toward where the packet came from.
void open_link(ACTIVE_PUNCH *p, uint32_t ip, uint16_t port)
{
    PTL_DEVICE *device = p->device;
    UDT_DEVICE *udt = p->udt;
    // Worked out before drop_active frees the record. The link is opened only if the device still
    // holds this channel and the channel is idle, so a second packet cannot open it again.
    bool gone = device_gone(p);
    drop_active(p);
    if (gone || udt_device_state(udt) != UDT_STATE_IDLE)
        return;
    int ret = udt_device_connect(udt, ip, port);
    // Only a failure to start is reported here; the later outcome comes from the channel itself.
    if (ret != 0)
        ptl_notify_connect(device, ret);
}

// The caller's record that a packet from the target names, when it comes
// from the address the target's super node gave.
ACTIVE_PUNCH *answered_record(const UDT_CONN_ID *id, uint32_t ip)
{
    LIST_ITERATOR it = ptl_sn_find(&g.active, active_with_id, id);
    if (it == list_end(&g.active))
        return nullptr;
    ACTIVE_PUNCH *p = reinterpret_cast<ACTIVE_PUNCH *>(it->data);
    // Only the address is compared, not the port: NAT may send from a port other than the ones
    // named, and open_link uses the port the packet really came from.
    return p->state == STATE_SYNS && p->ip == ip ? p : nullptr;
}

bool from_super_node(const ACTIVE_PUNCH *p, uint32_t ip, uint16_t port)
{
    // The state test matters because the same ip field names the target once SYNs are being sent.
    return p->state == STATE_CALLED && p->ip == ip && p->port == port;
}

// Works from the answering super node and the start of the target id, not from a virtual port, so
// one answer can end several attempts to the same target.
void target_offline(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port)
{
    for (LIST_ITERATOR it = list_begin(&g.active); it != list_end(&g.active);) {
        ACTIVE_PUNCH *p = reinterpret_cast<ACTIVE_PUNCH *>(it->data);
        it = list_next(it);
        if (from_super_node(p, ip, port) &&
            std::equal(p->target, p->target + OFFLINE_ID_MATCH, msg->other_id)) {
            fail_active(p, PTL_ERR_TARGET_OFFLINE);
            // The owner may have closed other devices: walk again.
            it = list_begin(&g.active);
        }
    }
}

} // namespace

int ptl_punch_init(void)
{
    g = PUNCH_MODULE{};
    list_init(&g.active);
    list_init(&g.passive);
    g.ready = true;
    return 0;
}

void ptl_punch_uninit(void)
{
    if (!g.ready)
        return;
    // Dropping removes the first record, so the loop takes the new first one each time. The
    // devices are not told.
    while (list_size(&g.active) > 0)
        drop_active(reinterpret_cast<ACTIVE_PUNCH *>(list_begin(&g.active)->data));
    while (list_size(&g.passive) > 0)
        drop_passive(reinterpret_cast<PASSIVE_PUNCH *>(list_begin(&g.passive)->data));
    g.ready = false;
}

// On an error no record is left and no callback comes; the caller still owns the channel and has
// to drop it. After 0 the record waits for on_lookup.
int ptl_active_punch_hole(PTL_DEVICE *device, UDT_DEVICE *udt, const char *peer_id)
{
    if (!g.ready || !device || !udt || !peer_id)
        return -1;
    ACTIVE_PUNCH *p = nullptr;
    int ret = ov_malloc(sizeof(ACTIVE_PUNCH), reinterpret_cast<void **>(&p));
    if (ret != 0)
        return ret;
    *p = ACTIVE_PUNCH{};
    p->id = udt->id;
    p->device = device;
    p->udt = udt;
    // Reads exactly PTL_PEERID_LEN characters, so peer_id must hold that many. The ending zero
    // comes from the cleared record.
    std::copy(peer_id, peer_id + PTL_PEERID_LEN, p->target);
    ret = ptl_live_add(p);
    if (ret == 0 && (ret = list_push(&g.active, reinterpret_cast<uintptr_t>(p))) != 0)
        ptl_live_remove(p);
    if (ret != 0) {
        ov_free(p);
        return ret;
    }
    ret = ptl_get_peersn(p->target, on_lookup, p);
    if (ret != 0)
        drop_active(p);
    return ret;
}

void ptl_cancel_active_punch_hole(PTL_DEVICE *device)
{
    if (!g.ready)
        return;
    // Searches from the start after each drop, since the node just found is gone. The device gets
    // no connect event.
    for (LIST_ITERATOR it = ptl_sn_find(&g.active, active_with_device, device);
         it != list_end(&g.active); it = ptl_sn_find(&g.active, active_with_device, device))
        drop_active(reinterpret_cast<ACTIVE_PUNCH *>(it->data));
}

void ptl_punch_handle_call_resp(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port)
{
    if (!g.ready)
        return;
    // A result of 0 means the target is offline; other values go on to the address in the message.
    if (msg->result == 0) {
        target_offline(msg, ip, port);
        return;
    }
    UDT_CONN_ID id = {msg->vport, 0, udt_hash_peerid(msg->other_id)};
    LIST_ITERATOR it = ptl_sn_find(&g.active, active_with_id, &id);
    // Only the first port is required; distinct_ports leaves out the others when they are 0.
    if (it == list_end(&g.active) || msg->ip == 0 || msg->port1 == 0)
        return;
    ACTIVE_PUNCH *p = reinterpret_cast<ACTIVE_PUNCH *>(it->data);
    // The record was found by a hash of the id, which different ids can share, so the id itself is
    // compared too.
    if (!from_super_node(p, ip, port) || !ptl_sn_same_id(p->target, msg->other_id))
        return;
    // The call timer is replaced by one with the SYN interval; a late firing of the old one fails
    // the id check in on_active_timer.
    ptl_sn_stop_timer(&p->timer);
    p->retries = 0;
    p->state = STATE_SYNS;
    // From here on the record holds the target's address: further answers from the super node are
    // refused, and packets from the target are accepted.
    p->ip = msg->ip;
    p->ports[0] = msg->port1;
    p->ports[1] = msg->port2;
    p->ports[2] = msg->port3;
    send_syns(p);
    if (ptl_sn_start_timer(on_active_timer, PTL_PUNCH_SYN_MS, p, &p->timer) != 0)
        fail_active(p, -1);
}

void ptl_punch_handle_punch(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port)
{
    if (!g.ready)
        return;
    // Seen from this side: port2 is the local virtual port and port1 the sender's.
    UDT_CONN_ID id = {msg->port2, msg->port1, udt_hash_peerid(msg->peer_id)};
    ACTIVE_PUNCH *p = answered_record(&id, ip);
    if (p)
        open_link(p, ip, port);
}

void ptl_punch_handle_called(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port)
{
    if (!g.ready || !ptl_sn_from_own_super_node(ip, port) || msg->ip == 0 || msg->port1 == 0)
        return;
    UDT_CONN_ID id = {0, msg->vport, udt_hash_peerid(msg->peer_id)};
    // The caller repeats its call until it is answered, so a second message for the same link is
    // ignored and does not restart the ticks. The size limit bounds how many records such messages
    // can create.
    if (ptl_sn_find(&g.passive, passive_with_id, &id) != list_end(&g.passive) ||
        list_size(&g.passive) >= PTL_SN_MAX_PASSIVE)
        return;
    PASSIVE_PUNCH *p = nullptr;
    if (ov_malloc(sizeof(PASSIVE_PUNCH), reinterpret_cast<void **>(&p)) != 0)
        return;
    *p = PASSIVE_PUNCH{id, msg->ip, {msg->port1, msg->port2, msg->port3}, 0, 0};
    if (ptl_live_add(p) != 0) {
        ov_free(p);
        return;
    }
    if (list_push(&g.passive, reinterpret_cast<uintptr_t>(p)) != 0) {
        ptl_live_remove(p);
        ov_free(p);
        return;
    }
    send_punches(p);
    // The timer is what ends a passive record that gets no SYN, so without one it is dropped.
    if (ptl_sn_start_timer(on_passive_timer, PTL_PUNCH_PASSIVE_MS, p, &p->timer) != 0)
        drop_passive(p);
}

int ptl_punch_hole_see_syn(const char *packet, uint32_t length, uint32_t ip, uint16_t port)
{
    UDT_SYN syn;
    if (!g.ready || udt_parse_syn(packet, length, &syn) != 0)
        return 0;
    // Receiver and sender change places to give this side's view. A caller with virtual port 4000
    // sends sender 4000 and receiver 0, which gives {0, 4000, hash}, the id of the passive record
    // made for that call.
    UDT_CONN_ID id = {syn.addr.receiver_port, syn.addr.sender_port, syn.addr.sender_hash};
    if (syn.flag == 1) {
        ACTIVE_PUNCH *p = answered_record(&id, ip);
        if (!p)
            return 0;
        // A SYN with flag 1 answers one of ours, so it opens the link and is reported as taken.
        open_link(p, ip, port);
        return 1;
    }
    // Any other SYN from the caller shows that the way is open, so the punching ends. The 0
    // returned leaves the SYN to the usual handling, which still has to accept the link.
    LIST_ITERATOR it = ptl_sn_find(&g.passive, passive_with_id, &id);
    if (it != list_end(&g.passive) && reinterpret_cast<PASSIVE_PUNCH *>(it->data)->ip == ip)
        drop_passive(reinterpret_cast<PASSIVE_PUNCH *>(it->data));
    return 0;
}

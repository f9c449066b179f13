// A reliable-UDP link's life: the active and passive opens with their SYN
// timer, completion, the 30 ms tick (sending, retransmission, keepalive,
// delayed acknowledgement, idle limit), the user's receive, reset and close,
// and the control packets that enter from the shared socket. Packets are
// only taken from the address a link was opened with.
#include "asyn_frame.h"
#include "ptl_udt.h"

namespace
{

// Clearing the slot matters as much as cancelling: device_of compares it with the message id, so a
// firing that was already queued finds a mismatch and is dropped. It also makes a second call do
// nothing.
void stop_timer(UDT_DEVICE *device)
{
    if (device->timer != 0)
        cancel_timer(device->timer);
    device->timer = 0;
}

// The callbacks of timers and posted messages find their device still alive
// and still waiting for that message, or do nothing.
UDT_DEVICE *device_of(const MSG_INFO *info, int32_t result, uint32_t msg_id,
                      uint32_t UDT_DEVICE::*slot)
{
    UDT_DEVICE *device = reinterpret_cast<UDT_DEVICE *>(info->user_data);
    // The order of the tests counts. ptl_live_has judges the bare pointer before anything is read
    // through it, because the record may have been freed. The id test then drops a message meant
    // for an earlier user of the same pooled record, or for a timer that has since been replaced,
    // as when complete swaps the SYN timer for the tick.
    if (result == MSG_RESULT_CANCELLED || !ptl_live_has(device) || device->*slot != msg_id)
        return nullptr;
    return device;
}

// Flag 0 is the opening SYN and has nothing to acknowledge yet. Flag 1 is the passive side's
// answer and acknowledges next_expected, so a peer SYN with sequence 500 is answered with 501.
void send_own_syn(UDT_DEVICE *device, uint32_t flag)
{
    uint32_t ack = flag == 0 ? 0 : device->next_expected;
    if (udt_send_syn_cmd(flag, device->initial_seq, ack, device->recv_window, device->id.local_port,
                         device->id.remote_port, device->remote_ip, device->remote_udp_port) == 0)
        device->last_send = udt_now();
}

// The notification comes last because the owner may close the device inside it, which frees the
// record. Callers must not touch the device after this returns.
void fail(UDT_DEVICE *device, int32_t error)
{
    stop_timer(device);
    device->state = UDT_STATE_CLOSED;
    ptl_notify_connect(device->owner, error);
}

// One timer serves both opens; the state decides which SYN is repeated. Leaving the handshake ends
// the repeats.
int32_t on_syn_timer(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    UDT_DEVICE *device = device_of(info, result, msg_id, &UDT_DEVICE::timer);
    if (!device)
        return 0;
    if (device->state != UDT_STATE_SYN_SENT && device->state != UDT_STATE_SYN_RECEIVED) {
        stop_timer(device);
        return 0;
    }
    // syn_count counts repeats, not the SYN sent when the open began. With a limit of 5, five
    // repeats go out and the sixth firing fails the open with -1.
    if (device->syn_count >= UDT_SYN_RESENDS) {
        fail(device, -1);
        return 0;
    }
    ++device->syn_count;
    send_own_syn(device, device->state == UDT_STATE_SYN_RECEIVED ? 1 : 0);
    return 0;
}

int start_syn_timer(UDT_DEVICE *device)
{
    device->syn_count = 0;
    return start_timer(on_syn_timer, -1, UDT_SYN_INTERVAL_MS, 0,
                       reinterpret_cast<uintptr_t>(device), &device->timer);
}

// An idle link is reported through the receive notification with kind 0 and length 0, whether or
// not a receive is outstanding. The record stays allocated in state CLOSED until udt_device_close
// is called.
void report_idle(UDT_DEVICE *device)
{
    stop_timer(device);
    device->state = UDT_STATE_CLOSED;
    ptl_notify_recv(device->owner, 0, PTL_ERR_IDLE, 0);
}

int32_t on_tick(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    UDT_DEVICE *device = device_of(info, result, msg_id, &UDT_DEVICE::timer);
    if (!device || device->state != UDT_STATE_CONNECTED)
        return 0;
    uint32_t now = udt_now();
    udt_serve_waiting(device);
    udt_check_retransmit(device);
    // last_send also moves with acknowledgements and other control packets, so a link that has
    // just sent one of those needs no keepalive. If the calls above moved it past the earlier
    // reading in now, the signed difference is negative and nothing is sent.
    if (udt_seq_diff(now, device->last_send) >= int32_t(UDT_KEEPALIVE_MS))
        udt_send_ctrl(device, PTL_CMD_UDT_KEEPALIVE);
    // An acknowledgement carries the current window itself, so the window update is only
    // considered when none is due.
    if (device->ack_pending && udt_seq_diff(now, device->ack_due) >= 0)
        udt_send_ack(device);
    else
        udt_resend_window_update(device);
    // This check stays last: report_idle tells the owner, who may close the device, so nothing may
    // use it afterwards.
    if (udt_seq_diff(now, device->last_recv) >= int32_t(UDT_IDLE_MS))
        report_idle(device);
    return 0;
}

// The link is up; the caller tells the owner (last, as the owner may close it).
bool complete(UDT_DEVICE *device)
{
    stop_timer(device);
    udt_cwnd_init(&device->cwnd, UDT_MSS);
    udt_rtt_init(&device->rtt);
    // The SYN uses up one sequence number. With initial_seq 1000 the first data byte is 1001,
    // which is what the peer set as next_expected from that SYN.
    device->next_send = device->initial_seq + 1;
    device->oldest_unacked = device->next_send;
    device->delivery_pos = device->next_expected;
    device->next_packet_no = 1;
    device->expected_packet_no = 1;
    device->highest_packet_no = 1;
    uint32_t usable = udt_cwnd_usable(&device->cwnd);
    // Sending is bound by the smaller of what the peer can take and what congestion control allows
    // at the start.
    device->send_window = device->peer_window < usable ? device->peer_window : usable;
    // The SYN already told the peer this window, so later window updates are measured against it.
    device->advertised_window = device->recv_window;
    int ret = start_timer(on_tick, -1, UDT_TICK_MS, 0, reinterpret_cast<uintptr_t>(device),
                          &device->timer);
    if (ret != 0) {
        device->timer = 0;
        fail(device, ret);
        return false;
    }
    // Set only once the tick timer runs, since a connected link without its tick would never
    // retransmit, send delayed acknowledgements or notice idleness.
    device->state = UDT_STATE_CONNECTED;
    return true;
}

// A packet from a device's peer: from the address the link was opened with.
UDT_DEVICE *owned_device(const UDT_ADDRESS *addr, uint32_t ip, uint16_t port)
{
    // The packet names the ports from the sender's view: its receiver port is the local port here,
    // and its sender port is the remote one.
    UDT_DEVICE *device = udt_find_device(addr->receiver_port, addr->sender_port, addr->sender_hash);
    // An idle device has no peer address yet, so there is nothing to compare; callers tell this
    // case by the state.
    if (!device || device->state == UDT_STATE_IDLE)
        return device;
    return device->remote_ip == ip && device->remote_udp_port == port ? device : nullptr;
}

int32_t on_delivered(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    UDT_DEVICE *device = device_of(info, result, msg_id, &UDT_DEVICE::deliver_msg);
    if (!device)
        return 0;
    device->deliver_msg = 0;
    // The result is copied out and the receive slots are cleared before the owner is told, so that
    // it can start the next udt_device_recv from inside the notification. That call is refused
    // while recv_buffer is set.
    uint32_t kind = device->recv_kind;
    uint32_t length = device->recv_wanted;
    device->recv_buffer = nullptr;
    device->recv_wanted = 0;
    device->recv_done = 0;
    ptl_notify_recv(device->owner, kind, 0, length);
    return 0;
}

} // namespace

UDT_DEVICE *udt_owned_device(const UDT_ADDRESS *addr, uint32_t ip, uint16_t port)
{
    return owned_device(addr, ip, port);
}

uint32_t udt_device_state(const UDT_DEVICE *device)
{
    return device->state;
}

int udt_device_connect(UDT_DEVICE *device, uint32_t ip, uint16_t port)
{
    if (device->state != UDT_STATE_IDLE)
        return -1;
    device->state = UDT_STATE_SYN_SENT;
    device->remote_ip = ip;
    device->remote_udp_port = port;
    device->last_recv = udt_now();
    send_own_syn(device, 0);
    // A timer that cannot start closes the link without a notification; the caller learns of it
    // from the return value alone. The slot is zeroed so that a later stop_timer has nothing to
    // cancel.
    int ret = start_syn_timer(device);
    if (ret != 0) {
        device->timer = 0;
        device->state = UDT_STATE_CLOSED;
    }
    return ret;
}

int udt_passive_connect(UDT_DEVICE *device, const char *packet, uint32_t length, uint32_t ip,
                        uint16_t port)
{
    UDT_SYN syn;
    if (device->state != UDT_STATE_IDLE || udt_parse_syn(packet, length, &syn) != 0)
        return -1;
    device->remote_ip = ip;
    device->remote_udp_port = port;
    device->peer_window = syn.window;
    device->next_expected = syn.seq + 1;
    device->highest_data_seq = syn.seq;
    device->state = UDT_STATE_SYN_RECEIVED;
    device->last_recv = udt_now();
    // The timer starts before the answer goes out, so a failure here leaves the peer without a
    // reply to a link that is already closed.
    int ret = start_syn_timer(device);
    if (ret != 0) {
        device->timer = 0;
        device->state = UDT_STATE_CLOSED;
        return ret;
    }
    send_own_syn(device, 1);
    return 0;
}

// Only one receive may be outstanding, and the buffer must stay valid until the owner is notified
// or the device is closed, as bytes are copied into it while packets arrive.
int udt_device_recv(UDT_DEVICE *device, uint32_t kind, char *buffer, uint32_t length)
{
    if (device->state != UDT_STATE_CONNECTED || device->recv_buffer || !buffer || length == 0 ||
        kind > 2)
        return -1;
    device->recv_kind = kind;
    device->recv_buffer = buffer;
    device->recv_wanted = length;
    device->recv_done = 0;
    // In-order bytes may already be held, so they are copied now instead of waiting for the next
    // packet.
    if (device->deliver_msg == 0)
        udt_deliver(device);
    return 0;
}

// Delivery is handed to the owner on a later turn, never inside its own call.
int udt_post_delivered(UDT_DEVICE *device)
{
    MSG_INFO info{};
    info.kind = 2;
    info.user_data = reinterpret_cast<uintptr_t>(device);
    return post_message(&info, on_delivered, 1, 0, &device->deliver_msg);
}

int udt_device_close(UDT_DEVICE *device)
{
    // Read before the state is overwritten: only a link that has been opened and not yet closed
    // owes its peer a reset.
    bool reset = device->state != UDT_STATE_IDLE && device->state != UDT_STATE_CLOSED;
    device->state = UDT_STATE_CLOSED;
    udt_remove_device(device);
    stop_timer(device);
    if (device->send_msg != 0)
        cancel_message_by_msgid(device->send_msg);
    if (device->deliver_msg != 0)
        cancel_message_by_msgid(device->deliver_msg);
    udt_free_send_queues(device);
    udt_free_received(device);
    // The reset reads the ports and the peer's address from the record, so it has to go out before
    // the record is freed. The device pointer is dead once this function returns.
    if (reset)
        udt_send_ctrl(device, PTL_CMD_UDT_RESET);
    udt_free_device_record(device);
    return 0;
}

int udt_handle_syn_cmd(const char *packet, uint32_t length, uint32_t ip, uint16_t port)
{
    UDT_SYN syn;
    if (udt_parse_syn(packet, length, &syn) != 0)
        return -1;
    // Behind a NAT the hole-punching code sees the SYN first; a result of 1 ends the handling
    // here.
    if (ptl_is_behind_nat() && ptl_punch_hole_see_syn(packet, length, ip, port) == 1)
        return 0;
    UDT_DEVICE *device = owned_device(&syn.addr, ip, port);
    if (!device) {
        // owned_device returns null both for an unknown id and for a known id seen from another
        // address. Only the first may open a new link, and only with flag 0.
        bool unknown =
            !udt_find_device(syn.addr.receiver_port, syn.addr.sender_port, syn.addr.sender_hash);
        return unknown && syn.flag == 0 ? ptl_accept_udt_syn(packet, length, ip, port) : -1;
    }
    if (device->state == UDT_STATE_IDLE)
        return 0;
    device->last_recv = udt_now();
    // A repeated opening SYN suggests that the answer did not arrive, so it is sent again at once,
    // without touching syn_count.
    if (device->state == UDT_STATE_SYN_RECEIVED && syn.flag == 0) {
        send_own_syn(device, 1);
    } else if (device->state == UDT_STATE_SYN_SENT && syn.flag == 1) {
        stop_timer(device);
        device->peer_window = syn.window;
        device->next_expected = syn.seq + 1;
        device->highest_data_seq = syn.seq;
        if (complete(device)) {
            // This acknowledgement takes the peer from SYN_RECEIVED to CONNECTED, and it is sent
            // before the owner can close the link in its notification.
            udt_send_ack(device);
            ptl_notify_connect(device->owner, 0);
        }
    } else if (device->state == UDT_STATE_CONNECTED && syn.flag == 1) {
        // Our acknowledgement of its answer was lost: the peer still waits.
        udt_send_ack(device);
    }
    return 0;
}

int udt_handle_advance_ack_cmd(const char *packet, uint32_t length, uint32_t ip, uint16_t port)
{
    UDT_ACK ack;
    if (udt_parse_ack(packet, length, &ack) != 0)
        return -1;
    UDT_DEVICE *device = owned_device(&ack.addr, ip, port);
    if (!device)
        return -1;
    if (device->state == UDT_STATE_SYN_RECEIVED) {
        device->last_recv = udt_now();
        // Only an acknowledgement of exactly our SYN completes a passive open: 1001 for
        // initial_seq 1000. Another value leaves the link waiting on its SYN timer.
        if (ack.ack == device->initial_seq + 1 && complete(device))
            ptl_notify_connect(device->owner, 0);
        return 0;
    }
    if (device->state != UDT_STATE_CONNECTED)
        return -1;
    // New acknowledgements may open room in the window, so waiting data is served before the owner
    // hears about finished sends.
    int ret = udt_process_ack(device, &ack);
    udt_serve_waiting(device);
    udt_maybe_notify_sent(device);
    return ret;
}

int udt_handle_reset_cmd(const char *packet, uint32_t length, uint32_t ip, uint16_t port)
{
    UDT_ADDRESS addr;
    if (udt_parse_ctrl(packet, length, PTL_CMD_UDT_RESET, &addr) != 0)
        return -1;
    UDT_DEVICE *device = owned_device(&addr, ip, port);
    if (!device || device->state == UDT_STATE_CLOSED || device->state == UDT_STATE_IDLE)
        return -1;
    // Read before the state changes: a connected owner hears of the reset through its receive,
    // with the bytes copied so far, while an opening one hears of a failed connect. Since the
    // state is then CLOSED, the later close sends no reset back.
    bool connected = device->state == UDT_STATE_CONNECTED;
    stop_timer(device);
    device->state = UDT_STATE_CLOSED;
    device->ack_pending = false;
    if (connected)
        ptl_notify_recv(device->owner, device->recv_kind, PTL_ERR_PEER_RESET, device->recv_done);
    else
        ptl_notify_connect(device->owner, PTL_ERR_PEER_RESET);
    return 0;
}

int udt_handle_nat_keepalive_cmd(const char *packet, uint32_t length, uint32_t ip, uint16_t port)
{
    UDT_ADDRESS addr;
    if (udt_parse_ctrl(packet, length, PTL_CMD_UDT_KEEPALIVE, &addr) != 0)
        return -1;
    UDT_DEVICE *device = owned_device(&addr, ip, port);
    if (!device || device->state != UDT_STATE_CONNECTED)
        return -1;
    device->last_recv = udt_now();
    return 0;
}

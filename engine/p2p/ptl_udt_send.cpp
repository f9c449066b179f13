// The sending side of a reliable-UDP link: cutting the user's buffer into
// packets, the waiting and sent queues, acknowledgements (cumulative and by
// bitmap), fast and timed retransmission, and the send-finished notice.
#include "asyn_frame.h"
#include "ov_byte_order.h"
#include "ov_mem.h"
#include "ov_string.h"
#include "ptl_udt.h"

namespace
{

UDT_SENT_PACKET *packet_at(LIST_ITERATOR it)
{
    return reinterpret_cast<UDT_SENT_PACKET *>(it->data);
}

// Completion callback of the socket layer: drops the reference that transmit() took for this send.
void on_packet_sent(int32_t, uint32_t, const char *, uint32_t, uintptr_t user_data)
{
    udt_release_sent_packet(reinterpret_cast<UDT_SENT_PACKET *>(user_data));
}

// The packet's buffer stays with it until its last reference goes.
void transmit(UDT_DEVICE *device, UDT_SENT_PACKET *packet)
{
    // The reference is taken before the call because the completion callback gives it back. When
    // the send is refused, the line after the call gives it back instead.
    ++packet->refs;
    int ret = ptl_udp_send_packet(packet->buffer, packet->length, device->remote_ip,
                                  device->remote_udp_port, on_packet_sent,
                                  reinterpret_cast<uintptr_t>(packet));
    if (ret != 0)
        udt_release_sent_packet(packet);
    device->last_send = udt_now();
}

uint32_t in_flight(const UDT_DEVICE *device)
{
    // The difference of two sequence numbers stays right when they wrap past 32 bits; a negative
    // result counts as nothing in flight.
    int32_t bytes = udt_seq_diff(device->next_send, device->oldest_unacked);
    return bytes > 0 ? uint32_t(bytes) : 0;
}

// The window is the smaller of what the peer accepts and what congestion control allows. Call it
// after each change to peer_window or cwnd, since send_window is a stored copy.
void update_send_window(UDT_DEVICE *device)
{
    uint32_t usable = udt_cwnd_usable(&device->cwnd);
    device->send_window = device->peer_window < usable ? device->peer_window : usable;
}

// Takes over the buffer: it is freed here if no packet can be allocated, and otherwise belongs to
// the packet. The length includes the header room, which payload_length leaves out.
int queue_packet(UDT_DEVICE *device, char *buffer, uint32_t length)
{
    UDT_SENT_PACKET *packet = nullptr;
    int ret = udt_alloc_sent_packet(&packet);
    if (ret != 0) {
        ov_free(buffer);
        return ret;
    }
    packet->buffer = buffer;
    packet->length = length;
    packet->payload_length = length - PTL_UDT_HEADER;
    // This first reference belongs to the queue and moves with the packet from waiting to sent;
    // each transmission adds its own.
    packet->refs = 1;
    ret = list_push(&device->waiting, reinterpret_cast<uintptr_t>(packet));
    if (ret != 0)
        udt_release_sent_packet(packet);
    return ret;
}

// A buffer longer than one datagram: each piece of at most one MSS is copied
// behind header room of its own.
int queue_pieces(UDT_DEVICE *device, char *buffer, uint32_t length)
{
    int ret = 0;
    // Starts past the header room at the front of the user's buffer. A payload of two and a half
    // MSS becomes three packets, the last one half full. The first error ends the loop.
    for (uint32_t at = PTL_UDT_HEADER; ret == 0 && at < length; at += UDT_MSS) {
        uint32_t piece = length - at < UDT_MSS ? length - at : UDT_MSS;
        char *copy = nullptr;
        ret = ov_malloc(PTL_UDT_HEADER + piece, reinterpret_cast<void **>(&copy));
        if (ret == 0) {
            ov_memcpy(copy + PTL_UDT_HEADER, buffer + at, piece);
            ret = queue_packet(device, copy, PTL_UDT_HEADER + piece);
        }
    }
    ov_free(buffer);
    return ret;
}

int32_t on_send_notice(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    UDT_DEVICE *device = reinterpret_cast<UDT_DEVICE *>(info->user_data);
    // The order of the tests matters: the device may be gone by the time the notice runs, so it is
    // looked up among the live ones before its fields are read. A differing id marks a notice that
    // is no longer the current one.
    if (result == MSG_RESULT_CANCELLED || !ptl_live_has(device) || device->send_msg != msg_id)
        return 0;
    // Both fields are cleared before the owner is told, so a new send made from inside that call
    // is not refused as a second one.
    device->send_msg = 0;
    uint32_t length = device->user_send_length;
    device->user_send_length = 0;
    ptl_notify_sent(device->owner, 0, length);
    return 0;
}

// Acknowledged: out of the sent queue; a packet sent once feeds the estimator.
void acknowledge(UDT_DEVICE *device, LIST_ITERATOR it, const UDT_ACK *ack, uint32_t now)
{
    UDT_SENT_PACKET *packet = packet_at(it);
    // An ACK for a retransmitted packet could answer either copy, so it gives no round-trip time;
    // here it also leaves the backoff and the congestion window as they are.
    if (packet->retransmissions == 0) {
        if (ack && packet->seq == ack->highest_seq)
            udt_rtt_sample(&device->rtt, udt_seq_diff(now, packet->send_time));
        udt_rtt_reset_rounds(&device->rtt);
        udt_cwnd_on_ack(&device->cwnd);
    }
    list_erase(&device->sent, it);
    udt_release_sent_packet(packet);
}

// Walks the sent queue and the bitmap together, highest bit of each byte first; bit 0 stands for
// expected_packet_no. With 10 expected and a first byte of 0x60, packet 10 is passed over and 11
// and 12 are acknowledged.
void acknowledge_by_bitmap(UDT_DEVICE *device, const UDT_ACK *ack, uint32_t now)
{
    LIST_ITERATOR it = list_begin(&device->sent);
    for (uint32_t bit = 0; bit < ack->bit_count && it != list_end(&device->sent);) {
        bool set = (ack->bitmap[bit / 8] & (0x80u >> (bit % 8))) != 0;
        if (!set) {
            it = list_next(it);
            ++bit;
            continue;
        }
        // A set bit may name a packet that an earlier ACK removed. Then only the bit advances:
        // with 10 and 12 queued, the bit for 11 is skipped and the next one matches 12.
        if (packet_at(it)->packet_no == ack->expected_packet_no + bit) {
            // The successor is fetched first because acknowledge() erases the node.
            LIST_ITERATOR next = list_next(it);
            acknowledge(device, it, ack, now);
            it = next;
        }
        ++bit;
    }
}

} // namespace

int udt_device_send(UDT_DEVICE *device, char *buffer, uint32_t length)
{
    // One user buffer at a time: user_send_length stays set until the notice clears it. The buffer
    // is consumed even when the send is refused, so the caller must not free it.
    if (device->state != UDT_STATE_CONNECTED || device->user_send_length != 0 || !buffer ||
        length <= PTL_UDT_HEADER) {
        ov_free(buffer);
        return -1;
    }
    device->user_send_length = length;
    int ret = length <= UDT_MTU ? queue_packet(device, buffer, length)
                                : queue_pieces(device, buffer, length);
    udt_serve_waiting(device);
    udt_maybe_notify_sent(device);
    return ret;
}

// Moves packets from waiting to sent, in order, while they fit the window. A packet goes whole or
// not at all, and one that does not fit holds back those behind it.
void udt_serve_waiting(UDT_DEVICE *device)
{
    uint32_t now = udt_now();
    while (list_size(&device->waiting) > 0) {
        UDT_SENT_PACKET *packet = packet_at(list_begin(&device->waiting));
        uint32_t flight = in_flight(device);
        uint32_t room = device->send_window > flight ? device->send_window - flight : 0;
        if (packet->payload_length > room)
            return;
        UDT_DATA_HEADER header = {{device->id.local_port, device->id.remote_port, udt_own_hash()},
                                  device->next_send,
                                  device->next_expected,
                                  device->recv_window,
                                  packet->payload_length,
                                  device->next_packet_no};
        udt_write_data_header(packet->buffer, &header);
        device->advertised_window = device->recv_window;
        // Sequence and packet numbers are given out here, not when the packet is queued, so the
        // sent queue is ordered by both.
        packet->seq = device->next_send;
        packet->packet_no = device->next_packet_no;
        packet->send_time = now;
        list_erase(&device->waiting, list_begin(&device->waiting));
        if (list_push(&device->sent, reinterpret_cast<uintptr_t>(packet)) != 0) {
            udt_release_sent_packet(packet);
            return;
        }
        device->next_send += packet->payload_length;
        ++device->next_packet_no;
        transmit(device, packet);
    }
}

void udt_resend(UDT_DEVICE *device, UDT_SENT_PACKET *packet)
{
    // A send of it still in flight goes out anyway; its bytes are not
    // rewritten under the socket's feet.
    if (packet->refs > 1)
        return;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(packet->buffer);
    // Only the acknowledgement and window fields are refreshed; sequence and packet number stay,
    // so the peer recognises the data.
    ov_store_le32(bytes + 17, device->next_expected);
    ov_store_le32(bytes + 21, device->recv_window);
    device->advertised_window = device->recv_window;
    ++packet->retransmissions;
    packet->send_time = udt_now();
    // The resent header carries the current acknowledgement, so no separate ACK is due.
    device->ack_pending = false;
    transmit(device, packet);
}

void udt_check_retransmit(UDT_DEVICE *device)
{
    uint32_t now = udt_now();
    uint32_t timeout = udt_rtt_timeout(&device->rtt);
    bool resent = false;
    for (LIST_ITERATOR it = list_begin(&device->sent); it != list_end(&device->sent);
         it = list_next(it)) {
        UDT_SENT_PACKET *packet = packet_at(it);
        if (udt_seq_diff(now, packet->send_time) <= int32_t(timeout))
            continue;
        // The queue is in sequence order, so the first expired packet outside the window ends the
        // scan; those behind it lie further out.
        int32_t offset = udt_seq_diff(packet->seq, device->oldest_unacked);
        if (offset < 0 || uint32_t(offset) >= device->send_window)
            break;
        // Starting the count again lets a later run of ACKs trigger a fast resend of this packet.
        packet->dup_acks = 0;
        udt_resend(device, packet);
        resent = true;
    }
    if (!resent)
        return;
    // The window shrinks and the round counts once per scan, however many packets expired.
    udt_cwnd_on_loss(&device->cwnd, true);
    update_send_window(device);
    udt_rtt_timeout_round(&device->rtt);
}

int udt_process_ack(UDT_DEVICE *device, const UDT_ACK *ack)
{
    uint32_t now = udt_now();
    device->last_recv = now;
    // Refuses an ACK that goes backwards, pulls in the right edge of the window or covers bytes
    // not yet sent. With oldest_unacked 1000 and peer_window 500, an ack of 1200 needs a window of
    // at least 300.
    if (udt_seq_diff(ack->ack, device->oldest_unacked) < 0 ||
        udt_seq_diff(ack->ack + ack->window, device->oldest_unacked + device->peer_window) < 0 ||
        udt_seq_diff(ack->ack, device->next_send) > 0)
        return -1;
    while (list_size(&device->sent) > 0) {
        UDT_SENT_PACKET *packet = packet_at(list_begin(&device->sent));
        // Only packets covered to their last byte leave; a partly covered one stays queued.
        if (udt_seq_diff(packet->seq + packet->payload_length, ack->ack) > 0)
            break;
        acknowledge(device, list_begin(&device->sent), ack->bitmap ? ack : nullptr, now);
    }
    if (ack->bitmap && ack->bit_count > 0)
        acknowledge_by_bitmap(device, ack, now);
    device->oldest_unacked = ack->ack;
    device->peer_window = ack->window;
    update_send_window(device);
    if (list_size(&device->sent) > 0) {
        UDT_SENT_PACKET *first = packet_at(list_begin(&device->sent));
        // Counts accepted ACKs that leave the same packet at the front. Testing for equality fires
        // the fast resend once; further ACKs count past the threshold without another cut of the
        // window.
        if (++first->dup_acks == UDT_DUP_ACK_RESEND) {
            udt_resend(device, first);
            udt_cwnd_on_loss(&device->cwnd, false);
            update_send_window(device);
        }
    }
    return 0;
}

// The user hears of completion once few enough packets remain queued, not when all are
// acknowledged. The notice is posted rather than called directly, and a non-zero send_msg keeps a
// second one from being posted.
void udt_maybe_notify_sent(UDT_DEVICE *device)
{
    if (device->user_send_length == 0 || device->send_msg != 0 ||
        list_size(&device->waiting) + list_size(&device->sent) > UDT_NOTIFY_QUEUED)
        return;
    MSG_INFO info{};
    info.kind = 2;
    info.user_data = reinterpret_cast<uintptr_t>(device);
    if (post_message(&info, on_send_notice, 1, 0, &device->send_msg) != 0)
        device->send_msg = 0;
}

// Drops the queues' references only; a packet still held by the socket lives on until its
// completion callback.
void udt_free_send_queues(UDT_DEVICE *device)
{
    uintptr_t value = 0;
    while (list_size(&device->waiting) > 0 && list_pop(&device->waiting, &value) == 0)
        udt_release_sent_packet(reinterpret_cast<UDT_SENT_PACKET *>(value));
    while (list_size(&device->sent) > 0 && list_pop(&device->sent, &value) == 0)
        udt_release_sent_packet(reinterpret_cast<UDT_SENT_PACKET *>(value));
}

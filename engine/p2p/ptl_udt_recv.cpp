// The receiving side of a reliable-UDP link: data packets kept in their UDP
// receive buffers in a set ordered by sequence, the in-order edge and the
// receive window, acknowledgements with the bitmap of packets held beyond a
// gap, and delivery of exactly the bytes the user asked for.
#include "ov_mem.h"
#include "ov_string.h"
#include "ptl_udt.h"

namespace
{

// Bits an acknowledgement can carry inside one datagram.
constexpr uint32_t MAX_ACK_BITS = (UDT_MTU - UDT_ACK_BASE) * 8;

UDT_RECV_PACKET *lowest(UDT_DEVICE *device)
{
    if (set_size(&device->received) == 0)
        return nullptr;
    return reinterpret_cast<UDT_RECV_PACKET *>(set_begin(&device->received)->data);
}

// The set must not be empty. The entry is erased before the packet is freed because the set orders
// its entries by reading seq from the packets themselves.
void drop_lowest(UDT_DEVICE *device)
{
    UDT_RECV_PACKET *packet = lowest(device);
    set_erase_iterator(&device->received, set_begin(&device->received));
    udt_free_recv_packet(packet);
}

// The in-order edge moves over every held packet that reaches it.
void advance_edge(UDT_DEVICE *device)
{
    // With the edge at 1000 and packets of 500 bytes held at 1000, 1500 and 2500, the edge moves
    // to 2000, the window shrinks by 1000 and the walk stops at the gap before 2500.
    for (SET_ITERATOR it = set_begin(&device->received); it != set_end(&device->received);
         it = successor(&device->received, it)) {
        UDT_RECV_PACKET *packet = reinterpret_cast<UDT_RECV_PACKET *>(it->data);
        uint32_t end = packet->seq + packet->length;
        if (udt_seq_diff(packet->seq, device->next_expected) > 0)
            return;
        if (udt_seq_diff(end, device->next_expected) <= 0)
            continue; // lies wholly before the edge: delivery drops it
        uint32_t gained = uint32_t(udt_seq_diff(end, device->next_expected));
        device->next_expected = end;
        // Only bytes that became in-order take up window; those held beyond a gap are charged when
        // the edge reaches them. udt_deliver gives the bytes back as the user takes them. The
        // clamp keeps the unsigned window from wrapping below zero.
        device->recv_window -= gained < device->recv_window ? gained : device->recv_window;
        device->expected_packet_no = packet->packet_no + 1;
    }
}

// The first in-order packet starts a delay and a second one during that delay is acknowledged at
// once, so at most one in-order packet waits. The pending acknowledgement is sent by on_tick,
// which sets how finely the delay is kept.
void schedule_ack(UDT_DEVICE *device)
{
    if (device->ack_pending) {
        udt_send_ack(device);
        return;
    }
    // An rto within the limit gives a third of itself, such as 30 ms for 90 ms, and a negative one
    // counts as 0. Larger values use the fixed delay.
    uint32_t delay = device->rtt.rto <= int32_t(UDT_DELAYED_ACK_RTO_LIMIT)
                         ? uint32_t(device->rtt.rto > 0 ? device->rtt.rto : 0) / 3
                         : UDT_DELAYED_ACK_MS;
    device->ack_pending = true;
    device->ack_due = udt_now() + delay;
}

// 0 stored, 1 a duplicate (not kept), or an allocation error.
int store(UDT_DEVICE *device, char *buffer, const UDT_DATA_HEADER *header)
{
    UDT_RECV_PACKET *packet = nullptr;
    int ret = udt_alloc_recv_packet(&packet);
    if (ret != 0)
        return ret;
    *packet = {header->seq, buffer, buffer + PTL_UDT_HEADER, header->payload_length,
               header->packet_no};
    // The set compares packets by seq alone, so a second packet starting at the same sequence is
    // refused whatever its length.
    if (set_insert_node(&device->received, reinterpret_cast<uintptr_t>(packet)) != 0) {
        packet->udp_buffer = nullptr; // the caller still owns the buffer
        udt_free_recv_packet(packet);
        return 1;
    }
    if (udt_seq_diff(header->packet_no, device->highest_packet_no) > 0)
        device->highest_packet_no = header->packet_no;
    return 0;
}

void take_piggybacked_ack(UDT_DEVICE *device, const UDT_DATA_HEADER *header)
{
    UDT_ACK ack = {};
    ack.window = header->window;
    ack.ack = header->ack;
    // No bitmap, no highest-received field: no round-trip sample either.
    if (udt_process_ack(device, &ack) == 0) {
        udt_serve_waiting(device);
        udt_maybe_notify_sent(device);
    }
}

} // namespace

int32_t compare_recv_packets(uintptr_t a, uintptr_t b)
{
    int32_t d = udt_seq_diff(reinterpret_cast<const UDT_RECV_PACKET *>(a)->seq,
                             reinterpret_cast<const UDT_RECV_PACKET *>(b)->seq);
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// Returns 1 when the link has taken over the buffer, and the caller must then leave it alone, as
// delivery may already have freed it. With 0 or -1 the buffer still belongs to the caller.
int udt_handle_advance_data_cmd(char *buffer, uint32_t length, uint32_t ip, uint16_t port)
{
    UDT_DATA_HEADER header;
    if (udt_parse_data(buffer, length, &header) != 0)
        return -1;
    UDT_DEVICE *device = udt_owned_device(&header.addr, ip, port);
    if (!device || device->state != UDT_STATE_CONNECTED)
        return -1;
    device->last_recv = udt_now();
    if (udt_seq_diff(header.seq, device->highest_data_seq) > 0)
        device->highest_data_seq = header.seq;
    bool in_order = header.seq == device->next_expected;
    // When receive buffers run low, only the packet at the edge is accepted, since it can be
    // delivered and freed. One beyond a gap would hold its buffer until the gap closes.
    if (udt_buffers_low() && !in_order) {
        udt_send_ack(device);
        return 0;
    }
    int32_t offset = udt_seq_diff(header.seq, device->next_expected);
    int kept = 0;
    // Data starting before the edge or reaching past the window is not stored, but it is
    // acknowledged so that the peer learns the current edge and window. The 64-bit sum cannot
    // wrap.
    if (offset < 0 || uint64_t(offset) + header.payload_length > device->recv_window) {
        udt_send_ack(device);
    } else if (store(device, buffer, &header) == 0) {
        kept = 1;
        if (in_order) {
            advance_edge(device);
            schedule_ack(device);
            if (device->deliver_msg == 0 && device->recv_buffer)
                udt_deliver(device);
        } else {
            // A packet beyond a gap is acknowledged without delay so that the bitmap shows the
            // peer what is missing.
            udt_send_ack(device);
        }
    }
    // Works from the parsed header copy, because the buffer may be gone by now.
    take_piggybacked_ack(device, &header);
    return kept;
}

// With delivery_pos at 1000, a 500-byte packet at 1000 and 200 bytes wanted, 200 are copied, the
// position becomes 1200 and the packet stays. The next receive starts at offset 200 in it. The
// owner is told only when the full amount is there.
void udt_deliver(UDT_DEVICE *device)
{
    while (device->recv_buffer && device->recv_done < device->recv_wanted &&
           udt_seq_diff(device->next_expected, device->delivery_pos) > 0) {
        UDT_RECV_PACKET *packet = lowest(device);
        if (!packet || udt_seq_diff(packet->seq, device->delivery_pos) > 0)
            break;
        uint32_t end = packet->seq + packet->length;
        if (udt_seq_diff(end, device->delivery_pos) <= 0) {
            drop_lowest(device);
            continue;
        }
        uint32_t offset = uint32_t(udt_seq_diff(device->delivery_pos, packet->seq));
        uint32_t count = packet->length - offset;
        uint32_t wanted = device->recv_wanted - device->recv_done;
        if (count > wanted)
            count = wanted;
        ov_memcpy(device->recv_buffer + device->recv_done, packet->payload + offset, count);
        device->recv_done += count;
        device->delivery_pos += count;
        // Bytes handed to the user free their window, so the edge plus the window stays a fixed
        // distance ahead of delivery_pos.
        device->recv_window += count;
        if (udt_seq_diff(end, device->delivery_pos) <= 0)
            drop_lowest(device);
    }
    // If posting fails, the slot is reset and the receive stays complete but unreported, so the
    // next call to udt_deliver posts again.
    if (device->recv_buffer && device->recv_done == device->recv_wanted &&
        device->deliver_msg == 0 && udt_post_delivered(device) != 0)
        device->deliver_msg = 0;
    udt_resend_window_update(device);
}

// A peer that last saw a small window may have stopped sending, and then no data arrives to
// trigger an acknowledgement. An update goes out once the window has grown by a full segment, but
// not if the advertised one already held two.
void udt_resend_window_update(UDT_DEVICE *device)
{
    if (device->state != UDT_STATE_CONNECTED || device->advertised_window >= 2 * UDT_MSS ||
        device->recv_window < device->advertised_window + UDT_MSS)
        return;
    udt_send_ack(device);
}

void udt_send_ack(UDT_DEVICE *device)
{
    uint32_t bits = 0;
    // Bit 0 stands for expected_packet_no. With 5 expected and 8 the highest, four bits are sent;
    // holding 6 and 8 sets bits 1 and 3, counted from the top of the byte, which gives 0x50.
    if (udt_seq_diff(device->highest_packet_no, device->expected_packet_no) > 0) {
        bits = device->highest_packet_no - device->expected_packet_no + 1;
        if (bits > MAX_ACK_BITS)
            bits = MAX_ACK_BITS;
    }
    uint32_t size = UDT_ACK_BASE + (bits + 7) / 8;
    char *packet = nullptr;
    // Returning here leaves ack_pending and advertised_window untouched, so a pending
    // acknowledgement is tried again on the next tick.
    if (ov_malloc(size, reinterpret_cast<void **>(&packet)) != 0)
        return;
    ov_memset(packet, 0, size);
    uint8_t *bitmap = reinterpret_cast<uint8_t *>(packet) + UDT_ACK_BASE;
    for (SET_ITERATOR it = set_begin(&device->received); it != set_end(&device->received);
         it = successor(&device->received, it)) {
        int32_t bit = udt_seq_diff(reinterpret_cast<UDT_RECV_PACKET *>(it->data)->packet_no,
                                   device->expected_packet_no);
        // Packets numbered before the expected one, or past the cap on bits, have no place in the
        // bitmap and are skipped.
        if (bit >= 0 && uint32_t(bit) < bits)
            bitmap[bit / 8] |= uint8_t(0x80u >> (bit % 8));
    }
    UDT_ACK ack = {{device->id.local_port, device->id.remote_port, udt_own_hash()},
                   device->recv_window,
                   device->next_send,
                   device->next_expected,
                   device->highest_data_seq,
                   device->expected_packet_no,
                   bits,
                   bitmap};
    udt_write_ack(packet, &ack);
    device->advertised_window = device->recv_window;
    device->ack_pending = false;
    if (ptl_udp_sendto(packet, size, device->remote_ip, device->remote_udp_port) == 0)
        device->last_send = udt_now();
}

void udt_free_received(UDT_DEVICE *device)
{
    while (set_size(&device->received) > 0)
        drop_lowest(device);
}

// The reliable-UDP receive queue: data segments are kept (in their received
// datagrams) in sequence order and acknowledged one by one; the owner's read
// takes exactly the bytes it asked for, in order, and completes by a posted
// message. What is held is bounded: past 64 segments, only segments within 25
// of the expected one are kept, so at most 91 datagrams wait.
#include "asyn_frame.h"
#include "emule_udp.h"
#include "emule_udt.h"
#include "ov_cursor.h"
#include "ov_string.h"

namespace
{

// Turns numbered data segments that may arrive out of order or twice into the byte stream the
// owner reads. emule_udt_on_data acknowledges a segment and files it in the sorted held list, and
// deliver copies from the front of that list into the one pending read. The two meet in expected,
// head_taken and held_bytes, so a read can be filled from data already held or from segments that
// come later. A full read is reported from on_read_done, outside the call that filled it.
enum : uint32_t {
    ACK_PAYLOAD = 12,
    CROWDED = 64,
    CROWDED_REACH = 25,
};

EMULE_UDT_RECV_SEGMENT *segment_at(LIST_ITERATOR it)
{
    return reinterpret_cast<EMULE_UDT_RECV_SEGMENT *>(it->data);
}

// Signed distance of a sequence from the expected one (numbers wrap).
int32_t distance(const EMULE_UDT_RECV_QUEUE *q, uint32_t seq)
{
    // The unsigned difference read as signed keeps the order across the wrap: with expected
    // 0xFFFFFFFE, sequence 1 gives 3, not a large negative number.
    return (int32_t)(seq - q->expected);
}

void send_ack(EMULE_UDT_RECV_QUEUE *q, uint32_t seq)
{
    uint32_t window =
        q->held_bytes < EMULE_UDT_RECV_WINDOW ? EMULE_UDT_RECV_WINDOW - q->held_bytes : 0;
    char payload[ACK_PAYLOAD];
    char *p = payload;
    int32_t left = ACK_PAYLOAD;
    ov_set_int32_to_lt(&p, &left, (int32_t)q->device->conn);
    ov_set_int32_to_lt(&p, &left, (int32_t)seq);
    ov_set_int32_to_lt(&p, &left, (int32_t)window);
    char *packet = nullptr;
    uint32_t length = 0;
    if (emule_udt_make_packet(EMULE_UDT_OP_ACK, payload, ACK_PAYLOAD, &packet, &length) == 0)
        emule_udp_sendto(packet, length, q->device->peer_ip, q->device->peer_port, true);
}

void free_segment(EMULE_UDT_RECV_SEGMENT *s)
{
    emule_free_udp_buffer_slip(s->datagram);
    emule_free_slip(EMULE_POOL_UDT_RECV_SEGMENT, s);
}

int32_t on_read_done(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    // Tested before user_data is used, because destroy cancels this message and then frees the
    // queue it points to.
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    EMULE_UDT_RECV_QUEUE *q = reinterpret_cast<EMULE_UDT_RECV_QUEUE *>(info->user_data);
    if (q->msg_id != msg_id)
        return 0;
    q->msg_id = 0;
    char *buffer = q->buffer;
    uint32_t length = q->wanted;
    // Buffer and msg_id are cleared before the report, so the owner can start its next read from
    // inside the callback; q is not touched after it.
    q->buffer = nullptr;
    emule_socket_device_on_received(q->device->device, 0, buffer, length);
    return 0;
}

// Copies in-order bytes into the pending read; a full read is completed.
void deliver(EMULE_UDT_RECV_QUEUE *q)
{
    // A nonzero msg_id means the read is already full and its report is on the way, so nothing
    // more may be copied into that buffer.
    if (!q->buffer || q->msg_id != 0)
        return;
    while (q->delivered < q->wanted && list_size(&q->held) > 0) {
        EMULE_UDT_RECV_SEGMENT *s = segment_at(list_begin(&q->held));
        if (s->seq != q->expected)
            break;
        uint32_t n = s->length - q->head_taken;
        if (n > q->wanted - q->delivered)
            n = q->wanted - q->delivered;
        ov_memcpy(q->buffer + q->delivered,
                  s->datagram + EMULE_UDT_DATA_HEADER_SIZE + q->head_taken, n);
        q->delivered += n;
        q->head_taken += n;
        q->held_bytes -= n;
        // A segment leaves only when its last byte is taken. With 1000 bytes in it and a read of
        // 600, head_taken stays at 600, expected does not move, and the next read goes on from
        // there.
        if (q->head_taken == s->length) {
            list_erase(&q->held, list_begin(&q->held));
            free_segment(s);
            q->expected++;
            q->head_taken = 0;
        }
    }
    if (q->delivered < q->wanted)
        return;
    MSG_INFO info = {};
    info.kind = 2;
    info.user_data = reinterpret_cast<uintptr_t>(q);
    if (post_message(&info, on_read_done, 1, 0, &q->msg_id) != 0)
        q->msg_id = 0;
}

} // namespace

int emule_udt_recv_queue_create(EMULE_UDT_DEVICE *udt, EMULE_UDT_RECV_QUEUE **out)
{
    void *mem = nullptr;
    int ret = emule_get_slip(EMULE_POOL_UDT_RECV_QUEUE, &mem);
    if (ret != 0)
        return ret;
    EMULE_UDT_RECV_QUEUE *q = static_cast<EMULE_UDT_RECV_QUEUE *>(mem);
    list_init(&q->held);
    q->device = udt;
    q->expected = 1;
    *out = q;
    return 0;
}

void emule_udt_recv_queue_destroy(EMULE_UDT_RECV_QUEUE *q)
{
    if (!q)
        return;
    if (q->msg_id)
        cancel_message_by_msgid(q->msg_id);
    uintptr_t value = 0;
    while (list_size(&q->held) > 0 && list_pop(&q->held, &value) == 0)
        free_segment(reinterpret_cast<EMULE_UDT_RECV_SEGMENT *>(value));
    emule_free_slip(EMULE_POOL_UDT_RECV_QUEUE, q);
}

int emule_udt_recv_queue_read(EMULE_UDT_RECV_QUEUE *q, char *buffer, uint32_t length)
{
    if (q->buffer || !buffer)
        return EMULE_DEVICE_ERR_STATE;
    q->buffer = buffer;
    q->wanted = length;
    q->delivered = 0;
    deliver(q);
    return 0;
}

void emule_udt_on_data(EMULE_UDT_RECV_QUEUE *q, uint32_t seq, char *datagram, uint32_t length,
                       bool *kept)
{
    *kept = false;
    int32_t ahead = distance(q, seq);
    if (ahead < 0) {
        send_ack(q, seq); // delivered already: the acknowledgement was lost
        return;
    }
    // Stops at the first segment not before seq, which is either a duplicate or the place to
    // insert: with 5 and 7 held, 6 stops at 7.
    LIST_ITERATOR it = list_begin(&q->held);
    while (it != list_end(&q->held) && distance(q, segment_at(it)->seq) < ahead)
        it = list_next(it);
    if (it != list_end(&q->held) && segment_at(it)->seq == seq) {
        send_ack(q, seq);
        return;
    }
    // With 65 held and 100 expected, 125 is still kept and 126 is dropped unacknowledged. The
    // expected segment has distance 0 and passes, so a crowded queue can still drain.
    if (list_size(&q->held) > CROWDED && ahead > (int32_t)CROWDED_REACH)
        return;
    void *mem = nullptr;
    if (emule_get_slip(EMULE_POOL_UDT_RECV_SEGMENT, &mem) != 0)
        return; // not acknowledged: the sender's timer sends it again
    if (list_insert(&q->held, reinterpret_cast<uintptr_t>(mem), it) != 0) {
        emule_free_slip(EMULE_POOL_UDT_RECV_SEGMENT, mem);
        return;
    }
    EMULE_UDT_RECV_SEGMENT *s = static_cast<EMULE_UDT_RECV_SEGMENT *>(mem);
    s->seq = seq;
    s->datagram = datagram;
    s->length = length;
    q->held_bytes += length;
    *kept = true;
    // Sent before deliver runs, so the window in it still counts this segment's bytes. The queue
    // owns the datagram by now, and deliver may free it at once.
    send_ack(q, seq);
    if (ahead == 0)
        deliver(q);
}

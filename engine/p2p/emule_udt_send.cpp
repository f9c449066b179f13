// The reliable-UDP send queue: requests are cut into numbered segments and
// sent within min(peer window, congestion window); acknowledgements grow the
// congestion window and feed the round-trip estimate; a third acknowledgement
// past the oldest segment, or the timer, sends segments again. A request is
// reported sent once all its segments went out (acknowledged or not).
#include "asyn_frame.h"
#include "emule_udt.h"
#include "ov_cursor.h"
#include "ov_mem.h"

namespace
{

enum : uint32_t {
    INITIAL_PEER_WINDOW = 8192,
    INITIAL_CWND = 512,
    INITIAL_SSTHRESH = 65535,
    INITIAL_RTO = 1721,
    INITIAL_RTTVAR = 3,
    MIN_RTO = 25,
    SLOW_START_STEP = 1300,
    AVOIDANCE_AREA = 1690000,
    HALVING_FLOOR = 2601,
    FAST_RESEND_AFTER = 3,
    // Retransmission waits at most this long, however far the backoff count
    // has climbed (the count also rises with acknowledgements past the oldest
    // segment, and an unbounded timeout × 2^backoff wraps to nothing).
    MAX_BACKED_OFF_MS = 60000,
};

EMULE_UDT_SEGMENT *segment_at(LIST_ITERATOR it)
{
    return reinterpret_cast<EMULE_UDT_SEGMENT *>(it->data);
}

uint32_t halved(uint32_t cwnd)
{
    return cwnd > HALVING_FLOOR ? cwnd / 2 : SLOW_START_STEP;
}

void send_segment(EMULE_UDT_SEND_QUEUE *q, EMULE_UDT_SEGMENT *s)
{
    s->sent_at = emule_udt_now_ms();
    s->sends++;
    emule_udt_send_copy(s->buffer, EMULE_UDT_DATA_HEADER_SIZE + s->length, q->device->peer_ip,
                        q->device->peer_port);
}

void free_segments(LIST *list)
{
    uintptr_t value = 0;
    while (list_size(list) > 0 && list_pop(list, &value) == 0)
        emule_free_slip(EMULE_POOL_UDT_SEGMENT, reinterpret_cast<void *>(value));
}

// Cuts the request into segments with their packet headers written; on
// failure nothing of it stays and its sequence numbers are given again.
int cut(EMULE_UDT_SEND_QUEUE *q, const EMULE_UDT_SEND_REQUEST *r)
{
    uint32_t first_seq = q->last_seq;
    for (uint32_t offset = 0, n = 0; offset < r->length; offset += n) {
        n = r->length - offset;
        if (n > EMULE_UDT_SEGMENT_PAYLOAD)
            n = EMULE_UDT_SEGMENT_PAYLOAD;
        void *mem = nullptr;
        int ret = emule_get_slip(EMULE_POOL_UDT_SEGMENT, &mem);
        if (ret == 0 && list_push(&q->unsent, reinterpret_cast<uintptr_t>(mem)) != 0) {
            emule_free_slip(EMULE_POOL_UDT_SEGMENT, mem);
            ret = OV_ERR_NO_MEMORY;
        }
        if (ret != 0) {
            free_segments(&q->unsent);
            q->last_seq = first_seq;
            return ret;
        }
        EMULE_UDT_SEGMENT *s = static_cast<EMULE_UDT_SEGMENT *>(mem);
        s->seq = ++q->last_seq;
        s->length = n;
        char *p = s->buffer;
        int32_t left = EMULE_UDT_SEGMENT_BUFFER;
        ov_set_int8(&p, &left, (int8_t)EMULE_UDT_PROTO);
        ov_set_int32_to_lt(&p, &left, (int32_t)(n + 9));
        ov_set_int8(&p, &left, (int8_t)EMULE_UDT_OP_DATA);
        ov_set_int32_to_lt(&p, &left, (int32_t)q->device->conn);
        ov_set_int32_to_lt(&p, &left, (int32_t)s->seq);
        ov_set_bytes(&p, &left, r->data + offset, (int32_t)n);
    }
    return 0;
}

void send_more(EMULE_UDT_SEND_QUEUE *q);

// The current request is done: the next one is started first, so that the
// report, which may close the device, is the last thing done here.
int32_t on_request_sent(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    EMULE_UDT_SEND_QUEUE *q = reinterpret_cast<EMULE_UDT_SEND_QUEUE *>(info->user_data);
    if (q->msg_id != msg_id)
        return 0;
    q->msg_id = 0;
    EMULE_UDT_SEND_REQUEST *r = q->current;
    int32_t status = q->status;
    q->current = nullptr;
    q->status = 0;
    EMULE_SOCKET_DEVICE *device = q->device->device;
    send_more(q);
    char *data = r->data;
    uint32_t length = r->length;
    emule_free_slip(EMULE_POOL_UDT_SEND_REQUEST, r);
    emule_socket_device_on_sent(device, status, data, length);
    return 0;
}

void post_completion(EMULE_UDT_SEND_QUEUE *q)
{
    MSG_INFO info = {};
    info.kind = 2;
    info.user_data = reinterpret_cast<uintptr_t>(q);
    if (post_message(&info, on_request_sent, 1, 0, &q->msg_id) != 0)
        q->msg_id = 0;
}

// Takes the next request when none is being sent; false when there is none
// or it could not be cut (it then completes with that status).
bool take_request(EMULE_UDT_SEND_QUEUE *q)
{
    if (q->current)
        return true;
    uintptr_t value = 0;
    if (list_size(&q->requests) == 0 || list_pop(&q->requests, &value) != 0)
        return false;
    q->current = reinterpret_cast<EMULE_UDT_SEND_REQUEST *>(value);
    q->status = cut(q, q->current);
    if (q->status == 0)
        return true;
    post_completion(q);
    return false;
}

void send_more(EMULE_UDT_SEND_QUEUE *q)
{
    if (q->msg_id != 0 || !take_request(q))
        return;
    uint32_t window = q->peer_window < q->cwnd ? q->peer_window : q->cwnd;
    while (list_size(&q->unsent) > 0) {
        EMULE_UDT_SEGMENT *s = segment_at(list_begin(&q->unsent));
        uint32_t room = q->flight_bytes < window ? window - q->flight_bytes : 0;
        // With nothing in flight one segment goes whatever the window, so a
        // window smaller than a segment cannot stall the link.
        if (q->flight_bytes > 0 && s->length > room)
            break;
        if (list_push(&q->in_flight, reinterpret_cast<uintptr_t>(s)) != 0)
            break;
        list_erase(&q->unsent, list_begin(&q->unsent));
        q->flight_bytes += s->length;
        send_segment(q, s);
    }
    if (list_size(&q->unsent) == 0)
        post_completion(q);
}

void sample_rtt(EMULE_UDT_SEND_QUEUE *q, const EMULE_UDT_SEGMENT *s)
{
    int32_t elapsed = (int32_t)(emule_udt_now_ms() - s->sent_at);
    uint32_t r = elapsed > 0 ? (uint32_t)elapsed : 0;
    uint32_t old = q->srtt;
    q->srtt = (7 * old + r) / 8;
    q->rttvar = ((old > r ? old - r : r - old) + 3 * q->rttvar) / 4;
    q->rto = q->srtt + 4 * q->rttvar;
    if (q->rto < MIN_RTO)
        q->rto = MIN_RTO;
}

} // namespace

int emule_udt_send_queue_create(EMULE_UDT_DEVICE *udt, EMULE_UDT_SEND_QUEUE **out)
{
    void *mem = nullptr;
    int ret = emule_get_slip(EMULE_POOL_UDT_SEND_QUEUE, &mem);
    if (ret != 0)
        return ret;
    EMULE_UDT_SEND_QUEUE *q = static_cast<EMULE_UDT_SEND_QUEUE *>(mem);
    list_init(&q->requests);
    list_init(&q->unsent);
    list_init(&q->in_flight);
    q->device = udt;
    q->peer_window = INITIAL_PEER_WINDOW;
    q->cwnd = INITIAL_CWND;
    q->ssthresh = INITIAL_SSTHRESH;
    q->rto = INITIAL_RTO;
    q->rttvar = INITIAL_RTTVAR;
    *out = q;
    return 0;
}

void emule_udt_send_queue_destroy(EMULE_UDT_SEND_QUEUE *q)
{
    if (!q)
        return;
    if (q->msg_id)
        cancel_message_by_msgid(q->msg_id);
    q->msg_id = 0;
    free_segments(&q->unsent);
    free_segments(&q->in_flight);
    // The owner hears of every request still held, oldest first; the queue
    // is already out of its device, so the owner cannot add to it.
    LIST held;
    list_init(&held);
    if (q->current)
        list_push(&held, reinterpret_cast<uintptr_t>(q->current));
    list_cat_and_clear(&held, &q->requests);
    uintptr_t value = 0;
    EMULE_SOCKET_DEVICE *device = q->device->device;
    while (list_size(&held) > 0 && list_pop(&held, &value) == 0) {
        EMULE_UDT_SEND_REQUEST *r = reinterpret_cast<EMULE_UDT_SEND_REQUEST *>(value);
        char *data = r->data;
        uint32_t length = r->length;
        emule_free_slip(EMULE_POOL_UDT_SEND_REQUEST, r);
        emule_socket_device_on_sent(device, MSG_RESULT_CANCELLED, data, length);
    }
    emule_free_slip(EMULE_POOL_UDT_SEND_QUEUE, q);
}

int emule_udt_send_queue_add(EMULE_UDT_SEND_QUEUE *q, char *data, uint32_t length)
{
    void *mem = nullptr;
    int ret = emule_get_slip(EMULE_POOL_UDT_SEND_REQUEST, &mem);
    if (ret != 0)
        return ret;
    EMULE_UDT_SEND_REQUEST *r = static_cast<EMULE_UDT_SEND_REQUEST *>(mem);
    r->data = data;
    r->length = length;
    if (list_push(&q->requests, reinterpret_cast<uintptr_t>(r)) != 0) {
        emule_free_slip(EMULE_POOL_UDT_SEND_REQUEST, r);
        return OV_ERR_NO_MEMORY;
    }
    send_more(q);
    return 0;
}

void emule_udt_send_queue_remove(EMULE_UDT_SEND_QUEUE *q, uint32_t seq, uint32_t window)
{
    q->peer_window = window;
    LIST_ITERATOR it = list_begin(&q->in_flight);
    while (it != list_end(&q->in_flight) && segment_at(it)->seq != seq)
        it = list_next(it);
    if (it == list_end(&q->in_flight)) {
        send_more(q);
        return;
    }
    EMULE_UDT_SEGMENT *s = segment_at(it);
    bool oldest = it == list_begin(&q->in_flight);
    q->flight_bytes -= s->length;
    if (q->cwnd < q->ssthresh)
        q->cwnd += SLOW_START_STEP;
    else
        q->cwnd += AVOIDANCE_AREA / q->cwnd;
    if (s->sends == 1)
        sample_rtt(q, s);
    if (oldest) {
        if (q->backoff != 0)
            q->cwnd = q->ssthresh;
        q->backoff = 0;
    } else if (++q->backoff == FAST_RESEND_AFTER) {
        send_segment(q, segment_at(list_begin(&q->in_flight)));
        q->ssthresh = halved(q->cwnd);
    }
    list_erase(&q->in_flight, it);
    emule_free_slip(EMULE_POOL_UDT_SEGMENT, s);
    send_more(q);
}

void emule_udt_send_queue_on_timer(EMULE_UDT_SEND_QUEUE *q)
{
    uint64_t wait = (uint64_t)q->rto << (q->backoff > 31 ? 31 : q->backoff);
    if (wait > MAX_BACKED_OFF_MS)
        wait = MAX_BACKED_OFF_MS;
    uint32_t now = emule_udt_now_ms();
    bool first = true;
    for (LIST_ITERATOR it = list_begin(&q->in_flight); it != list_end(&q->in_flight);
         it = list_next(it)) {
        EMULE_UDT_SEGMENT *s = segment_at(it);
        if (now - s->sent_at < wait)
            continue;
        send_segment(q, s);
        if (first) {
            q->backoff++;
            q->ssthresh = q->cwnd = halved(q->cwnd);
            first = false;
        }
    }
}

// The body of an HTTP pipe's reply: data buffers from the owner, reads sized
// to the reply, chunked decoding, delivery and the choice of what comes next.
#include <cstring>

#include "asyn_frame.h"
#include "http_buffer.h"
#include "http_pipe_internal.h"
#include "http_resource.h"
#include "p2sp_task.h"
#include "pipe_interface.h"
#include "socket_proxy.h"
#include "socket_reactor.h"
#include "speed_limit.h"

namespace
{

enum : uint32_t {
    BUFFER_RETRY_MS = 10,
    PAGE_TEST_BYTES = 254,
};

HTTP_DATA_PIPE *pipe_of(uintptr_t user_data)
{
    return reinterpret_cast<HTTP_DATA_PIPE *>(user_data);
}

uint64_t min64(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

int32_t buffer_retry_fired(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    HTTP_DATA_PIPE *pipe = pipe_of(info->user_data);
    pipe->buffer_timer = 0;
    pipe->waiting_buffer = 0;
    if (result == MSG_RESULT_CANCELLED || pipe->closing) {
        http_pipe_destroy_when_idle(pipe);
        return 0;
    }
    http_pipe_do_next(pipe);
    return 0;
}

// A buffer for the current dispatch range, cut to what the reply still owes.
int take_buffer(HTTP_DATA_PIPE *pipe)
{
    HTTP_RESPONSE_DATA *d = &pipe->data;
    RANGE range = {0, 0};
    dp_get_download_range(&pipe->head, &range);
    uint64_t want = min64(range_to_length(&range, http_pipe_known_file_size(pipe)),
                          d->expected_length - d->body_received);
    if (range.num == 0 || want == 0)
        return HTTP_PIPE_ERR_UNEXPECTED;
    uint32_t length = static_cast<uint32_t>(min64(want, 0xFFFFFFFFu));
    char *buffer = nullptr;
    int ret = pi_get_data_buffer(&pipe->head, &buffer, &length);
    if (ret != 0 || !buffer) {
        // The owner has no memory now: try again shortly.
        pipe->waiting_buffer = 1;
        pipe_set_err_get_buffer(&pipe->head, 1);
        return start_timer(buffer_retry_fired, 1, BUFFER_RETRY_MS, 0,
                           reinterpret_cast<uintptr_t>(pipe), &pipe->buffer_timer);
    }
    pipe_set_err_get_buffer(&pipe->head, 0);
    d->data_buffer = buffer;
    d->buffer_length = length;
    d->buffer_wanted = static_cast<uint32_t>(min64(want, length));
    d->buffer_filled = 0;
    return 0;
}

// Takes body bytes (raw chunked ones are decoded) into the data buffer;
// answers how many bytes of the input were used.
uint32_t take_bytes(HTTP_DATA_PIPE *pipe, const char *bytes, uint32_t length, int *ret)
{
    HTTP_RESPONSE_DATA *d = &pipe->data;
    uint32_t room = d->buffer_wanted - d->buffer_filled;
    uint32_t used = 0;
    uint32_t written = 0;
    if (d->chunked) {
        *ret = http_chunk_decode(&d->chunk, bytes, length, &used, d->data_buffer + d->buffer_filled,
                                 room, &written);
    } else {
        used = written = length < room ? length : room;
        std::memcpy(d->data_buffer + d->buffer_filled, bytes, written);
        *ret = 0;
    }
    d->buffer_filled += written;
    d->body_received += written;
    return used;
}

// Moves held body bytes (those that came with the head, or the rest of a
// chunk-size-line read) into the data buffer.
int move_held_bytes(HTTP_DATA_PIPE *pipe)
{
    HTTP_RESPONSE_DATA *d = &pipe->data;
    if (!d->temp_buffer)
        return 0;
    int ret = 0;
    d->temp_offset +=
        take_bytes(pipe, d->temp_buffer + d->temp_offset, d->temp_length - d->temp_offset, &ret);
    bool last = d->chunked && d->chunk.phase == HTTP_CHUNK_PHASE_LAST;
    if (d->temp_offset == d->temp_length || last)
        http_release_1024_buffer(&d->temp_buffer);
    return ret;
}

// Keeps what a short read brought beyond the buffer's room for the next buffer.
int hold_bytes(HTTP_DATA_PIPE *pipe, const char *bytes, uint32_t length)
{
    HTTP_RESPONSE_DATA *d = &pipe->data;
    if (length == 0 || (d->chunked && d->chunk.phase == HTTP_CHUNK_PHASE_LAST))
        return 0;
    if (!d->temp_buffer) {
        int ret = http_get_1024_buffer(&d->temp_buffer);
        if (ret != 0)
            return ret;
        d->temp_length = d->temp_offset = 0;
    }
    if (d->temp_length + length > HTTP_HEAD_BUFFER_SIZE)
        return HTTP_PIPE_ERR_BUFFER_OVERFLOW;
    std::memcpy(d->temp_buffer + d->temp_length, bytes, length);
    d->temp_length += length;
    return 0;
}

bool reply_ended(const HTTP_DATA_PIPE *pipe)
{
    const HTTP_RESPONSE_DATA *d = &pipe->data;
    return d->end_seen || (d->chunked && d->chunk.phase == HTTP_CHUNK_PHASE_LAST);
}

bool buffer_complete(const HTTP_DATA_PIPE *pipe)
{
    const HTTP_RESPONSE_DATA *d = &pipe->data;
    return d->buffer_filled == d->buffer_wanted || reply_ended(pipe);
}

// The HTML-page test of the reply's first body bytes, once.
int check_page(HTTP_DATA_PIPE *pipe)
{
    HTTP_RESPONSE_DATA *d = &pipe->data;
    if (d->page_checked || (d->buffer_filled < PAGE_TEST_BYTES && !buffer_complete(pipe)))
        return 0;
    d->page_checked = 1;
    if (pipe->header.binary || !http_pipe_is_binary_file(pipe))
        return 0;
    return http_pipe_is_html_page(d->data_buffer, d->buffer_filled) ? HTTP_PIPE_ERR_WRONG_CONTENT
                                                                    : 0;
}

void on_body_recv(int32_t result, uint32_t pending, char *buffer, uint32_t received,
                  uintptr_t user_data);

int issue_read(HTTP_DATA_PIPE *pipe)
{
    HTTP_RESPONSE_DATA *d = &pipe->data;
    uint64_t length = min64(sl_get_p2s_recv_block_size(), d->buffer_wanted - d->buffer_filled);
    char *at = d->data_buffer + d->buffer_filled;
    if (d->chunked && d->chunk.phase == HTTP_CHUNK_PHASE_SIZE_LINE) {
        at = pipe->line_read;
        length = http_chunk_next_read(&d->chunk);
    } else if (d->chunked) {
        length = min64(length, http_chunk_next_read(&d->chunk));
    }
    // Bytes are taken as they come, so that a read's time-out is the
    // connection's silence since its last byte: a source that stalls ends
    // its attempt that long after its last byte, whatever it sent before,
    // and one that keeps sending, however slowly, never runs out of time.
    uint32_t len = static_cast<uint32_t>(length);
    uintptr_t user = reinterpret_cast<uintptr_t>(pipe);
    return http_pipe_is_mini(pipe)
               ? socket_proxy_uncomplete_recv_browser(pipe->socket, at, len, on_body_recv, user)
               : socket_proxy_uncomplete_recv(pipe->socket, at, len, on_body_recv, user);
}

// Bytes of one read: straight into the buffer, or a size-line read to decode.
int take_read(HTTP_DATA_PIPE *pipe, uint32_t received)
{
    HTTP_RESPONSE_DATA *d = &pipe->data;
    pipe->received_total += received;
    if (received == 0)
        return 0;
    pipe_add_speed(&pipe->head, &pipe->speed, received);
    http_pipe_count_body(pipe, received);
    if (d->chunked && d->chunk.phase == HTTP_CHUNK_PHASE_SIZE_LINE) {
        int ret = 0;
        uint32_t used = take_bytes(pipe, pipe->line_read, received, &ret);
        return ret != 0 ? ret : hold_bytes(pipe, pipe->line_read + used, received - used);
    }
    d->buffer_filled += received;
    d->body_received += received;
    return d->chunked ? http_chunk_data_read(&d->chunk, received) : 0;
}

// The server closed the connection during a read.
int peer_closed(HTTP_DATA_PIPE *pipe, uint32_t received)
{
    HTTP_RESPONSE_DATA *d = &pipe->data;
    if (d->chunked) {
        if (received == 0 && d->chunk.phase == HTTP_CHUNK_PHASE_SIZE_LINE)
            return HTTP_PIPE_ERR_BAD_CHUNK;
        if (received == 0 && d->chunk.phase == HTTP_CHUNK_PHASE_LAST)
            return HTTP_PIPE_ERR_UNEXPECTED;
        return REACTOR_ERR_PEER_CLOSED;
    }
    if (pipe->header.has_content_length)
        return REACTOR_ERR_PEER_CLOSED;
    // A reply without length ends with the connection: its body is complete.
    d->end_seen = 1;
    pipe->resource->keep_alive = 0;
    return 0;
}

// The connection broke in the middle of a buffer: the whole units that
// arrived (and passed the page test) are handed over before the pipe fails,
// so that a server which cuts every reply short still moves the task on.
int keep_whole_units(HTTP_DATA_PIPE *pipe)
{
    HTTP_RESPONSE_DATA *d = &pipe->data;
    uint32_t unit = get_data_unit_size();
    if (http_pipe_is_mini(pipe) || !d->data_buffer || d->buffer_filled < unit ||
        http_pipe_reply_outdated(pipe))
        return 0;
    int ret = check_page(pipe);
    if (ret != 0)
        return ret;
    RANGE range = {0, 0};
    dp_get_download_range(&pipe->head, &range);
    uint32_t whole = d->buffer_filled / unit * unit;
    RANGE kept = {range.index, whole / unit};
    http_pipe_stamp_data(pipe, whole);
    pi_put_data(&pipe->head, &kept, &d->data_buffer, whole, d->buffer_length,
                reinterpret_cast<RESOURCE *>(pipe->resource));
    return 0;
}

void on_body_recv(int32_t result, uint32_t pending, char *, uint32_t received, uintptr_t user_data)
{
    HTTP_DATA_PIPE *pipe = pipe_of(user_data);
    if (http_pipe_close_pending(pipe, pending))
        return;
    int ret = take_read(pipe, received);
    // Bytes that came with the time-out broke the silence.
    if (result == MSG_RESULT_TIMEOUT && received != 0)
        result = 0;
    if (ret == 0 && result == REACTOR_ERR_PEER_CLOSED)
        ret = peer_closed(pipe, received);
    else if (ret == 0)
        ret = result;
    if (ret != 0 && result != 0) {
        int kept = keep_whole_units(pipe);
        ret = kept != 0 ? kept : ret;
    }
    if (ret != 0) {
        http_pipe_failure_exit(pipe, ret);
        return;
    }
    http_pipe_do_next(pipe);
}

// Whether the owner may take a first buffer now: an origin whose task has
// not heard from its hub yet must not settle a tiny file from a short
// buffer; the pipe reconnects instead.
bool can_put_data(HTTP_DATA_PIPE *pipe)
{
    GQ_TASK *task = static_cast<GQ_TASK *>(dp_get_task_ptr(&pipe->head));
    return !pipe->resource->origin || pipe->caller_request || !task ||
           pi_get_pipe_interface_type(&pipe->head) != PIPE_INTERFACE_P2SP || pt_is_shub_ok(task) ||
           pipe->data.buffer_wanted >= get_data_unit_size();
}

// A reply without length (ended by close or by its last chunk) tells the size.
bool size_from_end(const HTTP_DATA_PIPE *pipe)
{
    return reply_ended(pipe) && !pipe->header.has_content_length &&
           !pipe->header.has_content_range && pipe->request_end == HTTP_OPEN_END;
}

// The reply is over (read to its end, or left for a new request): one that
// brought no byte the task lacks (the same part again, a part the task
// holds, bytes it cannot place) would be answered the same when asked
// again. The attempt fails, and the task's rule for attempts that bring no
// new byte counts it, instead of a request after request without end.
int reply_over(const HTTP_DATA_PIPE *pipe)
{
    bool data_reply = !http_pipe_is_mini(pipe) && !pipe->caller_request;
    return data_reply && pipe->head.new_bytes == pipe->new_at_head ? HTTP_PIPE_ERR_NOTHING_NEW : 0;
}

int update_down_range(HTTP_DATA_PIPE *pipe, const RANGE *finished, uint64_t end_pos)
{
    DATA_PIPE *head = &pipe->head;
    HTTP_RESPONSE_DATA *d = &pipe->data;
    dp_delete_uncomplete_ranges(head, finished);
    dp_clear_download_range(head);
    if (size_from_end(pipe)) {
        pipe->size_from_data = 1;
        int ret = http_pipe_set_file_size(pipe, end_pos);
        if (ret != 0)
            return ret;
        dp_clear_uncomplete_ranges_list(head);
    }
    uint64_t size = http_pipe_known_file_size(pipe);
    RANGE next = {0, 0};
    dp_get_uncomplete_ranges_head_range(head, &next);
    if (next.num == 0) {
        int ret = reply_over(pipe);
        if (ret != 0)
            return ret;
        // Done: the connection stays when this reply was read to its end, at
        // the file's end or, on a connection the server keeps alive, at the
        // end of a bounded request, so that the next range goes out on it.
        pipe->http_state = HTTP_STATE_RANGES_DONE;
        bool to_file_end = (pipe->request_end == HTTP_OPEN_END || end_pos >= pipe->request_end) &&
                           size != 0 && end_pos >= size;
        bool to_request_end = pipe->request_end != HTTP_OPEN_END && end_pos == pipe->request_end &&
                              pipe->resource->keep_alive;
        if ((to_file_end || to_request_end) && !d->end_seen)
            return 0;
        pipe->after_close = HTTP_AFTER_CLOSE_RANGES_DONE;
        return http_pipe_close_connection(pipe);
    }
    if (reply_ended(pipe)) {
        int ret = reply_over(pipe);
        if (ret != 0)
            return ret;
        // A chunked reply read to its end leaves the connection ready for the
        // next request; one that the server closed does not.
        pipe->need_request = 1;
        pipe->http_state = d->end_seen ? HTTP_STATE_RECONNECT : HTTP_STATE_NEXT_REQUEST;
        return 0;
    }
    int ret = http_pipe_get_down_range(pipe, &next);
    if (ret != 0)
        return ret;
    uint64_t next_start = get_data_pos_from_index(next.index);
    uint64_t next_end = next_start + range_to_length(&next, size);
    RANGE head_range = {0, 0};
    dp_get_uncomplete_ranges_head_range(head, &head_range);
    if (next_start == end_pos &&
        (pipe->request_end == HTTP_OPEN_END || next_end <= pipe->request_end)) {
        // The same reply goes on into the next range.
        d->expected_length = d->body_received + range_to_length(&head_range, size);
        if (pipe->header.has_content_length && d->expected_length > pipe->header.content_length)
            d->expected_length = pipe->header.content_length;
        pipe->need_request = 0;
        return 0;
    }
    ret = reply_over(pipe);
    if (ret != 0)
        return ret;
    pipe->need_request = 1;
    if (end_pos == pipe->request_end && next_start >= end_pos) {
        if (!http_resource_is_support_range(pipe->resource))
            return HTTP_PIPE_ERR_NO_RANGE_SUPPORT;
        pipe->http_state = HTTP_STATE_NEXT_REQUEST;
        return 0;
    }
    pipe->http_state = HTTP_STATE_RECONNECT;
    if (!http_resource_is_support_range(pipe->resource)) {
        RANGE widened = {0, head_range.index + head_range.num};
        dp_add_uncomplete_ranges(head, &widened);
    }
    return 0;
}

int down_range_success(HTTP_DATA_PIPE *pipe)
{
    HTTP_RESPONSE_DATA *d = &pipe->data;
    if (!d->data_buffer)
        return HTTP_PIPE_ERR_NO_BUFFER;
    RANGE range = {0, 0};
    dp_get_download_range(&pipe->head, &range);
    if (reply_ended(pipe))
        d->expected_length = d->body_received;
    if (http_pipe_reply_outdated(pipe))
        return http_pipe_drop_outdated_reply(pipe);
    if (range.index == 0 && !can_put_data(pipe)) {
        http_pipe_reset_respn_data(pipe);
        pipe->http_state = HTTP_STATE_RECONNECT;
        return 0;
    }
    http_pipe_stamp_data(pipe, d->buffer_filled);
    uint64_t end_pos = get_data_pos_from_index(range.index) + d->buffer_filled;
    int ret = pi_put_data(&pipe->head, &range, &d->data_buffer, d->buffer_filled, d->buffer_length,
                          reinterpret_cast<RESOURCE *>(pipe->resource));
    d->data_buffer = nullptr;
    d->buffer_filled = d->buffer_wanted = d->buffer_length = 0;
    if (ret != 0)
        return ret;
    return update_down_range(pipe, &range, end_pos);
}

} // namespace

int http_pipe_get_down_range(HTTP_DATA_PIPE *pipe, RANGE *range)
{
    DATA_PIPE *head = &pipe->head;
    uint64_t size = http_pipe_known_file_size(pipe);
    if (size != 0 && get_data_pos_from_index(range->index) >= size)
        return HTTP_PIPE_ERR_BAD_RANGE;
    uint32_t count = http_pipe_receive_units(pipe);
    RANGE dispatch = {range->index, range->num < count ? range->num : count};
    if (range->num <= count && !http_resource_is_support_range(pipe->resource)) {
        // Such a server sends on from here whatever was asked: take it all.
        range_list_cp_range_list(&head->can_download_ranges, &head->uncomplete_ranges);
        RANGE before = {0, range->index};
        dp_delete_uncomplete_ranges(head, &before);
    }
    return dp_set_download_range(head, &dispatch);
}

int http_pipe_recv_body(HTTP_DATA_PIPE *pipe)
{
    HTTP_RESPONSE_DATA *d = &pipe->data;
    while (pipe->http_state == HTTP_STATE_RECEIVING && !pipe->waiting_file_size) {
        if (!d->data_buffer) {
            int ret = take_buffer(pipe);
            if (ret != 0 || pipe->waiting_buffer)
                return ret;
        }
        int ret = move_held_bytes(pipe);
        if (ret == 0)
            ret = check_page(pipe);
        if (ret != 0)
            return ret;
        if (!buffer_complete(pipe))
            return issue_read(pipe);
        ret = down_range_success(pipe);
        if (ret != 0)
            return ret;
    }
    return 0;
}

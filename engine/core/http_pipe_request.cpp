// The request of an HTTP pipe and the reading of the reply head.
#include <algorithm>
#include <cstring>

#include "file_info.h"
#include "http_buffer.h"
#include "http_pipe_internal.h"
#include "http_request.h"
#include "http_resource.h"
#include "mini_http.h"
#include "ov_settings.h"
#include "ov_url.h"
#include "ov_url_code.h"
#include "pipe_interface.h"
#include "socket_proxy.h"
#include "socket_reactor.h"

namespace
{

enum : uint32_t {
    HEAD_READ_MAX = HTTP_HEAD_BUFFER_SIZE - 1, // one byte left for a terminator
    DEFAULT_WAP_RANGE_UNITS = 18,
};

HTTP_DATA_PIPE *pipe_of(uintptr_t user_data)
{
    return reinterpret_cast<HTTP_DATA_PIPE *>(user_data);
}

// The range the next request asks for, from the head unfinished range; sets
// the request end, the expected length and the dispatch range.
int get_request_range(HTTP_DATA_PIPE *pipe, uint64_t *start)
{
    DATA_PIPE *head = &pipe->head;
    RANGE range = {0, 0};
    dp_get_uncomplete_ranges_head_range(head, &range);
    if (range.num == 0)
        return HTTP_PIPE_ERR_BAD_RANGE;
    uint64_t size = pipe->resource->reported_file_size;
    if (size == 0)
        size = pi_get_file_size(head);
    *start = get_data_pos_from_index(range.index);
    if (size != 0 && *start >= size)
        return HTTP_PIPE_ERR_BAD_RANGE;
    uint64_t end = *start + range_to_length(&range, 0);
    bool ranges = http_resource_is_support_range(pipe->resource);
    // The first request of a file whose size is not known is a piece too:
    // the reply's Content-Range tells the size, and the other servers' pipes
    // take over the rest without this connection being cut (what a server
    // sent ahead on a cut connection is fetched twice).
    bool first_piece = size == 0 && *start == 0 && !pipe->caller_request &&
                       !http_pipe_is_mini(pipe) && !http_pipe_on_wap_proxy();
    pipe->first_piece = 0;
    // The first piece is as long as a piece can be: the only pipe so far.
    uint64_t piece_end =
        first_piece ? HTTP_REQUEST_PIECE : http_request_piece_end(*start, head->speed);
    if (ranges && (size != 0 || first_piece) && end > piece_end) {
        // The pipe keeps the piece it asks for; the rest of its range goes
        // back to the dispatcher.
        pipe->first_piece = size == 0;
        uint32_t piece_units = static_cast<uint32_t>((piece_end - *start) / get_data_unit_size());
        end = piece_end;
        const RANGE rest = {range.index + piece_units, range.num - piece_units};
        dp_delete_uncomplete_ranges(head, &rest);
        range.num = piece_units;
    }
    // Of a file whose size is not known, a bounded range is asked as such
    // (the reply's Content-Range tells the size); the whole file is asked
    // open.
    bool bounded = size != 0 ? end < size : range.index + uint64_t{range.num} < 0xFFFFFFFFu;
    pipe->request_end = ranges && bounded ? end : HTTP_OPEN_END;
    pipe->data.expected_length = range_to_length(&range, size);
    pipe->data.current_range = range;
    if (http_pipe_on_wap_proxy()) {
        // The operator's gateway cuts long replies: ask for pieces it passes.
        int32_t units = DEFAULT_WAP_RANGE_UNITS;
        settings_get_int_item("system.max_cmwap_range", &units);
        uint64_t cap = static_cast<uint64_t>(units > 0 ? units : 1) * get_data_unit_size();
        uint64_t capped = *start + cap;
        if (size != 0 && size < capped)
            capped = size;
        if (pipe->request_end == HTTP_OPEN_END || pipe->request_end > capped) {
            pipe->request_end = capped;
            if (pipe->data.expected_length > capped - *start)
                pipe->data.expected_length = capped - *start;
        }
    }
    uint32_t count = http_pipe_receive_units(pipe);
    RANGE dispatch = {range.index, range.num < count ? range.num : count};
    return dp_set_download_range(head, &dispatch);
}

// The path of the request: a converted form when the server refused the
// plain one, or the form that worked before.
int choose_path(HTTP_DATA_PIPE *pipe, const URL_OBJECT *url, char *path, uint32_t size)
{
    uint32_t length = static_cast<uint32_t>(std::strlen(url->path));
    // A conversion that worked stays in use on this pipe.
    uint32_t remembered = pipe->retry_converted_url ? URL_STEP_NONE : pipe->url_format;
    if (pipe->retry_converted_url) {
        uint32_t step = pipe->url_format;
        if (url_convert_format(url->path, length, path, size, &step) == 0) {
            pipe->url_format = step;
            return 0;
        }
        pipe->url_format = HTTP_URL_FORMAT_END;
        if (pipe->data.current_range.index != 0)
            return HTTP_PIPE_ERR_NO_CONVERSION;
    } else if (!pipe->redirected && remembered != URL_STEP_NONE && remembered != URL_STEP_END &&
               url_convert_format_to_step(url->path, length, path, size, remembered) >= 0) {
        pipe->url_format = remembered;
        return 0;
    }
    if (length >= size)
        return HTTP_ERR_PATH_TOO_LONG;
    std::memcpy(path, url->path, length + 1);
    return 0;
}

int build_request(HTTP_DATA_PIPE *pipe)
{
    uint64_t start = 0;
    int ret = get_request_range(pipe, &start);
    if (ret != 0)
        return ret;
    URL_OBJECT *url = http_pipe_current_url(pipe);
    char path[URL_PATH_SIZE + 1];
    ret = choose_path(pipe, url, path, sizeof(path));
    if (ret != 0)
        return ret;
    if (std::strlen(path) >= URL_PATH_SIZE)
        return HTTP_ERR_PATH_TOO_LONG;
    bool whole = start == 0 && pipe->request_end == HTTP_OPEN_END;
    uint64_t range_start = whole && pipe->url_format != HTTP_URL_FORMAT_END ? HTTP_NO_RANGE : start;
    const char *body = nullptr;
    uint32_t body_length = 0;
    if (http_pipe_is_mini(pipe) && pipe->post) {
        ret = mini_http_get_post_data(pipe, &body, &body_length);
        if (ret != 0)
            return ret;
    }
    HTTP_SERVER_RESOURCE *res = pipe->resource;
    return http_create_request(
        &pipe->request, &pipe->request_capacity, path, http_resource_get_ref_url(res), url->host,
        url->port, url->user, url->password, http_resource_get_request_cookies(res, url),
        range_start, pipe->request_end, http_pipe_is_mini(pipe) ? 1 : 0, pipe->post, body,
        body_length, &pipe->request_length, http_resource_get_gzip(res),
        http_resource_get_send_gzip(res), http_resource_get_post_content_len(res));
}

void on_send(int32_t result, uint32_t pending, const char *data, uint32_t sent,
             uintptr_t user_data);

int send_bytes(HTTP_DATA_PIPE *pipe, const char *data, uint32_t length)
{
    pipe->http_state = HTTP_STATE_SENDING;
    pipe->head.activity_time = pipe_now_ms();
    uintptr_t user = reinterpret_cast<uintptr_t>(pipe);
    return http_pipe_is_mini(pipe)
               ? socket_proxy_send_browser(pipe->socket, data, length, on_send, user)
               : socket_proxy_send(pipe->socket, data, length, on_send, user);
}

void on_head_recv(int32_t result, uint32_t pending, char *buffer, uint32_t received,
                  uintptr_t user_data);

int read_head_more(HTTP_DATA_PIPE *pipe)
{
    HTTP_RESPONSE_HEADER *h = &pipe->header;
    uintptr_t user = reinterpret_cast<uintptr_t>(pipe);
    char *at = h->raw + h->received;
    uint32_t room = HEAD_READ_MAX - h->received;
    return http_pipe_is_mini(pipe)
               ? socket_proxy_uncomplete_recv_browser(pipe->socket, at, room, on_head_recv, user)
               : socket_proxy_uncomplete_recv(pipe->socket, at, room, on_head_recv, user);
}

// The request went out (for a mini POST, after its last body piece): read the reply.
int start_reply(HTTP_DATA_PIPE *pipe)
{
    pipe->http_state = HTTP_STATE_RECEIVING;
    http_reset_respn_header(&pipe->header);
    http_pipe_reset_respn_data(pipe);
    pipe->head_parsed = 0;
    int ret = http_get_1024_buffer(&pipe->header.raw);
    if (ret != 0)
        return ret;
    pipe->header.size = HTTP_HEAD_BUFFER_SIZE;
    return read_head_more(pipe);
}

void on_send(int32_t result, uint32_t pending, const char *, uint32_t sent, uintptr_t user_data)
{
    HTTP_DATA_PIPE *pipe = pipe_of(user_data);
    if (http_pipe_close_pending(pipe, pending))
        return;
    int ret = result;
    if (ret == 0 && http_pipe_is_mini(pipe) && pipe->post) {
        uint32_t complete = 1;
        ret = mini_http_notify_sent_data(pipe, sent, &complete);
        if (ret == 0 && !complete) {
            const char *body = nullptr;
            uint32_t length = 0;
            ret = mini_http_get_post_data(pipe, &body, &length);
            if (ret == 0 && body && length != 0) {
                ret = send_bytes(pipe, body, length);
                if (ret == 0)
                    return;
            }
        }
    }
    if (ret == 0)
        ret = start_reply(pipe);
    if (ret != 0)
        http_pipe_failure_exit(pipe, ret);
}

void on_head_recv(int32_t result, uint32_t pending, char *, uint32_t received, uintptr_t user_data)
{
    HTTP_DATA_PIPE *pipe = pipe_of(user_data);
    if (http_pipe_close_pending(pipe, pending))
        return;
    HTTP_RESPONSE_HEADER *h = &pipe->header;
    h->received += received;
    pipe->received_total += received;
    if (received != 0)
        pipe->head.activity_time = pipe_now_ms();
    if (result != 0) {
        // A keep-alive connection the server dropped while the request was
        // sent again: a fresh connection takes it.
        if (result == REACTOR_ERR_PEER_CLOSED && pipe->just_resent && h->received == 0) {
            pipe->just_resent = 0;
            pipe->http_state = HTTP_STATE_RECONNECT;
            http_pipe_do_next(pipe);
            return;
        }
        http_pipe_failure_exit(pipe, result);
        return;
    }
    int ret = http_pipe_read_head(pipe);
    if (ret == HTTP_READ_MORE) {
        ret = read_head_more(pipe);
    } else if (ret == 0) {
        http_pipe_do_next(pipe);
        return;
    }
    if (ret != 0)
        http_pipe_failure_exit(pipe, ret);
}

// An interim answer (100 Continue, 102, 103; not 101, which switches
// protocols) comes before the real one on the same connection: it is
// dropped with its head, the bytes after it are kept, and reading goes on.
bool skip_interim_answer(HTTP_RESPONSE_HEADER *h)
{
    if (h->status < 100 || h->status >= 200 || h->status == 101)
        return false;
    char *raw = h->raw;
    uint32_t size = h->size;
    uint32_t rest = h->body_bytes;
    std::memmove(raw, h->body_start, rest);
    h->raw = nullptr; // kept: only the fields are reset
    http_reset_respn_header(h);
    h->raw = raw;
    h->size = size;
    h->received = rest;
    h->raw[rest] = '\0';
    return true;
}

} // namespace

uint64_t http_pipe_asked_end(HTTP_DATA_PIPE *pipe)
{
    bool running =
        pipe->http_state == HTTP_STATE_SENDING || pipe->http_state == HTTP_STATE_RECEIVING;
    if (!running || !pipe->connected || !http_resource_is_support_range(pipe->resource))
        return 0;
    // An open request runs to the file's end.
    return pipe->request_end != HTTP_OPEN_END ? pipe->request_end : http_pipe_known_file_size(pipe);
}

int http_pipe_send_request(HTTP_DATA_PIPE *pipe)
{
    int ret = 0;
    if (pipe->caller_request) {
        // A caller's request has only one form.
        if (pipe->retry_converted_url)
            return 400;
        uint64_t start = 0;
        ret = get_request_range(pipe, &start);
        if (ret == HTTP_PIPE_ERR_BAD_RANGE)
            ret = 0; // a caller's request needs no range of its own
    } else {
        ret = build_request(pipe);
    }
    if (ret != 0)
        return ret;
    pipe->need_request = 0;
    pipe->request_sent_ms = pipe_now_ms();
    return send_bytes(pipe, pipe->request, pipe->request_length);
}

// The bytes of the head read so far: 0 once it is complete and handled,
// HTTP_READ_MORE to read on, or the code the pipe fails with.
int http_pipe_read_head(HTTP_DATA_PIPE *pipe)
{
    HTTP_RESPONSE_HEADER *h = &pipe->header;
    h->raw[h->received] = '\0';
    int ret = http_parse_header(h);
    while (ret == 0 && skip_interim_answer(h))
        ret = http_parse_header(h);
    if (ret == HTTP_READ_MORE) {
        http_header_discard_excrescent(h);
        if (h->received >= HEAD_READ_MAX)
            return HTTP_PIPE_ERR_UNEXPECTED;
        return HTTP_READ_MORE;
    }
    if (ret != 0)
        return ret;
    pipe->head_parsed = 1;
    pipe->just_resent = 0;
    ret = http_pipe_parse_status_code(pipe);
    if (ret != 0 && http_pipe_is_mini(pipe))
        mini_http_set_header(pipe, h, static_cast<uint32_t>(ret));
    return ret;
}

uint64_t http_request_piece_end(uint64_t start, uint32_t speed)
{
    const uint64_t block = FILE_INFO_MAX_BLOCK_SIZE;
    const uint64_t most = HTTP_REQUEST_PIECE;
    const uint64_t least = HTTP_LEAST_PIECE;
    uint64_t piece = static_cast<uint64_t>(speed) * HTTP_REQUEST_PIECE_S;
    piece = speed == 0 ? least : std::clamp(piece, least, most);
    return (start + piece) / block * block;
}

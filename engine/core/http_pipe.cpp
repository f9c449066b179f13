#include "http_pipe.h"

#include <algorithm>
#include <cstring>

#include "asyn_frame.h"
#include "file_info.h"
#include "http_buffer.h"
#include "http_pipe_internal.h"
#include "http_resource.h"
#include "mini_http.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "ov_settings.h"
#include "ov_tls.h"
#include "ov_url.h"
#include "pipe_interface.h"
#include "resource.h"
#include "socket_proxy.h"

namespace
{

enum : uint32_t {
    PIPE_POOL_COUNT = 64,
    CONNECT_RETRY_MS = 300,
    PLAY_REPORT_EARLY_BYTES = 102399, // the play report's "data after 100 KB" mark
};

// Units received into one data buffer at most: 16 (256 KiB, the receive
// block of an unlimited download) by default on this platform, so that on a
// fast source a buffer is filled by a few large reads and handed over once.
enum : uint32_t { DEFAULT_RECEIVE_RANGES = 16 };
// A buffer holds about what the pipe receives in this fraction of a second
// (one unit at least): the task's downloaded bytes, which move as buffers
// are handed over, then move in small steps on a slow source too.
enum : uint32_t { RECEIVE_BUFFER_FRACTION_OF_S = 4 };

SLAB *g_pipe_pool;
uint32_t g_receive_ranges = DEFAULT_RECEIVE_RANGES;

HTTP_DATA_PIPE *pipe_of(uintptr_t user_data)
{
    return reinterpret_cast<HTTP_DATA_PIPE *>(user_data);
}

bool timers_pending(const HTTP_DATA_PIPE *pipe)
{
    return pipe->connect_timer != 0 || pipe->buffer_timer != 0 || pipe->size_timer != 0;
}

void destroy_pipe(HTTP_DATA_PIPE *pipe)
{
    http_pipe_reset_respn_data(pipe);
    http_reset_respn_header(&pipe->header);
    if (pipe->request)
        ov_free(pipe->request);
    uninit_pipe_info(&pipe->head);
    // No socket operation uses the mini transfer's buffers any more.
    if (http_pipe_is_mini(pipe))
        mini_http_pipe_destroyed(pipe);
    mpool_free_slip(g_pipe_pool, pipe);
}

} // namespace

bool http_pipe_destroy_when_idle(HTTP_DATA_PIPE *pipe)
{
    if (!pipe->closing || pipe->socket >= 0 || timers_pending(pipe))
        return false;
    destroy_pipe(pipe);
    return true;
}

namespace
{

int32_t connect_retry_fired(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    HTTP_DATA_PIPE *pipe = pipe_of(info->user_data);
    pipe->connect_timer = 0;
    if (result == MSG_RESULT_CANCELLED || pipe->closing) {
        http_pipe_destroy_when_idle(pipe);
        return 0;
    }
    ++pipe->connect_retries;
    int ret = http_pipe_connect(pipe);
    if (ret != 0)
        http_pipe_failure_exit(pipe, ret);
    return 0;
}

void on_connect(int32_t result, uint32_t pending, uintptr_t user_data)
{
    HTTP_DATA_PIPE *pipe = pipe_of(user_data);
    if (http_pipe_close_pending(pipe, pending))
        return;
    if (result != 0) {
        socket_proxy_close(pipe->socket);
        pipe->socket = -1;
        // A certificate that cannot be trusted will not become trusted by
        // asking again.
        if (pipe->connect_retries < pipe->max_connect_retries && result != OV_TLS_ERR_CERTIFICATE) {
            pipe->http_state = HTTP_STATE_CONNECT_WAIT;
            start_timer(connect_retry_fired, 1, CONNECT_RETRY_MS, 0,
                        reinterpret_cast<uintptr_t>(pipe), &pipe->connect_timer);
            return;
        }
        http_pipe_failure_exit(pipe, result);
        return;
    }
    pipe->connected = 1;
    pipe->http_state = HTTP_STATE_CONNECTED;
    pipe_set_state(&pipe->head, PIPE_STATE_DOWNLOADING);
    http_pipe_stamp_connect(pipe);
    DATA_PIPE *head = &pipe->head;
    if (dp_get_can_download_ranges_list_size(head) == 0) {
        const RANGE all = {0, 0xFFFFFFFFu};
        dp_add_can_download_ranges(head, &all);
    }
    RANGE range = {0, 0};
    if (dp_get_uncomplete_ranges_list_size(head) == 0) {
        dp_get_download_range(head, &range);
        if (range.num != 0)
            dp_add_uncomplete_ranges(head, &range);
    }
    int ret = 0;
    if (dp_get_uncomplete_ranges_list_size(head) != 0) {
        ret = http_pipe_send_request(pipe);
    } else if (http_pipe_known_file_size(pipe) != 0) {
        pi_notify_dispatch_data_finish(head);
    } else {
        // The size is not known yet, and the dispatcher gave this pipe
        // nothing: another pipe of the task fetches from the start. The
        // first unit is enough to learn the size; the pipe then asks for
        // work of its own instead of fetching the same bytes.
        const RANGE first = {0, 1};
        ret = http_pipe_change_ranges(head, &first);
    }
    if (ret != 0)
        http_pipe_failure_exit(pipe, ret);
}

int check_pipe(const HTTP_DATA_PIPE *pipe)
{
    if (!pipe || pipe->head.kind != PIPE_KIND_HTTP)
        return HTTP_PIPE_ERR_NOT_HTTP_PIPE;
    return pipe->closing ? HTTP_PIPE_ERR_CLOSING : 0;
}

// The unfinished range a new range becomes: a server without range support
// can only send from the start of the file.
RANGE unfinished_range_for(HTTP_DATA_PIPE *pipe, const RANGE *range)
{
    if (http_resource_is_support_range(pipe->resource))
        return *range;
    uint32_t end = range->index + range->num;
    RANGE current = {0, 0};
    dp_get_download_range(&pipe->head, &current);
    uint64_t request_end_unit =
        pipe->request_end == HTTP_OPEN_END ? 0xFFFFFFFFu : pipe->request_end / get_data_unit_size();
    if (range->index < current.index)
        return RANGE{0, end};
    if (range->index < request_end_unit)
        return RANGE{current.index, end - current.index};
    return RANGE{0, end};
}

// While a request runs, the pipe's range ends within what it asked for: the
// reply cannot carry more, and the dispatcher hands out the rest anew. A
// shorter range that continues the reply still keeps, of the range the pipe
// held, the bytes already on their way (at most HTTP_ON_ITS_WAY_S seconds'
// worth at the pipe's speed, and all it asked for while a fresh request has
// no speed figure yet): they arrive whatever happens, and cutting the
// connection would only have another pipe fetch them again. A slow pipe so
// keeps little, and its range can be split; what the pipe no longer held
// may be another pipe's already and is never taken back.
RANGE keep_asked_bytes(HTTP_DATA_PIPE *pipe, RANGE range)
{
    uint64_t asked = http_pipe_asked_end(pipe);
    RANGE current = {0, 0};
    dp_get_download_range(&pipe->head, &current);
    bool continues = current.num != 0 && range.index >= current.index &&
                     range.index <= current.index + current.num;
    if (asked == 0 || !continues)
        return range;
    RANGE held = {0, 0};
    dp_get_uncomplete_ranges_head_range(&pipe->head, &held);
    uint64_t held_end = std::max(static_cast<uint64_t>(held.index) + held.num,
                                 static_cast<uint64_t>(current.index) + current.num);
    uint64_t unit = get_data_unit_size();
    // The server writes a fresh request's reply ahead as fast as the kernel
    // buffers take it, megabytes before the pipe's speed is first measured
    // (a pipe just connected, or back after a reconnect, reads 0): cut
    // there, the rest would be fetched twice. A pipe still without a figure
    // that long after its request is stalled, and keeps nothing more.
    bool speed_unknown =
        pipe->head.speed == 0 && pipe_now_ms() - pipe->request_sent_ms < HTTP_ON_ITS_WAY_S * 1000u;
    uint64_t on_its_way = speed_unknown ? asked
                                        : get_data_pos_from_index(current.index) +
                                              uint64_t{HTTP_ON_ITS_WAY_S} * pipe->head.speed;
    // Kept up to a boundary of the largest hash block, which every block
    // size divides: the part handed on then begins a block.
    uint64_t block = FILE_INFO_MAX_BLOCK_SIZE;
    on_its_way = (on_its_way + block - 1) / block * block;
    uint64_t asked_units = (asked + unit - 1) / unit;
    uint64_t kept_units = std::min((std::min(asked, on_its_way) + unit - 1) / unit, held_end);
    uint64_t end =
        std::min(std::max(static_cast<uint64_t>(range.index) + range.num, kept_units), asked_units);
    if (end <= range.index)
        return range;
    range.num = static_cast<uint32_t>(end - range.index);
    return range;
}

} // namespace

bool http_pipe_is_mini(const HTTP_DATA_PIPE *pipe)
{
    return pipe->mini_id != 0;
}

bool http_pipe_on_wap_proxy(void)
{
    if ((ov_get_net_type() & OV_NET_TYPE_WAP) == 0)
        return false;
    uint32_t addr = 0;
    ov_get_proxy(&addr, nullptr);
    return addr != 0;
}

URL_OBJECT *http_pipe_current_url(HTTP_DATA_PIPE *pipe)
{
    URL_OBJECT *redirect = http_resource_get_redirect_url_object(pipe->resource);
    if (redirect && !pipe->redirected && pipe->resource->play_reporting)
        pipe->redirected = 1;
    return pipe->redirected && redirect ? redirect : http_resource_get_url_object(pipe->resource);
}

uint32_t http_get_every_time_reveive_range_num(void)
{
    return g_receive_ranges;
}

uint32_t http_pipe_receive_units(const HTTP_DATA_PIPE *pipe)
{
    // Before the pipe's speed is first measured, what the running reply
    // brought since its request went out tells it.
    uint64_t speed = pipe->head.speed;
    if (speed == 0 && pipe->data.body_received != 0) {
        uint64_t elapsed_ms = std::max<uint32_t>(pipe_now_ms() - pipe->request_sent_ms, 1u);
        speed = pipe->data.body_received * 1000u / elapsed_ms;
    }
    uint64_t units = speed / RECEIVE_BUFFER_FRACTION_OF_S / get_data_unit_size();
    return static_cast<uint32_t>(
        std::clamp<uint64_t>(units, 1u, http_get_every_time_reveive_range_num()));
}

int init_http_pipe_module(void)
{
    int ret = init_http_resource_module();
    if (ret == 0)
        ret = mpool_create_slab_once(&g_pipe_pool, sizeof(HTTP_DATA_PIPE), PIPE_POOL_COUNT);
    if (ret == 0)
        ret = init_http_buffer_pool();
    if (ret != 0) {
        mpool_destory_slab_once(&g_pipe_pool);
        uninit_http_resource_module();
        return ret;
    }
    int32_t count = DEFAULT_RECEIVE_RANGES;
    settings_get_int_item("http_data_pipe.receive_ranges_number", &count);
    g_receive_ranges = count > 0 ? static_cast<uint32_t>(count) : DEFAULT_RECEIVE_RANGES;
    return 0;
}

int uninit_http_pipe_module(void)
{
    uninit_http_buffer_pool();
    mpool_destory_slab_once(&g_pipe_pool);
    return uninit_http_resource_module();
}

int http_pipe_create(void *owner, HTTP_SERVER_RESOURCE *resource, HTTP_DATA_PIPE **out)
{
    if (!out || *out)
        return HTTP_PIPE_ERR_PIPE_EXISTS;
    if (!resource)
        return HTTP_PIPE_ERR_NO_RESOURCE;
    if (get_resource_type(reinterpret_cast<RESOURCE *>(resource)) != RESOURCE_KIND_HTTP)
        return HTTP_PIPE_ERR_WRONG_RESOURCE;
    URL_OBJECT *url = http_resource_get_url_object(resource);
    if (!url || (url->type != URL_TYPE_HTTP && url->type != URL_TYPE_HTTPS))
        return HTTP_RES_ERR_BAD_URL;
    void *mem = nullptr;
    int ret = mpool_get_slip(g_pipe_pool, &mem);
    if (ret != 0)
        return ret;
    HTTP_DATA_PIPE *pipe = static_cast<HTTP_DATA_PIPE *>(mem);
    std::memset(pipe, 0, sizeof(*pipe));
    init_pipe_info(&pipe->head, PIPE_KIND_HTTP, reinterpret_cast<RESOURCE *>(resource), owner);
    http_reset_respn_header(&pipe->header);
    init_speed_calculator(&pipe->speed);
    pipe->resource = resource;
    // A server found to send only the whole file is not asked for parts.
    pipe->head.supports_ranges = resource->supports_ranges;
    pipe->request_end = HTTP_OPEN_END;
    pipe->socket = -1;
    pipe->post = resource->post;
    *out = pipe;
    return 0;
}

int http_pipe_set_request(HTTP_DATA_PIPE *pipe, const char *text, uint32_t length)
{
    int ret = check_pipe(pipe);
    if (ret != 0)
        return ret;
    if (!text || length == 0)
        return OV_ERR_INVALID_ARGUMENT;
    uint32_t need = length + 1 < 512 ? 512 : length + 1;
    if (pipe->request_capacity < need) {
        void *mem = nullptr;
        ret = ov_malloc(need, &mem);
        if (ret != 0)
            return ret;
        if (pipe->request)
            ov_free(pipe->request);
        pipe->request = static_cast<char *>(mem);
        pipe->request_capacity = need;
    }
    std::memcpy(pipe->request, text, length);
    pipe->request[length] = '\0';
    pipe->request_length = length;
    pipe->caller_request = 1;
    return 0;
}

int http_pipe_connect(HTTP_DATA_PIPE *pipe)
{
    URL_OBJECT *url = http_pipe_current_url(pipe);
    int ret = http_pipe_is_mini(pipe) ? socket_proxy_create_browser(&pipe->socket, OV_SOCK_STREAM)
                                      : socket_proxy_create(&pipe->socket, OV_SOCK_STREAM);
    if (ret != 0) {
        pipe->socket = -1;
        return ret;
    }
    // An https URL gets a TLS session for its host; a certificate the
    // engine cannot trust fails the connect (OV_TLS_ERR_CERTIFICATE).
    if (url->type == URL_TYPE_HTTPS &&
        (ret = socket_proxy_start_tls(pipe->socket, url->host)) != 0) {
        socket_proxy_close(pipe->socket);
        pipe->socket = -1;
        return ret;
    }
    pipe->head.activity_time = PIPE_NO_ACTIVITY;
    pipe_set_state(&pipe->head, PIPE_STATE_CONNECTING);
    pipe->http_state = HTTP_STATE_CONNECTING;
    ret = socket_proxy_connect_by_domain(pipe->socket, url->host, static_cast<uint16_t>(url->port),
                                         on_connect, reinterpret_cast<uintptr_t>(pipe));
    if (ret != 0) {
        socket_proxy_close(pipe->socket);
        pipe->socket = -1;
    }
    return ret;
}

int http_pipe_open(HTTP_DATA_PIPE *pipe)
{
    int ret = check_pipe(pipe);
    if (ret != 0)
        return ret;
    bool head_ok =
        pipe->head.state == PIPE_STATE_IDLE || pipe->head.state == PIPE_STATE_DOWNLOADING;
    bool http_ok = pipe->http_state == HTTP_STATE_IDLE ||
                   pipe->http_state == HTTP_STATE_NEXT_REQUEST ||
                   pipe->http_state == HTTP_STATE_RANGES_DONE;
    if (!head_ok || !http_ok || pipe->connected)
        return HTTP_PIPE_ERR_CANNOT_OPEN_CLOSE;
    ret = http_pipe_connect(pipe);
    if (ret != 0)
        http_pipe_failure_exit(pipe, ret);
    return ret;
}

int http_pipe_change_ranges(DATA_PIPE *head, const RANGE *range)
{
    HTTP_DATA_PIPE *pipe = reinterpret_cast<HTTP_DATA_PIPE *>(head);
    int ret = check_pipe(pipe);
    if (ret != 0)
        return ret;
    if (!range || range->num == 0)
        return HTTP_PIPE_ERR_BAD_RANGE;
    if (pipe->http_state == HTTP_STATE_FAILED)
        return HTTP_PIPE_ERR_WRONG_STATE;
    RANGE unfinished = keep_asked_bytes(pipe, unfinished_range_for(pipe, range));
    dp_clear_uncomplete_ranges_list(head);
    ret = dp_add_uncomplete_ranges(head, &unfinished);
    if (ret != 0)
        return ret;
    pipe->need_request = 1;
    if (pipe->waiting_buffer || pipe->waiting_file_size)
        return 0;
    bool between_requests =
        pipe->http_state == HTTP_STATE_CONNECTED || pipe->http_state == HTTP_STATE_RANGES_DONE;
    if (head->state == PIPE_STATE_DOWNLOADING && between_requests && pipe->connected) {
        // The server may have dropped the idle keep-alive connection
        // meanwhile: a close before any reply byte then reconnects, as after
        // a resend.
        if (pipe->http_state == HTTP_STATE_RANGES_DONE)
            pipe->just_resent = 1;
        return http_pipe_send_request(pipe);
    }
    // A pipe whose connection was closed after its last range opens a new one.
    if (pipe->http_state == HTTP_STATE_IDLE || (between_requests && !pipe->connected))
        return http_pipe_open(pipe);
    return 0;
}

int http_pipe_get_speed(HTTP_DATA_PIPE *pipe)
{
    int ret = check_pipe(pipe);
    if (ret != 0 && ret != HTTP_PIPE_ERR_CLOSING)
        return ret;
    return calculate_speed(&pipe->speed, &pipe->head.speed);
}

int http_pipe_close(HTTP_DATA_PIPE *pipe)
{
    if (!pipe || pipe->head.kind != PIPE_KIND_HTTP)
        return HTTP_PIPE_ERR_NOT_HTTP_PIPE;
    if (pipe->closing)
        return HTTP_PIPE_ERR_CANNOT_OPEN_CLOSE;
    pipe->closing = 1;
    pipe->need_request = 0;
    pipe->redirected = 0;
    if (!http_pipe_is_mini(pipe))
        dp_set_pipe_interface(&pipe->head, nullptr);
    // Each cancelled timer calls back with -2; the last one ends the close.
    pipe_cancel_timer(pipe->connect_timer);
    pipe_cancel_timer(pipe->buffer_timer);
    pipe_cancel_timer(pipe->size_timer);
    uninit_speed_calculator(&pipe->speed);
    if (pipe->socket >= 0)
        return http_pipe_close_connection(pipe);
    http_pipe_destroy_when_idle(pipe);
    return 0;
}

namespace
{

// The connection is gone (its operations too): the reply's buffers go back,
// then the pipe reconnects, waits, or ends a close. True when the pipe is
// gone too.
bool connection_closed(HTTP_DATA_PIPE *pipe)
{
    pipe->connected = 0;
    pipe->socket = -1;
    http_pipe_reset_respn_data(pipe);
    http_reset_respn_header(&pipe->header);
    uint32_t after = pipe->after_close;
    pipe->after_close = HTTP_AFTER_CLOSE_IDLE;
    pipe->http_state =
        after == HTTP_AFTER_CLOSE_RANGES_DONE ? HTTP_STATE_RANGES_DONE : HTTP_STATE_IDLE;
    if (pipe->closing)
        return http_pipe_destroy_when_idle(pipe);
    if (after == HTTP_AFTER_CLOSE_RECONNECT && pipe->last_error == 0) {
        int ret = http_pipe_reconnect(pipe);
        if (ret != 0)
            http_pipe_failure_exit(pipe, ret);
    }
    return false;
}

} // namespace

bool http_pipe_close_pending(HTTP_DATA_PIPE *pipe, uint32_t pending)
{
    if (pipe->http_state != HTTP_STATE_CLOSING)
        return false;
    if (pending == 0) {
        socket_proxy_close(pipe->socket);
        // Closed after the cancelled operations came back: go on from here.
        if (!connection_closed(pipe))
            http_pipe_do_next(pipe);
    }
    return true;
}

int http_pipe_close_connection(HTTP_DATA_PIPE *pipe)
{
    if (pipe->http_state == HTTP_STATE_CLOSING)
        return pipe->closing ? 0 : HTTP_PIPE_ERR_CANNOT_OPEN_CLOSE;
    if (pipe->socket < 0) {
        connection_closed(pipe);
        return 0;
    }
    pipe->http_state = HTTP_STATE_CLOSING;
    if (pipe_close_or_cancel_socket(pipe->socket)) // else the -2 completions end it
        connection_closed(pipe);
    return 0;
}

int http_pipe_reconnect(HTTP_DATA_PIPE *pipe)
{
    if (pipe->socket >= 0) {
        pipe->after_close = HTTP_AFTER_CLOSE_RECONNECT;
        return http_pipe_close_connection(pipe);
    }
    bool nothing = dp_get_uncomplete_ranges_list_size(&pipe->head) == 0 && !pipe->redirected &&
                   !pipe->retry_converted_url;
    if (nothing || pipe->http_state == HTTP_STATE_FAILED)
        return HTTP_PIPE_ERR_UNEXPECTED;
    return http_pipe_connect(pipe);
}

int http_pipe_failure_exit(HTTP_DATA_PIPE *pipe, int code)
{
    if (pipe->http_state == HTTP_STATE_FAILED)
        return code;
    if (code == MSG_RESULT_TIMEOUT)
        code = !pipe->connected    ? HTTP_PIPE_ERR_CONNECT_TIMEOUT
               : pipe->head_parsed ? HTTP_PIPE_ERR_BODY_TIMEOUT
                                   : HTTP_PIPE_ERR_HEAD_TIMEOUT;
    pipe->last_error = static_cast<uint32_t>(code);
    RESOURCE *res = reinterpret_cast<RESOURCE *>(pipe->resource);
    set_resource_err_code(res, static_cast<uint32_t>(code));
    if (code == HTTP_PIPE_ERR_WRONG_CONTENT || code == HTTP_PIPE_ERR_UNUSABLE ||
        code == HTTP_PIPE_ERR_BAD_LENGTH)
        set_resource_state(res, RESOURCE_STATE_ABANDONED);
    pipe_leave_origin_mode_when_spent(&pipe->head, pipe->resource->origin);
    if (http_pipe_is_mini(pipe) && pipe->data.data_buffer && pipe->data.buffer_filled != 0) {
        RANGE range = {0, 0};
        dp_get_download_range(&pipe->head, &range);
        pi_put_data(&pipe->head, &range, &pipe->data.data_buffer, pipe->data.buffer_filled,
                    pipe->data.buffer_length, res);
    }
    pipe_set_state(&pipe->head, PIPE_STATE_FAILED);
    pipe->http_state = HTTP_STATE_FAILED;
    return code;
}

namespace
{

// One step of the state machine; the state it leaves may call for another.
int next_step(HTTP_DATA_PIPE *pipe)
{
    if (pipe->resend) {
        pipe->resend = 0;
        pipe->just_resent = 1;
        return http_pipe_send_request(pipe);
    }
    switch (pipe->http_state) {
    case HTTP_STATE_IDLE:
        return pipe->retry_converted_url && pipe->url_format == HTTP_URL_FORMAT_END
                   ? HTTP_PIPE_ERR_NO_CONVERSION
                   : 0;
    case HTTP_STATE_RANGES_DONE:
        if (pipe->waiting_file_size || pipe->waiting_buffer)
            return 0;
        return pi_notify_dispatch_data_finish(&pipe->head);
    case HTTP_STATE_RECEIVING:
        return pipe->waiting_file_size ? 0 : http_pipe_recv_body(pipe);
    case HTTP_STATE_NEXT_REQUEST:
        if (pipe->resource->keep_alive && pipe->connected)
            return http_pipe_send_request(pipe);
        return http_pipe_reconnect(pipe);
    case HTTP_STATE_RECONNECT:
        return http_pipe_reconnect(pipe);
    default:
        return 0;
    }
}

bool steps_on(int32_t state)
{
    return state == HTTP_STATE_RECEIVING || state == HTTP_STATE_NEXT_REQUEST ||
           state == HTTP_STATE_RANGES_DONE || state == HTTP_STATE_RECONNECT;
}

} // namespace

void http_pipe_do_next(HTTP_DATA_PIPE *pipe)
{
    for (;;) {
        if (pipe->closing || pipe->http_state == HTTP_STATE_FAILED)
            return;
        int32_t before = pipe->http_state;
        bool resent = pipe->resend != 0;
        int ret = next_step(pipe);
        if (ret != 0) {
            http_pipe_failure_exit(pipe, ret);
            return;
        }
        if (resent || pipe->http_state == before || !steps_on(pipe->http_state))
            return;
    }
}

void http_pipe_stamp_connect(HTTP_DATA_PIPE *pipe)
{
    HTTP_SERVER_RESOURCE *res = pipe->resource;
    if (pipe->redirected)
        ++res->redirect_connects;
    if (!res->play_reporting)
        return;
    uint32_t *stamp = pipe->redirected ? &res->redirect_connect : &res->first_connect;
    if (*stamp == 0)
        *stamp = pipe_now_ms();
}

void http_pipe_stamp_reply(HTTP_DATA_PIPE *pipe)
{
    HTTP_SERVER_RESOURCE *res = pipe->resource;
    if (!res->play_reporting)
        return;
    uint32_t *stamp = pipe->redirected ? &res->redirect_reply : &res->first_reply;
    if (*stamp != 0)
        return;
    *stamp = pipe_now_ms();
    (pipe->redirected ? res->redirect_reply_status : res->first_reply_status) = pipe->header.status;
}

void http_pipe_stamp_data(HTTP_DATA_PIPE *pipe, uint32_t bytes)
{
    HTTP_SERVER_RESOURCE *res = pipe->resource;
    res->received_total += bytes;
    if (!res->play_reporting)
        return;
    uint32_t now = pipe_now_ms();
    if (res->first_data == 0) {
        res->first_data = now;
        http_resource_set_final_host(res, pipe->request, pipe->socket);
    }
    if (res->data_after_100k == 0 && res->received_total > PLAY_REPORT_EARLY_BYTES)
        res->data_after_100k = now;
    res->last_data = now;
}

void http_pipe_count_body(HTTP_DATA_PIPE *pipe, uint32_t bytes)
{
    pipe->resource->body_read += bytes;
}

// Status handling of an HTTP pipe's reply, redirects, and the file size.
#include <cstring>

#include "asyn_frame.h"
#include "data_manager.h"
#include "http_buffer.h"
#include "http_pipe_internal.h"
#include "http_resource.h"
#include "mini_http.h"
#include "ov_critical.h"
#include "ov_errors.h"
#include "ov_url.h"
#include "ov_url_code.h"
#include "p2sp_task.h"
#include "pipe_interface.h"
#include "resource.h"

namespace
{

enum : uint32_t {
    WAP_403_LIMIT = 32,
    SIZE_RETRY_MS = 1000,
    PAGE_TEST_BYTES = 254,
    PAGE_TEST_MIN = 14,
    LARGE_KNOWN_SIZE = 10240,
    TINY_NEW_SIZE = 1024,
};

// Consecutive 403 replies that were the WAP gateway's page.
uint32_t g_wap_403_count;

bool url_convertible(const URL_OBJECT *url)
{
    return url->directory_encode_mode != 0 || url->file_name_encode_mode != 0;
}

int redirect(HTTP_DATA_PIPE *pipe)
{
    HTTP_RESPONSE_HEADER *h = &pipe->header;
    if (!h->location || h->location_length == 0)
        return HTTP_RES_ERR_BAD_REDIRECT;
    // A redirect loop would never end: a chain of redirects has a limit.
    if (++pipe->redirects > HTTP_PIPE_MAX_REDIRECTS)
        return HTTP_RES_ERR_BAD_REDIRECT;
    URL_OBJECT *answered = http_pipe_current_url(pipe);
    http_resource_store_reply_cookies(pipe->resource, h, answered);
    int ret =
        http_resource_set_redirect_url(pipe->resource, answered, h->location, h->location_length);
    if (ret != 0)
        return ret;
    URL_OBJECT *target = http_resource_get_redirect_url_object(pipe->resource);
    if (pipe->caller_request && !target->known_suffix && !target->has_query)
        return HTTP_RES_ERR_BAD_REDIRECT;
    // A scheme the engine does not speak (mms, rtsp, ...) is refused at once:
    // asking again brings the same redirect.
    if (target->type != URL_TYPE_HTTP && target->type != URL_TYPE_HTTPS &&
        target->type != URL_TYPE_FTP)
        return HTTP_PIPE_ERR_UNUSABLE;
    if (target->type == URL_TYPE_FTP) {
        char text[URL_MAX_LENGTH + 1];
        uint32_t length = h->location_length < URL_MAX_LENGTH ? h->location_length : URL_MAX_LENGTH;
        std::memcpy(text, h->location, length);
        text[length] = '\0';
        const char *ref = http_resource_get_ref_url(pipe->resource);
        DT_REQUESTER requester = {static_cast<GQ_TASK *>(dp_get_task_ptr(&pipe->head)),
                                  pi_get_file_index(&pipe->head)};
        ret = dt_add_server_resource(&requester, text, length, ref,
                                     ref ? static_cast<uint32_t>(std::strlen(ref)) : 0,
                                     pipe->resource->origin, RESOURCE_KIND_FTP);
        return ret != 0 ? ret : HTTP_PIPE_ERR_UNUSABLE;
    }
    http_pipe_reset_respn_data(pipe);
    pipe->head_parsed = 0;
    pipe->redirected = 1;
    pipe->http_state = HTTP_STATE_RECONNECT;
    return 0;
}

// Try the next converted form of the URL's path on a new connection.
int retry_converted(HTTP_DATA_PIPE *pipe)
{
    if (pipe->url_format == HTTP_URL_FORMAT_END)
        return HTTP_PIPE_ERR_NO_CONVERSION;
    pipe->retry_converted_url = 1;
    pipe->http_state = HTTP_STATE_RECONNECT;
    return 0;
}

// The server does not serve parts of the file as asked: it is asked for the
// whole file from now on, which one connection fetches.
void forget_range_support(HTTP_DATA_PIPE *pipe)
{
    pipe->resource->supports_ranges = 0;
    pipe->head.supports_ranges = 0;
}

// A 206 is taken only when its Content-Range names the bytes asked for:
// from the asked start, ending within what was asked and within the file,
// and as long as its Content-Length says.
bool answers_the_range(HTTP_DATA_PIPE *pipe)
{
    const HTTP_RESPONSE_HEADER *h = &pipe->header;
    if (!h->has_content_range_span)
        return false;
    uint64_t start = get_data_pos_from_index(pipe->data.current_range.index);
    uint64_t last = h->content_range_last;
    bool within_total = !h->has_content_range || last < h->content_range_total;
    bool within_asked = pipe->request_end == HTTP_OPEN_END || last < pipe->request_end;
    bool length_agrees =
        h->chunked || !h->has_content_length || h->content_length == last - start + 1;
    return h->content_range_first == start && within_total && within_asked && length_agrees;
}

// Body bytes that came with the head, cut to what the reply promises.
int keep_body_bytes(HTTP_DATA_PIPE *pipe)
{
    HTTP_RESPONSE_HEADER *h = &pipe->header;
    uint64_t bytes = h->body_bytes;
    if (!h->chunked && h->has_content_length && h->content_length < bytes)
        bytes = h->content_length;
    if (!h->chunked && h->has_content_range && h->content_range_total < bytes)
        bytes = h->content_range_total;
    if (bytes == 0)
        return 0;
    int ret = http_get_1024_buffer(&pipe->data.temp_buffer);
    if (ret != 0)
        return ret;
    std::memcpy(pipe->data.temp_buffer, h->body_start, bytes);
    pipe->data.temp_length = static_cast<uint32_t>(bytes);
    pipe->data.temp_offset = 0;
    pipe_add_speed(&pipe->head, &pipe->speed, static_cast<uint32_t>(bytes));
    http_pipe_count_body(pipe, static_cast<uint32_t>(bytes));
    return 0;
}

// The origin says its file has no bytes: the task's data manager finishes
// an empty file and nothing is left for this pipe to fetch.
int take_empty_file(HTTP_DATA_PIPE *pipe)
{
    if (!pipe->resource->origin || pipe->caller_request || http_pipe_is_mini(pipe) ||
        pi_get_pipe_interface_type(&pipe->head) != PIPE_INTERFACE_P2SP ||
        pi_set_file_size(&pipe->head, 0) != 0)
        return HTTP_PIPE_ERR_WRONG_CONTENT;
    dp_clear_uncomplete_ranges_list(&pipe->head);
    pipe->data.expected_length = 0;
    return 0;
}

int check_content_length(HTTP_DATA_PIPE *pipe, uint64_t start)
{
    HTTP_RESPONSE_HEADER *h = &pipe->header;
    uint64_t length = h->content_length;
    if (length == 0)
        return start == 0 && !h->has_content_range ? take_empty_file(pipe)
                                                   : HTTP_PIPE_ERR_WRONG_CONTENT;
    if (start == 0) {
        bool open = pipe->request_end == HTTP_OPEN_END || http_pipe_known_file_size(pipe) == 0;
        if (!h->has_content_range && open) {
            int ret = http_pipe_set_file_size(pipe, length);
            if (ret != 0)
                return ret;
        }
    } else {
        uint64_t total = h->has_content_range ? h->content_range_total : 0;
        if (total == 0)
            total = pi_get_file_size(&pipe->head);
        if (total == 0)
            total = pipe->resource->reported_file_size;
        if (total > start && length > total - start) {
            // The whole file came back for a range: the server ignores ranges.
            forget_range_support(pipe);
            return HTTP_PIPE_ERR_NO_RANGE_SUPPORT;
        }
        if (total > start && length < pipe->data.expected_length &&
            total - start >= pipe->data.expected_length)
            return HTTP_PIPE_ERR_WRONG_CONTENT;
    }
    if (length < pipe->data.expected_length)
        pipe->data.expected_length = length;
    return 0;
}

// The reply is dropped unread: its range is asked again on a new
// connection, or, when nothing of it is left within the file, the pipe asks
// for work once the connection is closed.
int drop_reply(HTTP_DATA_PIPE *pipe)
{
    http_pipe_reset_respn_data(pipe);
    pipe->head_parsed = 0;
    dp_clear_download_range(&pipe->head);
    if (dp_get_uncomplete_ranges_list_size(&pipe->head) != 0) {
        pipe->http_state = HTTP_STATE_RECONNECT;
        return 0;
    }
    pipe->after_close = HTTP_AFTER_CLOSE_RANGES_DONE;
    return http_pipe_close_connection(pipe);
}

// The whole file's size as the reply tells it; 0 when it does not.
uint64_t reply_file_size(const HTTP_RESPONSE_HEADER *h)
{
    if (h->has_content_range)
        return h->content_range_total;
    return h->status == 200 && h->has_content_length && !h->chunked ? h->content_length : 0;
}

SOURCE_VERSION reply_version(const HTTP_RESPONSE_HEADER *h)
{
    return SOURCE_VERSION{h->etag, h->etag_length, h->last_modified, h->last_modified_length,
                          reply_file_size(h)};
}

// The task's stored data must all be of one version of the origin's file.
// A reply of another version (another validator or size) has the task start
// over from byte 0 with it: *dropped tells whether this reply is no use for
// the range asked (the whole file sent for a range, or a refused range).
int check_version(HTTP_DATA_PIPE *pipe, bool *dropped)
{
    HTTP_RESPONSE_HEADER *h = &pipe->header;
    *dropped = false;
    if (!pipe->resource->origin || pipe->caller_request || http_pipe_is_mini(pipe))
        return 0;
    const SOURCE_VERSION version = reply_version(h);
    int ret = pi_check_source_version(&pipe->head, &version);
    if (ret != DM_STARTED_OVER)
        return ret;
    // The pipe's own view of the file: what can be fetched, and its ranges.
    if (version.size != 0) {
        ret = http_pipe_set_file_size(pipe, version.size);
        if (ret != 0)
            return ret;
    }
    uint64_t start = get_data_pos_from_index(pipe->data.current_range.index);
    if (h->status == 206 || (h->status == 200 && start == 0))
        return 0;
    *dropped = true;
    return drop_reply(pipe);
}

// The first piece was asked and the whole file is wanted instead (a server
// that ignores ranges sent it all): read as a request for everything would.
int take_whole_file(HTTP_DATA_PIPE *pipe)
{
    pipe->first_piece = 0;
    const RANGE all = {0, 0xFFFFFFFFu};
    dp_clear_uncomplete_ranges_list(&pipe->head);
    int ret = dp_add_uncomplete_ranges(&pipe->head, &all);
    if (ret != 0)
        return ret;
    pipe->request_end = HTTP_OPEN_END;
    pipe->data.current_range = all;
    pipe->data.expected_length = range_to_length(&all, 0);
    return 0;
}

// Whether the request asked for a part of the file from its start (a Range
// line went out).
bool asked_part_from_start(const HTTP_DATA_PIPE *pipe)
{
    bool ranged = pipe->request_end != HTTP_OPEN_END || pipe->url_format == HTTP_URL_FORMAT_END;
    return pipe->data.current_range.index == 0 && ranged && !pipe->caller_request &&
           !http_pipe_is_mini(pipe);
}

// A 200 to a request for part of the file from its start: the server sent
// the whole file and does not serve parts. This pipe alone reads it whole
// from byte 0, whatever server it is: the answer may be the only one the
// task gets (a cloud-box server that ignores ranges). Of the origin, the
// data stored from other answers stay only when a validator shows them of
// its version, else the task starts over with it. Another server's whole
// file cannot replace the origin's version: its bytes fill what the task
// lacks, checked as any server's are.
int take_whole_answer(HTTP_DATA_PIPE *pipe)
{
    forget_range_support(pipe);
    if (pipe->resource->origin) {
        const SOURCE_VERSION version = reply_version(&pipe->header);
        int ret = pi_take_whole_answer(&pipe->head, &version);
        if (ret != 0 && ret != DM_STARTED_OVER)
            return ret;
    }
    return take_whole_file(pipe);
}

// 416: a range past the end of a file that became shorter starts the task
// over (or, when that happened already, is no longer asked for).
int range_refused(HTTP_DATA_PIPE *pipe)
{
    if (pipe->first_piece) {
        // Refused for the first piece (some servers refuse any range of an
        // empty file): the whole file is asked again, without a range.
        forget_range_support(pipe);
        int ret = take_whole_file(pipe);
        return ret != 0 ? ret : drop_reply(pipe);
    }
    bool dropped = false;
    int ret = check_version(pipe, &dropped);
    if (ret != 0 || dropped)
        return ret;
    uint64_t size = pi_get_file_size(&pipe->head);
    uint64_t start = get_data_pos_from_index(pipe->data.current_range.index);
    if (!pipe->resource->origin || size == 0 || start < size)
        return HTTP_PIPE_ERR_RANGE_NOT_SATISFIABLE;
    ret = http_pipe_set_file_size(pipe, size);
    return ret != 0 ? ret : drop_reply(pipe);
}

int accept_reply(HTTP_DATA_PIPE *pipe)
{
    HTTP_RESPONSE_HEADER *h = &pipe->header;
    HTTP_SERVER_RESOURCE *res = pipe->resource;
    if (http_pipe_on_wap_proxy() && h->wap_page) {
        // The gateway's own page: the same request again on this connection.
        pipe->head_parsed = 0;
        pipe->resend = 1;
        return 0;
    }
    if (!h->binary && http_pipe_is_binary_file(pipe)) {
        if (pipe->redirected)
            return retry_converted(pipe);
        if (h->location && h->location_length != 0)
            return redirect(pipe);
    }
    pipe->redirects = 0;
    pipe->retry_converted_url = 0;
    // Where the body's end cannot be known, nothing of it can be trusted.
    if (h->content_length_bad)
        return HTTP_PIPE_ERR_BAD_LENGTH;
    // Other bytes than those asked for, or bytes that cannot be placed (a
    // Content-Range that does not read, several parts in one body): none is
    // taken, and asking this server for parts again brings the same answer.
    if (h->status == 206 && !pipe->caller_request && !http_pipe_is_mini(pipe) &&
        !answers_the_range(pipe)) {
        forget_range_support(pipe);
        return HTTP_PIPE_ERR_WRONG_RANGE;
    }
    // A page where the file was expected is not a version of it.
    bool dropped = false;
    int ret = h->binary || !http_pipe_is_binary_file(pipe) ? check_version(pipe, &dropped) : 0;
    if (ret != 0 || dropped)
        return ret;
    if (h->file_name && h->file_name_length != 0)
        http_resource_set_server_return_file_name(res, h->file_name, h->file_name_length);
    if (h->chunked) {
        res->chunked = 1;
        pipe->data.chunked = 1;
        http_chunk_init(&pipe->data.chunk);
    }
    if (!h->accept_ranges)
        forget_range_support(pipe);
    if (h->status == 200 && asked_part_from_start(pipe) && (ret = take_whole_answer(pipe)) != 0)
        return ret;
    pipe->version_stamp = pi_get_version_stamp(&pipe->head);
    pipe->new_at_head = pipe->head.new_bytes;
    if (!h->keep_alive)
        res->keep_alive = 0;
    ret = keep_body_bytes(pipe);
    uint64_t start = get_data_pos_from_index(pipe->data.current_range.index);
    if (ret == 0 && h->has_content_length && !h->chunked)
        ret = check_content_length(pipe, start);
    if (ret == 0 && h->has_content_range) {
        if (h->content_range_total == 0)
            return HTTP_PIPE_ERR_WRONG_CONTENT;
        if (h->content_range_total != pi_get_file_size(&pipe->head))
            ret = http_pipe_set_file_size(pipe, h->content_range_total);
    }
    if (ret == 0 && http_pipe_is_mini(pipe))
        mini_http_set_header(pipe, h, h->status);
    return ret;
}

} // namespace

bool http_pipe_reply_outdated(HTTP_DATA_PIPE *pipe)
{
    return (pipe->head.supports_ranges && !pipe->resource->supports_ranges) ||
           pipe->version_stamp != pi_get_version_stamp(&pipe->head);
}

int http_pipe_drop_outdated_reply(HTTP_DATA_PIPE *pipe)
{
    // Another pipe reads this server's whole file: asked again, the server
    // would send this pipe a whole answer too, perhaps of another version.
    if (!pipe->resource->supports_ranges)
        return HTTP_PIPE_ERR_NO_RANGE_SUPPORT;
    return drop_reply(pipe);
}

namespace
{

bool size_passes_page_test(HTTP_DATA_PIPE *pipe)
{
    if (pipe->header.binary || !http_pipe_is_binary_file(pipe))
        return true;
    HTTP_RESPONSE_DATA *d = &pipe->data;
    if (d->temp_buffer)
        return !http_pipe_is_html_page(d->temp_buffer + d->temp_offset,
                                       d->temp_length - d->temp_offset);
    return !d->data_buffer || !http_pipe_is_html_page(d->data_buffer, d->buffer_filled);
}

int32_t size_retry_fired(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t);

// Tells the data manager; "not now" waits and tries again every second.
int offer_size(HTTP_DATA_PIPE *pipe, uint64_t size)
{
    uint64_t known = pi_get_file_size(&pipe->head);
    if (known != size) {
        if (!pipe->resource->origin && !http_resource_is_vaveri(pipe->resource))
            return HTTP_PIPE_ERR_WRONG_CONTENT;
        if (!size_passes_page_test(pipe))
            return HTTP_PIPE_ERR_WRONG_CONTENT;
        if (known > LARGE_KNOWN_SIZE && size < TINY_NEW_SIZE)
            return HTTP_PIPE_ERR_WRONG_CONTENT;
        int ret = pi_set_file_size(&pipe->head, size);
        if (ret == OV_ERR_TOO_SMALL) {
            pipe->waiting_file_size = 1;
            pipe->pending_size = size;
            return start_timer(size_retry_fired, 1, SIZE_RETRY_MS, 0,
                               reinterpret_cast<uintptr_t>(pipe), &pipe->size_timer);
        }
        // A size the engine cannot store is said as such; any other
        // refusal means the reply is not this file.
        if (ret == DM_ERR_TOO_LARGE)
            return ret;
        if (ret != 0)
            return HTTP_PIPE_ERR_WRONG_CONTENT;
    }
    pipe->waiting_file_size = 0;
    GQ_TASK *task = static_cast<GQ_TASK *>(dp_get_task_ptr(&pipe->head));
    if (task && pipe->size_from_data && !pipe->caller_request)
        pt_get_file_size_after_data(task);
    dp_clear_can_download_ranges_list(&pipe->head);
    RANGE all = {0, static_cast<uint32_t>(compute_unit_num(size))};
    dp_add_can_download_ranges(&pipe->head, &all);
    // Nothing beyond the end of the file is left to fetch.
    dp_adjust_uncomplete_2_can_download_ranges(&pipe->head);
    if (pipe->data.expected_length > size)
        pipe->data.expected_length = size;
    return 0;
}

int32_t size_retry_fired(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    HTTP_DATA_PIPE *pipe = reinterpret_cast<HTTP_DATA_PIPE *>(info->user_data);
    pipe->size_timer = 0;
    if (result == MSG_RESULT_CANCELLED || pipe->closing) {
        http_pipe_destroy_when_idle(pipe);
        return 0;
    }
    if (pipe->http_state == HTTP_STATE_FAILED)
        return 0;
    int ret = offer_size(pipe, pipe->pending_size);
    if (ret != 0)
        http_pipe_failure_exit(pipe, ret);
    else if (!pipe->waiting_file_size)
        http_pipe_do_next(pipe);
    return 0;
}

} // namespace

bool http_pipe_is_html_page(const char *data, uint32_t length)
{
    if (!data || length <= PAGE_TEST_MIN)
        return false;
    uint32_t n = length < PAGE_TEST_BYTES ? length : PAGE_TEST_BYTES;
    static const char *const marks[] = {"<!DOCTYPE HTML", "<!DOCTYPE html", "<html>\r\n<head>\r\n"};
    for (const char *mark : marks) {
        size_t m = std::strlen(mark);
        for (uint32_t i = 0; i + m <= n; ++i) {
            if (std::memcmp(data + i, mark, m) == 0)
                return true;
        }
    }
    return false;
}

bool http_pipe_is_binary_file(HTTP_DATA_PIPE *pipe)
{
    uint32_t type = pi_get_file_type(&pipe->head);
    if (type == 1)
        return true;
    if (type == 2)
        return false;
    if (pipe->header.binary)
        return true;
    URL_OBJECT *url = http_resource_get_url_object(pipe->resource);
    URL_OBJECT *redirect = http_resource_get_redirect_url_object(pipe->resource);
    return (url && url->known_suffix) || (redirect && redirect->known_suffix);
}

uint64_t http_pipe_known_file_size(HTTP_DATA_PIPE *pipe)
{
    uint64_t size = pi_get_file_size(&pipe->head);
    return size != 0 ? size : pipe->resource->reported_file_size;
}

int http_pipe_set_file_size(HTTP_DATA_PIPE *pipe, uint64_t size)
{
    if (size == 0)
        return take_empty_file(pipe);
    if (size != pipe->resource->reported_file_size)
        pipe->resource->reported_file_size = size;
    return offer_size(pipe, size);
}

void http_pipe_reset_respn_data(HTTP_DATA_PIPE *pipe)
{
    HTTP_RESPONSE_DATA *d = &pipe->data;
    if (d->data_buffer)
        pi_free_data_buffer(&pipe->head, &d->data_buffer, d->buffer_length);
    http_release_1024_buffer(&d->temp_buffer);
    // The request's range and length outlive the reply they describe.
    RANGE current = d->current_range;
    uint64_t expected = d->expected_length;
    std::memset(d, 0, sizeof(*d));
    d->current_range = current;
    d->expected_length = expected;
}

int http_pipe_parse_status_code(HTTP_DATA_PIPE *pipe)
{
    HTTP_RESPONSE_HEADER *h = &pipe->header;
    uint32_t status = h->status;
    http_pipe_stamp_reply(pipe);
    bool wap = http_pipe_on_wap_proxy();
    if (status != 403)
        g_wap_403_count = 0;
    switch (status) {
    case 200:
    case 206:
        return accept_reply(pipe);
    case 301:
    case 302:
    case 303:
    case 307:
        return redirect(pipe);
    case 202:
        http_pipe_reset_respn_data(pipe);
        return 202;
    case 304:
        http_pipe_reset_respn_data(pipe);
        return 304;
    case 400:
    case 404:
        // Another form of the path, unless one already worked on this pipe.
        if (url_convertible(http_pipe_current_url(pipe)) &&
            (pipe->url_format == URL_STEP_NONE || pipe->retry_converted_url))
            return retry_converted(pipe);
        return static_cast<int>(status);
    case 403:
        if (wap && h->wap_page && ++g_wap_403_count >= WAP_403_LIMIT) {
            set_critical_error(OV_ERR_NETWORK_REBUILD);
            g_wap_403_count = 0;
        }
        return 403;
    case 407:
        return HTTP_PIPE_ERR_PROXY_AUTH;
    case 416:
        return range_refused(pipe);
    case 502:
    case 503:
        return HTTP_PIPE_ERR_SERVER_BUSY;
    default:
        return static_cast<int>(status);
    }
}

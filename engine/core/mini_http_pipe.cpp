// The mini HTTP client's side of its pipes: the pipe interface whose
// operations turn pipe events into the caller's events, and the calls the
// HTTP pipe makes for a transfer's POST body and reply head. Every caller
// buffer the pipe holds goes back through an event before the transfer ends.
#include <cstring>

#include "http_pipe.h"
#include "mini_http_internal.h"
#include "ov_errors.h"
#include "pipe_interface.h"
#include "resource.h"

namespace
{

PIPE_FUNCTION_TABLE g_table;
PIPE_INTERFACE g_interface;
MINI_HTTP_HEADER g_header; // refilled for each head event

MINI_TRANSFER *of(DATA_PIPE *pipe)
{
    return mini_http_transfer_of(reinterpret_cast<HTTP_DATA_PIPE *>(pipe));
}

int change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t)
{
    return http_pipe_change_ranges(pipe, range);
}

// The client counts in the pipe's own units.
int same_range(DATA_PIPE *, const RANGE *range, RANGE *out)
{
    *out = *range;
    return 0;
}

uint64_t get_file_size(DATA_PIPE *pipe)
{
    MINI_TRANSFER *t = of(pipe);
    return t ? t->file_size : 0;
}

int set_file_size(DATA_PIPE *pipe, uint64_t size)
{
    MINI_TRANSFER *t = of(pipe);
    if (t)
        t->file_size = size;
    return 0;
}

// Ends the transfer with this code at the next scheduler tick.
int fail_transfer(MINI_TRANSFER *t, int code)
{
    t->state = MINI_FAILED;
    set_resource_err_code(reinterpret_cast<RESOURCE *>(t->resource), static_cast<uint32_t>(code));
    return code;
}

// The buffer given in advance takes the first data; later buffers come from
// the caller on demand. The pipe fills whole units of the range it asked
// for, so a buffer shorter than asked would lose the bytes beyond it: the
// buffer given in advance then waits to come back empty, and one given on
// demand ends the transfer.
int get_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t *length)
{
    *buffer = nullptr;
    MINI_TRANSFER *t = of(pipe);
    if (!t || t->closing || t->state == MINI_FAILED)
        return OV_ERR_NOT_FOUND;
    if (t->buffer_held && t->received == 0 && t->buffer_length >= *length) {
        t->buffer_held = 0;
        *buffer = t->buffer;
        *length = t->buffer_length;
        return 0;
    }
    uint32_t wanted = *length;
    MINI_HTTP_EVENT event = {};
    event.buffer_slot = buffer;
    event.buffer_length_slot = length; // holds the length wanted
    int32_t ret = mini_http_notify(t, MINI_HTTP_SUPPLY_BUFFER, &event);
    if (ret == 0 && *buffer && *length < wanted) {
        mini_http_return_buffer(t, *buffer, 0);
        ret = fail_transfer(t, OV_ERR_INVALID_ARGUMENT);
    }
    if (ret != 0) {
        *buffer = nullptr;
        *length = 0;
    }
    return ret;
}

int free_data_buffer(DATA_PIPE *pipe, char **buffer, uint32_t)
{
    MINI_TRANSFER *t = of(pipe);
    if (t && *buffer)
        mini_http_return_buffer(t, *buffer, 0);
    *buffer = nullptr;
    return 0;
}

int put_data(DATA_PIPE *pipe, const RANGE *, char **buffer, uint32_t data_length, uint32_t,
             RESOURCE *)
{
    MINI_TRANSFER *t = of(pipe);
    char *data = *buffer;
    *buffer = nullptr;
    if (!t)
        return OV_ERR_NOT_FOUND;
    t->received += data_length;
    mini_http_return_buffer(t, data, data_length);
    if (t->state == MINI_RUNNING && t->file_size != 0 && t->received >= t->file_size) {
        t->state = MINI_FINISHED;
        mini_http_finish(t, 0);
    }
    return 0;
}

int read_data(DATA_PIPE *, RANGE_DATA_BUFFER *, pipe_read_data_callback, void *)
{
    return 0;
}

// The pipe has nothing left to fetch: the reply is complete.
int dispatch_finish(DATA_PIPE *pipe)
{
    MINI_TRANSFER *t = of(pipe);
    if (!t || t->state != MINI_RUNNING)
        return 0;
    t->state = MINI_FINISHED;
    mini_http_finish(t, 0);
    return 0;
}

uint32_t file_type(DATA_PIPE *)
{
    return 0;
}

// Copies at most size - 1 characters and ends the text.
void copy_field(char *to, uint32_t size, const char *from, uint32_t length)
{
    uint32_t n = from ? (length < size - 1 ? length : size - 1) : 0;
    if (n != 0)
        std::memcpy(to, from, n);
    to[n] = '\0';
}

} // namespace

int32_t mini_http_notify(MINI_TRANSFER *t, uint32_t type, MINI_HTTP_EVENT *event)
{
    event->transfer_id = t->id;
    event->user_data = t->request.user_data;
    event->type = type;
    return t->request.callback(event);
}

void mini_http_finish(MINI_TRANSFER *t, int32_t result)
{
    if (t->finished_sent)
        return;
    if (t->piece_held)
        mini_http_return_piece(t, t->piece, 0);
    if (t->buffer_held)
        mini_http_return_buffer(t, t->buffer, 0);
    t->finished_sent = 1;
    MINI_HTTP_EVENT event = {};
    event.result = result;
    mini_http_notify(t, MINI_HTTP_FINISHED, &event);
}

void mini_http_return_piece(MINI_TRANSFER *t, const char *piece, uint32_t bytes)
{
    t->piece_held = 0;
    MINI_HTTP_EVENT event = {};
    event.piece = piece;
    event.bytes_sent = bytes;
    mini_http_notify(t, MINI_HTTP_BODY_SENT, &event);
}

void mini_http_return_buffer(MINI_TRANSFER *t, char *buffer, uint32_t length)
{
    if (buffer == t->buffer)
        t->buffer_held = 0;
    MINI_HTTP_EVENT event = {};
    event.buffer = buffer;
    event.data_length = length;
    mini_http_notify(t, MINI_HTTP_DATA, &event);
}

PIPE_INTERFACE *mini_http_interface(void)
{
    return &g_interface;
}

void mini_http_build_interface(void)
{
    PIPE_FUNCTION_TABLE *table = &g_table;
    std::memset(table, 0, sizeof(*table));
    pft_register_change_range_handler(table, change_range);
    pft_register_get_dispatcher_range_handler(table, same_range);
    pft_register_set_dispatcher_range_handler(table, same_range);
    pft_register_get_file_size_handler(table, get_file_size);
    pft_register_set_file_size_handler(table, set_file_size);
    pft_register_get_data_buffer_handler(table, get_data_buffer);
    pft_register_free_data_buffer_handler(table, free_data_buffer);
    pft_register_put_data_handler(table, put_data);
    pft_register_read_data_handler(table, read_data);
    pft_register_notify_dispatch_data_finish_handler(table, dispatch_finish);
    pft_register_get_file_type_handler(table, file_type);
    pi_init_pipe_interface(&g_interface, PIPE_INTERFACE_P2SP, 0, nullptr, table);
}

const MINI_HTTP_HEADER *mini_http_get_header(void)
{
    return &g_header;
}

// The body whole when the caller gave it and nothing went yet; else the
// caller's next piece. Nothing once the whole length went.
int mini_http_get_post_data(HTTP_DATA_PIPE *pipe, const char **body, uint32_t *length)
{
    *body = nullptr;
    *length = 0;
    MINI_TRANSFER *t = mini_http_transfer_of(pipe);
    if (!t)
        return OV_ERR_NOT_FOUND;
    uint64_t left = t->request.post_length - t->post_sent;
    if (t->request.post_length <= t->post_sent)
        return 0;
    if (!(t->post_sent == 0 && t->piece_held && t->piece == t->request.body)) {
        MINI_HTTP_EVENT event = {};
        const char *piece = nullptr;
        uint32_t piece_length = 0;
        event.body_slot = &piece;
        event.body_length_slot = &piece_length;
        int32_t ret = mini_http_notify(t, MINI_HTTP_SUPPLY_BODY, &event);
        if (ret != 0)
            return ret;
        // Without a piece the server would wait for the rest for ever.
        if (!piece || piece_length == 0)
            return OV_ERR_INVALID_ARGUMENT;
        t->piece = piece;
        t->piece_length = piece_length;
        t->piece_held = 1;
    }
    // More than the announced length would run into the next request.
    *body = t->piece;
    *length = t->piece_length < left ? t->piece_length : static_cast<uint32_t>(left);
    return 0;
}

// The first send carries the request head too: only the piece's bytes count.
int mini_http_notify_sent_data(HTTP_DATA_PIPE *pipe, uint32_t bytes, uint32_t *complete)
{
    *complete = 1;
    MINI_TRANSFER *t = mini_http_transfer_of(pipe);
    if (!t)
        return OV_ERR_NOT_FOUND;
    if (t->piece_held) {
        uint64_t left = t->request.post_length - t->post_sent;
        uint32_t count = bytes < t->piece_length ? bytes : t->piece_length;
        if (count > left)
            count = static_cast<uint32_t>(left);
        t->post_sent += count;
        mini_http_return_piece(t, t->piece, count);
    }
    *complete = t->post_sent >= t->request.post_length ? 1 : 0;
    return 0;
}

int mini_http_set_header(HTTP_DATA_PIPE *pipe, const HTTP_RESPONSE_HEADER *head, uint32_t status)
{
    MINI_TRANSFER *t = mini_http_transfer_of(pipe);
    if (!t)
        return OV_ERR_NOT_FOUND;
    MINI_HTTP_HEADER *h = &g_header;
    h->status_code = status;
    copy_field(h->last_modified, sizeof(h->last_modified), head->last_modified,
               head->last_modified_length);
    copy_field(h->set_cookie, sizeof(h->set_cookie), head->set_cookie, head->set_cookie_length);
    copy_field(h->content_encoding, sizeof(h->content_encoding), head->content_encoding,
               head->content_encoding_length);
    h->length = head->has_content_length  ? head->content_length
                : head->has_content_range ? head->content_range_total
                                          : 0;
    MINI_HTTP_EVENT event = {};
    event.head = h;
    return mini_http_notify(t, MINI_HTTP_HEAD, &event);
}

// The mini HTTP client: small GET and POST transfers of the engine's own,
// each on an HTTP pipe without an owner task. Transfers live in a map by id;
// a 20 ms timer ends those that finished, failed or never connected in time.
#include "mini_http.h"

#include <cstring>

#include "asyn_frame.h"
#include "http_pipe.h"
#include "http_resource.h"
#include "mini_http_internal.h"
#include "ov_errors.h"
#include "ov_map.h"
#include "ov_mem.h"
#include "ov_time.h"
#include "pipe_interface.h"
#include "task_manager.h"

namespace
{

enum : uint32_t {
    POOL_COUNT = 32,
    SCHEDULER_MS = 20,
    DEFAULT_TIMEOUT_S = 180,
    LAST_ID = 0xFFFFFFFE, // the id after it is 1
};

SLAB *g_pool;
MAP g_transfers;          // id -> MINI_TRANSFER; engine thread
MINI_TRANSFER *g_closing; // transfers whose pipes are still closing
uint32_t g_last_id;
// 0 means that no timer runs; one timer serves all running transfers.
uint32_t g_timer;
bool g_ready;

uint32_t now_ms(void)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    return now;
}

// The sign of the 32-bit difference gives the order, so it holds across the id wrap: 0xFFFFFFFE
// against 1 gives -3 and sorts first. This needs the ids in the map to lie less than 2^31 apart.
int32_t compare_ids(uintptr_t a, uintptr_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

MINI_TRANSFER *find_running(uint32_t id)
{
    uintptr_t value = 0;
    map_find_node(&g_transfers, id, &value);
    return reinterpret_cast<MINI_TRANSFER *>(value);
}

void unlink_closing(MINI_TRANSFER *t)
{
    for (MINI_TRANSFER **at = &g_closing; *at; at = &(*at)->next) {
        if (*at == t) {
            *at = t->next;
            return;
        }
    }
}

// The pipe is gone: caller memory goes back, then the one finished event.
void finalize(MINI_TRANSFER *t)
{
    // The record leaves the list before the callbacks run and goes back to the pool last, because
    // the finished event still reads it.
    unlink_closing(t);
    http_resource_destroy(&t->resource);
    // A silent transfer failed to start: its caller has the error from the start call and gets no
    // events.
    if (!t->silent) {
        mini_http_finish(t, t->result);
        if (t->request.resume_flag >= 0)
            tm_resume_global_pipes_after_close_mini_http();
    }
    mpool_free_slip(g_pool, t);
}

// The resource's error goes before the pipe's. -1 remains when neither has one, as when the caller
// closes a transfer that runs without error.
int32_t closing_result(const MINI_TRANSFER *t)
{
    if (t->state == MINI_FINISHED)
        return 0;
    const RESOURCE *res = reinterpret_cast<const RESOURCE *>(t->resource);
    if (res->last_error_code != 0)
        return static_cast<int32_t>(res->last_error_code);
    if (t->pipe->last_error != 0)
        return static_cast<int32_t>(t->pipe->last_error);
    return -1;
}

void stop_scheduler(void)
{
    if (g_timer == 0)
        return;
    cancel_timer(g_timer);
    g_timer = 0;
}

// Leaves the map and closes the pipe; the record ends when the pipe is gone
// (at once when it had nothing pending).
void close_transfer(MINI_TRANSFER *t)
{
    // A failed start may not be in the map, and its id could belong to another transfer there; the
    // comparison keeps that one from being erased.
    if (find_running(t->id) == t)
        map_erase_node(&g_transfers, t->id);
    if (map_size(&g_transfers) == 0)
        stop_scheduler();
    // Taken now because it reads the pipe, which is gone by the time finalize sends the result.
    t->result = closing_result(t);
    t->closing = 1;
    // Linked before the pipe closes, so that calls the pipe makes while closing still find their
    // transfer.
    t->next = g_closing;
    g_closing = t;
    if (http_pipe_close(t->pipe) != 0)
        finalize(t);
}

// A running transfer the scheduler ends now, or null.
MINI_TRANSFER *next_due(uint32_t now)
{
    for (MAP_ITERATOR it = map_begin(&g_transfers); it != map_end(&g_transfers);
         it = map_next(&g_transfers, it)) {
        MINI_TRANSFER *t = reinterpret_cast<MINI_TRANSFER *>(map_pair(it)->value);
        if (t->state != MINI_RUNNING)
            return t;
        // Widened before the multiplication, since more than 4294967 seconds would overflow 32
        // bits in milliseconds.
        uint64_t timeout = static_cast<uint64_t>(t->request.timeout_s) * 1000u;
        // The timeout covers connecting only. With 180 seconds and a start at 1000, a transfer is
        // late from 181000 on; once connected, it may take longer.
        bool connecting = t->pipe->http_state <= HTTP_STATE_CONNECTING;
        bool late = now < t->start_time || now - t->start_time >= timeout;
        if (t->pipe->head.state == PIPE_STATE_FAILED || (connecting && late)) {
            t->state = MINI_FAILED;
            return t;
        }
    }
    return nullptr;
}

int32_t scheduler(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    uint32_t now = now_ms();
    // The search starts again after each close: closing erases the map node and may run callbacks
    // that start or close other transfers, so no iterator may be kept.
    for (MINI_TRANSFER *t = next_due(now); t; t = next_due(now))
        close_transfer(t);
    return 0;
}

int configure_resource(MINI_TRANSFER *t, bool post)
{
    const MINI_HTTP_REQUEST *r = &t->request;
    HTTP_SERVER_RESOURCE *res = t->resource;
    int ret = 0;
    if (r->cookie && r->cookie_length != 0)
        ret = http_resource_set_cookies(res, r->cookie, r->cookie_length);
    if (ret == 0 && post) {
        ret = http_resource_set_post_content_len(res, r->post_length);
        if (r->body && r->body_length != 0) {
            // Marked as held, the body is the first piece the pipe gets, or goes back unsent with
            // the finished event.
            t->piece = r->body;
            t->piece_length = r->body_length;
            t->piece_held = 1;
        }
    }
    if (r->recv_buffer && r->recv_buffer_length != 0) {
        t->buffer = r->recv_buffer;
        t->buffer_length = r->recv_buffer_length;
        t->buffer_held = 1;
    }
    if (ret == 0)
        ret = http_resource_set_gzip(res, r->accept_gzip);
    if (ret == 0)
        ret = http_resource_set_send_gzip(res, r->send_gzip);
    return ret;
}

// Resource and owner-less pipe for the request; on failure nothing is left.
int create_pipe(MINI_TRANSFER *t, bool post)
{
    const MINI_HTTP_REQUEST *r = &t->request;
    int ret = http_resource_create(r->url, r->url_length, r->referrer, r->referrer_length, 1,
                                   &t->resource);
    if (ret != 0)
        return ret;
    ret = configure_resource(t, post);
    if (ret == 0)
        ret = http_pipe_create(nullptr, t->resource, &t->pipe);
    // Without a pipe there is nothing to wait for, so the resource goes at once; after success
    // finalize destroys it.
    if (ret != 0) {
        http_resource_destroy(&t->resource);
        return ret;
    }
    t->pipe->max_connect_retries = HTTP_PIPE_MINI_CONNECT_RETRIES;
    dp_set_pipe_interface(&t->pipe->head, mini_http_interface());
    return 0;
}

int start_transfer(const MINI_HTTP_REQUEST *request, uint32_t *id, bool post)
{
    if (!g_ready)
        return OV_ERR_GENERIC;
    if (!request || !request->callback || !id)
        return OV_ERR_INVALID_ARGUMENT;
    void *mem = nullptr;
    int ret = mpool_get_slip(g_pool, &mem);
    if (ret != 0)
        return ret;
    MINI_TRANSFER *t = static_cast<MINI_TRANSFER *>(mem);
    // Zeroing also sets the state to MINI_RUNNING and clears the held, closing and silent flags.
    std::memset(t, 0, sizeof(*t));
    // Only the struct is copied: body and receive buffer stay the caller's memory and must live
    // until an event hands them back.
    t->request = *request;
    if (t->request.timeout_s == 0)
        t->request.timeout_s = DEFAULT_TIMEOUT_S;
    ret = create_pipe(t, post);
    if (ret != 0) {
        mpool_free_slip(g_pool, t);
        return ret;
    }
    uint32_t previous = g_last_id;
    // After 0xFFFFFFFE comes 1, so 0 and 0xFFFFFFFF are never given out.
    g_last_id = previous >= LAST_ID ? 1 : previous + 1;
    t->id = t->pipe->mini_id = g_last_id;
    t->start_time = now_ms();
    // In the map before the pipe runs, so that every pipe call finds it.
    const PAIR pair = {t->id, reinterpret_cast<uintptr_t>(t)};
    ret = map_insert_node(&g_transfers, &pair);
    if (ret == 0)
        ret = http_pipe_open(t->pipe);
    // The whole file, as its size is not known yet.
    const RANGE all = {0, 0xFFFFFFFFu};
    if (ret == 0)
        ret = pi_pipe_change_range(&t->pipe->head, &all, 0);
    if (ret == 0 && g_timer == 0)
        ret = start_timer(scheduler, -1, SCHEDULER_MS, 0, 0, &g_timer);
    // The pipe exists by now, so a failure takes the normal closing path, only silently, and the
    // id is given back.
    if (ret != 0) {
        g_last_id = previous;
        t->silent = 1;
        close_transfer(t);
        return ret;
    }
    *id = t->id;
    return 0;
}

} // namespace

MINI_TRANSFER *mini_http_transfer_of(const HTTP_DATA_PIPE *pipe)
{
    MINI_TRANSFER *t = find_running(pipe->mini_id);
    // The id alone is not enough: a failed start gives its id back, so a closing pipe may carry
    // the same id as a newer transfer.
    if (t && t->pipe == pipe)
        return t;
    for (t = g_closing; t; t = t->next) {
        if (t->pipe == pipe)
            return t;
    }
    return nullptr;
}

void mini_http_pipe_destroyed(HTTP_DATA_PIPE *pipe)
{
    MINI_TRANSFER *t = mini_http_transfer_of(pipe);
    if (t && t->closing)
        finalize(t);
}

int init_mini_http(void)
{
    int ret = mpool_create_slab_once(&g_pool, sizeof(MINI_TRANSFER), POOL_COUNT);
    if (ret != 0)
        return ret;
    map_init(&g_transfers, compare_ids);
    mini_http_build_interface();
    g_closing = nullptr;
    g_last_id = 0;
    g_timer = 0;
    // Set last, as start, close and clear refuse to work until then.
    g_ready = true;
    return 0;
}

int uninit_mini_http(void)
{
    if (!g_ready)
        return 0;
    stop_scheduler();
    // Must run while g_ready is still set, or it would return without closing anything.
    ov_http_clear();
    // Nothing turns the engine after this: pipes still closing cannot call
    // back any more, so their transfers end here.
    while (g_closing)
        finalize(g_closing);
    map_clear(&g_transfers);
    // Only after the last finalize, which returns its record to this pool.
    mpool_destory_slab_once(&g_pool);
    g_ready = false;
    return 0;
}

void mini_http_set_last_id(uint32_t id)
{
    g_last_id = id;
}

int ov_http_get(const MINI_HTTP_REQUEST *request, uint32_t *id)
{
    return start_transfer(request, id, false);
}

int ov_http_post(const MINI_HTTP_REQUEST *request, uint32_t *id)
{
    return start_transfer(request, id, true);
}

int ov_http_close(uint32_t id)
{
    // A closing transfer has left the map, so closing the same id twice gives an error.
    MINI_TRANSFER *t = g_ready ? find_running(id) : nullptr;
    if (!t)
        return OV_ERR_GENERIC;
    close_transfer(t);
    return 0;
}

int ov_http_clear(void)
{
    if (!g_ready)
        return OV_ERR_GENERIC;
    // Each close removes the first node, so the loop takes the new first one until the map is
    // empty.
    while (map_size(&g_transfers) != 0)
        close_transfer(reinterpret_cast<MINI_TRANSFER *>(map_pair(map_begin(&g_transfers))->value));
    return 0;
}

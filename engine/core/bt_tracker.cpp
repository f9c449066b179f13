// The tracker announce queue: records from any number of tasks, one announce
// at a time over an HTTP pipe, a 1000 ms tick while there is work, and the
// requester told the result. The tick's work is also done at once when an
// announce is queued and when its reply has been read, so that a task's
// first peers come without waiting for ticks. The announce has no time-out of its own: the
// pipe's time-outs end a tracker that does not answer.
#include <cstdio>
#include <cstring>

#include "asyn_frame.h"
#include "bencode.h"
#include "bt_tracker_internal.h"
#include "http_pipe.h"
#include "http_resource.h"
#include "ov_list.h"
#include "ov_mem.h"
#include "ov_string.h"
#include "pipe_interface.h"

namespace
{

struct TRACKER_STATE {
    LIST queue; // BT_TRACKER_QUERY pointers, owned
    BT_TRACKER_QUERY *running;
    HTTP_SERVER_RESOURCE *resource;
    HTTP_DATA_PIPE *pipe;
    uint32_t timer; // the tick's message id; 0 while idle
    uint32_t wake;  // the tick's work asked for at once; 0 when not pending
    res_query_bt_res_handler peer_handler;
    bool ready;
};

TRACKER_STATE g;

enum : uint32_t {
    PLACE_SIZE = 65, // a tracker's host and port as the words name it, zero included
};

void free_query(BT_TRACKER_QUERY *query)
{
    bt_tracker_free_body(query);
    ov_free(query);
}

// The running announce's pipe is closed and its resource destroyed.
void drop_connection(void)
{
    if (g.pipe)
        http_pipe_close(g.pipe);
    g.pipe = nullptr;
    if (g.resource)
        http_resource_destroy(&g.resource);
}

void stop_tick(void)
{
    if (g.timer != 0)
        cancel_timer(g.timer); // its callback comes back cancelled and does nothing
    g.timer = 0;
}

// What the running announce ends with: a reply that parsed wins over a pipe
// failure that came after it (the tracker closing the connection).
int32_t running_status(void)
{
    BT_TRACKER_QUERY *query = g.running;
    if (!query)
        return BT_TRACKER_NO_ANNOUNCE;
    if (query->status == BT_TRACKER_WAITING && g.pipe && g.pipe->head.state == PIPE_STATE_FAILED)
        return BT_TRACKER_FAILED;
    return query->status;
}

int start_announce(BT_TRACKER_QUERY *query)
{
    // An origin resource, as the mini client's are: the pipe then takes the
    // reply's length as the size of what it fetches.
    int ret = http_resource_create(query->url, ov_strlen(query->url), nullptr, 0, 1, &g.resource);
    if (ret == 0)
        ret = http_pipe_create(nullptr, g.resource, &g.pipe);
    if (ret != 0)
        return ret;
    dp_set_pipe_interface(&g.pipe->head, bt_tracker_pipe_interface());
    char request[BT_TRACKER_CMD_SIZE];
    uint32_t length = 0;
    ret =
        bt_tracker_build_query_cmd(query->url, query->info_hash, request, sizeof(request), &length);
    if (ret == 0)
        ret = http_pipe_set_request(g.pipe, request, length);
    if (ret == 0)
        ret = http_pipe_open(g.pipe);
    if (ret != 0)
        return ret;
    const RANGE whole = {0, 0xFFFFFFFFu};
    return pi_pipe_change_range(&g.pipe->head, &whole, 0);
}

// The host and port of an announce URL, without scheme, credentials or
// path: the URL is the torrent's, so it is made printable too.
void tracker_place(const char *url, char *out, uint32_t capacity)
{
    const char *start = std::strstr(url, "://");
    start = start ? start + 3 : url;
    uint32_t length = static_cast<uint32_t>(std::strcspn(start, "/?#"));
    for (uint32_t i = length; i > 0; --i)
        if (start[i - 1] == '@') {
            start += i;
            length -= i;
            break;
        }
    bt_tracker_printable(start, length, out, capacity);
}

// Why the running announce failed, in words: its start failed (start_error),
// the tracker refused with its own reason, answered an HTTP error, answered
// what is no tracker reply, broke off its answer, or never answered.
void describe_failure(const BT_TRACKER_QUERY *query, int32_t start_error, char *why)
{
    char place[PLACE_SIZE];
    tracker_place(query->url, place, sizeof(place));
    const HTTP_DATA_PIPE *pipe = start_error == 0 ? g.pipe : nullptr;
    uint32_t http_status = pipe && pipe->head_parsed ? pipe->header.status : 0;
    if (start_error != 0)
        std::snprintf(why, BT_TRACKER_WHY_SIZE, "the tracker %s could not be asked (error %d)",
                      place, start_error);
    else if (query->reason[0] != '\0')
        std::snprintf(why, BT_TRACKER_WHY_SIZE, "the tracker %s refused: %s", place,
                      query->reason);
    else if (http_status != 0 && http_status != 200)
        std::snprintf(why, BT_TRACKER_WHY_SIZE, "the tracker %s answered HTTP %u", place,
                      http_status);
    else if (query->status == BT_TRACKER_FAILED)
        std::snprintf(why, BT_TRACKER_WHY_SIZE,
                      "the tracker %s answered something that is not a tracker reply", place);
    else if (query->body_size > BT_TRACKER_MAX_REPLY)
        std::snprintf(why, BT_TRACKER_WHY_SIZE,
                      "the tracker %s answered more than a tracker reply can be", place);
    else if (http_status != 0)
        std::snprintf(why, BT_TRACKER_WHY_SIZE, "the tracker %s broke off its answer", place);
    else
        std::snprintf(why, BT_TRACKER_WHY_SIZE, "the tracker %s did not answer", place);
}

// The running announce ends: its requester is told, with the words of a
// failure, and the record freed. start_error: the error of a start that
// failed, else 0.
void finish_running(int32_t result, int32_t start_error)
{
    BT_TRACKER_QUERY *query = g.running;
    char why[BT_TRACKER_WHY_SIZE];
    if (result != 0)
        describe_failure(query, start_error, why);
    g.running = nullptr;
    drop_connection();
    query->callback(query->requester, result, result != 0 ? why : nullptr);
    free_query(query);
}

// Starts queued announces until one runs; with nothing left the tick stops.
void start_next(void)
{
    while (!g.running && list_size(&g.queue) != 0) {
        uintptr_t value = 0;
        list_pop(&g.queue, &value);
        g.running = reinterpret_cast<BT_TRACKER_QUERY *>(value);
        int ret = start_announce(g.running);
        if (ret != 0)
            finish_running(ret, ret);
    }
    if (!g.running && list_size(&g.queue) == 0)
        stop_tick();
}

int32_t on_tick(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result == MSG_RESULT_CANCELLED || !g.ready)
        return 0;
    if (!g.running) {
        start_next();
        return 0;
    }
    int32_t status = running_status();
    if (status == BT_TRACKER_WAITING)
        return 0;
    finish_running(status == BT_TRACKER_PARSED ? 0 : -1, 0);
    start_next();
    return 0;
}

int32_t on_wake(const MSG_INFO *info, int32_t result, int32_t tag, uint32_t a, uint32_t b)
{
    g.wake = 0;
    return on_tick(info, result, tag, a, b);
}

} // namespace

void bt_tracker_wake(void)
{
    if (g.wake != 0 || !g.ready)
        return;
    if (start_timer(on_wake, 1, 0, 0, 0, &g.wake) != 0)
        g.wake = 0;
}

BT_TRACKER_QUERY *bt_tracker_running(void)
{
    return g.running;
}

res_query_bt_res_handler bt_tracker_peer_handler(void)
{
    return g.peer_handler;
}

int init_bt_tracker(void)
{
    // The reply reader uses the engine's bencode pools, which the resource
    // query module holds for as long as this module runs.
    list_init(&g.queue);
    g.running = nullptr;
    g.resource = nullptr;
    g.pipe = nullptr;
    g.timer = 0;
    g.wake = 0;
    g.peer_handler = nullptr;
    bt_tracker_init_pipe_interface();
    g.ready = true;
    return 0;
}

// The pipe modules stop before this one: the running announce's pipe and
// resource went with their pools and are only forgotten here.
int uninit_bt_tracker(void)
{
    uintptr_t value = 0;
    while (list_pop(&g.queue, &value) == 0 && value)
        free_query(reinterpret_cast<BT_TRACKER_QUERY *>(value));
    if (g.running)
        free_query(g.running);
    g.running = nullptr;
    g.pipe = nullptr;
    g.resource = nullptr;
    stop_tick();
    if (g.wake != 0)
        cancel_timer(g.wake);
    g.wake = 0;
    g.ready = false;
    return 0;
}

int res_query_bt_tracker(uintptr_t requester, res_query_bt_tracker_handler callback,
                         const char *announce_url, const uint8_t *info_hash)
{
    uint32_t url_length = ov_strlen(announce_url);
    if (!g.ready || !callback || !info_hash || url_length >= BT_TRACKER_URL_SIZE)
        return -1;
    BT_TRACKER_QUERY *query = nullptr;
    int ret = ov_malloc(sizeof(BT_TRACKER_QUERY), reinterpret_cast<void **>(&query));
    if (ret != 0)
        return ret;
    std::memset(query, 0, sizeof(*query));
    query->callback = callback;
    query->requester = requester;
    std::memcpy(query->url, announce_url, url_length + 1);
    std::memcpy(query->info_hash, info_hash, BT_TRACKER_INFO_HASH_LEN);
    query->status = BT_TRACKER_WAITING;
    ret = list_push(&g.queue, reinterpret_cast<uintptr_t>(query));
    if (ret == 0 && g.timer == 0) {
        ret = start_timer(on_tick, -1, BT_TRACKER_TICK_MS, 0, 0, &g.timer);
        if (ret != 0) {
            g.timer = 0;
            list_erase(&g.queue, list_prev(list_end(&g.queue)));
        }
    }
    if (ret != 0)
        free_query(query);
    else
        bt_tracker_wake();
    return ret;
}

int res_query_bt_tracker_exist(uintptr_t requester)
{
    if (g.running && g.running->requester == requester)
        return 1;
    for (LIST_ITERATOR it = list_begin(&g.queue); it != list_end(&g.queue); it = list_next(it))
        if (reinterpret_cast<BT_TRACKER_QUERY *>(it->data)->requester == requester)
            return 1;
    return 0;
}

int bt_tracker_cancel_query(uintptr_t requester)
{
    for (LIST_ITERATOR it = list_begin(&g.queue); it != list_end(&g.queue);) {
        LIST_ITERATOR next = list_next(it);
        BT_TRACKER_QUERY *query = reinterpret_cast<BT_TRACKER_QUERY *>(it->data);
        if (query->requester == requester) {
            list_erase(&g.queue, it);
            free_query(query);
        }
        it = next;
    }
    if (g.running && g.running->requester == requester) {
        BT_TRACKER_QUERY *query = g.running;
        g.running = nullptr;
        drop_connection();
        free_query(query);
    }
    if (!g.running && list_size(&g.queue) == 0)
        stop_tick();
    return 0;
}

int res_query_register_add_bt_res_handler(res_query_bt_res_handler handler)
{
    g.peer_handler = handler;
    return 0;
}

int32_t bt_tracker_get_running_status(void)
{
    return running_status();
}

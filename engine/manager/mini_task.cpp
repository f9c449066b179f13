// Mini tasks. The core engine thread calls mini_http_resp_callback while the
// manager thread starts, delivers and cancels tasks, so the task map and
// every task field sit under one lock. Events are answered during the
// callback (buffers, body pieces), so they cannot be posted to the manager
// thread instead. The manager thread never makes a blocking core call while
// holding the lock: the core thread may be waiting for it in a callback.
//
// The core is never handed caller memory in advance: every buffer and body
// piece it returns was allocated here, so an event for a task that is gone
// (cancelled, cleared) can still give its memory back.
#include "mini_task.h"

#include <cstdio>
#include <cstring>

#include "em_main.h"
#include "igq_bridge.h"
#include "ov_file.h"
#include "ov_map.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_thread.h"

namespace
{

enum : uint32_t {
    POOL_COUNT = 16,
    TIMER_MS = 20,
    PATH_SIZE = 2 * MINI_PATH_SIZE + 32,
};

enum : int32_t { RESULT_CANCELLED = -2 };

struct MINI_TASK {
    uint32_t transfer_id; // map key
    uint32_t finished;
    int32_t result;
    uint64_t position; // of the next POST piece
    uint64_t received; // reply bytes so far
    int32_t fd;
    uint32_t has_file;
    MINI_HTTP_HEADER head;
    MINI_FILE_REQUEST request;
    uint32_t app_owned;
    gqm_http_file_callback app_callback;
    uintptr_t serial;               // the transfer's user data: names the task while it starts
    uint32_t post;                  // the file is read (POST), not written
    char path[PATH_SIZE];           // folder/name
    char temp_path[PATH_SIZE + 32]; // a GET writes here; renamed to path when it succeeds
};

SLAB *g_pool;
MAP g_tasks; // transfer id -> MINI_TASK, under g_lock
TASK_LOCK g_lock;
MINI_TASK *g_starting; // the task whose start call runs, under g_lock
uintptr_t g_serial;    // manager thread
uint32_t g_timer;      // manager thread
bool g_ready;

int32_t compare_ids(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// The header every delivery hands out: valid during the owner's callback.
MINI_HTTP_HEADER g_delivered_head;

// ---- core engine thread (under g_lock) --------------------------------------------------------

MINI_TASK *find_task(const MINI_HTTP_EVENT *event)
{
    uintptr_t value = 0;
    map_find_node(&g_tasks, event->transfer_id, &value);
    if (value != 0)
        return reinterpret_cast<MINI_TASK *>(value);
    // An event that comes before the start call returned: the task that is
    // starting is recognised by its serial.
    MINI_TASK *t = g_starting;
    if (!t || event->user_data != t->serial)
        return nullptr;
    t->transfer_id = event->transfer_id;
    const PAIR pair = {t->transfer_id, reinterpret_cast<uintptr_t>(t)};
    if (map_insert_node(&g_tasks, &pair) != 0)
        return nullptr;
    g_starting = nullptr;
    return t;
}

// Memory the core hands back for a task nobody holds any more.
void release_event_memory(const MINI_HTTP_EVENT *event)
{
    if (event->type == MINI_HTTP_DATA && event->buffer)
        ov_free(event->buffer);
    else if (event->type == MINI_HTTP_BODY_SENT && event->piece)
        ov_free(const_cast<char *>(event->piece));
}

int open_task_file(MINI_TASK *t)
{
    if (t->has_file)
        return 0;
    int ret = 0;
    if (t->post) {
        if (!ov_file_exist(t->path))
            return DT_ERR_FILE_MISSING;
        ret = ov_open_ex(t->path, OV_OPEN_READ_ONLY, &t->fd);
    } else {
        // A temporary file left by an earlier run starts over.
        ov_delete_file(t->temp_path);
        ret = ov_open_ex(t->temp_path, OV_OPEN_CREATE | OV_OPEN_READ_WRITE, &t->fd);
    }
    if (ret == 0)
        t->has_file = 1;
    return ret;
}

void close_task_file(MINI_TASK *t)
{
    if (!t->has_file)
        return;
    ov_close_ex(t->fd);
    t->has_file = 0;
}

// The next POST piece, from the file or the caller's body.
int32_t supply_body(MINI_TASK *t, const MINI_HTTP_EVENT *event)
{
    const MINI_FILE_REQUEST *r = &t->request;
    if (t->position >= r->body_length)
        return 0;
    uint64_t left = r->body_length - t->position;
    uint32_t size = left < MINI_PIECE_SIZE ? static_cast<uint32_t>(left) : MINI_PIECE_SIZE;
    int ret = r->file_mode ? open_task_file(t) : 0;
    void *mem = nullptr;
    if (ret == 0)
        ret = ov_malloc(size, &mem);
    if (ret != 0)
        return ret;
    char *piece = static_cast<char *>(mem);
    uint32_t got = size;
    if (r->file_mode)
        ret = ov_pread(t->fd, piece, size, t->position, &got);
    else
        std::memcpy(piece, r->body + t->position, size);
    if (ret == 0 && got == 0)
        ret = DT_ERR_FILE_MISSING; // the file shrank under us
    if (ret != 0) {
        ov_free(piece);
        return ret;
    }
    *event->body_slot = piece;
    *event->body_length_slot = got;
    t->position += got;
    return 0;
}

int32_t supply_buffer(const MINI_HTTP_EVENT *event)
{
    void *mem = nullptr;
    int ret = ov_malloc(*event->buffer_length_slot, &mem);
    if (ret == 0)
        *event->buffer_slot = static_cast<char *>(mem);
    return ret;
}

int32_t take_data(MINI_TASK *t, const MINI_HTTP_EVENT *event)
{
    int ret = 0;
    uint32_t length = event->data_length;
    const MINI_FILE_REQUEST *r = &t->request;
    if (length != 0 && r->file_mode && !t->post) {
        ret = open_task_file(t);
        uint32_t written = 0;
        for (uint32_t done = 0; ret == 0 && done < length; done += written) {
            ret =
                ov_pwrite(t->fd, event->buffer + done, length - done, t->received + done, &written);
            if (ret == 0 && written == 0)
                ret = OV_ERR_GENERIC;
        }
    } else if (length != 0 && r->recv_buffer && t->received < r->recv_buffer_size) {
        uint64_t room = r->recv_buffer_size - t->received;
        std::memcpy(r->recv_buffer + t->received, event->buffer,
                    room < length ? static_cast<size_t>(room) : length);
    }
    if (ret == 0)
        t->received += length;
    if (event->buffer)
        ov_free(event->buffer);
    return ret;
}

int32_t handle_event(MINI_TASK *t, const MINI_HTTP_EVENT *event)
{
    switch (event->type) {
    case MINI_HTTP_HEAD:
        if (event->head)
            t->head = *event->head;
        return 0;
    case MINI_HTTP_SUPPLY_BODY:
        return supply_body(t, event);
    case MINI_HTTP_BODY_SENT:
        release_event_memory(event);
        return 0;
    case MINI_HTTP_SUPPLY_BUFFER:
        return supply_buffer(event);
    case MINI_HTTP_DATA:
        return take_data(t, event);
    case MINI_HTTP_FINISHED:
        t->result = event->result;
        t->finished = 1;
        close_task_file(t);
        return 0;
    }
    return 0;
}

int32_t mini_http_resp_callback(const MINI_HTTP_EVENT *event)
{
    ov_task_lock(&g_lock);
    MINI_TASK *t = find_task(event);
    int32_t ret = -1;
    if (t && !t->finished)
        ret = handle_event(t, event);
    else
        release_event_memory(event);
    ov_task_unlock(&g_lock);
    return ret;
}

// ---- manager thread ---------------------------------------------------------------------------

void free_task(MINI_TASK *t)
{
    close_task_file(t);
    if (!t->post && t->request.file_mode)
        ov_delete_file(t->temp_path);
    mpool_free_slip(g_pool, t);
}

// The downloaded file replaces the target only when the transfer succeeded.
int32_t commit_file(MINI_TASK *t, int32_t result)
{
    if (result != 0 || t->post || !t->request.file_mode)
        return result;
    int ret = 0;
    if (t->received == 0) { // an empty reply made no file yet
        ret = open_task_file(t);
        close_task_file(t);
    }
    if (ret == 0)
        ret = ov_replace_file(t->temp_path, t->path);
    return ret;
}

void deliver_to_app(MINI_TASK *t, int32_t result)
{
    GQM_HTTP_FILE_EVENT event = {};
    event.transfer_id = t->transfer_id;
    event.user_data = t->request.user_data;
    gqm_http_file_callback callback = t->app_callback;
    if (g_delivered_head.status_code != 0) {
        if (result == 0 && g_delivered_head.status_code == 200 && g_delivered_head.length == 0)
            g_delivered_head.length = t->received;
        event.type = MINI_HTTP_HEAD;
        event.head = &g_delivered_head;
        callback(&event);
    }
    event.type = MINI_HTTP_FINISHED;
    event.head = nullptr;
    event.result = result;
    callback(&event);
}

// The task is out of the map: no event reaches it any more.
void mini_delete_task(MINI_TASK *t)
{
    int32_t result = t->finished ? t->result : -1;
    close_task_file(t);
    result = commit_file(t, result);
    g_delivered_head = t->head;
    igq_http_close(t->transfer_id);
    if (t->app_owned)
        deliver_to_app(t, result);
    else if (t->request.callback)
        t->request.callback(t->request.user_data, result, t->request.recv_buffer, t->received,
                            &g_delivered_head, t->request.body);
    free_task(t);
}

void stop_timer(void)
{
    if (g_timer != 0)
        em_cancel_timer(g_timer);
    g_timer = 0;
}

// Takes one task out of the map: a finished one, or any when all is set.
MINI_TASK *take_task(bool all)
{
    ov_task_lock(&g_lock);
    MINI_TASK *found = nullptr;
    for (MAP_ITERATOR it = map_begin(&g_tasks); it != map_end(&g_tasks);
         it = map_next(&g_tasks, it)) {
        MINI_TASK *t = reinterpret_cast<MINI_TASK *>(map_pair(it)->value);
        if (all || t->finished) {
            found = t;
            map_erase_iterator(&g_tasks, it);
            break;
        }
    }
    bool empty = map_size(&g_tasks) == 0;
    ov_task_unlock(&g_lock);
    if (empty)
        stop_timer();
    return found;
}

int32_t mini_handle_timeout(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    for (MINI_TASK *t = take_task(false); t; t = take_task(false))
        mini_delete_task(t);
    return 0;
}

void format_paths(MINI_TASK *t)
{
    const MINI_FILE_REQUEST *r = &t->request;
    bool slash = r->folder_length != 0 && r->folder[r->folder_length - 1] == '/';
    std::snprintf(t->path, sizeof(t->path), "%.*s%s%.*s", static_cast<int>(r->folder_length),
                  r->folder, slash ? "" : "/", static_cast<int>(r->name_length), r->name);
    std::snprintf(t->temp_path, sizeof(t->temp_path), "%s.%lu.tmp", t->path,
                  static_cast<unsigned long>(t->serial));
}

// A new task holding a copy of the request; 1624 for a file name that could
// leave its folder.
int make_task(const MINI_FILE_REQUEST *request, bool post, MINI_TASK **out)
{
    if (!g_ready)
        return OV_ERR_GENERIC;
    if (request->file_mode &&
        (request->folder_length == 0 || request->folder_length >= MINI_PATH_SIZE ||
         !mini_is_plain_file_name(request->name, request->name_length)))
        return OV_ERR_INVALID_ARGUMENT;
    void *mem = nullptr;
    int ret = mpool_get_slip(g_pool, &mem);
    if (ret != 0)
        return ret;
    MINI_TASK *t = static_cast<MINI_TASK *>(mem);
    std::memset(t, 0, sizeof(*t));
    t->request = *request;
    t->post = post ? 1 : 0;
    t->serial = ++g_serial;
    if (t->request.file_mode)
        format_paths(t);
    *out = t;
    return 0;
}

// Starts the transfer and puts the task into the map. On failure the task
// is freed and nothing is delivered.
int start_task(MINI_TASK *t, const MINI_HTTP_REQUEST *mini, uint32_t *transfer_id)
{
    ov_task_lock(&g_lock);
    g_starting = t;
    ov_task_unlock(&g_lock);
    uint32_t id = 0;
    int ret = t->post ? igq_http_post(mini, &id) : igq_http_get(mini, &id);
    ov_task_lock(&g_lock);
    bool adopted = g_starting != t;
    g_starting = nullptr;
    if (ret == 0 && !adopted) {
        t->transfer_id = id;
        const PAIR pair = {id, reinterpret_cast<uintptr_t>(t)};
        ret = map_insert_node(&g_tasks, &pair);
    } else if (ret != 0 && adopted) {
        map_erase_node(&g_tasks, t->transfer_id);
    }
    ov_task_unlock(&g_lock);
    if (ret == 0 && g_timer == 0)
        ret = em_start_timer(mini_handle_timeout, -1, TIMER_MS, 0, 0, &g_timer);
    if (ret != 0) {
        ov_task_lock(&g_lock);
        map_erase_node(&g_tasks, id);
        ov_task_unlock(&g_lock);
        if (id != 0)
            igq_http_close(id);
        free_task(t);
        return ret;
    }
    *transfer_id = id;
    return 0;
}

void fill_mini_request(const MINI_FILE_REQUEST *r, uintptr_t serial, MINI_HTTP_REQUEST *mini)
{
    std::memset(mini, 0, sizeof(*mini));
    mini->url = r->url;
    mini->url_length = r->url_length;
    mini->send_gzip = r->gzip;
    mini->accept_gzip = r->gzip;
    mini->callback = mini_http_resp_callback;
    mini->user_data = serial;
    mini->timeout_s = r->timeout_s;
    mini->resume_flag = 0;
}

// The request head fields the application's records carry as they are.
void fill_request_head(const char *referrer, uint32_t referrer_length, const char *cookie,
                       uint32_t cookie_length, const uint32_t *words, uint32_t accept_gzip,
                       MINI_HTTP_REQUEST *mini)
{
    mini->referrer = referrer;
    mini->referrer_length = referrer_length;
    mini->cookie = cookie;
    mini->cookie_length = cookie_length;
    std::memcpy(mini->reserved, words, sizeof(mini->reserved));
    mini->accept_gzip = accept_gzip;
}

int start_member_task(MINI_FILE_REQUEST *request, bool post)
{
    if (!request || !request->url ||
        (post && !request->file_mode && request->body_length != 0 && !request->body))
        return OV_ERR_INVALID_ARGUMENT;
    MINI_TASK *t = nullptr;
    int ret = make_task(request, post, &t);
    if (ret != 0)
        return ret;
    if (post && request->file_mode && !ov_file_exist(t->path)) {
        free_task(t);
        return DT_ERR_FILE_MISSING;
    }
    MINI_HTTP_REQUEST mini;
    fill_mini_request(request, t->serial, &mini);
    if (post)
        mini.post_length = request->body_length;
    return start_task(t, &mini, &request->transfer_id);
}

} // namespace

bool mini_is_plain_file_name(const char *name, uint32_t length)
{
    if (!name || length == 0 || length >= MINI_PATH_SIZE)
        return false;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.'))
        return false;
    for (uint32_t i = 0; i < length; ++i) {
        if (name[i] == '/' || name[i] == '\\' || name[i] == '\0')
            return false;
    }
    return true;
}

int init_mini_task_module(void)
{
    int ret = mpool_create_slab_once(&g_pool, sizeof(MINI_TASK), POOL_COUNT);
    if (ret != 0)
        return ret;
    ov_init_task_lock(&g_lock);
    map_init(&g_tasks, compare_ids);
    g_starting = nullptr;
    g_timer = 0;
    g_ready = true;
    return 0;
}

int uninit_mini_task_module(void)
{
    if (!g_ready)
        return 0;
    mini_clear();
    stop_timer();
    g_ready = false;
    ov_uninit_task_lock(&g_lock);
    mpool_destory_slab_once(&g_pool);
    return 0;
}

void mini_clear(void)
{
    if (!g_ready)
        return;
    for (MINI_TASK *t = take_task(true); t; t = take_task(true))
        mini_delete_task(t);
}

int em_get_mini_file_from_url_impl(MINI_FILE_REQUEST *request)
{
    return start_member_task(request, false);
}

int em_post_mini_file_to_url_impl(MINI_FILE_REQUEST *request)
{
    return start_member_task(request, true);
}

int em_http_get_impl(const EM_HTTP_GET_REQUEST *request, uint32_t *transfer_id, int32_t resume_flag)
{
    MINI_HTTP_REQUEST mini = {};
    mini.url = request->url;
    mini.url_length = request->url_length;
    fill_request_head(request->referrer, request->referrer_length, request->cookie,
                      request->cookie_length, request->mini_words, request->accept_gzip, &mini);
    mini.recv_buffer = request->recv_buffer;
    mini.recv_buffer_length = request->recv_buffer_size;
    mini.callback = request->callback;
    mini.user_data = request->user_data;
    mini.timeout_s = request->timeout_s;
    mini.resume_flag = resume_flag;
    return igq_http_get(&mini, transfer_id);
}

int em_http_get_file_impl(const GQM_HTTP_GET_FILE *request, uint32_t *transfer_id)
{
    MINI_FILE_REQUEST copy = {};
    copy.url = request->url;
    copy.url_length = request->url_length;
    copy.file_mode = 1;
    copy.folder_length = request->folder_path_length;
    copy.name_length = request->file_name_length;
    if (copy.folder_length >= MINI_PATH_SIZE || copy.name_length >= MINI_PATH_SIZE)
        return OV_ERR_INVALID_ARGUMENT;
    std::memcpy(copy.folder, request->folder_path, copy.folder_length);
    std::memcpy(copy.name, request->file_name, copy.name_length);
    copy.user_data = request->user_data;
    copy.timeout_s = request->timeout_s;
    MINI_TASK *t = nullptr;
    int ret = make_task(&copy, false, &t);
    if (ret != 0)
        return ret;
    t->app_owned = 1;
    t->app_callback = request->callback;
    MINI_HTTP_REQUEST mini;
    fill_mini_request(&t->request, t->serial, &mini);
    fill_request_head(request->referrer, request->referrer_length, request->cookie,
                      request->cookie_length, request->mini_words, request->accept_gzip, &mini);
    return start_task(t, &mini, transfer_id);
}

void em_http_get_file(EM_CALL *call)
{
    int ret = OV_ERR_GENERIC;
    if (em_is_net_ok(1))
        ret = em_http_get_file_impl(reinterpret_cast<const GQM_HTTP_GET_FILE *>(call->arg[0]),
                                    reinterpret_cast<uint32_t *>(call->arg[1]));
    em_finish_call(call, ret);
}

void em_http_cancel(EM_CALL *call)
{
    uint32_t id = static_cast<uint32_t>(call->arg[0]);
    MINI_TASK *t = nullptr;
    if (g_ready) {
        ov_task_lock(&g_lock);
        uintptr_t value = 0;
        map_find_node(&g_tasks, id, &value);
        t = reinterpret_cast<MINI_TASK *>(value);
        if (t) {
            map_erase_node(&g_tasks, id);
            t->result = RESULT_CANCELLED;
            t->finished = 1;
        }
        ov_task_unlock(&g_lock);
    }
    if (t)
        mini_delete_task(t);
    else
        igq_http_close(id);
    em_finish_call(call, 0);
}

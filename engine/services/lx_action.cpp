// The action queue, its transfers and the dispatch timer.
#include "lx_action.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "ov_file.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_time.h"
#include "vaveri_host.h"

namespace
{

// Runs small HTTP requests as heap records, from sending to completion. lx_action_new makes a
// record and lx_send_action posts and queues it; the transfer's events then enter through
// on_live_event, spool the reply to a file and end by storing a final state. lx_dispatch_timeout
// polls the list on a timer, takes finished records off, closes their transfers and calls their
// completions, which can read the reply through lx_complete_binary or lx_read_reply. The live set
// under g_live_lock decides whether an event may still touch its record, while the list, timer id
// and flags in g_lx are used without a lock and belong to the manager thread.
enum : uint32_t {
    DISPATCH_MS = 20,
    POST_TIMEOUT_S = 10,
    DEFAULT_PORT = 80,
    // The most one data piece may ask for beyond the receive buffer.
    MAX_PIECE = 4u * 1024 * 1024,
};

// Process-wide, never reset: reply files of one run never share a name.
uint32_t g_reply_counter;

// The actions alive. A transfer that already closes on its own is not waited
// for by a close, so its last events can come after its action was cancelled
// and freed: the event handlers act only for actions still alive, and an
// action leaves this set before it is freed.
std::mutex g_live_lock;
std::unordered_set<const LX_ACTION *> g_live;

int32_t as_status(int ret)
{
    return ret == OV_ERR_INTERNAL ? -1 : ret;
}

// Has to be the last write of a hand-over: the release store makes the result, the byte counts and
// the closed reply_fd visible to a thread that reads this state through get_state.
void set_state(LX_ACTION *a, int32_t state)
{
    __atomic_store_n(&a->state, state, __ATOMIC_RELEASE);
}

int32_t get_state(const LX_ACTION *a)
{
    return __atomic_load_n(&a->state, __ATOMIC_ACQUIRE);
}

// Resetting reply_fd to -1 makes a second call do nothing; 0 counts as an open descriptor.
void close_reply_file(LX_ACTION *a)
{
    if (a->reply_fd >= 0)
        ov_close_ex(a->reply_fd);
    a->reply_fd = -1;
}

// A type not named here, a new one included, goes to the server endpoint.
LX_ENDPOINT endpoint_of(int32_t type)
{
    switch (type) {
    case LX_ACTION_BT_FILE_LIST:
    case LX_ACTION_VOD_URL:
        return LX_ENDPOINT_PLAY;
    case LX_ACTION_FLUX:
        return LX_ENDPOINT_FLUX;
    default:
        return LX_ENDPOINT_SERVER;
    }
}

// ---- core engine thread -----------------------------------------------------------------------

int32_t take_data(LX_ACTION *a, const MINI_HTTP_EVENT *e)
{
    // The larger buffer has come back, so this function frees it below; forgetting it here keeps
    // lx_action_free from freeing it a second time.
    if (e->buffer == a->extra_buffer)
        a->extra_buffer = nullptr;
    int ret = 0;
    if (e->data_length > 0) {
        // The file is made with the first piece that has bytes, so an empty reply leaves no file
        // behind.
        if (a->reply_fd < 0) {
            ov_delete_file(a->reply_path);
            ret = ov_open_ex(a->reply_path, OV_OPEN_CREATE | OV_OPEN_READ_WRITE | OV_OPEN_PRIVATE,
                             &a->reply_fd);
            if (ret != 0)
                a->reply_fd = -1;
        }
        uint32_t written = 0;
        // The running total doubles as the file offset, so it may grow only after a complete
        // write.
        if (ret == 0)
            ret = ov_pwrite(a->reply_fd, e->buffer, e->data_length, a->received, &written);
        if (ret == 0 && written != e->data_length)
            ret = -1;
        if (ret == 0) {
            a->received += written;
            // A piece in an extra buffer counts 2, because its bytes are not in recv: one such
            // piece already takes lx_read_reply past its limit of 1 and sends it to the file.
            a->pieces += e->buffer == a->recv ? 1 : 2;
        }
    }
    if (e->buffer && e->buffer != a->recv)
        ov_free(e->buffer);
    return as_status(ret);
}

// Lends recv when it is large enough, else allocates a buffer that the action owns until take_data
// gets it back. Requests above 4 MiB are refused, which bounds what a transfer can make this
// client allocate at a time.
int32_t supply_buffer(LX_ACTION *a, const MINI_HTTP_EVENT *e)
{
    uint32_t wanted = *e->buffer_length_slot;
    if (wanted <= a->recv_size) {
        *e->buffer_slot = a->recv;
        *e->buffer_length_slot = a->recv_size;
        return 0;
    }
    void *mem = nullptr;
    if (wanted > MAX_PIECE || ov_malloc(wanted, &mem) != 0)
        return -1;
    a->extra_buffer = static_cast<char *>(mem);
    *e->buffer_slot = a->extra_buffer;
    return 0;
}

// A reply shorter than its head announced failed, POST or GET alike: a cut
// binary reply can still decrypt and read as an answer the service never
// gave.
void finish_transfer(LX_ACTION *a, int32_t code)
{
    a->result = code;
    // The file must be closed before the state is stored: from then on the manager thread may read
    // the reply or free the action, and lx_read_reply refuses a file that is still open.
    close_reply_file(a);
    int32_t state = code == 0 ? LX_STATE_DONE : LX_STATE_FAILED;
    // The received count has 32 bits, so an announced length of 4 GiB or more can never be matched
    // and fails at once. A length of 0, as when no head came, passes with any count.
    if (code == 0 &&
        ((a->content_length >> 32) != 0 || a->received < (uint32_t)a->content_length)) {
        a->result = OV_ERR_TOO_SMALL;
        state = LX_STATE_FAILED;
    }
    set_state(a, state);
}

// Events of a transfer whose action is alive (on_live_event).
int32_t on_http_event(const MINI_HTTP_EVENT *e)
{
    LX_ACTION *a = reinterpret_cast<LX_ACTION *>(e->user_data);
    switch (e->type) {
    case MINI_HTTP_HEAD:
        if (e->head) {
            a->http_status = (int32_t)e->head->status_code;
            a->content_length = e->head->length;
        }
        return 0;
    case MINI_HTTP_SUPPLY_BUFFER:
        return supply_buffer(a, e);
    case MINI_HTTP_DATA:
        return take_data(a, e);
    case MINI_HTTP_FINISHED:
        finish_transfer(a, e->result);
        return 0;
    }
    return 0;
}

// The lock is held for the whole event, so lx_action_free waits until a running handler is done
// with the record. The handlers must therefore not free an action or take g_live_lock themselves,
// as the mutex is not recursive. The lookup compares the address only and does not read through
// it.
int32_t on_live_event(const MINI_HTTP_EVENT *e)
{
    std::lock_guard<std::mutex> guard(g_live_lock);
    // A freed action took its buffers with it.
    if (g_live.count(reinterpret_cast<const LX_ACTION *>(e->user_data)) == 0)
        return -1;
    return on_http_event(e);
}

// ---- manager thread ---------------------------------------------------------------------------

void stop_timer_when_idle(void)
{
    if (list_size(&g_lx.actions) == 0 && g_lx.dispatch_timer != 0) {
        lx_host()->cancel_timer(g_lx.dispatch_timer);
        g_lx.dispatch_timer = 0;
    }
}

void take_off_list(LX_ACTION *a)
{
    for (LIST_ITERATOR it = list_begin(&g_lx.actions); it != list_end(&g_lx.actions);
         it = list_next(it)) {
        if (it->data == (uintptr_t)a) {
            list_erase(&g_lx.actions, it);
            return;
        }
    }
}

// An action that goes without its completion must give back the marker its kind holds, or the
// marker would still name a request that no longer exists.
void clear_flags_of(LX_ACTION *a)
{
    if (a->type == LX_ACTION_TASK_LIST)
        g_lx.list_under_way = 0;
    else if (a->type == LX_ACTION_OVERDUE_LIST)
        g_lx.overdue_under_way = 0;
    else if (a == g_lx.current_detection)
        g_lx.current_detection = nullptr;
}

} // namespace

// The text is built once per endpoint and kept in g_lx, so a changed host or port setting has no
// effect while the slot is filled. Both key tables are indexed by LX_ENDPOINT and must keep its
// order.
const char *lx_endpoint(LX_ENDPOINT endpoint)
{
    static const char *const host_keys[] = {VAVERI_SETTING_SERVER_HOST, VAVERI_SETTING_PLAY_HOST,
                                            VAVERI_SETTING_FLUX_HOST, VAVERI_SETTING_CONFIG_HOST};
    static const char *const port_keys[] = {VAVERI_SETTING_SERVER_PORT, VAVERI_SETTING_PLAY_PORT,
                                            VAVERI_SETTING_FLUX_PORT, VAVERI_SETTING_CONFIG_PORT};
    char *text = g_lx.endpoints[endpoint];
    if (text[0] == '\0') {
        char host[VAVERI_HOST_TEXT_SIZE] = {};
        int32_t port = DEFAULT_PORT;
        lx_host()->get_str_setting(host_keys[endpoint], host);
        lx_host()->get_int_setting(port_keys[endpoint], &port);
        snprintf(text, sizeof(g_lx.endpoints[0]), "http://%.100s:%u/", host, (uint32_t)port);
    }
    return text;
}

// The counter separates names within a run, and the clock value helps to separate them from files
// left by an earlier run.
void lx_get_xml_file_store_path(char *path, uint32_t size)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    snprintf(path, size, "%s/%s/%u_%u.xml", lx_host()->system_path(), LX_REPLY_FOLDER,
             g_reply_counter++, now);
}

int lx_action_new(int32_t type, lx_complete_fn complete, LX_ACTION **action)
{
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(LX_ACTION), &mem);
    if (ret != 0)
        return as_status(ret);
    LX_ACTION *a = static_cast<LX_ACTION *>(mem);
    memset(a, 0, sizeof(*a));
    a->type = type;
    a->body_capacity = LX_BUFFER_SIZE;
    a->recv_size = LX_BUFFER_SIZE;
    // Zeroing would leave descriptor 0, which close_reply_file takes for an open file.
    a->reply_fd = -1;
    a->complete = complete;
    lx_get_xml_file_store_path(a->reply_path, sizeof(a->reply_path));
    {
        std::lock_guard<std::mutex> guard(g_live_lock);
        // The action must be in the set before a transfer starts, or its first events would be
        // turned away.
        g_live.insert(a);
    }
    *action = a;
    return 0;
}

// Leaving the live set comes first: once the erase has the lock, no handler is inside the record
// and later events are refused, so the file and memory can go.
void lx_action_free(LX_ACTION *a)
{
    if (!a)
        return;
    {
        std::lock_guard<std::mutex> guard(g_live_lock);
        g_live.erase(a);
    }
    close_reply_file(a);
    ov_delete_file(a->reply_path);
    if (a->extra_buffer)
        ov_free(a->extra_buffer);
    ov_free(a);
}

int lx_post_req(LX_ACTION *a, uint32_t *transfer_id, int32_t pause_word)
{
    const char *url = lx_endpoint(endpoint_of(a->type));
    char cookie[LX_SESSION_SIZE + 32] = {};
    MINI_HTTP_REQUEST r = {};
    r.url = url;
    r.url_length = (uint32_t)strlen(url);
    // The session goes out as a cookie for this type alone.
    if (a->type == LX_ACTION_VOD_URL) {
        snprintf(cookie, sizeof(cookie), "Cookie: Sessionid=%s", g_lx.session_id);
        r.cookie = cookie;
        r.cookie_length = (uint32_t)strlen(cookie);
    }
    r.post_length = a->body_length;
    r.send_gzip = r.accept_gzip = (uint32_t)a->compressed;
    r.body = a->body;
    r.body_length = a->body_length;
    r.recv_buffer = a->recv;
    r.recv_buffer_length = a->recv_size;
    r.callback = on_live_event;
    r.user_data = (uintptr_t)a;
    r.timeout_s = POST_TIMEOUT_S;
    r.resume_flag = pause_word;
    return as_status(lx_host()->http_post(&r, transfer_id));
}

// Takes over the action: after an error it is already freed and the caller must not touch it. The
// transfer id becomes the action id that lx_cancel looks for.
int lx_send_action(LX_ACTION *a, int32_t pause_word, uint32_t *id)
{
    uint32_t transfer_id = 0;
    // Set before the post, because the transfer may finish on the other thread before lx_post_req
    // returns, and a later store would overwrite its final state.
    set_state(a, LX_STATE_SENDING);
    int ret = lx_post_req(a, &transfer_id, pause_word);
    if (ret != 0) {
        lx_action_free(a);
        return ret;
    }
    a->transfer_id = transfer_id;
    a->res.head.action_id = (int32_t)transfer_id;
    lx_add_action_to_list(a);
    if (id)
        *id = transfer_id;
    return 0;
}

// Unlike lx_send_action, this neither queues nor frees the action. After a failed start it stays
// with the caller in the failed state, so that once queued the next dispatch pass completes it
// with the error.
int lx_get_file_req(LX_ACTION *a, uint32_t timeout_s)
{
    if (a->type != LX_ACTION_WEBPAGE && a->type != LX_ACTION_REGEX_CONFIG &&
        a->type != LX_ACTION_STRING_CONFIG)
        return -1;
    MINI_HTTP_REQUEST r = {};
    r.url = a->url;
    r.url_length = (uint32_t)strlen(a->url);
    r.recv_buffer = a->recv;
    r.recv_buffer_length = a->recv_size;
    r.callback = on_live_event;
    r.user_data = (uintptr_t)a;
    r.timeout_s = timeout_s;
    r.resume_flag = LX_KEEP_DOWNLOADS;
    set_state(a, LX_STATE_SENDING);
    int ret = as_status(lx_host()->http_get(&r, &a->transfer_id));
    if (ret != 0) {
        a->result = ret;
        set_state(a, LX_STATE_FAILED);
    }
    return ret;
}

void lx_add_action_to_list(LX_ACTION *a)
{
    list_push(&g_lx.actions, (uintptr_t)a);
    // One timer serves the whole list, so it is started only when none is running.
    if (g_lx.dispatch_timer == 0)
        lx_host()->start_timer(lx_dispatch_timeout, -1, DISPATCH_MS, 0, &g_lx.dispatch_timer);
}

int32_t lx_dispatch_timeout(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    if (result == MSG_RESULT_CANCELLED) {
        // A new timer may have started since the cancelled one was stopped; its id must not be
        // wiped by the late message.
        if (msg_id == g_lx.dispatch_timer)
            g_lx.dispatch_timer = 0;
        return 0;
    }
    LIST_ITERATOR it = list_begin(&g_lx.actions);
    while (it != list_end(&g_lx.actions)) {
        LX_ACTION *a = reinterpret_cast<LX_ACTION *>(it->data);
        LIST_ITERATOR next = list_next(it);
        int32_t state = get_state(a);
        if (state == LX_STATE_DONE || state == LX_STATE_FAILED) {
            // Off the list before the completion runs, so a cancel made inside it cannot find and
            // free the same action. The completion may free the action, hence nothing reads it
            // afterwards.
            list_erase(&g_lx.actions, it);
            lx_host()->http_close(a->transfer_id);
            a->complete(a);
            // A completion may cancel or add actions: walk again from the start.
            next = list_begin(&g_lx.actions);
        }
        it = next;
    }
    stop_timer_when_idle();
    return 0;
}

// The receive buffer is lent again for later pieces and holds only the latest, so it serves as the
// reply only when at most one piece was written. Two pieces of 100 bytes, for example, are read
// back from the file as 200. Here *data points into the action or at *owned, so it must not
// outlive either.
int lx_read_reply(LX_ACTION *a, char **data, uint32_t *length, char **owned)
{
    *owned = nullptr;
    *length = a->received;
    if (a->received < LX_BUFFER_SIZE && a->pieces <= 1) {
        *data = a->recv;
        return 0;
    }
    if (a->reply_fd >= 0)
        return -1;
    if (!ov_file_exist(a->reply_path))
        return VAVERI_ERR_REPLY_MISSING;
    void *mem = nullptr;
    int ret = ov_malloc(a->received, &mem);
    if (ret != 0)
        return as_status(ret);
    int32_t fd = -1;
    uint32_t got = 0;
    ret = ov_open_ex(a->reply_path, OV_OPEN_READ_ONLY, &fd);
    if (ret == 0) {
        ret = ov_read(fd, static_cast<char *>(mem), a->received, &got);
        ov_close_ex(fd);
    }
    if (ret != 0 || got != a->received) {
        ov_free(mem);
        return VAVERI_ERR_REPLY_READ;
    }
    *data = *owned = static_cast<char *>(mem);
    return 0;
}

int lx_open_binary_reply(LX_ACTION *a, bool may_inflate, LX_REPLY *reply, char **owned)
{
    char *data = nullptr;
    uint32_t length = 0;
    // Zeroed first, since a failed read goes to lx_release_reply without lx_reply_open having
    // filled the record.
    memset(reply, 0, sizeof(*reply));
    int ret = lx_read_reply(a, &data, &length, owned);
    if (ret == 0)
        ret = lx_reply_open(data, length, may_inflate, reply);
    if (ret != 0)
        lx_release_reply(reply, *owned);
    return ret;
}

void lx_release_reply(LX_REPLY *reply, char *owned)
{
    lx_reply_close(reply);
    if (owned)
        ov_free(owned);
}

// A status of 0 means that no head arrived and is no error here; 404, for example, is returned as
// 404.
int32_t lx_http_status_result(const LX_ACTION *a)
{
    return a->http_status != 0 && a->http_status != 200 ? a->http_status : 0;
}

int32_t lx_complete_binary(LX_ACTION *a, lx_parse_fn parse, bool may_inflate)
{
    return lx_complete_binary_mapped(a, parse, may_inflate, lx_pt_server_errcode_to_em_errcode);
}

// An error from reading or parsing wins over the HTTP status, which counts only after a clean
// parse: a reply that parses under status 500 still returns 500. The parser must copy what it
// wants to keep, as the reply is released right after it.
int32_t lx_complete_binary_mapped(LX_ACTION *a, lx_parse_fn parse, bool may_inflate,
                                  int32_t (*map)(int32_t code))
{
    close_reply_file(a);
    LX_REPLY reply;
    char *owned = nullptr;
    int32_t ret = lx_open_binary_reply(a, may_inflate, &reply, &owned);
    if (ret == 0) {
        ret = parse(a, &reply.body);
        lx_release_reply(&reply, owned);
    }
    if (ret != 0)
        return map(ret);
    return lx_http_status_result(a);
}

// After true the action is gone and the caller must return without using it.
bool lx_resent(LX_ACTION *a, int (*send)(LX_ACTION *a, uint32_t *id))
{
    if (a->result == 0 || !a->retry)
        return false;
    uint32_t id = 0;
    int ret = send(a, &id);
    if (ret == 0) {
        lx_action_free(a);
        return true;
    }
    a->res.head.result = ret;
    return false;
}

// Closes the transfer while the record still exists, then removes all references before freeing
// it. It leaves the timer running, so callers check for an empty list afterwards.
void lx_cancel_action(LX_ACTION *a)
{
    lx_host()->http_close(a->transfer_id);
    take_off_list(a);
    clear_flags_of(a);
    lx_action_free(a);
}

int lx_cancel(uint32_t action_id)
{
    for (LIST_ITERATOR it = list_begin(&g_lx.actions); it != list_end(&g_lx.actions);
         it = list_next(it)) {
        LX_ACTION *a = reinterpret_cast<LX_ACTION *>(it->data);
        if (a->transfer_id == action_id) {
            lx_cancel_action(a);
            stop_timer_when_idle();
            // The cancel has erased the node under the iterator, so the walk cannot go on.
            return 0;
        }
    }
    return 0;
}

void lx_cancel_all(bool keep_unowned)
{
    LIST_ITERATOR it = list_begin(&g_lx.actions);
    while (it != list_end(&g_lx.actions)) {
        LX_ACTION *a = reinterpret_cast<LX_ACTION *>(it->data);
        // Step on before the cancel erases the current node.
        it = list_next(it);
        bool unowned = a->type == LX_ACTION_WEBPAGE || a->type == LX_ACTION_REGEX_CONFIG ||
                       a->type == LX_ACTION_STRING_CONFIG;
        if (!keep_unowned || !unowned)
            lx_cancel_action(a);
    }
    stop_timer_when_idle();
}

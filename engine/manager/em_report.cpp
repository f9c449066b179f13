// Statistics reports. The core thread's event callback and the manager
// thread share the queue, so it sits under a lock; the callback finds a
// report by the serial of its current attempt (its transfer's user data),
// never through a pointer that the manager may have freed. Receive buffers
// are allocated for each data event and freed with it: the reply is never
// read, and no record memory is lent to the core.
//
// Query reports wait in the tree as their request target ("/?query&rd=N"),
// so that they reach whatever statistics host is configured when they are
// sent; reports by URL wait as the URL given.
#include "em_report.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "em_main.h"
#include "em_settings.h"
#include "igq_bridge.h"
#include "mini_task.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "ov_thread.h"
#include "ov_time.h"
#include "tree_store.h"

namespace
{

enum : uint32_t {
    STATE_SENDING = 1,
    STATE_SENT = 3,
    STATE_FAILED = 4,
    TIMEOUT_S = 10,
    // How long a stop waits for the reports on their way: the last ones of
    // a run (the application's record of its stay, made as it ends) are
    // made just before the stop.
    STOP_WAIT_MS = 2000,
};

#define REPORT_TREE_NAME "report.data"

struct REPORT {
    uint32_t transfer_id;
    int32_t result;
    uint32_t retry; // 1 when created, 0 after the retry
    uint32_t state;
    uintptr_t serial; // of the current attempt
    char url[EM_REPORT_URL_SIZE];
    REPORT *next;
};

TASK_LOCK g_lock;     // the queue and the records' state words
TASK_COND g_answered; // under g_lock: a report's transfer ended
REPORT *g_queue;      // oldest first
uintptr_t g_serial;   // manager thread
uint32_t g_tree_id;   // 0 while closed
bool g_lock_ready;

// Results that count as sent: success, the HTTP pipe's empty-reply code
// (an empty 200 answer is what a statistics server is expected to give),
// and the statuses without a body.
bool counts_as_sent(int32_t result)
{
    return result == 0 || result == 54 || result == 204 || result == 304 || result == 9247;
}

REPORT *find_by_serial(uintptr_t serial)
{
    for (REPORT *r = g_queue; r; r = r->next) {
        if (r->serial == serial)
            return r;
    }
    return nullptr;
}

int32_t em_http_report_resp(const MINI_HTTP_EVENT *event)
{
    switch (event->type) {
    case MINI_HTTP_SUPPLY_BUFFER: {
        void *mem = nullptr;
        int ret = ov_malloc(*event->buffer_length_slot, &mem);
        *event->buffer_slot = static_cast<char *>(mem);
        return ret;
    }
    case MINI_HTTP_DATA:
        if (event->buffer)
            ov_free(event->buffer);
        return 0;
    case MINI_HTTP_FINISHED: {
        ov_task_lock(&g_lock);
        REPORT *r = find_by_serial(event->user_data);
        if (r) {
            r->result = event->result;
            r->state = counts_as_sent(event->result) ? STATE_SENT : STATE_FAILED;
            ov_task_cond_signal(&g_answered); // a stop may wait for it
        }
        ov_task_unlock(&g_lock);
        return 0;
    }
    }
    return 0;
}

void lock_ready(void)
{
    if (!g_lock_ready) {
        ov_init_task_lock(&g_lock);
        ov_init_task_cond(&g_answered);
    }
    g_lock_ready = true;
}

// The record's GET under a new serial; it is in the queue already, so
// that events of the new attempt find it.
int start_get(REPORT *r)
{
    ov_task_lock(&g_lock);
    r->serial = ++g_serial;
    r->state = STATE_SENDING;
    ov_task_unlock(&g_lock);
    EM_HTTP_GET_REQUEST request = {};
    request.url = r->url;
    request.url_length = static_cast<uint32_t>(std::strlen(r->url));
    request.callback = em_http_report_resp;
    request.user_data = r->serial;
    request.timeout_s = TIMEOUT_S;
    return em_http_get_impl(&request, &r->transfer_id, -1);
}

void unlink_report(REPORT *r)
{
    ov_task_lock(&g_lock);
    for (REPORT **at = &g_queue; *at; at = &(*at)->next) {
        if (*at == r) {
            *at = r->next;
            break;
        }
    }
    ov_task_unlock(&g_lock);
}

// Out of the queue first: the callback cannot reach it any more.
void drop_report(REPORT *r)
{
    unlink_report(r);
    if (r->transfer_id != 0)
        igq_http_close(r->transfer_id);
    ov_free(r);
}

void append_report(REPORT *r)
{
    ov_task_lock(&g_lock);
    REPORT **at = &g_queue;
    while (*at)
        at = &(*at)->next;
    *at = r;
    ov_task_unlock(&g_lock);
}

// The whole URL of a waiting report: a request target goes to the
// configured statistics host. False when there is none.
bool resolve_url(const char *text, char *url)
{
    if (text[0] != '/') {
        std::snprintf(url, EM_REPORT_URL_SIZE, "%s", text);
        return true;
    }
    char host[EM_SETTINGS_TEXT_SIZE] = "";
    int32_t port = EM_REPORT_DEFAULT_PORT;
    em_settings_get_str_item("report.host", host);
    em_settings_get_int_item("report.port", &port);
    if (!host[0] || port <= 0 || port > 65535)
        return false;
    int n = std::snprintf(url, EM_REPORT_URL_SIZE, "http://%s:%d%s", host, port, text);
    return n > 0 && n < static_cast<int>(EM_REPORT_URL_SIZE);
}

// A new record for the text, started; false when it could not start.
bool send_report(const char *text)
{
    void *mem = nullptr;
    if (ov_malloc(sizeof(REPORT), &mem) != 0)
        return false;
    REPORT *r = static_cast<REPORT *>(mem);
    std::memset(r, 0, sizeof(*r));
    r->retry = 1;
    if (!resolve_url(text, r->url)) {
        ov_free(r);
        return false;
    }
    append_report(r);
    if (start_get(r) != 0) {
        unlink_report(r);
        ov_free(r);
        return false;
    }
    return true;
}

uint32_t count_waiting(uint32_t tree, uint32_t *first)
{
    uint32_t count = 0;
    uint32_t id = 0;
    trm_get_first_child_impl(tree, tree, &id);
    *first = id;
    while (id != 0 && count <= EM_REPORT_TREE_MAX) {
        ++count;
        trm_get_next_brother_impl(tree, id, &id);
    }
    return count;
}

// Waits in the tree; a full tree gives up its oldest report.
void store_report(const char *text)
{
    uint32_t tree = em_http_report_get_tree_id();
    if (tree == 0)
        return;
    uint32_t oldest = 0;
    if (count_waiting(tree, &oldest) >= EM_REPORT_TREE_MAX)
        trm_delete_node_impl(tree, oldest);
    uint32_t node = 0;
    trm_create_node_impl(tree, tree, nullptr, 0, text, static_cast<uint32_t>(std::strlen(text)),
                         &node);
}

void send_or_store(const char *text)
{
    lock_ready();
    if (!send_report(text))
        store_report(text);
}

} // namespace

uint32_t em_http_report_get_tree_id(void)
{
    if (g_tree_id == 0 && trm_open_tree_impl(REPORT_TREE_NAME, 0, &g_tree_id) != 0)
        g_tree_id = 0;
    return g_tree_id;
}

int em_http_report_impl(const char *query, uint32_t length)
{
    if (!query || length >= EM_REPORT_URL_SIZE)
        return OV_ERR_INVALID_ARGUMENT;
    uint32_t now = 0;
    ov_time(&now);
    std::srand(now);
    unsigned draw = static_cast<unsigned>(std::rand()) % 1000u;
    char target[EM_REPORT_URL_SIZE];
    int n = std::snprintf(target, sizeof(target), "/?%.*s&rd=%u", static_cast<int>(length), query,
                          draw);
    if (n <= 0 || n >= static_cast<int>(sizeof(target)))
        return OV_ERR_INVALID_ARGUMENT;
    send_or_store(target);
    return 0;
}

int em_http_gqm_inner_report(const char *u_value, const char *query)
{
    if (!u_value || !query || std::strlen(query) >= EM_REPORT_URL_SIZE)
        return OV_ERR_INVALID_ARGUMENT;
    char text[EM_REPORT_URL_SIZE];
    int n = std::snprintf(text, sizeof(text), "u=%s&%s", u_value, query);
    uint32_t length = n < 0 ? 0 : (n >= static_cast<int>(sizeof(text)) ? sizeof(text) - 1 : n);
    return em_http_report_impl(text, length);
}

void em_http_report_handle_action_list(int32_t drop_all)
{
    if (!g_lock_ready)
        return;
    ov_task_lock(&g_lock);
    REPORT *r = g_queue;
    ov_task_unlock(&g_lock);
    while (r) {
        ov_task_lock(&g_lock);
        REPORT *next = r->next;
        uint32_t state = r->state;
        ov_task_unlock(&g_lock);
        if (drop_all || state == STATE_SENT || (state == STATE_FAILED && !r->retry)) {
            drop_report(r);
        } else if (state == STATE_FAILED) {
            r->retry = 0;
            igq_http_close(r->transfer_id);
            r->transfer_id = 0;
            if (start_get(r) != 0)
                drop_report(r);
        }
        r = next;
    }
}

void em_http_report_from_file(void)
{
    uint32_t tree = em_http_report_get_tree_id();
    em_http_report_handle_action_list(0);
    if (tree == 0 || !em_is_net_ok(1) || ov_get_net_type() == 0)
        return;
    lock_ready();
    uint32_t node = 0;
    trm_get_first_child_impl(tree, tree, &node);
    for (uint32_t started = 0; node != 0 && started < EM_REPORT_PER_TICK;) {
        uint32_t next = 0;
        trm_get_next_brother_impl(tree, node, &next);
        char text[EM_REPORT_URL_SIZE];
        uint32_t length = sizeof(text) - 1;
        if (trm_get_data_impl(tree, node, text, &length) == 0) {
            text[length] = '\0';
            if (!send_report(text))
                return; // the node stays for a later tick
            ++started;
        }
        trm_delete_node_impl(tree, node);
        node = next;
    }
}

void em_report_scheduler(void)
{
    em_http_report_from_file();
}

namespace
{

// Lock held.
bool any_sending(void)
{
    bool sending = false;
    for (REPORT *r = g_queue; r && !sending; r = r->next)
        sending = r->state == STATE_SENDING;
    return sending;
}

// Until no report is on its way, at most STOP_WAIT_MS: woken by each answer.
void wait_for_answers(void)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(STOP_WAIT_MS);
    ov_task_lock(&g_lock);
    while (any_sending()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 ||
            ov_task_cond_wait_ms(&g_answered, &g_lock, static_cast<uint32_t>(left)) == ETIMEDOUT)
            break;
    }
    ov_task_unlock(&g_lock);
}

// Reports still on their way, or failed with their retry unused, wait in
// the tree (as the URL they went to) for the next start rather than being
// lost with the stop. One the server took before its answer came may then
// arrive twice: a count too many beats a record missing.
void keep_unsent(void)
{
    for (REPORT *r = g_queue; r; r = r->next) {
        ov_task_lock(&g_lock);
        uint32_t state = r->state;
        ov_task_unlock(&g_lock);
        if (state == STATE_SENDING || (state == STATE_FAILED && r->retry))
            store_report(r->url);
    }
}

} // namespace

void em_report_uninit(void)
{
    if (g_lock_ready) {
        wait_for_answers();
        keep_unsent();
    }
    em_http_report_handle_action_list(1);
    if (g_tree_id != 0)
        trm_close_tree_by_id(g_tree_id);
    g_tree_id = 0;
}

void em_http_report(EM_CALL *call)
{
    em_finish_call(call, em_http_report_impl(reinterpret_cast<const char *>(call->arg[0]),
                                             static_cast<uint32_t>(call->arg[1])));
}

void em_http_report_by_url(EM_CALL *call)
{
    const char *url = reinterpret_cast<const char *>(call->arg[0]);
    uint32_t length = static_cast<uint32_t>(call->arg[1]);
    if (!url || length >= EM_REPORT_URL_SIZE) {
        em_finish_call(call, OV_ERR_INVALID_ARGUMENT);
        return;
    }
    char text[EM_REPORT_URL_SIZE];
    std::snprintf(text, sizeof(text), "%.*s", static_cast<int>(length), url);
    // A URL that could be taken for a request target would go elsewhere.
    if (text[0] == '/') {
        em_finish_call(call, OV_ERR_INVALID_ARGUMENT);
        return;
    }
    send_or_store(text);
    em_finish_call(call, 0);
}

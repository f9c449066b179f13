// The member protocol's login series: the command to the login server in
// use, the portal query that lists further login servers, the fail-over
// between them within the series' time budget, and the final answer.
//
// Every transfer has buffers of its own and carries the number of the
// series it was sent for, so a late reply of an earlier login (or of a
// follow-up still running when the next login starts) cannot touch the
// current one.
#include <cstring>

#include "dns_reactor.h"
#include "member_password.h"
#include "member_protocol_internal.h"
#include "ov_errors.h"
#include "ov_format.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "ov_number.h"
#include "ov_path.h"
#include "ov_string.h"
#include "ov_time.h"

// Runs one login series at a time over the shared state in g_mp: a login call opens it with
// begin_series, start_attempt sends to the list entry in use, and the transfer's end comes back
// through mp_done and dispatch. A failed attempt goes to retry, which moves along the list or
// waits for the portal's reply; an accepted one hands over to the membership query and the
// follow-ups. mp_answer closes the series and clears its timing. member_protocol_start must run
// first, since logins are refused until it sets the started flag.
MEMBER_PROTOCOL g_mp;

namespace
{

enum : int32_t {
    DEFAULT_PORT = 80,
    DEFAULT_VIP_PORT = 8001,
    DEFAULT_REPORT_PORT = 1800,
    PORT_MAX = 65535,
};

enum : uint32_t { DOTTED_ROOM = 32, SYSTEM_PATH_MIN = 2 };

// Kept outside g_mp, so the memset in member_protocol_start does not restart the numbering.
uint32_t g_sequence; // commands built in this process

// port arrives holding the default; a missing key leaves it, and the empty host text, unchanged.
void read_server(const char *host_key, const char *port_key, int32_t port, MP_SERVER *out)
{
    char value[MEMBER_SETTING_SIZE] = "";
    g_mp.host->get_str(host_key, value);
    g_mp.host->get_int(port_key, &port);
    ov_snprintf(out->host, sizeof out->host, "%s", value);
    out->port = static_cast<uint16_t>(port);
    // Tests the full 32-bit value, not the narrowed one: 70000 would be stored as port 4464, but
    // the emptied host keeps it from being used.
    if (port <= 0 || port > PORT_MAX)
        out->host[0] = '\0'; // a server without a usable port is not configured
}

// Read at each series start, so that a changed setting counts at the next login.
void read_servers(void)
{
    read_server(MEMBER_SETTING_MAIN_HOST, MEMBER_SETTING_MAIN_PORT, DEFAULT_PORT, &g_mp.main);
    read_server(MEMBER_SETTING_PORTAL_HOST, MEMBER_SETTING_PORTAL_PORT, DEFAULT_PORT, &g_mp.portal);
    read_server(MEMBER_SETTING_VIP_HOST, MEMBER_SETTING_VIP_PORT, DEFAULT_VIP_PORT, &g_mp.vip);
    read_server(MEMBER_SETTING_VIP_PORTAL_HOST, MEMBER_SETTING_VIP_PORTAL_PORT, DEFAULT_PORT,
                &g_mp.vip_portal);
    read_server(MEMBER_SETTING_REPORT_HOST, MEMBER_SETTING_REPORT_PORT, DEFAULT_REPORT_PORT,
                &g_mp.report);
}

void keep_system_path(void)
{
    const char *path = g_mp.host->system_path();
    uint32_t n = ov_strlen(path);
    g_mp.system_path[0] = '\0';
    // An empty path or a lone "/" counts as no folder, and system_path then stays "". The minimum
    // length also keeps path[n - 1] below within the text.
    if (n < SYSTEM_PATH_MIN || !ov_dir_exist(path))
        return;
    ov_snprintf(g_mp.system_path, sizeof g_mp.system_path, "%s%s", path,
                path[n - 1] == '/' ? "" : "/");
}

void reset_list(MEMBER_SERVER_LIST *list)
{
    std::memset(list, 0, sizeof *list);
    // Entry 0 stands for the configured main server, so a list without any portal result still has
    // one entry.
    list->count = 1;
}

void on_login(MP_TRANSFER *x, int32_t result, uint32_t length);
void on_portal(MP_TRANSFER *x, int32_t result, uint32_t length);

void dispatch(MP_TRANSFER *x, int32_t result, uint32_t length)
{
    switch (x->kind) {
    case MP_LOGIN:
        return on_login(x, result, length);
    case MP_PORTAL:
        return on_portal(x, result, length);
    case MP_VIP_PORTAL:
        return mp_on_vip_portal(x, result, length);
    case MP_CACHE:
        return mp_on_cache(x, result, length);
    case MP_USER_INFO:
        return mp_on_user_info(x, result, length);
    case MP_PICTURE:
        return mp_on_picture(x, result, length);
    case MP_PING:
        return mp_on_ping(x, result, length);
    case MP_LOGOUT:
        return mp_on_logout(x, result, length);
    case MP_REPORT:
    case MP_KIND_COUNT:
        return;
    }
}

// The end of every transfer that started. It frees x after the handler returns, so handlers must
// neither free x nor keep pointers into its buffers. After a stop the handler is skipped, but the
// memory is still released.
void mp_done(MEMBER_TRANSFER *t, int32_t result, uint32_t length)
{
    MP_TRANSFER *x = reinterpret_cast<MP_TRANSFER *>(t);
    if (g_mp.started)
        dispatch(x, result, length);
    mp_free_transfer(x);
}

int build_login(MP_TRANSFER *x, uint32_t *length)
{
    MEMBER_COMMAND_CONTEXT c = mp_command_context();
    if (g_mp.session_kind)
        return member_build_session_login(&c, &g_mp.session, x->body, sizeof x->body, length);
    // Preloaded with the default key, which get_str leaves in place when the setting is missing.
    char modulus[MEMBER_SETTING_SIZE] = MEMBER_DEFAULT_KEY_MODULUS;
    g_mp.host->get_str(MEMBER_SETTING_KEY_MODULUS, modulus);
    char block[MEMBER_BLOCK_SIZE];
    char double_hash[MEMBER_MD5_HEX_SIZE];
    int ret = member_password_block(g_mp.login.password, modulus, nullptr, block, double_hash);
    if (ret == 0)
        ret = member_build_login(&c, &g_mp.login, block, double_hash, x->body, sizeof x->body,
                                 length);
    return ret;
}

int send_portal(void)
{
    MP_TRANSFER *x = mp_new_transfer(MP_PORTAL);
    if (!x)
        return OV_ERR_NO_MEMORY;
    MEMBER_COMMAND_CONTEXT c = mp_command_context();
    uint32_t length = 0;
    int ret = member_build_portal(&c, g_mp.main.host, &g_mp.login_list.entries[0],
                                  MEMBER_SERVICE_LOGIN, x->body, sizeof x->body, &length);
    if (ret != 0) {
        mp_free_transfer(x);
        return ret;
    }
    x->transfer.body_length = length;
    // From here x belongs to mp_send_named, which frees it on a failed start; freeing it again
    // here would be a double free.
    ret = mp_send_named(x, &g_mp.portal, "", true);
    g_mp.portal_running = ret == 0;
    return ret;
}

// One attempt with the entry in use of the login list.
int start_attempt(bool session_kind)
{
    // Retries pass this test because retry has already moved the state from MP_SENT to MP_IDLE.
    if (!session_kind && g_mp.request_state == MP_SENT)
        return MEMBER_ERR_STATE;
    if (g_mp.login_list.index >= g_mp.login_list.count)
        return MEMBER_ERR_ALL_SERVERS;
    if (session_kind)
        g_mp.budget_ms = MEMBER_BUDGET_FIRST_MS;
    else if (g_mp.budget_ms == 0)
        g_mp.budget_ms = MEMBER_BUDGET_MS;
    g_mp.session_kind = session_kind;
    // Without a network the answer is given right here and 0 is returned. An error code would make
    // mp_login_again call fail and answer a second time.
    if (!g_mp.host->is_net_ok() || ov_get_net_type() == 0) {
        mp_answer(OV_ERR_NO_NETWORK, nullptr);
        return 0;
    }
    MP_TRANSFER *x = mp_new_transfer(MP_LOGIN);
    if (!x)
        return OV_ERR_NO_MEMORY;
    uint32_t length = 0;
    int ret = build_login(x, &length);
    if (ret != 0) {
        mp_free_transfer(x);
        return ret;
    }
    x->transfer.body_length = length;
    g_mp.request_state = MP_SENT;
    ret = mp_send_login_entry(x);
    if (ret != 0) {
        g_mp.request_state = MP_FAILED;
        return ret;
    }
    // While only the main server is known, the portal is asked alongside the first attempt, so
    // that a list may be ready if that attempt fails. The result of send_portal can be ignored:
    // portal_running then stays false and retry asks again.
    if (g_mp.login_list.count == 1 && g_mp.login_list.index == 0) {
        if (!g_mp.portal_running)
            send_portal();
        if (!g_mp.vip_portal_running)
            mp_send_vip_portal();
    }
    return 0;
}

// A new series: its own number, fresh settings, an empty reply record.
int begin_series(bool session_kind, member_answer_fn answer)
{
    if (!g_mp.started)
        return OV_ERR_GENERIC;
    if (!session_kind && g_mp.request_state == MP_SENT)
        return MEMBER_ERR_STATE;
    // From here on, replies to transfers of earlier series no longer match in on_login.
    // login_list.index is deliberately left alone: after a successful login the next series begins
    // with the server that worked.
    ++g_mp.series;
    read_servers();
    keep_system_path();
    std::memset(&g_mp.reply, 0, sizeof g_mp.reply);
    g_mp.vip_state = MP_VIP_IDLE;
    g_mp.answer = answer;
    // The budget counts from the series' first attempt, whichever entry it uses.
    g_mp.series_start = mp_now();
    return 0;
}

// The state changes before the callback runs, so a login started from inside the callback does not
// find this series' state.
void fail(int32_t code)
{
    g_mp.request_state = MP_FAILED;
    mp_answer(code, nullptr);
}

// After a failed attempt: the next listed server, or the portal's list.
void retry(void)
{
    // MP_IDLE is also the mark by which on_portal recognises a series that waits for the list.
    g_mp.request_state = MP_IDLE;
    if (mp_budget_spent())
        return fail(MEMBER_ERR_BUDGET);
    MEMBER_SERVER_LIST *list = &g_mp.login_list;
    if (list->count == 1 && list->index == 0) {
        int ret = g_mp.portal_running ? 0 : send_portal();
        if (ret != 0)
            fail(ret);
        return; // the portal's reply continues the series
    }
    // With two listed servers count is 3: a failure at index 0 moves to 1, then to 2, and the next
    // one reaches 3 and ends the series. Setting count back to 1 makes the next login query the
    // portal afresh.
    if (++list->index < list->count)
        return mp_login_again();
    list->count = 1;
    list->index = 0;
    fail(MEMBER_ERR_ALL_SERVERS);
}

void on_login(MP_TRANSFER *x, int32_t result, uint32_t length)
{
    if (x->series != g_mp.series || g_mp.request_state != MP_SENT)
        return;
    // Set for any reply that is not stale, even a transport error; it only says that the request
    // is no longer outstanding.
    g_mp.request_state = MP_ACCEPTED;
    // Must precede retry, which can end in mp_answer and zero series_start. The time reported runs
    // from the start of the series, so after a fail-over it includes the earlier attempts.
    if (!g_mp.session_kind)
        mp_send_report(MEMBER_CMD_LOGIN, result, mp_now() - g_mp.series_start);
    if (result != 0)
        return retry();
    int32_t code = 0;
    int ret = member_parse_login_reply(x->recv, length, &code, &g_mp.reply);
    // These two codes concern the server, so another one may still accept the login. Other
    // non-zero codes, such as a bad password, end the series at once.
    if (ret == 0 && (code == MEMBER_RESULT_MAINTENANCE || code == MEMBER_RESULT_SERVER_ERROR))
        return retry();
    if (ret != 0 || code != 0)
        return fail(ret != 0 ? ret : code);
    member_rewrite_picture_url(g_mp.reply.picture_url, sizeof g_mp.reply.picture_url);
    g_mp.hooks.on_session(&g_mp.reply);
    // Success is not answered here: the membership query takes over the series. If it cannot
    // start, the series is answered with its error and the user information and picture are not
    // requested.
    ret = mp_start_cache_query();
    if (ret != 0)
        return mp_answer(ret, nullptr);
    mp_send_user_info();
    mp_download_picture();
}

bool login_params_usable(void)
{
    if (g_mp.session_kind)
        return g_mp.session.session_id_length != 0;
    return g_mp.login.user_name_length != 0 && g_mp.login.password_length != 0;
}

void on_portal(MP_TRANSFER *x, int32_t result, uint32_t length)
{
    // mp_answer clears this flag, so a list arriving after the series was answered is ignored.
    if (!g_mp.portal_running)
        return;
    g_mp.portal_running = false;
    // Only a series whose attempt failed waits for the list.
    bool waiting = x->series == g_mp.series && g_mp.request_state == MP_IDLE;
    if (result != 0) {
        if (waiting)
            fail(result);
        return;
    }
    uint32_t found = 0;
    int ret = member_parse_portal_reply(x->recv, length, &g_mp.login_list, &found);
    // The added one is entry 0, the main server. If the login is still outstanding, the list is
    // only stored, and retry uses it should that login fail.
    if (ret == 0)
        g_mp.login_list.count = found + 1;
    if (!waiting)
        return;
    if (ret != 0 || found == 0)
        return fail(ret != 0 ? ret : MEMBER_ERR_EMPTY_PORTAL);
    // Entry 0 has already failed when a series is waiting, so it continues with the first listed
    // server.
    g_mp.login_list.index = 1;
    if (!login_params_usable())
        return fail(OV_ERR_INVALID_ARGUMENT);
    mp_login_again();
}

} // namespace

uint32_t mp_now(void)
{
    uint32_t ms = 0;
    ov_time_ms(&ms);
    return ms;
}

bool mp_budget_spent(void)
{
    // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFFFB to 5
    // it gives 10. Exactly budget_ms elapsed is still within the budget.
    return mp_now() - g_mp.series_start > g_mp.budget_ms;
}

MP_TRANSFER *mp_new_transfer(MP_KIND kind)
{
    void *mem = nullptr;
    if (ov_malloc(sizeof(MP_TRANSFER), &mem) != 0)
        return nullptr;
    MP_TRANSFER *x = static_cast<MP_TRANSFER *>(mem);
    // Only the header is cleared; body and recv hold undefined bytes until a builder or a reply
    // fills them. The null body left here marks a GET until mp_send_named sets it for a POST.
    std::memset(&x->transfer, 0, sizeof x->transfer);
    x->transfer.recv = x->recv;
    x->transfer.recv_size = sizeof x->recv;
    x->transfer.done = mp_done;
    x->kind = kind;
    x->series = g_mp.series;
    return x;
}

void mp_free_transfer(MP_TRANSFER *x)
{
    ov_free(x);
}

// Takes over x whatever the outcome: a failed start frees it here, otherwise mp_done does. Callers
// must set body_length beforehand for a POST and not touch x afterwards.
int mp_send_named(MP_TRANSFER *x, const MP_SERVER *server, const char *path, bool post)
{
    MEMBER_TRANSFER *t = &x->transfer;
    if (post)
        t->body = x->body;
    int ret = 0;
    if (server->host[0] == '\0') {
        t->deferred_result = DNS_ERR_LOOKUP_FAILED;
        ret = g_mp.host->fail_later(t);
    } else {
        ov_snprintf(t->url, sizeof t->url, "http://%s:%u%s", server->host, server->port, path);
        ret = post ? g_mp.host->post(t) : g_mp.host->get(t);
    }
    if (ret != 0)
        mp_free_transfer(x);
    return ret;
}

int mp_send_listed(MP_TRANSFER *x, const MEMBER_SERVER *entry, const char *path, bool post)
{
    MP_SERVER server = {};
    // An address that cannot be written as text becomes an empty host, so it fails through the
    // deferred path and the usual reply handling. The local server may go out of scope because its
    // text is copied into the URL.
    if (ov_inet_ntoa(entry->address, server.host, DOTTED_ROOM) != 0)
        server.host[0] = '\0';
    server.port = entry->port;
    return mp_send_named(x, &server, path, post);
}

int mp_send_login_entry(MP_TRANSFER *x)
{
    const MEMBER_SERVER_LIST *list = &g_mp.login_list;
    if (list->index == 0)
        return mp_send_named(x, &g_mp.main, "", true);
    return mp_send_listed(x, &list->entries[list->index], "", true);
}

MEMBER_COMMAND_CONTEXT mp_command_context(void)
{
    MEMBER_COMMAND_CONTEXT c;
    c.sequence = ++g_sequence;
    // Only the low 8 bits are sent: a type of 257 goes out as 1.
    c.business_type = static_cast<uint8_t>(member_get_bussiness_type());
    c.version = member_get_version();
    return c;
}

void mp_answer(int32_t code, const MEMBER_REPLY *reply)
{
    // The series' fields are cleared before the callback, because a login started inside it sets
    // them anew and clearing them later would wipe its budget.
    g_mp.portal_running = false;
    g_mp.vip_portal_running = false;
    g_mp.budget_ms = 0;
    g_mp.series_start = 0;
    // A failure sends both lists back to entry 0 but keeps their counts, so known servers remain
    // available to the next series. Success keeps the indexes.
    if (code != 0 && (g_mp.login_list.index != 0 || g_mp.vip_list.index != 0)) {
        g_mp.login_list.index = 0;
        g_mp.vip_list.index = 0;
    }
    if (g_mp.answer)
        g_mp.answer(code, reply);
}

void mp_login_again(void)
{
    int ret = start_attempt(g_mp.session_kind);
    if (ret != 0)
        fail(ret);
}

int member_protocol_start(const MEMBER_HOST *host, const MEMBER_CLIENT_HOOKS *hooks)
{
    std::memset(&g_mp, 0, sizeof g_mp);
    // The host table is kept by pointer and must outlive the client's use; the hooks are copied.
    g_mp.host = host;
    g_mp.hooks = *hooks;
    reset_list(&g_mp.login_list);
    reset_list(&g_mp.vip_list);
    keep_system_path();
    g_mp.started = true;
    return 0;
}

void member_protocol_stop(void)
{
    // Running transfers are not cancelled; they end in mp_done, which frees them without calling a
    // handler.
    g_mp.started = false;
    g_mp.portal_running = false;
    g_mp.vip_portal_running = false;
    g_mp.request_state = MP_IDLE;
    g_mp.vip_state = MP_VIP_IDLE;
    g_mp.answer = nullptr;
}

int member_protocol_first_login(const MEMBER_LOGIN_PARAM *param, member_answer_fn answer)
{
    int ret = begin_series(false, answer);
    if (ret != 0)
        return ret;
    // Must be set before start_attempt, which fills in the shorter budget only when it finds 0.
    g_mp.budget_ms = MEMBER_BUDGET_FIRST_MS;
    g_mp.login = *param;
    return start_attempt(false);
}

int member_protocol_login(const MEMBER_LOGIN_PARAM *param, member_answer_fn answer)
{
    int ret = begin_series(false, answer);
    if (ret != 0)
        return ret;
    // Copied only once begin_series has agreed, so a refused call leaves the parameters of the
    // running login untouched for its retries.
    g_mp.login = *param;
    return start_attempt(false);
}

int member_protocol_session_login(const MEMBER_SESSION_PARAM *param, member_answer_fn answer)
{
    int ret = begin_series(true, answer);
    if (ret != 0)
        return ret;
    g_mp.session = *param;
    return start_attempt(true);
}

void member_protocol_picture_folder(char *out, uint32_t size)
{
    // begin_series clears the reply, so the system folder applies until a reply supplies a folder
    // of its own.
    const char *folder =
        g_mp.reply.picture_folder[0] ? g_mp.reply.picture_folder : g_mp.system_path;
    ov_snprintf(out, size, "%s", folder);
}

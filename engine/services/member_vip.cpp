// The membership query: a GET to the membership server in use, with
// fail-over to the servers the membership portal lists. Its answer ends the
// login series.
#include "member_protocol_internal.h"
#include "ov_errors.h"
#include "ov_format.h"
#include "ov_url_code.h"

namespace
{

// Asks the membership server about the logged-in user and moves on to other servers when a
// transfer fails. A query goes to the list entry in use; its reply either ends the series with an
// answer or leads to a retry, which takes the next entry or, while just the named host is known,
// requests the portal's list. The portal reply fills the list and restarts a waiting query. The
// steps meet through g_mp: the query state, the list with its index, and the flag for a running
// portal request.
enum : uint32_t { PROTOCOL_VERSION = 110, SESSION_ENCODED_ROOM = 3 * MEMBER_SESSION_ROOM + 1 };

void fail(int32_t code)
{
    g_mp.vip_state = MP_VIP_FAILED;
    mp_answer(code, nullptr);
}

// After a failed query: the next listed server, or the portal's list.
void retry(void)
{
    // Idle is what mp_on_vip_portal takes as a query waiting for the list.
    g_mp.vip_state = MP_VIP_IDLE;
    if (mp_budget_spent()) {
        g_mp.request_state = MP_FAILED;
        return mp_answer(MEMBER_ERR_BUDGET, nullptr);
    }
    MEMBER_SERVER_LIST *list = &g_mp.vip_list;
    // Just the named host is known. A portal request already under way is not repeated; its reply
    // resumes the query.
    if (list->count == 1 && list->index == 0) {
        int ret = g_mp.vip_portal_running ? 0 : mp_send_vip_portal();
        if (ret != 0)
            fail(ret);
        return;
    }
    // With count 4 the entries 1, 2 and 3 are tried; index 4 then resets the list to the named
    // host and ends the query.
    if (++list->index >= list->count) {
        list->count = 1;
        list->index = 0;
        return fail(MEMBER_ERR_ALL_VIP);
    }
    int ret = mp_start_cache_query();
    if (ret != 0)
        fail(ret);
}

// The reply belongs to the running series and its login was accepted.
bool current(const MP_TRANSFER *x)
{
    // The series number filters out replies to an earlier login, whose state has since been
    // replaced.
    return x->series == g_mp.series && g_mp.request_state == MP_ACCEPTED;
}

} // namespace

int mp_start_cache_query(void)
{
    MEMBER_SERVER_LIST *list = &g_mp.vip_list;
    if (list->index >= list->count)
        return MEMBER_ERR_ALL_VIP;
    g_mp.vip_state = MP_VIP_RUNNING;
    if (g_mp.reply.session_id_length == 0)
        return MEMBER_ERR_NO_VIP_SESSION;
    // The session id comes from a server: encoded, it cannot change the request.
    char session[SESSION_ENCODED_ROOM];
    // The room is 3 * 64 + 1 = 193 bytes, enough for every byte of the id written as "%XX" and the
    // zero.
    if (url_object_encode_ex(g_mp.reply.session_id, session, sizeof session) < 0)
        return MEMBER_ERR_BAD_REPLY;
    MP_TRANSFER *x = mp_new_transfer(MP_CACHE);
    if (!x)
        return OV_ERR_NO_MEMORY;
    char path[MEMBER_URL_SIZE / 2];
    ov_snprintf(path, sizeof path,
                "/cache?userid=%llu&protocol_version=%u&secure=false&sessionid=%s",
                static_cast<unsigned long long>(g_mp.reply.user_id), PROTOCOL_VERSION, session);
    // Entry 0 goes out by host name, the others by the address and port from the portal.
    int ret = list->index == 0 ? mp_send_named(x, &g_mp.vip, path, false)
                               : mp_send_listed(x, &list->entries[list->index], path, false);
    if (ret != 0)
        g_mp.vip_state = MP_VIP_FAILED;
    return ret;
}

int mp_send_vip_portal(void)
{
    MP_TRANSFER *x = mp_new_transfer(MP_VIP_PORTAL);
    if (!x)
        return OV_ERR_NO_MEMORY;
    MEMBER_COMMAND_CONTEXT c = mp_command_context();
    uint32_t length = 0;
    int ret = member_build_portal(&c, g_mp.vip.host, &g_mp.vip_list.entries[0], MEMBER_SERVICE_VIP,
                                  x->body, sizeof x->body, &length);
    // The transfer was not handed to a send yet, so it is released here.
    if (ret != 0) {
        mp_free_transfer(x);
        return ret;
    }
    x->transfer.body_length = length;
    ret = mp_send_named(x, &g_mp.vip_portal, "", true);
    // Set only after a successful send, since the reply is what clears it.
    g_mp.vip_portal_running = ret == 0;
    return ret;
}

void mp_on_cache(MP_TRANSFER *x, int32_t result, uint32_t length)
{
    // A late reply must not touch the state of the series that replaced its own.
    if (x->series != g_mp.series)
        return;
    if (g_mp.request_state != MP_ACCEPTED) {
        g_mp.vip_state = MP_VIP_FAILED;
        return;
    }
    // A transport failure tries another server, while a code in the server's own reply, below, is
    // final.
    if (result != 0)
        return retry();
    int32_t code = member_parse_cache_reply(x->recv, length, &g_mp.reply);
    if (code != 0)
        return fail(code);
    g_mp.vip_state = MP_VIP_DONE;
    mp_answer(0, &g_mp.reply);
}

void mp_on_vip_portal(MP_TRANSFER *x, int32_t result, uint32_t length)
{
    if (!g_mp.vip_portal_running)
        return;
    // Cleared before the outcome is examined, so a later retry may ask the portal again.
    g_mp.vip_portal_running = false;
    // Only a query that failed waits for the list.
    bool waiting = current(x) && g_mp.vip_state == MP_VIP_IDLE;
    if (result != 0) {
        if (waiting)
            fail(result);
        return;
    }
    uint32_t found = 0;
    int ret = member_parse_portal_reply(x->recv, length, &g_mp.vip_list, &found);
    // One more than found, for the named host at entry 0. This happens even when no query waits,
    // so a later retry can use the list.
    if (ret == 0)
        g_mp.vip_list.count = found + 1;
    if (!waiting)
        return;
    if (ret != 0 || found == 0)
        return fail(ret != 0 ? ret : MEMBER_ERR_EMPTY_VIP_PORTAL);
    // Entry 0 has already failed, so the query resumes at the first portal entry.
    g_mp.vip_list.index = 1;
    ret = mp_start_cache_query();
    if (ret != 0)
        fail(ret);
}

// The lookup of the super node a peer is registered with: asked of the
// super-node server, answered from a cache of recent answers when one is
// fresh (always on a later turn), retried by a sweep and given up after five
// sends. Pending lookups are bounded; an answer counts only when it comes
// from the server and names a peer this client asked about.
#include <algorithm>

#include "asyn_frame.h"
#include "ov_list.h"
#include "ov_mem.h"
#include "ov_settings.h"
#include "ptl_sn.h"

namespace
{

enum : uint32_t {
    STATE_SENT = 0,      // asked of the server
    STATE_CACHED = 1,    // to be answered from the cache
    STATE_NO_SERVER = 2, // no server configured: fails as an unanswered one would
};

// A pending request. It is owned by g.requests and also entered in the live registry, so a message
// that arrives after the record went can be recognised by its pointer alone.
struct LOOKUP {
    char peer_id[PTL_PEERID_LEN + 1];
    ptl_peersn_cb callback;
    void *user;
    uint32_t state;
    uint32_t last_send;
    // Counts the first send too, so it starts at 1.
    uint32_t sends;
    // The posted message still to run, or 0. free_lookup cancels it when it is not 0.
    uint32_t msg_id;
};

// One entry per peer id: remember overwrites an existing entry instead of adding a second.
struct CACHE_ENTRY {
    char peer_id[PTL_PEERID_LEN + 1];
    uint32_t ip;
    uint16_t port;
    uint32_t stored;
};

struct LOOKUP_MODULE {
    bool ready;
    LIST requests;
    LIST cache;
    uint32_t req_timeout;
    uint32_t cache_timeout;
    uint32_t sweep_timer;
    uint32_t cache_timer;
};

LOOKUP_MODULE g;

bool lookup_for_user(uintptr_t value, const void *user)
{
    return reinterpret_cast<LOOKUP *>(value)->user == user;
}

// The first lookup asked of the server for this peer id.
bool lookup_sent_for(uintptr_t value, const void *peer_id)
{
    const LOOKUP *l = reinterpret_cast<const LOOKUP *>(value);
    return l->state == STATE_SENT && ptl_sn_same_id(l->peer_id, static_cast<const char *>(peer_id));
}

bool entry_for(uintptr_t value, const void *peer_id)
{
    return ptl_sn_same_id(reinterpret_cast<CACHE_ENTRY *>(value)->peer_id,
                          static_cast<const char *>(peer_id));
}

// An entry that is too old is treated as missing but stays in the list. With a timeout of 120000,
// an entry stored at 1000 is used up to 120999 and refused from 121000. The unsigned difference
// stays right when the clock wraps.
CACHE_ENTRY *fresh_entry(const char *peer_id)
{
    LIST_ITERATOR it = ptl_sn_find(&g.cache, entry_for, peer_id);
    if (it == list_end(&g.cache))
        return nullptr;
    CACHE_ENTRY *e = reinterpret_cast<CACHE_ENTRY *>(it->data);
    return ptl_sn_now_ms() - e->stored < g.cache_timeout ? e : nullptr;
}

// Does not take the lookup out of a list, so the caller must have done that or never have added
// it.
void free_lookup(LOOKUP *l)
{
    if (l->msg_id != 0)
        cancel_message_by_msgid(l->msg_id);
    ptl_live_remove(l);
    ov_free(l);
}

// Takes the lookup out and tells its owner (last: the owner may ask again).
void finish(LOOKUP *l, int32_t result, uint32_t ip, uint16_t port)
{
    // Finds nothing for lookups that on_sweep already moved to its own list, which is fine.
    // Callback and user are copied out because the record is gone before the call.
    ptl_sn_list_remove(&g.requests, reinterpret_cast<uintptr_t>(l));
    ptl_peersn_cb callback = l->callback;
    void *user = l->user;
    free_lookup(l);
    callback(result, ip, port, user);
}

int send_request(LOOKUP *l)
{
    char *buffer = nullptr;
    uint32_t length = 0;
    int ret = ptl_sn_build_get_peer_sn(l->peer_id, &buffer, &length);
    if (ret == 0)
        ret = ptl_sn_send_to_server(buffer, length);
    // State and time are set even when the send failed. Callers then drop the lookup, so this
    // matters only after success. The sends count is left to on_sweep.
    l->state = STATE_SENT;
    l->last_send = ptl_sn_now_ms();
    return ret;
}

// Runs a lookup that post_self put off, so that the owner's callback never runs inside
// ptl_get_peersn.
int32_t on_posted(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    LOOKUP *l = static_cast<LOOKUP *>(ptl_sn_timer_record(info, result));
    if (!l || l->msg_id != msg_id)
        return 0;
    // Cleared first, so that free_lookup does not try to cancel the message that is running now.
    l->msg_id = 0;
    if (l->state == STATE_NO_SERVER) {
        finish(l, -1, 0, 0);
        return 0;
    }
    // The cache is asked again because the entry may have expired or been dropped since the
    // message was posted. In that case the lookup turns into an ordinary request to the server.
    CACHE_ENTRY *e = fresh_entry(l->peer_id);
    if (e)
        finish(l, 0, e->ip, e->port);
    else if (send_request(l) != 0)
        finish(l, -1, 0, 0);
    return 0;
}

int post_self(LOOKUP *l, uint32_t state)
{
    l->state = state;
    MSG_INFO info{};
    info.kind = 2;
    // ptl_sn_timer_record reads the lookup back from here and checks it against the live registry.
    info.user_data = reinterpret_cast<uintptr_t>(l);
    return post_message(&info, on_posted, 1, 0, &l->msg_id);
}

// Lookups unanswered for an interval are asked again, up to five sends in
// all; the others are given up (their owners told after the walk).
int32_t on_sweep(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result == MSG_RESULT_CANCELLED || !g.ready)
        return 0;
    uint32_t now = ptl_sn_now_ms();
    // Failed lookups are collected first, because their callbacks may start or withdraw lookups
    // and so change g.requests under the walk.
    LIST failed;
    list_init(&failed);
    for (LIST_ITERATOR it = list_begin(&g.requests); it != list_end(&g.requests);) {
        LOOKUP *l = reinterpret_cast<LOOKUP *>(it->data);
        // Taken before the erase below makes the current iterator useless.
        LIST_ITERATOR next = list_next(it);
        if (l->state == STATE_SENT && now - l->last_send >= g.req_timeout) {
            // With a first send counted as 1, four resends bring the count to 5, and the next time
            // the lookup is due it is given up. A failed resend gives it up at once.
            if (l->sends >= PTL_SN_MAX_SENDS || send_request(l) != 0) {
                list_erase(&g.requests, it);
                list_push(&failed, reinterpret_cast<uintptr_t>(l));
            } else {
                ++l->sends;
            }
        }
        it = next;
    }
    uintptr_t value = 0;
    while (list_size(&failed) > 0 && list_pop(&failed, &value) == 0)
        finish(reinterpret_cast<LOOKUP *>(value), -1, 0, 0);
    return 0;
}

// With all set, age does not matter and the cache is emptied, as the module stop needs.
void drop_stale_entries(bool all)
{
    uint32_t now = ptl_sn_now_ms();
    for (LIST_ITERATOR it = list_begin(&g.cache); it != list_end(&g.cache);) {
        LIST_ITERATOR next = list_next(it);
        CACHE_ENTRY *e = reinterpret_cast<CACHE_ENTRY *>(it->data);
        if (all || now - e->stored >= g.cache_timeout) {
            list_erase(&g.cache, it);
            ov_free(e);
        }
        it = next;
    }
}

int32_t on_cache_sweep(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t)
{
    // Below 200 entries nothing is dropped. Old entries left behind cost only memory, since
    // fresh_entry checks the age itself.
    if (result != MSG_RESULT_CANCELLED && g.ready && list_size(&g.cache) >= PTL_SN_CACHE_SWEEP_SIZE)
        drop_stale_entries(false);
    return 0;
}

// Running out of memory just leaves the answer uncached; the lookup being answered is not
// affected.
void remember(const char *peer_id, uint32_t ip, uint16_t port)
{
    LIST_ITERATOR it = ptl_sn_find(&g.cache, entry_for, peer_id);
    CACHE_ENTRY *e = nullptr;
    if (it != list_end(&g.cache)) {
        e = reinterpret_cast<CACHE_ENTRY *>(it->data);
    } else {
        if (ov_malloc(sizeof(CACHE_ENTRY), reinterpret_cast<void **>(&e)) != 0)
            return;
        *e = CACHE_ENTRY{};
        // Copies 17 characters, so the id passed in must already end with its zero, as
        // read_peer_id makes sure.
        std::copy(peer_id, peer_id + PTL_PEERID_LEN + 1, e->peer_id);
        if (list_push(&g.cache, reinterpret_cast<uintptr_t>(e)) != 0) {
            ov_free(e);
            return;
        }
    }
    e->ip = ip;
    e->port = port;
    e->stored = ptl_sn_now_ms();
}

// Zero and negative settings give the fallback. A zero timeout would make every cache entry stale
// at once and every sent lookup due at each sweep.
uint32_t setting_ms(const char *key, uint32_t fallback)
{
    int32_t value = int32_t(fallback);
    settings_get_int_item(key, &value);
    return value > 0 ? uint32_t(value) : fallback;
}

} // namespace

int ptl_sn_lookup_init(void)
{
    g = LOOKUP_MODULE{};
    list_init(&g.requests);
    list_init(&g.cache);
    g.req_timeout = setting_ms("p2p_setting.peersn_req_timeout", PTL_SN_DEFAULT_REQ_TIMEOUT_MS);
    g.cache_timeout =
        setting_ms("p2p_setting.cache_peersn_timeout", PTL_SN_DEFAULT_CACHE_TIMEOUT_MS);
    int ret = start_timer(on_sweep, -1, g.req_timeout, 0, 0, &g.sweep_timer);
    if (ret == 0)
        ret = start_timer(on_cache_sweep, -1, g.cache_timeout, 0, 0, &g.cache_timer);
    // Set even after a failed timer start, because ptl_sn_lookup_uninit returns at once when the
    // module is not ready and would leave the first timer running.
    g.ready = true;
    if (ret != 0)
        ptl_sn_lookup_uninit();
    return ret;
}

void ptl_sn_lookup_uninit(void)
{
    if (!g.ready)
        return;
    ptl_sn_stop_timer(&g.sweep_timer);
    ptl_sn_stop_timer(&g.cache_timer);
    // Takes the head anew each time, since a callback may withdraw other lookups and a kept
    // iterator could point at a freed one.
    while (list_size(&g.requests) > 0)
        finish(reinterpret_cast<LOOKUP *>(list_begin(&g.requests)->data), -2, 0, 0);
    drop_stale_entries(true);
    g.ready = false;
}

// A nonzero return means the callback will not be called for this request. After 0 it comes on a
// later turn, unless the user withdraws the lookup.
int ptl_get_peersn(const char *peer_id, ptl_peersn_cb callback, void *user)
{
    if (!g.ready || !peer_id || !callback)
        return -1;
    if (list_size(&g.requests) >= PTL_SN_MAX_LOOKUPS)
        return -1;
    LOOKUP *l = nullptr;
    int ret = ov_malloc(sizeof(LOOKUP), reinterpret_cast<void **>(&l));
    if (ret != 0)
        return ret;
    *l = LOOKUP{};
    // Copies exactly 16 characters, so peer_id needs no ending zero. The one in the record comes
    // from its zeroed start.
    std::copy(peer_id, peer_id + PTL_PEERID_LEN, l->peer_id);
    l->callback = callback;
    l->user = user;
    l->sends = 1;
    l->last_send = ptl_sn_now_ms();
    // Must come before post_self, because on_posted ignores a record that is not in the live
    // registry.
    ret = ptl_live_add(l);
    if (ret != 0) {
        ov_free(l);
        return ret;
    }
    // The cache goes first, so a fresh entry answers even when no server is configured.
    bool cached = fresh_entry(l->peer_id) != nullptr;
    if (cached)
        ret = post_self(l, STATE_CACHED);
    else if (!ptl_sn_server_configured())
        ret = post_self(l, STATE_NO_SERVER);
    else
        ret = send_request(l);
    // Listed only after the request went out or was posted. A failure up to here can therefore use
    // free_lookup, which also cancels a posted message.
    if (ret == 0)
        ret = list_push(&g.requests, reinterpret_cast<uintptr_t>(l));
    if (ret != 0)
        free_lookup(l);
    return ret;
}

void ptl_cancel_peersn(void *user)
{
    if (!g.ready)
        return;
    // A user may have several lookups. The search starts over after each erase because the old
    // iterator is no longer valid.
    for (LIST_ITERATOR it = ptl_sn_find(&g.requests, lookup_for_user, user);
         it != list_end(&g.requests); it = ptl_sn_find(&g.requests, lookup_for_user, user)) {
        LOOKUP *l = reinterpret_cast<LOOKUP *>(it->data);
        list_erase(&g.requests, it);
        free_lookup(l);
    }
}

void ptl_sn_handle_peer_sn(const PTL_SN_MSG *msg, uint32_t ip, uint16_t port)
{
    if (!g.ready || !ptl_sn_from_server(ip, port))
        return;
    // Each lookup sends its own request, so one answer settles one lookup. Others for the same
    // peer wait for theirs or for the sweep.
    LIST_ITERATOR it = ptl_sn_find(&g.requests, lookup_sent_for, msg->other_id);
    if (it == list_end(&g.requests))
        return;
    remember(msg->other_id, msg->ip, msg->port1);
    LOOKUP *l = reinterpret_cast<LOOKUP *>(it->data);
    if (msg->result == 1)
        finish(l, 0, msg->ip, msg->port1);
    else
        finish(l, PTL_ERR_SUPER_NODE_UNKNOWN, 0, 0);
}

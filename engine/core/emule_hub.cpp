// The eMule task's hub queries and the eMule hub's answers. A task's queries
// carry its requester and are cancelled when it stops, so an answer always
// finds its task; the task must still be listed for the answer to count.
#include "emule_hub.h"

#include <cstring>
#include <initializer_list>

#include "connect_manager.h"
#include "ed2k_link.h"
#include "emule_data_manager.h"
#include "emule_setting.h"
#include "ov_cid.h"
#include "ov_list.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_string.h"
#include "res_query.h"
#include "task_manager.h"

namespace
{

enum : uint32_t {
    // Zero, so the record cleared by emule_hub_init starts with no query asked.
    STATE_NONE = 0,
    STATE_PENDING = 1,
    STATE_ANSWERED = 2,
    STATE_FAILED = 3,
    WANTED = 20,
    PHUB_OPTION = 4,
    CDN_SOURCE_KIND = 2,
    AICH_SIZE = 20,
};

// A URL identity query asked of the eMule hub: what its answer carries
// besides the hub's ids. Kept until answered or the module stops.
struct LINK_QUERY {
    // The caller's handle, used both as the requester of the hub query and as the key by which
    // take_link_query finds this record.
    uintptr_t query;
    uint64_t size;
    char suffix[HUB_SUFFIX_MAX + 1];
};
LIST g_link_queries;
// Set by the first link query, which also initialises the list. emule_hub_forget_link_queries
// tests it so as not to touch a list that was not set up.
bool g_link_queries_ready;

// Queries are sent and cancelled under this same value. answered() casts it back to the hub, which
// works only while requester is the first member.
uintptr_t requester_of(EMULE_HUB *hub)
{
    return reinterpret_cast<uintptr_t>(&hub->requester);
}

// The hub record of an answer, while its task is listed.
EMULE_HUB *answered(uintptr_t requester)
{
    auto *hub = reinterpret_cast<EMULE_HUB *>(requester);
    // The task is read through the hub record before the listing is tested, so the record must
    // stay in memory while its queries are out.
    return hub != nullptr && emule_task_is_listed(hub->requester.task) ? hub : nullptr;
}

CONNECT_MANAGER *cm_of(EMULE_HUB *hub)
{
    return hub->requester.task->connect_manager;
}

void after_answer(uint32_t *state, bool good)
{
    *state = good ? STATE_ANSWERED : STATE_FAILED;
}

int32_t on_shub(uintptr_t requester, int32_t result, uint32_t no_result, uint32_t, uint32_t,
                const uint8_t *, const uint8_t *, uint32_t, const uint8_t *, uint32_t, uint32_t,
                uint8_t, uint32_t, const char *)
{
    if (EMULE_HUB *hub = answered(requester)) {
        // Good needs both the query itself and the hub's own verdict to be zero. Pipes are created
        // after a failure too, since sources known from elsewhere may still be usable.
        after_answer(&hub->shub_state, result == 0 && no_result == 0);
        cm_create_pipes(cm_of(hub));
    }
    return 0;
}

int32_t on_phub(uintptr_t requester, int32_t result, uint32_t hub_result, uint32_t)
{
    if (EMULE_HUB *hub = answered(requester)) {
        after_answer(&hub->phub_state, result == 0 && hub_result == 0);
        cm_create_pipes(cm_of(hub));
    }
    return 0;
}

int32_t on_tracker(uintptr_t requester, int32_t result, uint32_t hub_result, uint32_t,
                   uint32_t cookie)
{
    EMULE_HUB *hub = answered(requester);
    if (hub == nullptr)
        return 0;
    const bool good = result == 0 && hub_result == 0;
    // A failed answer leaves the old cookie, which ask_peers sends with the next tracker query.
    if (good)
        hub->tracker_cookie = cookie;
    after_answer(&hub->tracker_state, good);
    cm_create_pipes(cm_of(hub));
    return 0;
}

int32_t on_cdn(int32_t result, uintptr_t requester, uint32_t failed, uint32_t last, const char *ip,
               uint32_t port)
{
    EMULE_HUB *hub = answered(requester);
    if (hub == nullptr)
        return 0;
    // Each such call brings one peer and leaves the query pending. The call with last set, or a
    // failure, falls through and settles the state.
    if (result == 0 && failed == 0 && !last) {
        uint32_t address = 0;
        // The port comes in 32 bits and is cut to 16 below, so 65536 would turn into 0. A peer
        // with a bad address is skipped without ending the query.
        if (ip != nullptr && port != 0 && port <= 0xFFFF && ov_inet_aton(ip, &address) == 0)
            cm_add_cdn_peer_resource(cm_of(hub), CM_MAIN_MANAGER, nullptr, hub->data_manager->gcid,
                                     hub->data_manager->file_size, 0, address,
                                     static_cast<uint16_t>(port), 0, 0, CDN_SOURCE_KIND);
        return 0;
    }
    after_answer(&hub->cdn_state, result == 0 && failed == 0);
    return 0;
}

void ask_servers(EMULE_HUB *hub)
{
    EMULE_DATA_MANAGER *dm = hub->data_manager;
    // Attempts are counted before the query is sent, so one refused at once uses up a try as well.
    // emule_hub_cancel does not reset the count.
    if (hub->shub_state == STATE_PENDING || hub->shub_attempts >= EMULE_HUB_MAX_SHUB)
        return;
    static const uint8_t k_zero_cid[CID_SIZE] = {};
    // A gcid is sent only together with a known content id, even if the data manager already holds
    // one.
    const bool with_gcid = dm->cid_known && ov_is_cid_valid(dm->gcid);
    ++hub->shub_attempts;
    // Set before the call, so that an answer delivered within it would not be overwritten by the
    // pending state.
    hub->shub_state = STATE_PENDING;
    if (res_query_shub_by_cid(requester_of(hub), on_shub, dm->cid_known ? dm->cid : k_zero_cid,
                              static_cast<uint32_t>(dm->file_size),
                              static_cast<uint32_t>(dm->file_size >> 32), with_gcid ? 1 : 0,
                              with_gcid ? reinterpret_cast<const char *>(dm->gcid)
                                        : RES_QUERY_NO_GCID_TEXT,
                              1, WANTED, WANTED, hub->shub_sequence++, 0) != 0)
        hub->shub_state = STATE_FAILED;
}

// Peers of the service's network need both ids.
void ask_peers(EMULE_HUB *hub)
{
    EMULE_DATA_MANAGER *dm = hub->data_manager;
    if (!dm->cid_known || !ov_is_cid_valid(dm->gcid))
        return;
    const uintptr_t requester = requester_of(hub);
    // Each of the three queries is held back only by its own pending state, so a slow hub does not
    // delay the others. Answered and failed ones are asked again at the next turn.
    if (hub->phub_state != STATE_PENDING) {
        hub->phub_state = STATE_PENDING;
        if (res_query_phub(requester, on_phub, dm->cid, dm->gcid, dm->file_size, WANTED,
                           PHUB_OPTION) != 0)
            hub->phub_state = STATE_FAILED;
    }
    if (hub->tracker_state != STATE_PENDING) {
        hub->tracker_state = STATE_PENDING;
        if (res_query_tracker(requester, on_tracker, hub->tracker_cookie, dm->gcid, dm->file_size,
                              WANTED, WANTED, 0, 0) != 0)
            hub->tracker_state = STATE_FAILED;
    }
    if (hub->cdn_state != STATE_PENDING) {
        hub->cdn_state = STATE_PENDING;
        if (res_query_cdn_manager(0, dm->gcid, static_cast<uint32_t>(dm->file_size),
                                  static_cast<uint32_t>(dm->file_size >> 32), on_cdn,
                                  requester) != 0)
            hub->cdn_state = STATE_FAILED;
    }
}

void ask_sources(EMULE_HUB *hub)
{
    CONNECT_MANAGER *cm = cm_of(hub);
    // Servers and peers are judged apart, so a task with enough of one kind can still ask for the
    // other.
    if (cm_is_need_more_server_res(cm, CM_MAIN_MANAGER))
        ask_servers(hub);
    if (cm_is_need_more_peer_res(cm, CM_MAIN_MANAGER))
        ask_peers(hub);
}

// The ids the hub gave: kept, and what only the hub may give is taken when
// the file has none yet.
void take_information(EMULE_HUB *hub, const HUB_EMULE_INFO_REPLY &r)
{
    EMULE_DATA_MANAGER *dm = hub->data_manager;
    // The two ids are overwritten without a test, unlike the hash set and AICH hash below, which
    // do not replace valid ones. cid_known is set after the copies because the queries take it as
    // leave to use them.
    memcpy(dm->cid, r.cid, CID_SIZE);
    memcpy(dm->gcid, r.gcid, CID_SIZE);
    dm->cid_known = 1;
    file_info_set_is_calc_bcid(&dm->file_info, 0);
    if (r.hash_set_length != 0 && !emule_is_part_hash_valid(dm))
        emule_set_part_hash(dm, r.hash_set, r.hash_set_length);
    if (!emule_is_aich_hash_valid(dm))
        emule_set_aich_hash(dm, r.aich, AICH_SIZE);
}

int32_t on_info(int32_t result, const uint8_t *packet, uint32_t length, uintptr_t requester)
{
    EMULE_HUB *hub = answered(requester);
    if (hub == nullptr)
        return 0;
    // A failed state lets emule_hub_on_timer send the query again, as long as the content id is
    // unknown.
    if (result != 0) {
        hub->info_state = STATE_FAILED;
        return 0;
    }
    HUB_EMULE_INFO_REPLY r;
    if (hub_parse_emule_info_reply(packet, length, &r) != 0)
        return 0; // unreadable: the query stays pending
    // A readable answer without information also counts as failed, so the hub is asked again
    // later.
    if (!r.has_info) {
        hub->info_state = STATE_FAILED;
        file_info_reset_bcid_info(&hub->data_manager->file_info);
        return 0;
    }
    hub->info_state = STATE_ANSWERED;
    // Must come before the two calls below: ask_peers returns at once without both ids, and
    // ask_servers can send them only from here on. The sources are asked for right away instead of
    // at the next timer turn, and without the connect manager's tests of need.
    take_information(hub, r);
    ask_servers(hub);
    ask_peers(hub);
    return 0;
}

// The request of one file by its hash and size, queued for the eMule hub.
int send_info_query(const uint8_t *file_hash, uint64_t size, res_query_emule_handler handler,
                    uintptr_t requester)
{
    char *buffer = nullptr;
    uint32_t length = 0;
    int ret = build_query_emule_info_cmd(&get_res_query_setting()->hubs[RES_QUERY_EMULE_HUB],
                                         file_hash, size, &buffer, &length);
    // If the command could not be built, nothing is queued and the caller gets the error.
    if (ret != 0)
        return ret;
    return res_query_commit_request(HUB_EMULE, 0, &buffer, length, handler, requester);
}

void query_info(EMULE_HUB *hub)
{
    EMULE_DATA_MANAGER *dm = hub->data_manager;
    // A query that could not be sent counts as failed, not pending, which leaves the timer free to
    // try again.
    hub->info_state = send_info_query(dm->file_hash, dm->file_size, on_info, requester_of(hub)) == 0
                          ? STATE_PENDING
                          : STATE_FAILED;
}

// Takes the record off the list and passes it to the caller, who must free it.
LINK_QUERY *take_link_query(uintptr_t query)
{
    for (LIST_ITERATOR it = list_begin(&g_link_queries); it != list_end(&g_link_queries);
         it = list_next(it)) {
        auto *q = reinterpret_cast<LINK_QUERY *>(it->data);
        if (q->query == query) {
            // The iterator is not valid after the erase, so the search ends here.
            list_erase(&g_link_queries, it);
            return q;
        }
    }
    return nullptr;
}

int32_t on_link_info(int32_t result, const uint8_t *packet, uint32_t length, uintptr_t requester)
{
    // Removing the record first means a query is reported at most once. Nothing is found if
    // emule_hub_forget_link_queries has run in the meantime.
    LINK_QUERY *q = take_link_query(requester);
    if (q == nullptr)
        return 0;
    HUB_EMULE_INFO_REPLY r;
    // Three outcomes reach the handler: -1 when the query failed or its answer cannot be read, 0
    // with a 1 after it when the hub has no information, and 0 with 0 along with the size, ids and
    // suffix.
    if (result != 0 || hub_parse_emule_info_reply(packet, length, &r) != 0)
        tm_res_query_notify_shub_handler(q->query, -1, 0, 0, 0, nullptr, nullptr, nullptr);
    else if (!r.has_info)
        tm_res_query_notify_shub_handler(q->query, 0, 1, 0, 0, nullptr, nullptr, nullptr);
    else
        tm_res_query_notify_shub_handler(q->query, 0, 0, static_cast<uint32_t>(q->size),
                                         static_cast<uint32_t>(q->size >> 32), r.cid, r.gcid,
                                         q->suffix);
    // Freed only after the handler has run, because the suffix passed to it lies inside the
    // record.
    ov_free(q);
    return 0;
}

// Up to 15 characters after the last "." of the name.
void name_suffix(const char *name, char *suffix)
{
    suffix[0] = '\0';
    // Only the text after the last dot counts: "a.tar.gz" gives "gz". A name without a dot, or
    // ending in one, gives an empty suffix.
    const char *dot = strrchr(name, '.');
    if (dot == nullptr)
        return;
    uint32_t n = ov_strlen(dot + 1);
    // A longer extension is cut, not refused, which leaves room for the closing zero.
    if (n > HUB_SUFFIX_MAX)
        n = HUB_SUFFIX_MAX;
    memcpy(suffix, dot + 1, n);
    suffix[n] = '\0';
}

} // namespace

void emule_hub_init(EMULE_HUB *hub, GQ_TASK *task, EMULE_DATA_MANAGER *dm)
{
    *hub = {};
    hub->requester = {task, CM_MAIN_MANAGER};
    hub->data_manager = dm;
}

void emule_hub_start(EMULE_HUB *hub)
{
    // A restart with the content id known sends nothing here; the sources are then asked for on
    // the timer.
    if (emule_enable_p2sp() && hub->info_state != STATE_PENDING && !hub->data_manager->cid_known)
        query_info(hub);
}

void emule_hub_on_timer(EMULE_HUB *hub)
{
    if (!emule_enable_p2sp())
        return;
    // While the file information is pending, ask_servers can already ask without the ids, and
    // ask_peers does nothing until they are there. If the information failed, this turn goes to
    // asking for it again and the sources wait.
    if (hub->info_state == STATE_PENDING || hub->data_manager->cid_known)
        ask_sources(hub);
    else
        query_info(hub);
}

void emule_hub_cancel(EMULE_HUB *hub)
{
    const uintptr_t requester = requester_of(hub);
    // Pairs each state with the hub kind its query was sent to. A new kind of query needs a row
    // here, or it would outlive the stop of its task.
    const struct {
        uint32_t *state;
        uint32_t kind;
    } queries[] = {{&hub->info_state, HUB_EMULE},
                   {&hub->shub_state, HUB_SERVER},
                   {&hub->phub_state, HUB_PEER},
                   {&hub->tracker_state, HUB_TRACKER},
                   {&hub->cdn_state, HUB_CDN_MANAGER}};
    for (const auto &q : queries) {
        // Settled states keep their value; only a query still out is cancelled and goes back to
        // none, so that a later start can send it again.
        if (*q.state == STATE_PENDING) {
            res_query_cancel(requester, q.kind);
            *q.state = STATE_NONE;
        }
    }
}

int emule_hub_query_link(uintptr_t query, const ED2K_LINK *link)
{
    if (!g_link_queries_ready) {
        list_init(&g_link_queries);
        g_link_queries_ready = true;
    }
    LINK_QUERY *q = nullptr;
    int ret = ov_malloc(sizeof *q, reinterpret_cast<void **>(&q));
    if (ret != 0)
        return ret;
    q->query = query;
    q->size = link->file_size;
    name_suffix(link->file_name, q->suffix);
    // Listed before the query is sent, so that on_link_info finds the record however soon the
    // answer comes.
    ret = list_push(&g_link_queries, reinterpret_cast<uintptr_t>(q));
    if (ret == 0) {
        ret = send_info_query(link->file_hash, link->file_size, on_link_info, query);
        // Takes the record off the list again before it is freed below; otherwise the list would
        // keep a dangling pointer.
        if (ret != 0)
            take_link_query(query);
    }
    // Covers both failures: a record that was not listed and one just taken back. On success the
    // list owns it until the answer or the module's stop.
    if (ret != 0)
        ov_free(q);
    return ret;
}

void emule_hub_forget_link_queries(void)
{
    if (!g_link_queries_ready)
        return;
    uintptr_t value = 0;
    // The value is cleared after every round, so a pop that reports success without storing
    // anything ends the loop instead of freeing the last record twice.
    while (list_pop(&g_link_queries, &value) == 0 && value != 0) {
        ov_free(reinterpret_cast<void *>(value));
        value = 0;
    }
}

bool emule_hub_is_asking(const EMULE_HUB *hub)
{
    // Looks at this task's five queries only; link identity queries are kept apart in
    // g_link_queries and do not count.
    for (uint32_t state :
         {hub->info_state, hub->shub_state, hub->phub_state, hub->tracker_state, hub->cdn_state})
        if (state == STATE_PENDING)
            return true;
    return false;
}

// The URL task's hub queries: the server hub for the file's identity and
// further servers, the peer and tracker hubs and the CDN manager for peers;
// what each answer changes in the task, the two 120 s re-query timers and the
// end of the queries. Engine thread only.
#include "asyn_frame.h"
#include "ov_cid.h"
#include "ov_number.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "pt_internal.h"
#include "res_query.h"
#include "task_manager.h"

namespace
{

// Limits and timings of the queries. REQUERY_MS is the period of both re-query timers.
// ORIGIN_ONLY_LIMIT is 10485760 bytes and is compared with a strict "greater than", so a file of
// exactly that size still counts as small.
enum : uint32_t {
    REQUERY_MS = 120000,
    RESOURCES_WANTED = 20,
    PEERS_WANTED = 20,
    PHUB_OPTION = 4,
    URL_STEP_LAST = 3, // a no-result answer tries further URL forms up to this step
    ORIGIN_ONLY_LIMIT = 0xA00000,
    CDN_SOURCE_KIND = 2,
};

// The address of the requester field inside the task serves as the handle for every query, which
// lets pt_stop_query cancel them all with one call. The task must therefore stay in place while a
// query is out.
uintptr_t requester_of(P2SP_TASK *task)
{
    return reinterpret_cast<uintptr_t>(&task->requester);
}

// Turns the handle back into the task. It reads through the pointer, so the requester must still
// exist, and pt_start_query must have filled it before an answer can find its task.
P2SP_TASK *task_of(uintptr_t requester)
{
    const DT_REQUESTER *r = reinterpret_cast<const DT_REQUESTER *>(requester);
    return r != nullptr && r->task != nullptr ? pt_of(r->task) : nullptr;
}

bool dm_running(P2SP_TASK *task)
{
    return dm_get_status_code(&task->data_manager) == DM_STATUS_RUNNING;
}

bool task_running(P2SP_TASK *task)
{
    return task->head.state == GQ_STATE_RUNNING;
}

bool wants_servers(P2SP_TASK *task)
{
    return cm_is_global_need_more_res() &&
           cm_is_need_more_server_res(&task->connect_manager, CM_MAIN_MANAGER);
}

bool wants_peers(P2SP_TASK *task)
{
    return cm_is_global_need_more_res() &&
           cm_is_need_more_peer_res(&task->connect_manager, CM_MAIN_MANAGER);
}

// Both ids from the data manager; false unless it has the hub's gcid.
bool both_ids(P2SP_TASK *task, uint8_t *cid, uint8_t *gcid)
{
    return dm_get_cid(&task->data_manager, cid) && dm_get_shub_gcid(&task->data_manager, gcid);
}

// Joins the two halves of the size: size_hi 1 and size_lo 5 give 4294967301. The cast comes before
// the shift because shifting a 32-bit value by 32 is undefined.
int32_t on_shub(uintptr_t requester, int32_t result, uint32_t no_result, uint32_t size_lo,
                uint32_t size_hi, const uint8_t *cid, const uint8_t *gcid, uint32_t gcid_level,
                const uint8_t *bcids, uint32_t bcid_length, uint32_t block_size, uint8_t, uint32_t,
                const char *suffix)
{
    return pt_notify_res_query_shub(requester, result, no_result,
                                    (static_cast<uint64_t>(size_hi) << 32) | size_lo, cid, gcid,
                                    gcid_level, bcids, bcid_length, block_size, suffix);
}

int32_t on_phub(uintptr_t requester, int32_t result, uint32_t hub_result, uint32_t)
{
    return pt_notify_res_query_phub(requester, result, hub_result);
}

int32_t on_tracker(uintptr_t requester, int32_t result, uint32_t hub_result, uint32_t,
                   uint32_t cookie)
{
    return pt_notify_res_query_tracker(requester, result, hub_result, cookie);
}

// Here the result comes first and the requester second, the reverse of the other hub callbacks.
// The order has to match what res_query_cdn_manager expects.
int32_t on_cdn(int32_t result, uintptr_t requester, uint32_t failed, uint32_t last, const char *ip,
               uint32_t port)
{
    return pt_notify_res_query_cdn(result, requester, failed, last, ip, port);
}

int32_t on_shub_timer(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    // A cancelled timer still reports here, perhaps when the task is already gone, so user_data is
    // left untouched in that case.
    if (result != MSG_RESULT_CANCELLED)
        pt_handle_query_shub_timeout(reinterpret_cast<P2SP_TASK *>(info->user_data), msg_id);
    return 0;
}

int32_t on_peer_timer(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    if (result != MSG_RESULT_CANCELLED)
        pt_handle_query_peer_timeout(reinterpret_cast<P2SP_TASK *>(info->user_data), msg_id);
    return 0;
}

// A repeating re-query timer unless one runs; its failure fails the task.
void start_requery_timer(P2SP_TASK *task, uint32_t *timer, MSG_CALLBACK handler)
{
    if (*timer != 0)
        return;
    // The count of -1 makes the timer repeat. It carries the task pointer itself, not the
    // requester, so the timer has to be cancelled before the task is freed.
    int ret = start_timer(handler, -1, REQUERY_MS, 0, reinterpret_cast<uintptr_t>(task), timer);
    if (ret != 0) {
        *timer = 0;
        dt_failure_exit(&task->head, static_cast<uint32_t>(ret));
    }
}

void stop_timer(uint32_t *timer)
{
    // Clearing the id allows start_requery_timer to start a new timer later, and makes a late
    // message with the old id fail the comparison in the timeout handlers.
    if (*timer != 0)
        cancel_timer(*timer);
    *timer = 0;
}

// The server hub by content id: with the hub's gcid when known, else with a
// stand-in URL text.
int ask_shub_by_cid(P2SP_TASK *task, const uint8_t *cid)
{
    // Setting shub_state is left to the caller, both before a successful query and after a refused
    // one.
    DATA_MANAGER *dm = &task->data_manager;
    uint8_t gcid[CID_SIZE];
    bool with_gcid = task->gcid_known && dm_get_shub_gcid(dm, gcid);
    uint64_t size = dm_get_file_size(dm);
    uint32_t bonus = res_query_bonus_res_num();
    // With both ids at hand the peer sources need not wait for the server hub's answer, so they
    // are asked first.
    if (with_gcid)
        pt_start_query_phub_tracker_cdn(task, cid, gcid, size, bonus);
    // Raised before the query goes out, so that consecutive server-hub queries of a task carry
    // different numbers.
    task->query_counter++;
    return res_query_shub_by_cid(requester_of(task), on_shub, cid, static_cast<uint32_t>(size),
                                 static_cast<uint32_t>(size >> 32), with_gcid ? 1 : 0,
                                 with_gcid ? reinterpret_cast<const char *>(gcid)
                                           : RES_QUERY_NO_GCID_TEXT,
                                 0, RESOURCES_WANTED, bonus, task->query_counter, 0);
}

int ask_shub_by_url(P2SP_TASK *task, const char *url)
{
    // Stays null when the data manager has no referrer; the query is sent all the same.
    const char *referrer = nullptr;
    dm_get_origin_ref_url(&task->data_manager, &referrer);
    task->query_counter++;
    return res_query_shub_by_url(requester_of(task), on_shub, url, referrer, 0, RESOURCES_WANTED,
                                 res_query_bonus_res_num(),
                                 task->query_counter);
}

const char *origin_url(P2SP_TASK *task)
{
    const char *url = nullptr;
    return dm_get_origin_url(&task->data_manager, &url) ? url : nullptr;
}

// The hub had nothing for the URL as given: the next form of it, asked for
// by URL. false when no form is left.
bool ask_next_url_form(P2SP_TASK *task)
{
    // Forms are for a task still looked up by URL. Starting at step 0, a URL that decoding changes
    // is asked for decoded (step 1); if that text looks like GBK, the following forms move the
    // step to 2, 3 and 4, and at 4 this test ends the search.
    if (task->cid_known || task->url_step > URL_STEP_LAST)
        return false;
    const char *url = origin_url(task);
    if (url == nullptr) {
        dt_failure_exit(&task->head, PT_ERR_NO_ORIGIN);
        // The task has failed, yet true is returned: it tells the caller to leave the answer alone
        // and not report a missing result as well.
        return true;
    }
    char form[PT_URL_FORM_SIZE];
    if (pt_convert_url_format(&task->url_step, url, form) != 0)
        return false;
    // The answer just handled had set the state to answered. It must go back to asking, or
    // pt_notify_res_query_shub would reject the answer for this form with -1.
    task->shub_state = PT_QUERY_ASKING;
    int ret = ask_shub_by_url(task, form);
    if (ret != 0) {
        task->shub_state = PT_QUERY_NONE;
        dt_failure_exit(&task->head, static_cast<uint32_t>(ret));
    }
    return true;
}

// The data manager learns that the hub has nothing; its refusal fails the task.
void tell_no_result(P2SP_TASK *task)
{
    task->shub_state = PT_QUERY_FAILED;
    int ret = dm_shub_no_result(&task->data_manager);
    if (ret != 0)
        dt_failure_exit(&task->head, static_cast<uint32_t>(ret));
}

// The hub's size is taken once; a big file stops keeping to its origin.
void take_hub_size(P2SP_TASK *task, uint64_t size)
{
    // A size of 0 does not use up the one chance, so a later answer can still supply the size.
    if (size == 0 || task->hub_size_taken)
        return;
    task->hub_size_taken = 1;
    // A size the task already has is kept; the hub's fills in when there is none.
    if (task->head.file_size == 0)
        task->head.file_size = size;
    if (size > ORIGIN_ONLY_LIMIT) {
        // Held as asking, so that leaving origin mode starts no second query.
        uint32_t state = task->shub_state;
        task->shub_state = PT_QUERY_ASKING;
        pt_set_origin_mode(&task->head, 0);
        task->shub_state = state;
    }
}

// The ids of an accepted answer; false when the data manager refused one and
// the task failed.
bool take_hub_ids(P2SP_TASK *task, const uint8_t *cid, const uint8_t *gcid, uint32_t gcid_level,
                  const uint8_t *bcids, uint32_t bcid_length, uint32_t block_size, uint64_t size)
{
    // The steps are chained through ret: the first refusal skips the rest. An invalid cid is no
    // refusal and just leaves cid_known clear. The gcid needs no check here, since
    // pt_notify_res_query_shub has already turned away an invalid one.
    DATA_MANAGER *dm = &task->data_manager;
    int ret = 0;
    if (!task->cid_known && ov_is_cid_valid(cid) && (ret = dm_set_cid(dm, cid)) == 0)
        task->cid_known = 1;
    if (ret == 0 && !task->gcid_known && (ret = dm_set_gcid(dm, gcid)) == 0)
        task->gcid_known = 1;
    // bcid_length is in bytes, so a length of 3 * CID_SIZE hands over 3 block ids. Block ids that
    // the data manager already holds as valid are not replaced.
    if (ret == 0 && bcids != nullptr && bcid_length >= CID_SIZE && !dm_bcid_is_valid(dm))
        ret =
            dm_set_hub_return_info(dm, gcid_level, bcids, bcid_length / CID_SIZE, block_size, size);
    if (ret != 0)
        dt_failure_exit(&task->head, static_cast<uint32_t>(ret));
    return ret == 0;
}

// A result the hub sent and the task could take: false when the answer ends.
bool take_result(P2SP_TASK *task, uint64_t size, const uint8_t *cid, const uint8_t *gcid,
                 uint32_t gcid_level, const uint8_t *bcids, uint32_t bcid_length,
                 uint32_t block_size, const char *suffix)
{
    // Returning false makes the caller end the answer at once, without creating pipes or starting
    // the re-query timer.
    DATA_MANAGER *dm = &task->data_manager;
    uint64_t known = dm_get_file_size(dm);
    // A different size means that the hub describes another file, so its answer counts as no
    // result. An answer of size 0 is refused too once a size is known, while an unknown size
    // accepts what the hub says.
    if (known != 0 && known != size) {
        tell_no_result(task);
        return false;
    }
    task->shub_ok = 1;
    take_hub_size(task, size);
    if (suffix != nullptr && *suffix != '\0') {
        int ret = dm_set_file_suffix(dm, suffix);
        if (ret != 0) {
            dt_failure_exit(&task->head, static_cast<uint32_t>(ret));
            return false;
        }
    }
    task->detail_bits |= PT_DETAIL_SHUB_ACCEPTED;
    // In origin mode the hub's ids are not taken and no peers are asked for, but the answer still
    // counts as good, so the caller goes on to pipes and timer. take_hub_size comes first because
    // a big file leaves origin mode there.
    if (dm_only_use_origin(dm))
        return true;
    if (!take_hub_ids(task, cid, gcid, gcid_level, bcids, bcid_length, block_size, size))
        return false;
    uint8_t own_cid[CID_SIZE], own_gcid[CID_SIZE];
    // The ids are read back from the data manager instead of taken from the answer, because ids it
    // held before are not replaced by the hub's.
    if (wants_peers(task) && both_ids(task, own_cid, own_gcid))
        pt_start_query_phub_tracker_cdn(task, own_cid, own_gcid, size,
                                        res_query_bonus_res_num());
    return true;
}

// The task that an answer is for while its data manager runs; else null
// with *ret set: 4208 when no task stands behind the requester, 0 when the
// data manager stopped (the query then counts as stopped).
P2SP_TASK *answered_task(uintptr_t requester, uint32_t P2SP_TASK::*state, int32_t *ret)
{
    // The member pointer lets one function mark the right query as stopped. Callers must set *ret
    // to 0 beforehand, since it is written here only when no task is found.
    P2SP_TASK *task = task_of(requester);
    if (task == nullptr) {
        *ret = PT_ERR_BAD_KIND;
        return nullptr;
    }
    if (!dm_running(task)) {
        task->*state = PT_QUERY_STOPPED;
        return nullptr;
    }
    return task;
}

// After a peer-hub, tracker or CDN answer: new peers connect, re-asking starts.
void after_peer_answer(P2SP_TASK *task, uint32_t *state, int32_t error, uint32_t failed)
{
    *state = error != 0 || failed != 0 ? PT_QUERY_FAILED : PT_QUERY_ANSWERED;
    if (*state == PT_QUERY_ANSWERED)
        cm_create_pipes(&task->connect_manager);
    // Started after a failure as well, so that a failed peer query is tried again. The peer hub,
    // the tracker and the CDN share this one timer, and a second start while it runs does nothing.
    start_requery_timer(task, &task->peer_timer, on_peer_timer);
}

} // namespace

// Starts with the server hub; the peer sources follow at once when the gcid is known, else once
// the hub's answer brings it. When a query cannot be sent, shub_state returns to none, so that a
// later call can try again.
int pt_start_query(P2SP_TASK *task)
{
    // A second call while a query is out does nothing. take_hub_size relies on this when it holds
    // the state at asking.
    if (task->shub_state == PT_QUERY_ASKING)
        return 0;
    if (task->lan_url) {
        task->shub_state = task->phub_state = task->tracker_state = PT_QUERY_STOPPED;
        task->cdn_state = task->partner_cdn_state = PT_QUERY_STOPPED;
        // No hub is asked, so none will vouch for a small size: the
        // origin's is taken as it comes.
        return dm_shub_no_result(&task->data_manager);
    }
    // Filled before the first query, because each answer finds its task through it.
    task->requester = DT_REQUESTER{&task->head, CM_MAIN_MANAGER};
    DATA_MANAGER *dm = &task->data_manager;
    uint8_t cid[CID_SIZE];
    uint32_t kind = task->creation_kind;
    bool has_cid = dm_get_cid(dm, cid) != 0;
    int ret = 0;
    // The range tests depend on the order of the creation kinds. A task created from a content id
    // must have it by now; kinds beyond TM_CREATE_CONTINUE_BY_URL start no query and return 0.
    if (kind >= TM_CREATE_NEW_BY_TCID && kind <= TM_CREATE_BY_TCID_SIZE_GCID) {
        if (!has_cid) {
            task->shub_state = PT_QUERY_NONE;
            return PT_ERR_CID_MISMATCH;
        }
    } else if (kind > TM_CREATE_CONTINUE_BY_URL) {
        return 0;
    }
    if (!has_cid) {
        const char *url = origin_url(task);
        if (url == nullptr) {
            task->shub_state = PT_QUERY_NONE;
            return PT_ERR_NO_ORIGIN;
        }
        task->shub_state = PT_QUERY_ASKING;
        // The URL goes out as given first; step 0 makes the next form start with the decoded text.
        task->url_step = 0;
        ret = ask_shub_by_url(task, url);
    } else if (kind == TM_CREATE_CONTINUE_BY_URL && origin_url(task) == nullptr) {
        // A task continued by URL needs its origin even when the content id is known and the hub
        // could be asked by that.
        task->shub_state = PT_QUERY_NONE;
        return PT_ERR_NO_ORIGIN;
    } else {
        task->shub_state = PT_QUERY_ASKING;
        ret = ask_shub_by_cid(task, cid);
    }
    if (ret != 0)
        task->shub_state = PT_QUERY_NONE;
    return ret;
}

// Asks each source that is not already being asked. A query that cannot be sent puts its own state
// back to none and reports no error, so the next call tries that source again.
void pt_start_query_phub_tracker_cdn(P2SP_TASK *task, const uint8_t *cid, const uint8_t *gcid,
                                     uint64_t size, uint32_t bonus)
{
    if (task->lan_url) {
        task->cdn_state = task->phub_state = task->tracker_state = PT_QUERY_STOPPED;
        return;
    }
    uintptr_t requester = requester_of(task);
    // Unlike the peer hub and the tracker, which are asked again after an answer, the CDN manager
    // is left alone once it has answered.
    if (task->cdn_permission && task->cdn_state != PT_QUERY_ASKING &&
        task->cdn_state != PT_QUERY_ANSWERED &&
        cm_is_need_more_cdn_res(&task->connect_manager, CM_MAIN_MANAGER)) {
        task->cdn_state = PT_QUERY_ASKING;
        if (res_query_cdn_manager(0, gcid, static_cast<uint32_t>(size),
                                  static_cast<uint32_t>(size >> 32), on_cdn, requester) != 0)
            task->cdn_state = PT_QUERY_NONE;
    }
    if (task->phub_state != PT_QUERY_ASKING) {
        task->phub_state = PT_QUERY_ASKING;
        if (res_query_phub(requester, on_phub, cid, gcid, size, bonus, PHUB_OPTION) != 0)
            task->phub_state = PT_QUERY_NONE;
    }
    if (task->tracker_state != PT_QUERY_ASKING) {
        task->tracker_state = PT_QUERY_ASKING;
        // tracker_cookie is the value from the last successful tracker answer, handed back with
        // the next query.
        if (res_query_tracker(requester, on_tracker, task->tracker_cookie, gcid, size, PEERS_WANTED,
                              bonus, 0, 0) != 0)
            task->tracker_state = PT_QUERY_NONE;
    }
    task->partner_cdn_state = PT_QUERY_STOPPED;
}

int pt_stop_query(P2SP_TASK *task)
{
    // Every query of the task goes, so that no answer can reach a task that
    // is gone; those still asking count as stopped.
    res_query_cancel_by_requester(requester_of(task));
    for (uint32_t *state : {&task->shub_state, &task->phub_state, &task->tracker_state,
                            &task->cdn_state, &task->partner_cdn_state}) {
        // States that already hold an outcome, such as answered or failed, are kept.
        if (*state == PT_QUERY_ASKING)
            *state = PT_QUERY_STOPPED;
    }
    // The timer callbacks hold a bare task pointer, so both timers must go before the task does.
    stop_timer(&task->shub_timer);
    stop_timer(&task->peer_timer);
    return 0;
}

int32_t pt_notify_res_query_shub(uintptr_t requester, int32_t error, uint32_t no_result,
                                 uint64_t size, const uint8_t *cid, const uint8_t *gcid,
                                 uint32_t gcid_level, const uint8_t *bcids, uint32_t bcid_length,
                                 uint32_t block_size, const char *suffix)
{
    int32_t ret = 0;
    P2SP_TASK *task = answered_task(requester, &P2SP_TASK::shub_state, &ret);
    if (task == nullptr)
        return ret;
    // An answer is accepted only while one is awaited; a late or repeated one changes nothing and
    // gets -1.
    if (task->shub_state != PT_QUERY_ASKING)
        return -1;
    if (error != 0) {
        // A hub that cannot be asked has no result either: without this a
        // file under one unit waited for a size the hub would never vouch for.
        tell_no_result(task);
    } else {
        // Provisional: ask_next_url_form may set it back to asking, and tell_no_result turns it
        // into failed.
        task->shub_state = PT_QUERY_ANSWERED;
        if (!no_result)
            task->detail_bits |= PT_DETAIL_SHUB_RESULT;
        if (no_result || !ov_is_cid_valid(gcid)) {
            // Either a new query is out, whose answer will finish the work, or the task has
            // failed. Pipes and timer are skipped in both cases.
            if (ask_next_url_form(task))
                return 0;
            tell_no_result(task);
        } else if (!take_result(task, size, cid, gcid, gcid_level, bcids, bcid_length, block_size,
                                suffix)) {
            return 0;
        }
        // Reached after an accepted result and also after a missing one, when no URL form is left
        // to ask for.
        cm_create_pipes(&task->connect_manager);
    }
    start_requery_timer(task, &task->shub_timer, on_shub_timer);
    return 0;
}

int32_t pt_notify_res_query_phub(uintptr_t requester, int32_t error, uint32_t result)
{
    int32_t ret = 0;
    P2SP_TASK *task = answered_task(requester, &P2SP_TASK::phub_state, &ret);
    if (task == nullptr)
        return ret;
    // Both the transport error and the hub's own result must be 0 for the answer to count.
    if (error == 0 && result == 0) {
        task->phub_answered = 1;
        task->detail_bits |= PT_DETAIL_PHUB;
    }
    after_peer_answer(task, &task->phub_state, error, result);
    return 0;
}

int32_t pt_notify_res_query_tracker(uintptr_t requester, int32_t error, uint32_t result,
                                    uint32_t cookie)
{
    int32_t ret = 0;
    P2SP_TASK *task = answered_task(requester, &P2SP_TASK::tracker_state, &ret);
    if (task == nullptr)
        return ret;
    if (error == 0 && result == 0) {
        task->tracker_answered = 1;
        task->detail_bits |= PT_DETAIL_TRACKER;
        // Saved on success alone, so a failed answer leaves the earlier cookie for the next query.
        task->tracker_cookie = cookie;
    }
    after_peer_answer(task, &task->tracker_state, error, result);
    return 0;
}

// Called once per CDN address and then once more with last set. The state stays at asking in
// between, which keeps a second CDN query from starting; the closing call or a failure settles it.
int32_t pt_notify_res_query_cdn(int32_t error, uintptr_t requester, uint32_t failed, uint32_t last,
                                const char *ip, uint32_t port)
{
    int32_t ret = 0;
    P2SP_TASK *task = answered_task(requester, &P2SP_TASK::cdn_state, &ret);
    if (task == nullptr)
        return ret;
    if (error == 0 && failed == 0 && !last) {
        uint32_t address = 0;
        ret = ov_inet_aton(ip, &address);
        // An address that does not parse is reported to the caller and leaves the query's state as
        // it was.
        if (ret != 0)
            return ret;
        uint8_t gcid[CID_SIZE];
        // Without the hub's gcid the peer cannot be tied to the file, so it is dropped and the
        // call still returns 0.
        if (task->gcid_known && dm_get_shub_gcid(&task->data_manager, gcid))
            cm_add_cdn_peer_resource(&task->connect_manager, CM_MAIN_MANAGER, nullptr, gcid,
                                     dm_get_file_size(&task->data_manager), 0, address,
                                     static_cast<uint16_t>(port), 0, 0, CDN_SOURCE_KIND);
        return 0;
    }
    after_peer_answer(task, &task->cdn_state, error, failed);
    return 0;
}

void pt_handle_query_shub_timeout(P2SP_TASK *task, uint32_t timer)
{
    // A message from a timer that has since been stopped or replaced does not match the stored id.
    if (timer != task->shub_timer)
        return;
    uint32_t limit = res_query_max_shub_queries();
    // Done before the state is tested, because leaving origin mode may itself start a query; the
    // test below then sees asking and sends no second one.
    pt_set_origin_mode(&task->head, 0);
    if (task->shub_state != PT_QUERY_ASKING && task->shub_retry_count < limit &&
        task_running(task) && wants_servers(task)) {
        uint8_t cid[CID_SIZE];
        int ret = 0;
        if (dm_get_cid(&task->data_manager, cid)) {
            ret = ask_shub_by_cid(task, cid);
        } else if (const char *url = origin_url(task)) {
            task->url_step = 0;
            // A query by URL starts the count over, so it stands at 1 after each one. Queries by
            // content id add up: with a limit of 3, the third one stops the timer.
            task->shub_retry_count = 0;
            ret = ask_shub_by_url(task, url);
        } else {
            ret = PT_ERR_NO_ORIGIN;
        }
        if (ret != 0) {
            dt_failure_exit(&task->head, static_cast<uint32_t>(ret));
        } else {
            // Set after the query was sent, so a refused one leaves the previous state in place.
            task->shub_state = PT_QUERY_ASKING;
            task->shub_retry_count++;
        }
    }
    if (task->shub_retry_count >= limit)
        stop_timer(&task->shub_timer);
}

// There is no retry limit here: when a condition is not met the firing is skipped, and the timer
// runs on until pt_stop_query.
void pt_handle_query_peer_timeout(P2SP_TASK *task, uint32_t timer)
{
    uint8_t cid[CID_SIZE], gcid[CID_SIZE];
    if (timer != task->peer_timer || !task_running(task) || !task->cid_known || !task->gcid_known ||
        !wants_peers(task) || !both_ids(task, cid, gcid))
        return;
    pt_start_query_phub_tracker_cdn(task, cid, gcid, dm_get_file_size(&task->data_manager),
                                    res_query_bonus_res_num());
}

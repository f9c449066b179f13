// Acceleration of one large sub-file at a time: the service's server hub
// (shub) gives servers that hold the file's bytes, the peer hub (phub) and
// the service's tracker give peers of the service's own network; all of them
// feed the sub-file's own sub connect manager. An acceleration ends for good
// when the hub contradicts the file (size, group content id, block hashes
// the torrent disproves), when the file ends, and when its sources go idle.
// Engine thread only.
#include <cstring>

#include "asyn_frame.h"
#include "bt_task.h"
#include "bt_task_internal.h"
#include "ov_cid.h"
#include "ov_mem.h"
#include "ov_settings.h"
#include "p2sp_task.h"
#include "res_query.h"

// One accelerated sub-file. Its requester (first, so that the record is what
// the queries carry) routes found sources to the sub-file's connect manager.
struct BT_FILE_TASK_INFO {
    DT_REQUESTER requester;
    // Zero while no repeat timer runs. on_timer compares its message id with this, so a timer that
    // is not the record's own is ignored.
    uint32_t timer;
    // Taken from the last good tracker answer and sent back with the next tracker query.
    uint32_t tracker_cookie;
    // Sent with each shub query and then raised, so a record's first query carries 0.
    uint32_t shub_counter;
    // Counts the shub queries tried. start_queries leaves the shub alone once this reaches
    // res_query_max_shub_queries(); phub and tracker have no such limit there.
    uint32_t shub_attempts;
    uint32_t shub_state; // BT_QUERY_STATE
    uint32_t phub_state;
    uint32_t tracker_state;
    uint32_t cdn_state;
    uint32_t has_gcid; // the data manager had the hub's gcid
    uint32_t has_bcids;
    // The shub's reply word, passed on to bdm_set_hub_return_info with the block hashes.
    uint32_t hub_value;
};

namespace
{

enum : uint32_t {
    DEFAULT_MAX_ACCELERATE = 1,
    DEFAULT_BONUS = 20,
    RESOURCES_WANTED = 20,
    PEERS_WANTED = 20,
    PHUB_OPTION = 4,
};

// The value starts as the fallback and keeps it unless the settings call writes another. Negative
// settings become 0: a limit of -1 accelerations reads as 0, and bt_start_next_accelerate then
// starts none.
uint32_t setting_or(const char *key, int32_t fallback)
{
    int32_t value = fallback;
    settings_get_int_item(key, &value);
    return value < 0 ? 0u : static_cast<uint32_t>(value);
}

BT_FILE_TASK_INFO *record_of(BT_TASK *task, uint32_t file_index)
{
    // Starts at 0 so that a sub-file without a record reads as null.
    uintptr_t value = 0;
    map_find_node(&task->accelerations, file_index, &value);
    return reinterpret_cast<BT_FILE_TASK_INFO *>(value);
}

bool downloading(BT_TASK *task, uint32_t file_index)
{
    // Preset to a status other than downloading, so a lookup that writes nothing counts as not
    // downloading.
    uint32_t status = BFM_STATUS_WAITING;
    bdm_get_file_status(&task->data_manager, file_index, &status);
    return status == BFM_STATUS_DOWNLOADING;
}

// The address inside the record is its identity: queries and the repeat timer carry it,
// answered_record compares it, and bt_stop_accelerate cancels by it.
uintptr_t requester_of(BT_FILE_TASK_INFO *record)
{
    return reinterpret_cast<uintptr_t>(&record->requester);
}

// The record an answer belongs to: its task must live and still hold it.
BT_FILE_TASK_INFO *answered_record(uintptr_t requester, BT_TASK **out)
{
    // The requester is read before it is checked, so its record must still be allocated here.
    // bt_stop_accelerate provides for that by cancelling the timer and the pending queries before
    // it frees the record.
    const auto *r = reinterpret_cast<const DT_REQUESTER *>(requester);
    BT_TASK *task = r != nullptr ? bt_live_task(r->task) : nullptr;
    if (task == nullptr)
        return nullptr;
    // The sub-file may have been stopped and accelerated anew since the query went out; comparing
    // addresses turns away an answer meant for another record.
    BT_FILE_TASK_INFO *record = record_of(task, r->file_index);
    if (record == nullptr || requester_of(record) != requester)
        return nullptr;
    *out = task;
    return record;
}

// Declared ahead because start_queries hands these out as callbacks, while they lead back to it
// through keep_asking and on_timer.
int32_t on_shub(uintptr_t requester, int32_t result, uint32_t no_result, uint32_t size_lo,
                uint32_t size_hi, const uint8_t *cid, const uint8_t *gcid, uint32_t gcid_level,
                const uint8_t *bcids, uint32_t bcid_length, uint32_t block_size, uint8_t,
                uint32_t reply_word, const char *);
int32_t on_phub(uintptr_t requester, int32_t result, uint32_t hub_result, uint32_t);
int32_t on_tracker(uintptr_t requester, int32_t result, uint32_t hub_result, uint32_t,
                   uint32_t cookie);

// Runs once at the start and again from on_timer. A query that cannot be sent is marked failed,
// not pending, so a later round may try it again. A nonzero answer means that the sub-file has no
// cid to ask with, and the caller then has to call bt_stop_accelerate.
int start_queries(BT_TASK *task, BT_FILE_TASK_INFO *record)
{
    BT_DATA_MANAGER *bdm = &task->data_manager;
    CONNECT_MANAGER *cm = &task->connect_manager;
    const uint32_t index = record->requester.file_index;
    uint8_t cid[CID_SIZE];
    if (bdm_get_cid(bdm, index, cid) != 1)
        return PT_ERR_CID_MISMATCH;
    const uint64_t size = bdm_get_sub_file_size(bdm, index);
    uint8_t gcid[CID_SIZE];
    const bool with_gcid = record->has_gcid && bdm_get_shub_gcid(bdm, index, gcid) == 1;
    const uintptr_t requester = requester_of(record);
    // A new sub connect manager holds nothing yet: its first queries go out
    // before it ever counted what it wants.
    if (record->shub_attempts < res_query_max_shub_queries() &&
        record->shub_state != BT_QUERY_PENDING &&
        (record->shub_state == BT_QUERY_NONE || cm_is_need_more_server_res(cm, index))) {
        ++record->shub_attempts;
        // Set before the call, because on_shub refuses an answer whose query is not pending.
        record->shub_state = BT_QUERY_PENDING;
        // The size travels as two 32-bit words: 5368709120 bytes go out as low word 1073741824 and
        // high word 1.
        int ret = res_query_shub_by_cid(
            requester, on_shub, cid, static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32),
            with_gcid ? 1 : 0,
            with_gcid ? reinterpret_cast<const char *>(gcid) : RES_QUERY_NO_GCID_TEXT, 0,
            RESOURCES_WANTED, res_query_bonus_res_num(), record->shub_counter++, 0);
        if (ret != 0)
            record->shub_state = BT_QUERY_FAILED;
    }
    // The phub and tracker queries need the gcid. Without one the shub alone is asked; on_shub
    // stores the gcid it answers, and a later on_timer round gets past this point.
    if (!with_gcid)
        return 0;
    if (record->phub_state != BT_QUERY_PENDING &&
        (record->phub_state == BT_QUERY_NONE || cm_is_need_more_peer_res(cm, index))) {
        record->phub_state = BT_QUERY_PENDING;
        if (res_query_phub(requester, on_phub, cid, gcid, size, DEFAULT_BONUS, PHUB_OPTION) != 0)
            record->phub_state = BT_QUERY_FAILED;
    }
    if (record->tracker_state != BT_QUERY_PENDING &&
        (record->tracker_state == BT_QUERY_NONE || cm_is_need_more_peer_res(cm, index))) {
        record->tracker_state = BT_QUERY_PENDING;
        if (res_query_tracker(requester, on_tracker, record->tracker_cookie, gcid, size,
                              PEERS_WANTED, 0, 0, 0) != 0)
            record->tracker_state = BT_QUERY_FAILED;
    }
    record->cdn_state = BT_QUERY_STOPPED;
    return 0;
}

int32_t on_timer(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    // A cancelled timer's record may be gone already.
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    BT_TASK *task = nullptr;
    BT_FILE_TASK_INFO *record = answered_record(info->user_data, &task);
    if (record == nullptr || record->timer != msg_id)
        return 0;
    const uint32_t index = record->requester.file_index;
    CONNECT_MANAGER *cm = &task->connect_manager;
    // Skipping a round leaves the timer running, so a file that needs sources again later is
    // served by the next round.
    if (!downloading(task, index) || !cm_is_global_need_more_res() ||
        !(cm_is_need_more_server_res(cm, index) || cm_is_need_more_peer_res(cm, index)))
        return 0;
    if (start_queries(task, record) != 0)
        bt_stop_accelerate(task, index);
    return 0;
}

// After an accepted answer the queries are repeated every 120 s.
void keep_asking(BT_TASK *task, BT_FILE_TASK_INFO *record)
{
    // The timer id stays set after the timer fires, so one repeating timer serves the record
    // however many answers arrive.
    if (record->timer != 0)
        return;
    if (start_timer(on_timer, -1, BT_ACCEL_REQUERY_MS, 0, requester_of(record), &record->timer) !=
        0) {
        // With no timer nothing would ask again, so the acceleration ends. The zero keeps
        // bt_stop_accelerate from cancelling a timer that never started. That call frees the
        // record, hence callers use keep_asking as their last step on it.
        record->timer = 0;
        bt_stop_accelerate(task, record->requester.file_index);
    }
}

// The record of an answer of one kind, or null when the answer is to be
// ignored; a sub-file that stopped downloading marks that query stopped.
BT_FILE_TASK_INFO *take_answer(uintptr_t requester, uint32_t BT_FILE_TASK_INFO::*state,
                               BT_TASK **task)
{
    BT_FILE_TASK_INFO *record = answered_record(requester, task);
    if (record == nullptr)
        return nullptr;
    // Leaving the query pending would block start_queries from asking again and make
    // bt_stop_accelerate cancel a query that was already answered.
    if (!downloading(*task, record->requester.file_index)) {
        record->*state = BT_QUERY_STOPPED;
        return nullptr;
    }
    return record;
}

// The shub's block hashes against what the data manager holds: false when
// the acceleration is to end.
bool take_block_hashes(BT_TASK *task, BT_FILE_TASK_INFO *record, uint64_t size,
                       const uint8_t *bcids, uint32_t bcid_length, uint32_t block_size)
{
    BT_DATA_MANAGER *bdm = &task->data_manager;
    const uint32_t index = record->requester.file_index;
    // An answer without hashes is good enough when the data manager already holds valid ones.
    if (bcids == nullptr || bcid_length < CID_SIZE)
        return bdm_bcid_is_valid(bdm, index) == 1;
    cm_create_sub_manager_pipes(&task->connect_manager, index);
    // Hashes already held stay in place: the answer's are compared with them, not stored. A
    // difference leaves has_bcids as it was and does not end the acceleration.
    if (bdm_bcid_is_valid(bdm, index) == 1) {
        uint32_t count = 0;
        const uint8_t *held = nullptr;
        if (bdm_get_bcids(bdm, index, &count, &held) != 1)
            return false;
        if (ov_is_bcid_equal(held, count * CID_SIZE, bcids, bcid_length))
            record->has_bcids = 1;
        return true;
    }
    // bcid_length counts bytes while the data manager wants a number of hashes. It refuses a
    // number that does not fit the size and block size.
    if (bdm_set_hub_return_info(bdm, index, size, block_size, record->hub_value, bcids,
                                bcid_length / CID_SIZE) != 0)
        return false;
    record->has_bcids = 1;
    return true;
}

// The gcid, the size and the block hashes are held against the data manager in turn, and a
// contradiction ends the acceleration. A failed query or an empty answer leads to another round
// instead. Both bt_stop_accelerate and keep_asking may free the record, so each path returns right
// after them.
int32_t on_shub(uintptr_t requester, int32_t result, uint32_t no_result, uint32_t size_lo,
                uint32_t size_hi, const uint8_t *, const uint8_t *gcid, uint32_t,
                const uint8_t *bcids, uint32_t bcid_length, uint32_t block_size, uint8_t,
                uint32_t reply_word, const char *)
{
    BT_TASK *task = nullptr;
    BT_FILE_TASK_INFO *record = take_answer(requester, &BT_FILE_TASK_INFO::shub_state, &task);
    if (record == nullptr)
        return 0;
    // A second answer to the same query finds the state already changed and is turned away.
    if (record->shub_state != BT_QUERY_PENDING)
        return -1;
    BT_DATA_MANAGER *bdm = &task->data_manager;
    const uint32_t index = record->requester.file_index;
    if (result != 0) {
        record->shub_state = BT_QUERY_FAILED;
        keep_asking(task, record);
        return 0;
    }
    record->shub_state = BT_QUERY_ANSWERED;
    if (no_result || gcid == nullptr || !ov_is_cid_valid(gcid)) {
        record->shub_state = BT_QUERY_FAILED;
        if (bdm_shub_no_result(bdm, index) != 0) {
            bt_stop_accelerate(task, index);
            return 0;
        }
        keep_asking(task, record);
        return 0;
    }
    uint8_t held[CID_SIZE];
    // The first gcid is stored and later answers must repeat it byte for byte. If storing fails,
    // has_gcid stays 0 and the next round asks without a gcid.
    if (record->has_gcid) {
        if (bdm_get_shub_gcid(bdm, index, held) != 1 || memcmp(held, gcid, CID_SIZE) != 0) {
            bt_stop_accelerate(task, index);
            return 0;
        }
    } else if (bdm_set_gcid(bdm, index, gcid) == 0) {
        record->has_gcid = 1;
    }
    const uint64_t size = bdm_get_sub_file_size(bdm, index);
    // A high word of 1 and a low word of 1073741824 make 5368709120 bytes. The high word is
    // widened first, since shifting a 32-bit value by 32 is undefined.
    if (((static_cast<uint64_t>(size_hi) << 32) | size_lo) != size) {
        bt_stop_accelerate(task, index);
        return 0;
    }
    record->hub_value = reply_word;
    if (!take_block_hashes(task, record, size, bcids, bcid_length, block_size)) {
        bt_stop_accelerate(task, index);
        return 0;
    }
    keep_asking(task, record);
    return 0;
}

// state points into the record, so it is written before keep_asking, which may free the record.
void after_peer_answer(BT_TASK *task, BT_FILE_TASK_INFO *record, uint32_t *state, bool good)
{
    *state = good ? BT_QUERY_ANSWERED : BT_QUERY_FAILED;
    if (good)
        cm_create_sub_manager_pipes(&task->connect_manager, record->requester.file_index);
    keep_asking(task, record);
}

int32_t on_phub(uintptr_t requester, int32_t result, uint32_t hub_result, uint32_t)
{
    BT_TASK *task = nullptr;
    BT_FILE_TASK_INFO *record = take_answer(requester, &BT_FILE_TASK_INFO::phub_state, &task);
    if (record != nullptr)
        after_peer_answer(task, record, &record->phub_state, result == 0 && hub_result == 0);
    return 0;
}

int32_t on_tracker(uintptr_t requester, int32_t result, uint32_t hub_result, uint32_t,
                   uint32_t cookie)
{
    BT_TASK *task = nullptr;
    BT_FILE_TASK_INFO *record = take_answer(requester, &BT_FILE_TASK_INFO::tracker_state, &task);
    if (record == nullptr)
        return 0;
    const bool good = result == 0 && hub_result == 0;
    // A failed answer leaves the old cookie for the next query.
    if (good)
        record->tracker_cookie = cookie;
    after_peer_answer(task, record, &record->tracker_state, good);
    return 0;
}

// bt_start_next_accelerate picks files in state BT_ACCEL_NONE, so this shuts the file out until
// bt_check_accelerate sets that state back for a file that is waiting again.
void never_again(BT_TASK_FILE *file)
{
    file->accelerate_state = BT_ACCEL_NEVER;
    file->changed = 1;
}

// Sets up the data manager's speed-up, the sub connect manager, the record in the map and the
// first queries, in this order. Until the map holds the record a failure is undone here, because
// bt_stop_accelerate looks the record up there and would do nothing; after that the undoing is
// left to it.
void start_accelerate(BT_TASK *task, BT_TASK_FILE *file)
{
    BT_DATA_MANAGER *bdm = &task->data_manager;
    const uint32_t index = file->file_index;
    if (bdm_notify_start_speedup_sub_file(bdm, index) != 0) {
        never_again(file);
        return;
    }
    BT_FILE_TASK_INFO *record = nullptr;
    int ret = cm_create_sub_connect_manager(&task->connect_manager, index);
    if (ret == 0)
        ret = ov_malloc(sizeof *record, reinterpret_cast<void **>(&record));
    if (ret == 0) {
        *record = {};
        record->requester = {&task->head, index};
        uint8_t gcid[CID_SIZE];
        record->has_gcid = bdm_get_shub_gcid(bdm, index, gcid) == 1;
        record->has_bcids = bdm_bcid_is_valid(bdm, index) == 1;
        const PAIR pair{index, reinterpret_cast<uintptr_t>(record)};
        ret = map_insert_node(&task->accelerations, &pair);
        if (ret != 0)
            ov_free(record);
    }
    if (ret != 0) {
        cm_retire_sub_connect_manager(&task->connect_manager, index);
        bdm_notify_stop_speedup_sub_file(bdm, index);
        never_again(file);
        return;
    }
    if (start_queries(task, record) != 0) {
        bt_stop_accelerate(task, index);
        return;
    }
    // Set after the queries went out: on failure bt_stop_accelerate has marked the file
    // BT_ACCEL_NEVER, and that must not be overwritten.
    file->accelerate_state = BT_ACCEL_RUNNING;
    file->changed = 1;
}

// The acceleration of a sub-file whose hub values were disproved ends.
int32_t on_disproved(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    // This timer carries the task, not the record, so the record may go before it fires;
    // bt_stop_accelerate then finds nothing and returns.
    BT_TASK *task = bt_live_task(reinterpret_cast<void *>(info->user_data));
    if (result != MSG_RESULT_CANCELLED && task != nullptr)
        bt_stop_accelerate(task, static_cast<uint32_t>(info->device_id));
    return 0;
}

} // namespace

int bt_start_next_accelerate(BT_TASK *task)
{
    if (map_size(&task->accelerations) >=
        setting_or("bt.max_bt_accelerate_num", DEFAULT_MAX_ACCELERATE))
        return 0;
    // The setting counts units of 1024 bytes: 10240 gives 10485760. Multiplying in 64 bits keeps a
    // setting of 4194304, which is 4 GiB, from wrapping to 0.
    const uint64_t minimum =
        static_cast<uint64_t>(setting_or("bt.min_bt_accelerate_file_size", 0)) * 1024;
    BT_TASK_FILE *best = nullptr;
    for (MAP_ITERATOR it = map_begin(&task->files); it != map_end(&task->files);
         it = map_next(&task->files, it)) {
        auto *file = reinterpret_cast<BT_TASK_FILE *>(map_pair(it)->value);
        // The size must exceed the minimum, so even a minimum of 0 shuts out empty files. Among
        // sizes 700, 900 and 900 the first 900 in map order wins, as a later equal size does not
        // replace it.
        if (file->size > minimum && file->status == BFM_STATUS_DOWNLOADING &&
            file->accelerate_state == BT_ACCEL_NONE && file->hub_state == BT_QUERY_ANSWERED &&
            file->hub_found == 1 && (best == nullptr || file->size > best->size))
            best = file;
    }
    if (best != nullptr)
        start_accelerate(task, best);
    return 0;
}

// Does nothing without a record, so calling it twice is allowed. Otherwise it first cancels what
// could still call back with the record's address, then undoes start_accelerate and frees the
// record. Callers must not touch the record afterwards, and the file is left marked
// BT_ACCEL_NEVER.
void bt_stop_accelerate(BT_TASK *task, uint32_t file_index)
{
    BT_FILE_TASK_INFO *record = record_of(task, file_index);
    if (record == nullptr)
        return;
    if (record->timer != 0)
        cancel_timer(record->timer);
    const uintptr_t requester = requester_of(record);
    const struct {
        uint32_t *state;
        uint32_t kind;
    } queries[] = {{&record->shub_state, HUB_SERVER},
                   {&record->phub_state, HUB_PEER},
                   {&record->tracker_state, HUB_TRACKER},
                   {&record->cdn_state, HUB_CDN_MANAGER}};
    for (const auto &q : queries) {
        if (*q.state == BT_QUERY_PENDING)
            res_query_cancel(requester, q.kind);
        *q.state = BT_QUERY_STOPPED;
    }
    cm_retire_sub_connect_manager(&task->connect_manager, file_index);
    bdm_notify_stop_speedup_sub_file(&task->data_manager, file_index);
    map_erase_node(&task->accelerations, file_index);
    ov_free(record);
    if (BT_TASK_FILE *file = bt_task_file(task, file_index))
        never_again(file);
}

void bt_clear_accelerate(BT_TASK *task)
{
    // Each stop erases its own map node, so taking the first entry again and again empties the map
    // without keeping an iterator across an erase.
    while (map_size(&task->accelerations) != 0)
        bt_stop_accelerate(task,
                           static_cast<uint32_t>(map_pair(map_begin(&task->accelerations))->key));
}

void bt_check_accelerate(BT_TASK *task, BT_TASK_FILE *file, uint32_t status)
{
    const uint32_t index = file->file_index;
    if (record_of(task, index) == nullptr)
        return;
    if (file->hub_disproved) {
        bt_stop_accelerate(task, index);
        return;
    }
    CONNECT_MANAGER *cm = &task->connect_manager;
    switch (status) {
    case BFM_STATUS_DOWNLOADING:
        // While the file is still being opened and has downloaded bytes, its sources are marked as
        // not idle, so a quiet spell at that time does not end the acceleration.
        if (bdm_is_file_info_opening(&task->data_manager, index) == 1 &&
            file->downloaded_bytes != 0)
            cm_set_not_idle_status(cm, index);
        else if (cm_is_idle_status(cm, index) == 1)
            bt_stop_accelerate(task, index);
        break;
    case BFM_STATUS_WAITING:
        // Back in the queue: it may be accelerated again once restarted.
        bt_stop_accelerate(task, index);
        // Has to follow the stop, which has just written BT_ACCEL_NEVER; the other way round the
        // file could not be picked again.
        file->accelerate_state = BT_ACCEL_NONE;
        break;
    default:
        bt_stop_accelerate(task, index);
        break;
    }
}

int bt_notify_hub_disproved(GQ_TASK *head, uint32_t file_index)
{
    BT_TASK *task = nullptr;
    BT_TASK_FILE *file = nullptr;
    int ret = bt_live_task_file(head, file_index, &task, &file);
    if (ret != 0)
        return ret;
    // This comes while a pipe of the acceleration hands over data: its sub
    // connect manager goes on the next turn of the loop, not under the pipe.
    file->hub_disproved = 1;
    never_again(file);
    // Should the timer fail to start, hub_disproved still makes bt_check_accelerate end the
    // acceleration on its next call.
    if (record_of(task, file_index) != nullptr) {
        uint32_t id = 0;
        start_timer(on_disproved, 1, 0, static_cast<int32_t>(file_index),
                    reinterpret_cast<uintptr_t>(task), &id);
    }
    return 0;
}

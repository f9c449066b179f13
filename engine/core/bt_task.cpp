// The BitTorrent task: module start and stop, creation with its checks,
// start, stop, the once-a-second update that turns the data manager's
// status into the task state, deletion, and what the data manager tells
// the task. Engine thread only.
#include <cstring>

#include "bt_magnet.h"
#include "bt_task.h"
#include "bt_task_internal.h"
#include "dk_module.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "ov_time.h"
#include "p2sp_task.h"
#include "task_manager.h"
#include "tm_tables.h"
#include "torrent_parser.h"

namespace
{

enum : uint32_t {
    TASKS_PER_SLAB = 4,
    // Seconds a magnet task asks trackers and the DHT before it says that
    // none of them can be reached.
    MAGNET_QUIET_S = 30,
};

// The state shared by all BitTorrent tasks. A null slab marks the module as not running, which
// bt_live_task tests before it walks the list. Disabling leaves the module started but makes
// creating and starting tasks fail.
struct BT_MODULE {
    SLAB *slab;
    LIST live; // BT_TASK *, every record from creation to release
    bool enabled;
};
BT_MODULE g;

// Orders the keys of the selection set and of the task's maps. The values are compared rather than
// subtracted, because an unsigned difference need not fit the signed result: 2 against 5 gives -1.
int32_t index_compare(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Releases a record in whatever state creation left it: the magnet task and the parser may be
// null. It leaves the live list first, so that bt_live_task no longer finds it while its parts are
// taken down. The caller's pointer is dead afterwards.
void release_record(BT_TASK *task)
{
    for (LIST_ITERATOR it = list_begin(&g.live); it != list_end(&g.live); it = list_next(it)) {
        if (reinterpret_cast<BT_TASK *>(it->data) == task) {
            list_erase(&g.live, it);
            // The walk must end here, since the iterator's node has just been erased.
            break;
        }
    }
    if (task->magnet_task)
        bm_destory_task(task->magnet_task);
    bt_files_clear(task);
    bt_user_files_destroy(task);
    if (task->parser)
        tp_destroy(task->parser);
    set_clear(&task->selected);
    memset(task, 0, sizeof *task);
    mpool_free_slip(g.slab, task);
}

// The selection as a set; an index given twice is refused.
int take_selection(BT_TASK *task, const uint32_t *indexes, uint32_t count)
{
    // A task must download at least one file. A handover that finds no suitable file in a fetched
    // torrent is refused here too.
    if (indexes == nullptr || count == 0)
        return TP_ERR_BAD_FILE_INDEX;
    for (uint32_t i = 0; i < count; ++i) {
        SET_ITERATOR found;
        set_find_iterator(&task->selected, indexes[i], &found);
        // Indexes 0, 3, 3 fail at the third. The 0 and 3 already inserted stay in the set, and the
        // caller's cleanup clears them.
        if (found != set_end(&task->selected))
            return TP_ERR_BAD_FILE_INDEX;
        int ret = set_insert_node(&task->selected, indexes[i]);
        if (ret != 0)
            return ret;
    }
    return 0;
}

// Parses the torrent in two passes: a first one finds the encoding and the title, which are then
// set in the parser before the full parse. The selection must already be in task->selected,
// because the parser is created with a pointer to it. On failure a parser may be left in the task
// for the caller to destroy.
int read_torrent(BT_TASK *task, const TM_CREATE_CALL *record)
{
    // The length test uses >= to leave room for the terminator added below; the caller's path is
    // taken by its length and need not end in 0.
    if (record->torrent_path == nullptr || record->torrent_path_length == 0 ||
        record->torrent_path_length >= BT_TORRENT_PATH_SIZE)
        return TM_ERR_BAD_ARGUMENT;
    char path[BT_TORRENT_PATH_SIZE];
    memcpy(path, record->torrent_path, record->torrent_path_length);
    path[record->torrent_path_length] = 0;
    uint32_t encoding = 0, file_count = 0;
    char title[TP_TITLE_SIZE];
    uint32_t title_length = sizeof title;
    int ret = tp_pre_parser_seed(path, record->encoding_mode, &encoding, &file_count, title,
                                 &title_length);
    if (ret == 0)
        ret = tp_create(&task->parser, record->encoding_mode, &task->selected);
    if (ret != 0)
        return ret;
    tp_set_exist_seed_title_name(task->parser, title, title_length);
    tp_force_set_seed_encoding(task->parser, encoding);
    return tp_task_parse_seed(task->parser, path);
}

// Connect manager, data manager and dispatcher over the selected files.
int set_up_download(BT_TASK *task, const TM_CREATE_CALL *record, uint32_t *closing)
{
    GQ_TASK *head = &task->head;
    // The data manager's address is handed over before the data manager is set up, as the owner
    // the callback gets back. Through it the connect manager asks whether a resource may be given
    // up.
    int ret = cm_init_bt_connect_manager(
        &task->connect_manager, &task->data_manager, [](void *owner, RESOURCE *resource) {
            return static_cast<int32_t>(
                bdm_can_abandon_resource(static_cast<BT_DATA_MANAGER *>(owner), resource));
        });
    if (ret != 0)
        return ret;
    head->connect_manager = &task->connect_manager;
    ret = bdm_init_struct(&task->data_manager, head, task->parser, record->file_indexes,
                          record->file_index_count, record->folder, record->folder_length);
    if (ret != 0) {
        // Only the connect manager is undone here. The closing flag stays 0, so the caller cleans
        // up the rest at once.
        cm_uninit_bt_connect_manager(&task->connect_manager);
        head->connect_manager = nullptr;
        return ret;
    }
    DS_DATA_INFO info;
    bdm_get_dispatcher_data_info(&task->data_manager, &info);
    // The dispatcher comes last because it is built from the data manager's info and works over
    // the connect manager.
    ret = ds_init_dispatcher(&task->dispatcher, &info, &task->connect_manager);
    if (ret != 0) {
        cm_uninit_bt_connect_manager(&task->connect_manager);
        head->connect_manager = nullptr;
        // The record goes with the close event of the data manager's files.
        bdm_uninit_struct(&task->data_manager);
        *closing = 1;
        return ret;
    }
    head->dispatcher = &task->dispatcher;
    // Set once all three parts are up. Stop, update, deletion and the data manager's time and
    // event calls test it before they touch them.
    task->started = 1;
    return 0;
}

// The steps shared by a task made from a torrent file and by a magnet task whose torrent has
// arrived. On failure the caller does the cleanup: at once when closing is 0, otherwise when the
// data manager's files have closed.
int init_task_steps(BT_TASK *task, const TM_CREATE_CALL *record, uint32_t *closing)
{
    if (!g.enabled)
        return BT_TASK_ERR_DISABLED;
    if (record->folder == nullptr || !ov_dir_exist(record->folder))
        return TM_ERR_BAD_FOLDER;
    task->head.kind = GQ_TASK_BT;
    task->head.state = GQ_STATE_IDLE;
    // The order matters: the parser needs the selection, and the duplicate check, the user files,
    // the trackers and the file table all need the parsed torrent.
    int ret = take_selection(task, record->file_indexes, record->file_index_count);
    if (ret == 0)
        ret = read_torrent(task, record);
    if (ret != 0)
        return ret;
    // A task from a magnet link is itself the task of this info hash.
    if (!task->from_magnet && tm_is_task_exist_by_info_hash(tp_get_file_info_hash(task->parser)))
        return BT_TASK_ERR_DUPLICATE;
    ret = bt_user_files_create(task, record->file_indexes, record->file_index_count);
    if (ret != 0)
        return ret;
    task->trackers = tp_get_tracker_url(task->parser);
    ret = bt_files_create(task, record->file_indexes, record->file_index_count);
    if (ret != 0)
        return ret;
    return set_up_download(task, record, closing);
}

// Ends the lookups made for the task: hub, trackers, DHT and accelerations. Used by a failed
// start, by stop and by deletion.
void stop_queries(BT_TASK *task)
{
    bt_stop_query_hub(task);
    bt_stop_res_query_bt_tracker(task);
    bt_stop_res_query_dht(task);
    bt_clear_accelerate(task);
}

// The data manager's status as the task's state.
void take_status(GQ_TASK *head, BT_DATA_MANAGER *bdm)
{
    int32_t status = bdm_get_status_code(bdm);
    // Cleared on each call, so a failure code does not outlast the status it came from.
    head->failure_code = 0;
    if (status == BDM_STATUS_SUCCESS) {
        head->state = GQ_STATE_SUCCESS;
    } else if (status == BDM_STATUS_RUNNING) {
        head->state = GQ_STATE_RUNNING;
    } else {
        head->state = GQ_STATE_FAILED;
        // A status that is neither success nor running is itself the failure code.
        head->failure_code = static_cast<uint32_t>(status);
    }
}

int start_download(BT_TASK *task)
{
    GQ_TASK *head = &task->head;
    // The results of both queries are ignored on purpose of the flow: a torrent without trackers
    // or a failed DHT lookup does not keep the download from starting.
    bt_start_res_query_bt_tracker(task);
    bt_start_res_query_dht(task);
    int ret = ov_time(&head->start_time);
    if (ret == 0)
        ret = ds_start_dispatcher(&task->dispatcher);
    if (ret != 0) {
        // The queries are already out when the clock or the dispatcher fails, so they are
        // withdrawn before the task is marked failed.
        stop_queries(task);
        dt_failure_exit(head, static_cast<uint32_t>(ret));
        return ret;
    }
    head->state = GQ_STATE_RUNNING;
    // The first sub-files open now rather than at the first tick.
    bdm_act_soon(&task->data_manager);
    return 0;
}

// The files a fetched torrent gives: every file but padding files and files
// under 512 bytes, in torrent order, at most 300.
enum : uint32_t {
    HANDOVER_MIN_FILE_SIZE = 512,
    HANDOVER_MAX_FILES = 300,
};
const char k_padding_prefix[] = "_____padding_file";

// Fills indexes, which must have room for HANDOVER_MAX_FILES entries, and returns how many were
// written. Of files with 100, 512 and 4096 bytes the last two are taken, unless their names mark
// them as padding.
uint32_t handover_selection(const GQM_TORRENT_SEED_INFO *seed, uint32_t *indexes)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < seed->file_count && count < HANDOVER_MAX_FILES; ++i) {
        const GQM_TORRENT_FILE_INFO &file = seed->files[i];
        // A file without a name is treated as an ordinary file, since an empty string does not
        // match the prefix.
        const char *name = file.file_name ? file.file_name : "";
        if (file.file_size < HANDOVER_MIN_FILE_SIZE ||
            strncmp(name, k_padding_prefix, sizeof k_padding_prefix - 1) == 0)
            continue;
        // The torrent's own index is stored, not the loop's, as files left out make the two lists
        // differ in position.
        indexes[count++] = file.file_index;
    }
    return count;
}

// The magnet task's torrent becomes the task's files.
int bt_init_magnet_core_task(BT_TASK *task)
{
    char path[BT_TORRENT_PATH_SIZE];
    char folder[BT_FOLDER_SIZE];
    // Both paths come from the magnet task, so it must still exist here; update_magnet destroys it
    // after this method returns.
    if (bm_get_seed_full_path(task->magnet_task, path, sizeof path) != 0 ||
        bm_get_data_path(task->magnet_task, folder, sizeof folder) != 0)
        return BT_ERR_MAGNET_HANDOVER;
    GQM_TORRENT_SEED_INFO *seed = nullptr;
    int ret = tp_get_seed_info(path, task->encoding_mode, &seed);
    if (ret != 0)
        return ret;
    uint32_t indexes[HANDOVER_MAX_FILES];
    uint32_t count = handover_selection(seed, indexes);
    // The indexes have been copied out, so the seed info can go before the task is set up.
    tp_release_seed_info(seed);
    // Builds the same call that a user's torrent file would give, so the usual creation steps can
    // run on it. It points into this method's local buffers and must not be kept.
    TM_CREATE_CALL record = {};
    record.creation = TM_CREATE_BT;
    record.torrent_path = path;
    record.torrent_path_length = ov_strlen(path);
    record.folder = folder;
    record.folder_length = ov_strlen(folder);
    record.file_indexes = indexes;
    record.file_index_count = count;
    record.encoding_mode = task->encoding_mode;
    uint32_t closing = 0;
    ret = init_task_steps(task, &record, &closing);
    if (ret == 0) {
        tm_bt_pool_refresh(&task->head);
        // Remembered so that bt_update_info can delete the fetched torrent file once the download
        // succeeds.
        ov_strncpy(task->magnet_torrent, path, sizeof task->magnet_torrent);
        return 0;
    }
    // What the failed steps made goes now, or with the close of the files;
    // the record itself stays the task manager's until deletion.
    if (!closing) {
        bt_files_clear(task);
        bt_user_files_destroy(task);
        if (task->parser)
            tp_destroy(task->parser);
        // Must be null after the destroy: the record lives on, and release_record would otherwise
        // destroy the parser a second time when the task is deleted.
        task->parser = nullptr;
        set_clear(&task->selected);
    }
    return ret;
}

// What a magnet task waits for: after a first while, a torrent that no
// tracker answered for and that no DHT node can be asked about is named as
// such, so that the task does not wait in silence; it keeps waiting, since
// a tracker may still answer and DHT nodes may still come.
uint32_t magnet_wait(const GQ_TASK *head, const BT_MAGNET_TASK *magnet)
{
    uint32_t now = 0;
    ov_time(&now);
    // All four must hold. With a start at 1000, 1029 gives 29 and the plain wait; 1030 gives 30
    // and, with no peer, no tracker answer and no DHT node, the wait without a source. The task
    // goes back to the plain wait as soon as one of them changes.
    bool quiet = now - head->start_time >= MAGNET_QUIET_S && magnet->peer_count == 0 &&
                 magnet->tracker_state != BT_QUERY_ANSWERED && dk_known_node_count(DK_DHT) == 0;
    return quiet ? GQ_WAIT_METADATA_NO_SOURCE : GQ_WAIT_METADATA;
}

// Once a second while the torrent is fetched.
void update_magnet(BT_TASK *task)
{
    GQ_TASK *head = &task->head;
    // Starts as FETCHING, so a status call that writes nothing leaves the task waiting.
    uint32_t status = BT_MAGNET_FETCHING;
    bm_get_task_status(task->magnet_task, &status);
    if (status == BT_MAGNET_FETCHING) {
        head->waiting_for = magnet_wait(head, task->magnet_task);
        return;
    }
    head->waiting_for = GQ_WAIT_NOTHING;
    if (status == BT_MAGNET_READY) {
        int ret = bt_init_magnet_core_task(task);
        // The peers that gave the torrent most likely have the files too.
        const BT_MAGNET_TASK *magnet = task->magnet_task;
        // The peers are copied while the magnet task still holds them, and only when the connect
        // manager was set up; after a failed handover the loop does not run.
        for (uint32_t i = 0; ret == 0 && i < magnet->peer_count; ++i)
            cm_add_bt_resource(&task->connect_manager, magnet->peer_ips[i], magnet->peer_ports[i],
                               magnet->info_hash);
        bm_destory_task(task->magnet_task);
        // A non-null magnet_task means that the torrent is still being fetched. Clearing it moves
        // start, stop and update over to the download branch.
        task->magnet_task = nullptr;
        // The user sees one code for every failed handover; the step's own code is not kept.
        if (ret != 0)
            dt_failure_exit(head, BT_ERR_MAGNET_HANDOVER);
        else
            start_download(task);
        return;
    }
    bm_destory_task(task->magnet_task);
    task->magnet_task = nullptr;
    dt_failure_exit(head, BT_ERR_MAGNET_FAILED);
}

} // namespace

// Answers whether an address is a live task's. It compares addresses and does not read through the
// pointer given, so a pointer to a released record may be passed. Callers also pass a GQ_TASK
// pointer, which matches only because head lies at the very start of BT_TASK; it must stay there.
BT_TASK *bt_live_task(const void *task)
{
    if (task == nullptr || g.slab == nullptr)
        return nullptr; // the module is not running: no task of it lives
    for (LIST_ITERATOR it = list_begin(&g.live); it != list_end(&g.live); it = list_next(it))
        if (reinterpret_cast<const void *>(it->data) == task)
            return reinterpret_cast<BT_TASK *>(it->data);
    return nullptr;
}

bool bt_is_enabled(void)
{
    return g.enabled;
}

int init_bt_download_module(void)
{
    // Comes before the steps that can fail, because the cleanup clears this list when the slab
    // exists.
    list_init(&g.live);
    int ret = mpool_create_slab(sizeof(BT_TASK), TASKS_PER_SLAB, 0, &g.slab);
    if (ret == 0)
        ret = init_tp_module();
    if (ret != 0) {
        // The cleanup runs bdm_uninit_module and uninit_tp_module even when their init was not
        // reached, so both must accept that.
        uninit_bt_download_module();
        return ret;
    }
    // Downloads are enabled unless the setting says otherwise. The rest of the module starts
    // either way; the tasks themselves are refused with BT_TASK_ERR_DISABLED.
    int32_t enabled = 1;
    settings_get_bool_item("bt.enable_bt_download", &enabled);
    g.enabled = enabled != 0;
    ret = bt_sources_init();
    if (ret == 0)
        ret = bdm_init_module();
    if (ret != 0)
        uninit_bt_download_module();
    return ret;
}

int uninit_bt_download_module(void)
{
    bdm_uninit_module();
    uninit_tp_module();
    if (g.slab) {
        mpool_destory_slab(g.slab);
        list_clear(&g.live);
    }
    // From here bt_live_task answers null, so late answers for a task of this module are dropped
    // without walking the list.
    g.slab = nullptr;
    return 0;
}

// Makes an empty record and enters it in the live list. bt_init_task or bt_init_magnet_task must
// fill it next; both release it themselves when they fail with nothing left to close.
int bt_create_task(GQ_TASK **out)
{
    void *memory = nullptr;
    int ret = mpool_get_slip(g.slab, &memory);
    if (ret != 0)
        return ret;
    auto *task = static_cast<BT_TASK *>(memory);
    // The zeros matter: null pointers and a started of 0 tell release_record and the other methods
    // what has not been made yet.
    memset(task, 0, sizeof *task);
    ret = list_push(&g.live, reinterpret_cast<uintptr_t>(task));
    if (ret != 0) {
        // The record is in no list yet and owns nothing, so giving back the slip is enough.
        mpool_free_slip(g.slab, task);
        return ret;
    }
    set_init(&task->selected, index_compare);
    map_init(&task->files, index_compare);
    map_init(&task->accelerations, index_compare);
    list_init(&task->hub_queries);
    *out = &task->head;
    return 0;
}

int bt_init_task(const TM_CREATE_CALL *record, GQ_TASK *head, uint32_t *closing)
{
    BT_TASK *task = bt_of(head);
    *closing = 0;
    int ret = init_task_steps(task, record, closing);
    // After a failure with closing at 0 the record is gone and head must not be used again. With
    // closing at 1 it lives until bt_notify_file_closing_result_event releases it.
    if (ret != 0 && *closing == 0)
        release_record(task);
    return ret;
}

int bt_init_magnet_task(const TM_CREATE_CALL *record, GQ_TASK *head)
{
    BT_TASK *task = bt_of(head);
    BT_MAGNET_LINK *link = nullptr;
    // A chain in which each step runs only while ret is 0, so the first failure falls through to
    // the shared cleanup below.
    int ret = !g.enabled                                                   ? BT_TASK_ERR_DISABLED
              : record->folder == nullptr || !ov_dir_exist(record->folder) ? TM_ERR_BAD_FOLDER
                                                                           : 0;
    if (ret == 0)
        ret = ov_malloc(sizeof *link, reinterpret_cast<void **>(&link));
    if (ret == 0)
        ret = bt_parse_magnet_link(record->url, record->url_length, link);
    // Magnet tasks are checked for a duplicate here, by the link's hash. The check in
    // init_task_steps skips them, since the task would find its own hash there.
    if (ret == 0 && tm_is_task_exist_by_info_hash(link->info_hash))
        ret = BT_TASK_ERR_DUPLICATE;
    if (ret == 0)
        ret = bmt_create(link, record->folder, &task->magnet_task);
    // Needed only up to bmt_create, so it is freed on success and failure alike; it is null when
    // the checks failed first.
    if (link)
        ov_free(link);
    if (ret != 0) {
        // No file has been opened at this point, so the record can go at once, without a closing
        // flag.
        release_record(task);
        return ret;
    }
    head->kind = GQ_TASK_BT;
    head->state = GQ_STATE_IDLE;
    // Stays set after the torrent has arrived, unlike magnet_task. Later checks use it to tell
    // where the task came from.
    task->from_magnet = 1;
    // Kept for the handover, which parses the fetched torrent long after this call's record is
    // gone.
    task->encoding_mode = record->encoding_mode;
    return 0;
}

int bt_start_task(GQ_TASK *head)
{
    if (!g.enabled)
        return BT_TASK_ERR_DISABLED;
    BT_TASK *task = bt_of(head);
    if (task->magnet_task) {
        // magnet_wait counts its quiet seconds from this time, so a restart begins them anew.
        int ret = ov_time(&head->start_time);
        if (ret == 0)
            ret = bmt_start(task->magnet_task);
        if (ret != 0) {
            dt_failure_exit(head, static_cast<uint32_t>(ret));
            return ret;
        }
        head->state = GQ_STATE_RUNNING;
        return 0;
    }
    return start_download(task);
}

int bt_stop_task(GQ_TASK *head)
{
    BT_TASK *task = bt_of(head);
    head->state = GQ_STATE_STOPPED;
    if (task->magnet_task) {
        bmt_stop(task->magnet_task);
    } else if (g.enabled && task->started) {
        // A task whose torrent did not become files has no dispatcher to stop. For the others the
        // managers and the dispatcher stay built, so a later start can use them again.
        stop_queries(task);
        ds_stop_dispatcher(&task->dispatcher);
    }
    return 0;
}

int bt_update_info(GQ_TASK *head)
{
    if (head->state != GQ_STATE_RUNNING && head->state != GQ_STATE_HELD)
        return BT_TASK_ERR_NOT_RUNNING;
    BT_TASK *task = bt_of(head);
    if (task->magnet_task) {
        update_magnet(task);
        return 0;
    }
    if (!task->started)
        return 0; // a magnet task whose torrent failed to become files
    BT_DATA_MANAGER *bdm = &task->data_manager;
    take_status(head, bdm);
    // The fetched torrent file is deleted once the download has succeeded. Emptying the name keeps
    // later updates from deleting it again.
    if (head->state == GQ_STATE_SUCCESS && task->magnet_torrent[0] != 0) {
        ov_delete_file(task->magnet_torrent);
        task->magnet_torrent[0] = 0;
    }
    head->progress = bdm_get_total_file_percent(bdm);
    head->downloaded_bytes = bdm_get_total_file_download_data_size(bdm);
    head->written_bytes = bdm_get_total_file_writed_data_size(bdm);
    // Written bytes prove that a file exists on disk; the flag is not taken back here.
    if (head->written_bytes != 0)
        head->file_create_status = 1;
    // Complete data show one byte short until every file has its final
    // name: the manager takes a full count as the end of the task.
    if (head->state != GQ_STATE_SUCCESS && head->file_size != 0 &&
        head->downloaded_bytes >= head->file_size)
        head->downloaded_bytes = head->file_size - 1;
    dt_update_task_info(head);
    head->upload_speed = cm_get_upload_speed(&task->connect_manager) +
                         cm_get_sub_manager_upload_speed(&task->connect_manager);
    bt_refresh_files(task);
    // Tested again because take_status may have ended the task in this very update; a finished or
    // failed task starts no further acceleration.
    if (head->state == GQ_STATE_RUNNING)
        bt_start_next_accelerate(task);
    return 0;
}

int bt_delete_task(GQ_TASK *head)
{
    BT_TASK *task = bt_of(head);
    // Without files (still fetching its torrent, or the torrent never became
    // files) there is nothing to close.
    if (!task->started) {
        head->state = GQ_STATE_STOPPED;
        release_record(task);
        return 0;
    }
    // Set before anything is taken down. The record stays live until the files have closed, and
    // this flag keeps new peers, tracker answers and the data manager's time and event calls away
    // from it meanwhile.
    task->deleted = 1;
    stop_queries(task);
    bt_user_files_destroy(task);
    task->trackers = nullptr;
    // The dispatcher goes before the connect manager it works over, the reverse of
    // set_up_download.
    ds_unit_dispatcher(&task->dispatcher);
    cm_uninit_bt_connect_manager(&task->connect_manager);
    head->dispatcher = nullptr;
    // The notifications below test this pointer, so they answer BT_TASK_ERR_NO_TASK while the
    // files are closing.
    head->connect_manager = nullptr;
    bdm_uninit_struct(&task->data_manager);
    // Not a failure: it tells the caller that the record still exists and goes with the file
    // closing event.
    return TM_ERR_FILE_CLOSING;
}

int bt_notify_file_closing_result_event(GQ_TASK *head)
{
    BT_TASK *task = bt_live_task(head);
    if (task == nullptr)
        return BT_TASK_ERR_NO_TASK;
    if (task->from_magnet && !task->deleted) {
        // The torrent of a magnet task failed to become files after they were
        // opened: the task stays listed, failed, until it is deleted.
        task->started = 0;
        return 0;
    }
    release_record(task);
    // Signalled after the release, so the record is already gone when the task manager acts on it.
    tm_signal_sevent_handle();
    return 0;
}

int bt_get_task_file_name(GQ_TASK *head, char *buffer, uint32_t *length)
{
    BT_TASK *task = bt_of(head);
    GQM_TORRENT_FILE_INFO first = {};
    if (!task->started || task->parser == nullptr)
        return TM_ERR_NOT_STARTED;
    int ret = tp_get_file_info(task->parser, 0, &first);
    // File 0 need not be selected, as it is read only for the name at the top. If no name was
    // filled in, the length stays 0 and the call fails below.
    if (ret != 0 && ret != TP_ERR_NOT_SELECTED)
        return ret;
    // The top of what the torrent makes in the folder: its folder, else its one file.
    const char *name = tp_has_dir(task->parser) ? first.sub_path : first.file_name;
    uint32_t n = 0;
    // Stops at the first slash: "Show/disc1" gives n = 4 and the name "Show".
    while (name != nullptr && name[n] != 0 && name[n] != '/')
        ++n;
    if (n == 0)
        return OV_ERR_BAD_FILE_NAME;
    // The length goes in as the buffer's size and comes out as the name's. "Show" needs 5 bytes
    // with its terminator: a size of 4 is answered with 5 and an error, a size of 5 succeeds and
    // returns 4.
    if (n >= *length) {
        *length = n + 1;
        return TM_ERR_NAME_BUFFER_SMALL;
    }
    std::memcpy(buffer, name, n);
    buffer[n] = 0;
    *length = n;
    return 0;
}

int bt_notify_report_task_success(GQ_TASK *head)
{
    return bt_live_task(head) ? 0 : BT_TASK_ERR_NO_TASK;
}

int bt_notify_have_piece(GQ_TASK *head, uint32_t piece)
{
    BT_TASK *task = bt_live_task(head);
    // The live check must come first: head is read only when it still belongs to a record. A task
    // being deleted is still live but has no connect manager.
    if (task == nullptr || head->connect_manager == nullptr)
        return BT_TASK_ERR_NO_TASK;
    return cm_notify_have_piece(head->connect_manager, piece);
}

// Asked by the task's own data manager, which lives no longer than the task.
int bt_notify_buffers_freed(GQ_TASK *head)
{
    if (head == nullptr || head->connect_manager == nullptr)
        return BT_TASK_ERR_NO_TASK;
    return cm_notify_buffers_freed(head->connect_manager);
}

int bt_update_pipe_can_download_range(GQ_TASK *head)
{
    BT_TASK *task = bt_live_task(head);
    if (task == nullptr || head->connect_manager == nullptr)
        return BT_TASK_ERR_NO_TASK;
    return cm_update_pipe_can_download_range(head->connect_manager);
}

int bt_report_single_file(GQ_TASK *head, uint32_t file_index, int32_t)
{
    BT_TASK *task = bt_live_task(head);
    if (task == nullptr)
        return BT_TASK_ERR_NO_TASK;
    return bt_task_file(task, file_index) ? 0 : TP_ERR_BAD_FILE_INDEX;
}

int bt_is_task_exist_by_info_hash(GQ_TASK *head, const uint8_t *info_hash)
{
    BT_TASK *task = bt_of(head);
    // While the torrent is being fetched there is no parser, so the hash comes from the magnet
    // task; afterwards it comes from the parsed torrent. A null hash matches nothing.
    if (task->magnet_task && info_hash)
        return memcmp(task->magnet_task->info_hash, info_hash, TP_INFO_HASH_SIZE) == 0 ? 1 : 0;
    if (task->parser == nullptr || info_hash == nullptr)
        return 0;
    return memcmp(tp_get_file_info_hash(task->parser), info_hash, TP_INFO_HASH_SIZE) == 0 ? 1 : 0;
}

// A file's group content id: the hub's, else the computed one.
static bool file_gcid(BT_TASK *task, uint32_t file_index, uint8_t *gcid)
{
    BT_DATA_MANAGER *bdm = &task->data_manager;
    // Only an answer of 1 counts as an id found; other results mean that there is none yet.
    return bdm_get_shub_gcid(bdm, file_index, gcid) == 1 ||
           bdm_get_calc_gcid(bdm, file_index, gcid) == 1;
}

// Finds the file of this task with the given content id, walking the task's files in index order.
// The first match wins; files whose id is not known yet are passed over. file_index may be null
// when the caller only wants to know whether there is one.
CONNECT_MANAGER *bt_get_task_connect_manager(GQ_TASK *head, const uint8_t *gcid,
                                             uint32_t *file_index)
{
    BT_TASK *task = bt_of(head);
    if (!task->started || gcid == nullptr)
        return nullptr;
    for (MAP_ITERATOR it = map_begin(&task->files); it != map_end(&task->files);
         it = map_next(&task->files, it)) {
        uint32_t index = static_cast<uint32_t>(map_pair(it)->key);
        uint8_t own[GQ_CID_SIZE];
        if (file_gcid(task, index, own) && memcmp(own, gcid, GQ_CID_SIZE) == 0) {
            if (file_index)
                *file_index = index;
            return &task->connect_manager;
        }
    }
    return nullptr;
}

int bt_is_task_exist_by_gcid(GQ_TASK *head, const uint8_t *gcid)
{
    return bt_get_task_connect_manager(head, gcid, nullptr) != nullptr ? 1 : 0;
}

int bt_is_magnet_task(GQ_TASK *head)
{
    // Reads from_magnet rather than magnet_task, so the answer stays 1 after the torrent has been
    // fetched.
    return bt_of(head)->from_magnet ? 1 : 0;
}

int bt_data_manager_on_time(GQ_TASK *head)
{
    BT_TASK *task = bt_of(head);
    // Before set-up and after deletion began there is no data manager to call, so the answer is 0.
    return task->started && !task->deleted ? bdm_on_time(&task->data_manager) : 0;
}

int bt_data_manager_on_event(GQ_TASK *head)
{
    BT_TASK *task = bt_of(head);
    return task->started && !task->deleted ? bdm_on_event(&task->data_manager) : 0;
}

int bt_get_file_gcid(GQ_TASK *head, uint32_t file_index, uint64_t *size, uint8_t *gcid)
{
    BT_TASK *task = bt_of(head);
    BT_TASK_FILE *file = task->started ? bt_task_file(task, file_index) : nullptr;
    if (file == nullptr)
        return 0;
    // The size is written as soon as the file is known, even when the answer is 0 because its
    // content id is not.
    if (size)
        *size = file->size;
    return file_gcid(task, file_index, gcid) ? 1 : 0;
}

int bt_get_file_dl_bytes(GQ_TASK *head, uint32_t file_index, uint64_t bytes[4])
{
    // Cleared first, so the caller reads zeros for a task that has not been set up.
    for (int i = 0; i < 4; ++i)
        bytes[i] = 0;
    BT_TASK *task = bt_of(head);
    return task->started ? bdm_get_sub_file_dl_bytes(&task->data_manager, file_index, bytes) : 0;
}

// The scheduler pass, the loader and the delete worker.
#include "dt_scheduler.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bt_errors.h"
#include "dt_running_table.h"
#include "dt_task_create.h"
#include "dt_task_index.h"
#include "dt_task_list.h"
#include "dt_task_ops.h"
#include "dt_task_path.h"
#include "dt_task_store.h"
#include "dt_vod_task.h"
#include "em_main.h"
#include "em_settings.h"
#include "igq_bridge.h"
#include "ov_disk.h"
#include "ov_file.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_thread.h"
#include "ov_time.h"

std::atomic<uint8_t> g_task_locked{0};

namespace
{

// Wakes the threads that wait for the list to open (dt_wait_task_list_open).
std::mutex g_open_lock;
std::condition_variable g_list_open;

enum : uint32_t {
    RESERVE_FILE_SIZE = 0x100000,
    RESERVE_MIN_FREE_KIB = 1024,
    FAILED_CODE_TIMEOUT = 102,
    FAILED_CODE_NET = 130,
    FAILED_CODE_HIGH = 0x8000000, // codes from here up are worth a restart
};

// Manager thread only. The loader thread never touches it: it runs while
// g_task_locked holds the scheduler off, and is joined before the scheduler
// goes on (load_thread_held says one is still to be joined).
struct SCHEDULER {
    bool busy;
    bool failed_scan_due;
    bool have_dead;
    bool have_waiting_stop;
    bool running_list_loaded;
    bool notify_all; // every saved state change is reported, not only successes
    uint32_t next_msg_id;
    bool load_thread_held;
    TASK_HANDLE load_thread;
    bool started; // between the module's init and uninit
};

SCHEDULER g_sched;
// 1: the last waiting scan found nothing more to start. The loader thread
// clears it as it sets states, hence atomic.
std::atomic<uint8_t> g_have_waitting_task{0};

// The delete worker: core tasks are deleted off the manager thread, and a
// core stop drains the queue first so that no delete outlives the core.
struct DELETE_WORKER {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    // Under lock: the manager thread queues, the worker takes.
    std::vector<uint32_t> queue;
    bool working;
    bool stop;
    // Manager thread only: started at the module's init, joined at its uninit.
    std::thread thread;
};

DELETE_WORKER *g_deleter;

void delete_loop(DELETE_WORKER *worker)
{
    ov_ignore_signal();
    std::unique_lock<std::mutex> hold(worker->lock);
    for (;;) {
        worker->wake.wait(hold, [worker] { return worker->stop || !worker->queue.empty(); });
        if (worker->queue.empty())
            return;
        uint32_t core_task = worker->queue.front();
        worker->queue.erase(worker->queue.begin());
        worker->working = true;
        hold.unlock();
        igq_delete_task(core_task);
        hold.lock();
        worker->working = false;
        if (worker->queue.empty())
            worker->idle.notify_all();
    }
}

void start_delete_worker(void)
{
    g_deleter = new DELETE_WORKER();
    g_deleter->thread = std::thread(delete_loop, g_deleter);
}

void stop_delete_worker(void)
{
    if (g_deleter == nullptr)
        return;
    {
        std::lock_guard<std::mutex> hold(g_deleter->lock);
        g_deleter->stop = true;
    }
    g_deleter->wake.notify_all();
    g_deleter->thread.join();
    delete g_deleter;
    g_deleter = nullptr;
}

// "gqm_disk_cache_file.dat" of 1 MiB in the system folder: room the manager
// can give back when the disk fills up. Not forced to storage: one a power
// cut takes back is made again at the next start.
void create_reserve_file(void)
{
    const char *folder = em_get_system_path();
    uint32_t free_kib = 0;
    if (folder[0] == '\0' || ov_get_free_disk(folder, &free_kib) != 0 ||
        free_kib < RESERVE_MIN_FREE_KIB)
        return;
    char path[GQM_PATH_MAX + sizeof(EM_RESERVE_FILE_NAME) + 1];
    std::snprintf(path, sizeof(path), "%s/%s", folder, EM_RESERVE_FILE_NAME);
    if (ov_file_exist(path))
        return;
    int32_t fd = -1;
    if (ov_open_ex(path, OV_OPEN_CREATE | OV_OPEN_READ_WRITE, &fd) != 0)
        return;
    uint64_t size = 0;
    ov_enlarge_file_no_sync(fd, RESERVE_FILE_SIZE, &size);
    ov_close_ex(fd);
}

void empty_list(void)
{
    dt_clear_order_list();
    dt_clear_eigenvalue();
    dt_clear_task_map();
}

// Reads the store into the list; a store that cannot be read (or whose
// order list is bad) is replaced by its backup, and without one by a new,
// empty store. false when the load was stopped meanwhile.
bool read_store(void)
{
    for (;;) {
        int ret = dt_load_tasks_from_file();
        if (!g_task_locked.load())
            return false;
        if (ret == 0)
            ret = dt_load_order_list();
        if (ret == 0)
            return true;
        empty_list();
        if (dt_recover_file() == 1)
            continue;
        uint32_t counter = dt_get_task_counter();
        dt_create_task_file();
        dt_save_total_task_num_to_file(counter);
        return true;
    }
}

// The loader's work; g_task_locked is set by whoever starts it.
void load_tasks(void)
{
    if (read_store()) {
        dt_note_loaded_tasks(dt_get_task_num_in_map());
        dt_load_task_vod_extra_mode();
        // The store is handed back closed before the list is opened to calls.
        dt_close_task_file(1);
        dt_open_task_list();
    }
    create_reserve_file();
}

// Runs on the manager thread once the loader has ended: calls that came
// while the list was locked (an urgent create among them) are served now,
// not at the next tick. The argument is the scheduler's state, since the
// frame takes a null argument for a broken post.
void schedule_after_load(void *)
{
    dt_post_next();
}

// A pass at once, for a core task that ended; the argument is the
// scheduler's state, as for the pass after a load.
void pass_now(void *)
{
    if (g_sched.started)
        dt_post_next();
}

// Core engine thread: a task succeeded or failed. The news goes to the
// manager thread, whose pass takes it in, stores it and tells the
// application now instead of at its next second.
void on_core_task_ended(uint32_t)
{
    em_post_message_from_other_thread(pass_now, &g_sched);
}

void *load_entry(void *)
{
    ov_ignore_signal();
    load_tasks();
    em_post_message_from_other_thread(schedule_after_load, &g_sched);
    return nullptr;
}

// A running load is told to stop (dropping what it read is up to the
// caller) and joined.
void stop_load(bool abandon)
{
    if (!g_sched.load_thread_held)
        return;
    if (abandon)
        dt_open_task_list();
    ov_finish_task(g_sched.load_thread);
    g_sched.load_thread_held = false;
}

// --- the urgent create ---

// Manager thread only.
struct URGENT {
    bool held;
    uint32_t task_id;
    GQM_CREATE_TASK create;
};

URGENT g_urgent;

void free_text(const char *text)
{
    if (text != nullptr)
        ov_free(const_cast<char *>(text));
}

void drop_urgent(void)
{
    if (!g_urgent.held)
        return;
    GQM_CREATE_TASK &c = g_urgent.create;
    for (const char *text :
         {c.folder_path, c.file_name, c.url, c.referrer, c.torrent_path, c.cid, c.gcid})
        free_text(text);
    if (c.file_indexes != nullptr)
        ov_free(const_cast<uint32_t *>(c.file_indexes));
    if (c.user_data != nullptr)
        ov_free(const_cast<void *>(c.user_data));
    g_urgent = {};
}

int copy_text(const char *text, uint32_t length, const char **out)
{
    *out = nullptr;
    if (text == nullptr)
        return 0;
    char *copy = nullptr;
    int ret = dt_copy_string(text, length, &copy);
    *out = copy;
    return ret;
}

int copy_bytes(const void *bytes, uint32_t length, const void **out)
{
    *out = nullptr;
    if (bytes == nullptr || length == 0)
        return 0;
    void *copy = nullptr;
    int ret = ov_malloc(length, &copy);
    if (ret == 0)
        std::memcpy(copy, bytes, length);
    *out = copy;
    return ret;
}

// The checks a create can get without the list: lengths and kinds.
int check_urgent(const GQM_CREATE_TASK *c)
{
    uint32_t type = c->create_type;
    if (type > DT_TYPE_MAX)
        return GQM_ERR_WRONG_KIND;
    if (type == DT_TYPE_BT && (c->torrent_path == nullptr || c->torrent_path_length == 0 ||
                               c->torrent_path_length > DT_MAX_SEED_PATH_LENGTH))
        return GQM_ERR_BAD_TORRENT;
    if ((type == DT_TYPE_URL || type == DT_TYPE_ED2K || type == DT_TYPE_LAN ||
         type == DT_TYPE_MAGNET) &&
        (c->url == nullptr || c->url_length == 0 || c->url_length > DT_MAX_URL_LENGTH))
        return GQM_ERR_BAD_LINK;
    if ((type == DT_TYPE_CID || type == DT_TYPE_GCID) && c->cid == nullptr)
        return GQM_ERR_BAD_CID;
    if (type == DT_TYPE_GCID && (c->gcid == nullptr || c->file_size == 0))
        return GQM_ERR_INCOMPLETE;
    if (c->folder_path_length > 0 &&
        (c->folder_path == nullptr || c->folder_path_length >= GQM_PATH_MAX))
        return GQM_ERR_NO_FOLDER;
    if (c->file_name_length > DT_MAX_NAME_LENGTH)
        return GQM_ERR_BAD_NAME;
    if (c->file_name_length == 0 && type != DT_TYPE_URL && type != DT_TYPE_BT &&
        type != DT_TYPE_ED2K && type != DT_TYPE_LAN && type != DT_TYPE_MAGNET)
        return GQM_ERR_BAD_NAME;
    return 0;
}

void run_urgent_create(void)
{
    if (!g_urgent.held)
        return;
    g_urgent.create.no_disk = 0;
    uint32_t id = g_urgent.task_id;
    dt_create_task_impl(&g_urgent.create, &id, false, false, 0);
    drop_urgent();
}

// --- scans ---

bool can_start_more(void)
{
    return dt_get_running_task_num() < dt_get_max_running_task_num();
}

DT_TASK *list_task(LIST_ITERATOR it)
{
    return reinterpret_cast<DT_TASK *>(it->data);
}

// Starts tasks of the order list in the state given, oldest first; false
// when the pass must end (limit reached or 1729).
bool scan_and_start(uint32_t state)
{
    LIST *order = dt_get_order_list();
    LIST_ITERATOR it = list_begin(order);
    while (it != list_end(order)) {
        DT_TASK *task = list_task(it);
        it = list_next(it); // a start may take the task out of the list
        if (dt_get_task_state(task) != state ||
            (state == DT_STATE_FAILED && !dt_can_failed_task_restart(task)))
            continue;
        if (!can_start_more()) {
            if (state == DT_STATE_WAITING)
                g_have_waitting_task = 0;
            return false;
        }
        if (dt_start_task_impl(task) == OV_ERR_NETWORK_DOWN)
            return false;
    }
    return true;
}

bool sub_file_may_restart(const DT_BT_SUB_FILE *file)
{
    uint32_t code = file->failed_code;
    return code == FAILED_CODE_TIMEOUT || code == 131 || code == 15383 || code == 15389;
}

bool bt_task_may_restart(DT_TASK *task)
{
    DT_TASK_INFO *info = task->info;
    for (uint32_t i = 0; i < info->url_length; i++) {
        const DT_BT_SUB_FILE *file = dt_get_task_bt_sub_file(task, i);
        if (file != nullptr && sub_file_may_restart(file))
            return true;
    }
    return false;
}

// Where a stopped task that is not complete goes: paused, except that the
// player's stop of a task it had started sends it back to waiting, and to
// paused again when the user had paused it before.
uint32_t stopped_state(DT_TASK *task)
{
    uint32_t state = DT_STATE_PAUSED;
    if (task->vod_stop_pending && !task->resume_after_vod)
        state = DT_STATE_WAITING;
    if (task->vod_stop_pending)
        task->resume_after_vod = 0;
    task->vod_stop_pending = 0;
    return state;
}

// The task's BitTorrent running file freed; a task without disk file is
// destroyed with its files.
void release_stopped_task(DT_TASK *task)
{
    dt_bt_running_file_safe_delete(task);
    if (task->info->flags & DT_FLAG_NO_DISK)
        dt_destroy_task_impl(task, true);
}

// The task leaves the running table and its core task; then its state
// after a stop that was asked for.
void finish_dead_slot(DT_RUNNING_SLOT *slot)
{
    DT_TASK *task = slot->task;
    uint32_t s = slot->status.state;
    dt_take_down_core_task(task, false);
    if (task->stop_requested && s == DT_STATE_RUNNING) {
        if (!dt_is_task_complete(task)) {
            dt_set_task_state(task, stopped_state(task));
        } else {
            dt_set_task_state(task, DT_STATE_SUCCESS);
            s = DT_STATE_SUCCESS;
        }
    }
    task->stop_requested = 0;
    if (s == DT_STATE_FAILED && dt_can_failed_task_restart(task))
        dt_have_task_failed();
    if (s == DT_STATE_SUCCESS)
        dt_remove_task_from_order_list(task);
    release_stopped_task(task);
}

// Writes what changed; true when anything reached the store.
bool save_changes(void)
{
    bool wrote =
        dt_is_running_list_changed() || dt_is_order_list_changed() || g_have_changed_task == 0;
    dt_save_running_tasks(false);
    dt_save_order_list();
    dt_save_tasks();
    return wrote;
}

// When no task runs and the store collected enough dead records, it is
// compacted and the list read again, on this thread.
void clear_up_task_file(void)
{
    if (dt_get_running_task_num() != 0 || !dt_is_task_file_need_clear_up() || g_task_locked.load())
        return;
    dt_clear();
    g_task_locked = 1;
    dt_clear_task_file_impl();
    load_tasks();
}

int32_t do_next(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    if (result != MSG_RESULT_TIMEOUT || msg_id != g_sched.next_msg_id)
        return 0;
    g_sched.next_msg_id = 0;
    dt_scheduler();
    return 0;
}

} // namespace

void dt_have_task_waitting(void)
{
    g_have_waitting_task = 0;
}

void dt_have_dead_task(void)
{
    g_sched.have_dead = true;
}

void dt_have_task_waiting_stop(void)
{
    g_sched.have_waiting_stop = true;
}

void dt_have_task_failed(void)
{
    if (g_sched.failed_scan_due)
        return;
    int32_t on = 0;
    em_settings_get_bool_item("ui.failed_auto_restart", &on);
    g_sched.failed_scan_due = on != 0;
}

bool dt_is_running_list_loaded(void)
{
    return g_sched.running_list_loaded;
}

int dt_post_next(void)
{
    if (g_sched.next_msg_id != 0)
        return -1;
    MSG_INFO info = {};
    info.kind = 2;
    return em_post_message(&info, do_next, 1, 0, &g_sched.next_msg_id);
}

bool dt_can_failed_task_restart(DT_TASK *task)
{
    if (dt_get_task_state(task) != DT_STATE_FAILED || (task->info->task_id & DT_VOD_ID_BIT))
        return false;
    int32_t code = (int32_t)task->info->failed_code;
    if (code == FAILED_CODE_TIMEOUT || code == FAILED_CODE_NET || code < 0)
        return true;
    return dt_get_task_type(task) == DT_TYPE_BT && code == BT_ERR_TASK_FAILED &&
           bt_task_may_restart(task);
}

int dt_start_next_task(void)
{
    if (g_have_waitting_task.load() && !g_sched.failed_scan_due)
        return 0;
    if (!can_start_more())
        return 0;
    if (!g_have_waitting_task.load()) {
        g_have_waitting_task = 1;
        if (list_size(dt_get_order_list()) > 0 && !scan_and_start(DT_STATE_WAITING))
            return 0;
    }
    if (!g_sched.failed_scan_due)
        return 0;
    if (scan_and_start(DT_STATE_FAILED))
        g_sched.failed_scan_due = false;
    return 0;
}

int dt_clear_dead_task(void)
{
    if (!g_sched.have_dead && !g_sched.have_waiting_stop)
        return 0;
    DT_RUNNING_SLOT copy[DT_RUNNING_SLOT_COUNT];
    int ret = dt_copy_running_table(copy, 1);
    if (ret != 0)
        return ret;
    for (DT_RUNNING_SLOT &slot : copy) {
        uint32_t s = slot.status.state;
        if (slot.task_id == 0 ||
            (s != DT_STATE_SUCCESS && s != DT_STATE_FAILED && !slot.task->stop_requested))
            continue;
        finish_dead_slot(&slot);
    }
    g_sched.have_dead = false;
    g_sched.have_waiting_stop = false;
    return 0;
}

int dt_stop_tasks(void)
{
    DT_RUNNING_SLOT copy[DT_RUNNING_SLOT_COUNT];
    int ret = dt_copy_running_table(copy, DT_LOCK_TRIES);
    if (ret != 0)
        return ret;
    for (DT_RUNNING_SLOT &slot : copy) {
        DT_TASK *task = slot.task_id != 0 ? dt_get_task_from_map(slot.task_id) : nullptr;
        if (task == nullptr)
            continue;
        dt_stop_task_impl(task);
        if (dt_is_vod_task(task) && dt_is_vod_task_no_disk(task))
            dt_destroy_task_impl(task, true);
    }
    return 0;
}

int dt_stop_over_running_task(void)
{
    LIST *order = dt_get_order_list();
    uint32_t max = dt_get_max_running_task_num();
    uint32_t running = dt_get_running_task_num();
    uint32_t over = running > max ? running - max : 0;
    for (LIST_ITERATOR it = list_prev(list_end(order)); over > 0 && it != list_end(order);) {
        DT_TASK *task = list_task(it);
        it = list_prev(it);
        if (dt_get_task_state(task) != DT_STATE_RUNNING || (task->info->task_id & DT_VOD_ID_BIT))
            continue;
        dt_take_down_core_task(task, true);
        dt_set_task_state(task, DT_STATE_WAITING);
        dt_bt_running_file_safe_delete(task);
        task->stop_requested = 0;
        over--;
    }
    return 0;
}

int dt_stop_the_latest_task(void)
{
    DT_RUNNING_SLOT copy[DT_RUNNING_SLOT_COUNT];
    int ret = dt_copy_running_table(copy, DT_LOCK_TRIES);
    if (ret != 0)
        return ret;
    DT_TASK *latest = nullptr;
    for (const DT_RUNNING_SLOT &slot : copy) {
        if (slot.task_id != 0 &&
            (latest == nullptr || slot.task->info->start_time > latest->info->start_time))
            latest = slot.task;
    }
    if (latest == nullptr)
        return 0;
    dt_take_down_core_task(latest, true);
    uint32_t state = dt_get_task_state(latest);
    if (state == DT_STATE_RUNNING)
        dt_set_task_state(latest, DT_STATE_WAITING);
    else if (state == DT_STATE_SUCCESS)
        dt_remove_task_from_order_list(latest);
    latest->stop_requested = 0;
    uint32_t code = latest->info->failed_code;
    if (state == DT_STATE_FAILED && (code == FAILED_CODE_NET || code >= FAILED_CODE_HIGH))
        dt_have_task_failed();
    release_stopped_task(latest);
    return 0;
}

int dt_set_max_running_tasks(uint32_t count)
{
    dt_set_max_running_task_num(count);
    if (dt_get_running_task_num() >= count && !g_task_locked.load())
        dt_stop_over_running_task();
    return 0;
}

int dt_load_running_tasks(void)
{
    const uint32_t *ids = dt_get_running_tasks_from_file();
    uint32_t copy[DT_STORE_RUNNING_SLOTS] = {};
    if (ids != nullptr)
        std::memcpy(copy, ids, sizeof(copy));
    for (uint32_t id : copy) {
        DT_TASK *task = id != 0 ? dt_get_task_from_map(id) : nullptr;
        // Only tasks that wait: one that runs (or finished) stays as it is.
        if (task != nullptr && dt_get_task_state(task) == DT_STATE_WAITING)
            dt_start_task_impl(task);
    }
    g_sched.running_list_loaded = true;
    return 0;
}

int dt_forget_stored_running_task(uint32_t task_id)
{
    const uint32_t *stored = dt_get_running_tasks_from_file();
    if (stored == nullptr || g_sched.running_list_loaded)
        return 0;
    uint32_t ids[DT_STORE_RUNNING_SLOTS] = {};
    std::memcpy(ids, stored, sizeof(ids));
    bool listed = false;
    for (uint32_t &id : ids) {
        if (id == task_id) {
            id = 0;
            listed = true;
        }
    }
    return listed ? dt_save_running_tasks_to_file(ids) : 0;
}

int dt_save_running_tasks(bool clear_loaded)
{
    if (clear_loaded)
        g_sched.running_list_loaded = false;
    if (!gq_check_running() || !dt_is_running_list_changed())
        return 0;
    DT_RUNNING_SLOT copy[DT_RUNNING_SLOT_COUNT];
    int ret = dt_copy_running_table(copy, DT_LOCK_TRIES);
    if (ret != 0)
        return ret;
    uint32_t ids[DT_STORE_RUNNING_SLOTS] = {};
    for (uint32_t i = 0; i < DT_RUNNING_SLOT_COUNT; i++)
        ids[i] = (copy[i].task_id & DT_VOD_ID_BIT) ? 0 : copy[i].task_id;
    ret = dt_save_running_tasks_to_file(ids);
    if (ret == 0)
        dt_set_running_list_changed(false);
    return ret;
}

int dt_save_order_list(void)
{
    if (!dt_is_order_list_changed())
        return 0;
    LIST *order = dt_get_order_list();
    std::vector<uint32_t> ids;
    for (LIST_ITERATOR it = list_begin(order); it != list_end(order); it = list_next(it))
        ids.push_back(list_task(it)->info->task_id);
    int ret = dt_save_order_list_to_file((uint32_t)ids.size(), ids.data());
    if (ret == 0)
        dt_set_order_list_changed(false);
    return ret;
}

int dt_save_tasks(void)
{
    if (g_have_changed_task == 1)
        return 0;
    int ret = dt_check_task_file(dt_get_task_num_in_map());
    if (ret != 0) {
        em_set_critical_error(GQM_ERR_STORE_SAVE);
        return GQM_ERR_STORE_SAVE;
    }
    dt_backup_file();
    MAP *map = dt_get_task_map();
    for (MAP_ITERATOR it = map_begin(map); it != map_end(map); it = map_next(map, it)) {
        DT_TASK *task = reinterpret_cast<DT_TASK *>(map_pair(it)->value);
        if (task->change_bits != 0)
            dt_save_task_to_file(task);
        if (!task->state_unreported)
            continue;
        task->state_unreported = 0;
        if (g_sched.notify_all || dt_get_task_state(task) == DT_STATE_SUCCESS)
            dt_notify_task_state_changed(task);
    }
    g_have_changed_task = 1;
    return 0;
}

int dt_create_urgent_task(const GQM_CREATE_TASK *create, uint32_t *task_id)
{
    if (g_urgent.held)
        return GQM_ERR_BUSY;
    int ret = check_urgent(create);
    if (ret != 0)
        return ret;
    g_urgent.held = true;
    GQM_CREATE_TASK &c = g_urgent.create;
    c = *create;
    const void *indexes = nullptr;
    ret = copy_text(create->folder_path, create->folder_path_length, &c.folder_path);
    if (ret == 0)
        ret = copy_text(create->file_name, create->file_name_length, &c.file_name);
    if (ret == 0)
        ret = copy_text(create->url, create->url_length, &c.url);
    if (ret == 0)
        ret = copy_text(create->referrer, create->referrer_length, &c.referrer);
    if (ret == 0)
        ret = copy_text(create->torrent_path, create->torrent_path_length, &c.torrent_path);
    if (ret == 0)
        ret = copy_text(create->cid, create->cid ? 40 : 0, &c.cid);
    if (ret == 0)
        ret = copy_text(create->gcid, create->gcid ? 40 : 0, &c.gcid);
    if (ret == 0)
        ret = copy_bytes(create->file_indexes, 4 * create->file_index_count, &indexes);
    c.file_indexes = static_cast<const uint32_t *>(indexes);
    if (ret == 0)
        ret = copy_bytes(create->user_data, create->user_data_length, &c.user_data);
    if (ret == 0)
        ret = dt_create_task_id(0, &g_urgent.task_id);
    if (ret != 0) {
        drop_urgent();
        return ret;
    }
    *task_id = g_urgent.task_id;
    return 0;
}

void dt_asyn_delete_task(uint32_t core_task)
{
    if (g_deleter == nullptr) {
        igq_delete_task(core_task);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(g_deleter->lock);
        g_deleter->queue.push_back(core_task);
    }
    g_deleter->wake.notify_all();
}

void dt_drain_delete_worker(void)
{
    if (g_deleter == nullptr)
        return;
    std::unique_lock<std::mutex> hold(g_deleter->lock);
    g_deleter->idle.wait(hold, [] { return g_deleter->queue.empty() && !g_deleter->working; });
}

void dt_open_task_list(void)
{
    {
        std::lock_guard<std::mutex> hold(g_open_lock);
        g_task_locked = 0;
    }
    g_list_open.notify_all();
}

bool dt_wait_task_list_open(uint32_t ms)
{
    std::unique_lock<std::mutex> hold(g_open_lock);
    return g_list_open.wait_for(hold, std::chrono::milliseconds(ms),
                                [] { return g_task_locked.load() == 0; });
}

int dt_load_tasks(void)
{
    // Set before the loader starts, so that no pass or task call slips in
    // between; the loader itself no longer tests it.
    uint8_t expected = 0;
    if (!g_task_locked.compare_exchange_strong(expected, 1))
        return 0;
    dt_close_task_file(1);
    int ret = ov_create_task(load_entry, 0, nullptr, &g_sched.load_thread);
    if (ret != 0) {
        dt_open_task_list();
        return ret;
    }
    g_sched.load_thread_held = true;
    return 0;
}

int dt_scheduler(void)
{
    if (g_task_locked.load())
        return g_task_locked.load();
    if (g_sched.busy)
        return 1;
    g_sched.busy = true;
    stop_load(false); // the load ended: its thread is collected
    dt_correct_path_if_needed();
    run_urgent_create();
    dt_update_running_task();
    // A finished task's core task keeps its file's proof (the config file)
    // until it is taken down: the store holds the finish first.
    if (g_sched.have_dead && save_changes())
        dt_sync_task_file();
    dt_clear_dead_task();
    if (em_is_net_ok(0)) {
        if (em_is_task_auto_start() && !g_sched.running_list_loaded)
            dt_load_running_tasks();
        g_sched.notify_all = true;
        dt_start_next_task();
    }
    // One sync per pass: what this pass wrote survives a power cut.
    if (save_changes())
        dt_sync_task_file();
    dt_close_task_file(0);
    clear_up_task_file();
    g_sched.busy = false;
    return 0;
}

int dt_restart_tasks(void)
{
    if (g_task_locked.load())
        return GQM_ERR_BUSY;
    dt_load_running_tasks();
    return dt_save_tasks();
}

int dt_clear_running_tasks_before_restart_gq(void)
{
    // The manager's own stop ends the core after the list is gone.
    if (!g_sched.started)
        return 0;
    // A load does not touch the core: it is waited for, not dropped, so
    // that the list stays whole across the restart.
    stop_load(false);
    drop_urgent();
    dt_save_running_tasks(true);
    // The stop finishes tasks whose data is complete: the order list is
    // saved after it, so that the stored list never names a finished task.
    dt_stop_tasks();
    dt_save_order_list();
    g_sched.notify_all = false;
    dt_save_tasks();
    dt_drain_delete_worker();
    return 0;
}

void dt_clear(void)
{
    stop_load(true);
    drop_urgent();
    dt_save_total_task_num_to_file(dt_get_task_counter());
    dt_save_running_tasks(true);
    dt_stop_tasks();
    dt_save_order_list(); // after the stop, as above
    dt_save_tasks();
    dt_sync_task_file();
    dt_close_task_file(1);
    dt_drain_delete_worker();
    empty_list();
    dt_clear_cache();
}

int dt_stop_all_waiting_tasks(void)
{
    if (g_have_waitting_task.load())
        return 0;
    LIST *order = dt_get_order_list();
    for (LIST_ITERATOR it = list_begin(order); it != list_end(order);) {
        DT_TASK *task = list_task(it);
        it = list_next(it);
        if (dt_get_task_state(task) != DT_STATE_WAITING)
            continue;
        dt_stop_task_impl(task);
        if (dt_is_vod_task(task) && dt_is_vod_task_no_disk(task))
            dt_destroy_task_impl(task, true);
    }
    g_have_waitting_task = 1;
    return 0;
}

int init_download_manager_module(void)
{
    int ret = dt_init_slabs();
    if (ret != 0)
        return ret;
    g_sched = {};
    g_have_waitting_task = 0;
    dt_set_need_correct_path(false);
    dt_init_running_table();
    ret = dt_init();
    if (ret != 0) {
        dt_uninit_slabs();
        return ret;
    }
    dt_open_task_list();
    start_delete_worker();
    g_sched.started = true;
    gq_set_task_ended_callback(on_core_task_ended);
    return 0;
}

int uninit_download_manager_module(void)
{
    if (g_sched.next_msg_id != 0)
        em_cancel_message_by_msgid(g_sched.next_msg_id);
    g_sched.next_msg_id = 0;
    gq_set_task_ended_callback(nullptr);
    stop_load(true);
    drop_urgent();
    stop_delete_worker();
    g_sched.started = false;
    dt_init_running_table();
    dt_uninit();
    dt_uninit_slabs();
    return 0;
}

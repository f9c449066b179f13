// Loading the task store into the task list: the sequential reader with its
// stored-state rules, the cut of a damaged tail, duplicates resolved, and the
// order list with its repair.
#include "dt_task_store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dt_scheduler.h"
#include "dt_store_file.h"
#include "dt_task_index.h"
#include "file_info.h"
#include "ov_file.h"
#include "ov_mem.h"
#include "ov_path.h"

using namespace dt_store;

namespace
{

// Applies the stored-state rules of loading to the entry's info.
void apply_load_state(DT_TASK *task)
{
    DT_TASK_INFO *info = task->info;
    uint32_t s = (info->flags & DT_FLAG_STATE_MASK) >> 4;
    if (s >= DT_STATE_PAUSED) {
        if (g_store.auto_start && s == DT_STATE_PAUSED) {
            const uint32_t *running = dt_get_running_tasks_from_file();
            for (uint32_t i = 0; running != nullptr && i < DT_STORE_RUNNING_SLOTS; i++) {
                if (running[i] == info->task_id) {
                    dt_set_task_state(task, DT_STATE_WAITING);
                    break;
                }
            }
        }
    } else if (g_store.auto_start) {
        if (info->task_id > DT_VOD_ID_BIT)
            dt_set_task_state(task, DT_STATE_PAUSED);
        else if (s == DT_STATE_RUNNING)
            dt_set_task_state(task, DT_STATE_WAITING);
    } else {
        dt_set_task_state(task, DT_STATE_PAUSED);
    }
    if (dt_get_task_state(task) == DT_STATE_PAUSED && info->file_size != 0 &&
        info->file_size == info->downloaded_size)
        dt_set_task_state(task, DT_STATE_SUCCESS);
}

// Cuts the store at the first bad record so that appends, the consistency
// check and the next load all see the same records. A store without records
// keeps the one spare byte of a new store.
void cut_bad_tail(uint32_t offset, int32_t reason)
{
    uint64_t size = store_size();
    g_store.drop = {offset, size - offset, reason};
    drop_window();
    keep_damaged_and_cut(offset == DT_STORE_HEADER_SIZE ? DT_STORE_NEW_SIZE : offset);
}

// Stops the sequential reader; a stop before the end of the file cuts the tail.
DT_TASK *stop_reading(int32_t reason)
{
    uint64_t size = store_size();
    uint64_t end =
        g_store.append_pos == DT_STORE_HEADER_SIZE ? DT_STORE_NEW_SIZE : g_store.append_pos;
    if (size > end)
        cut_bad_tail(g_store.append_pos, reason);
    if (g_store.skipped >= DT_STORE_CLEAR_SKIPPED)
        g_store.need_clear = true;
    g_store.skipped = 0;
    return nullptr;
}

// Takes a loaded task out of the map and its indexes and frees it.
void unload_task(DT_TASK *task)
{
    dt_remove_task_eigenvalue(dt_get_task_type(task), task->info->eigenvalue);
    if (task->info->file_name_eigenvalue != 0)
        dt_remove_file_name_eigenvalue(task->info->file_name_eigenvalue);
    dt_remove_task_from_map(task);
    dt_uninit_task_info(task->info);
    dt_uninit_task(task);
}

// Index entries of the tasks loaded so far. They enter the indexes together,
// in key order, at the end of the walk: inserted one by one as the records
// come, 65,535 keys in no order send every insert down a cold path of the
// tree, and the load grows much faster than the store.
struct PENDING_INDEX {
    uint8_t key[DT_EIGENVALUE_SIZE];
    DT_TASK *task;
};

std::vector<PENDING_INDEX> g_pending;

bool key_before(const PENDING_INDEX &a, const PENDING_INDEX &b)
{
    return memcmp(a.key, b.key, DT_EIGENVALUE_SIZE) < 0;
}

// The pending tasks enter the eigenvalue and file-name indexes. Of two equal
// eigenvalues the one loaded first stays (the sort keeps load order among
// equals); the other task leaves the map and its record is disabled, so
// that the store keeps matching the task map.
void index_pending(void)
{
    std::stable_sort(g_pending.begin(), g_pending.end(), key_before);
    std::vector<std::pair<uint32_t, uint32_t>> names;
    names.reserve(g_pending.size());
    for (const PENDING_INDEX &pending : g_pending) {
        DT_TASK *task = pending.task;
        DT_TASK_INFO *info = task->info;
        if (dt_add_task_eigenvalue(dt_info_type(info), info->eigenvalue, info->task_id) != 0) {
            dt_remove_task_from_map(task);
            dt_disable_task_in_file(task);
            dt_uninit_task_info(info);
            dt_uninit_task(task);
            continue;
        }
        if (info->file_name_eigenvalue != 0)
            names.emplace_back(info->file_name_eigenvalue, info->task_id);
    }
    std::vector<PENDING_INDEX>().swap(g_pending);
    std::sort(names.begin(), names.end());
    for (const auto &[value, id] : names)
        dt_add_file_name_eigenvalue(value, id);
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The core keeps a finished download's config file until its task is
// deleted, just after the list records the task done: a process ended in
// between leaves it for good. It goes at the next load, but only while the
// final file stands with the size the record gives: a config beside
// anything else may hold the only state of a download. A record that counts
// every byte but was not yet marked done (the process ended at the rename)
// is listed done from now on and never started again, so its config goes
// too, once the rename has taken the temporary data file.
void tidy_finished_task(const DT_TASK *task)
{
    const DT_TASK_INFO *info = task->info;
    const bool done = ((info->flags & DT_FLAG_STATE_MASK) >> 4) == DT_STATE_SUCCESS;
    if (!(done || dt_is_task_complete(task)) || dt_info_type(info) == DT_TYPE_BT ||
        (info->flags & DT_FLAG_NO_DISK) || info->file_size == 0 || info->name_length == 0)
        return;
    char parts[2 * UINT8_MAX];
    uint32_t n = (uint32_t)info->path_length + info->name_length;
    if (read_walk(task->store_offset + DT_RECORD_HEAD_SIZE + DT_TASK_INFO_SIZE, parts, n) != 0)
        return;
    std::string folder(parts, info->path_length);
    std::string path = folder + (!folder.empty() && folder.back() == '/' ? "" : "/") +
                       std::string(parts + info->path_length, info->name_length);
    const std::string cfg = path + FILE_INFO_TMP_SUFFIX FILE_INFO_CFG_SUFFIX;
    struct stat st;
    if ((!file_exists(cfg) && !file_exists(cfg + FILE_INFO_CFG_REPLACEMENT_SUFFIX)) ||
        (!done && file_exists(path + FILE_INFO_TMP_SUFFIX)) || stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || (uint64_t)st.st_size != info->file_size)
        return;
    file_info_remove_finish_leftovers(path.c_str());
}

// One record of the load into the task list (see dt_load_tasks_from_file).
int load_one(const DT_TASK *loaded)
{
    tidy_finished_task(loaded);
    DT_TASK *task = nullptr;
    DT_TASK_INFO *info = nullptr;
    int ret = dt_task_info_malloc(&info);
    if (ret != 0)
        return ret;
    *info = *loaded->info;
    ret = dt_init_task(info, &task);
    if (ret != 0) {
        dt_task_info_free(info);
        return ret;
    }
    task->store_offset = loaded->store_offset;
    task->change_bits = loaded->change_bits;
    task->state_unreported = loaded->state_unreported;
    ret = dt_add_task_to_map(task);
    if (ret == OV_ERR_DUPLICATE) {
        // Two live versions: the later one wins, the earlier is disabled
        // (indexed first, so that it leaves its indexes like any task).
        index_pending();
        DT_TASK *earlier = dt_get_task_from_map(info->task_id);
        if (earlier != nullptr) { // not dropped by the indexing as a duplicate
            dt_disable_task_in_file(earlier);
            unload_task(earlier);
        }
        ret = dt_add_task_to_map(task);
    }
    if (ret == 0) {
        PENDING_INDEX pending = {};
        memcpy(pending.key, info->eigenvalue, DT_EIGENVALUE_SIZE);
        pending.task = task;
        try {
            g_pending.push_back(pending);
        } catch (const std::bad_alloc &) {
            dt_remove_task_from_map(task);
            ret = OV_ERR_NO_MEMORY;
        }
    }
    if (ret != 0) {
        dt_uninit_task_info(info);
        dt_uninit_task(task);
        return ret == OV_ERR_NO_MEMORY ? ret : 0;
    }
    return 0;
}

} // namespace

DT_TASK *dt_get_task_from_file(void)
{
    static DT_TASK entry;
    static DT_TASK_INFO info;
    if (open_store() != 0)
        return nullptr;
    for (;;) {
        uint64_t at = g_store.append_pos;
        RECORD_HEAD head;
        int ret = read_head_and_info(at, &head, &info);
        if (ret == 0 && !record_structure_ok(head.length, &info))
            ret = GQM_ERR_BAD_RECORD;
        // A record whose content runs past the end of the file was cut short.
        // The size is asked of the system once per walk, and again only when
        // a record seems to pass it, not once per record.
        uint64_t end = at + DT_RECORD_HEAD_SIZE + head.length;
        if (ret == 0 && (at == DT_STORE_HEADER_SIZE || end > g_store.walk_size))
            g_store.walk_size = store_size();
        if (ret == 0 && end > g_store.walk_size)
            ret = GQM_ERR_STORE_READ;
        if (ret != 0)
            return stop_reading(ret);
        g_store.append_pos += DT_RECORD_HEAD_SIZE + head.length;
        if (head.valid == 0) {
            g_store.skipped++;
            continue;
        }
        memset(&entry, 0, sizeof(entry));
        info.flags &= (uint16_t)~DT_FLAG_FULL;
        entry.info = &info;
        apply_load_state(&entry);
        entry.store_offset = (uint32_t)at;
        return &entry;
    }
}

int dt_load_tasks_from_file(void)
{
    dt_set_listed_vod_count(0);
    g_store.drop = {};
    g_store.order_rebuilt = false;
    // Records read are not counted until the load has placed them.
    g_store.live_known = false;
    g_store.running_cached = false;
    g_store.append_pos = DT_STORE_HEADER_SIZE;
    uint32_t loaded = 0;
    // Room for as many records as the file can hold, taken at once: growing
    // step by step copies the entries again and again. Pages never written
    // are never touched.
    // The count is bounded too: a store's length says nothing of its records
    // when it is damaged (a sparse file of gigabytes holds none).
    if (open_store() == 0 && store_size() > DT_STORE_HEADER_SIZE) {
        try {
            g_pending.reserve(std::min<uint64_t>(
                (store_size() - DT_STORE_HEADER_SIZE) /
                    ((uint64_t)DT_RECORD_HEAD_SIZE + DT_TASK_INFO_SIZE),
                DT_ORDER_LIST_MAX + 1));
        } catch (const std::bad_alloc &) {
            // grows as it goes instead
        }
    }
    while (g_task_locked.load()) {
        DT_TASK *entry = dt_get_task_from_file();
        if (entry == nullptr)
            break;
        int ret = load_one(entry);
        if (ret != 0) {
            // The caller empties the list; nothing pending may outlive it.
            std::vector<PENDING_INDEX>().swap(g_pending);
            return ret;
        }
        loaded++;
    }
    index_pending();
    if (loaded == 0) {
        // A store that names queued tasks or whose tasks the lock file counts
        // lost them: it is kept as found before the counter is rewritten.
        if (dt_get_order_list_size_from_file() != 0 ||
            (g_store.expected_known && g_store.expected_tasks > 0))
            keep_damaged_copy();
        dt_set_task_counter(0);
        dt_save_total_task_num_to_file(0);
    }
    return 0;
}

int dt_load_order_list(void)
{
    uint32_t count = dt_get_order_list_size_from_file();
    g_store.unknown_order_ids = 0;
    if (count > DT_ORDER_LIST_MAX) {
        // A damaged count says nothing of the records: every one of them
        // stays, and the order is rebuilt from the task map below.
        keep_damaged_copy();
        g_store.order_rebuilt = true;
        count = 0;
    }
    uint32_t *ids = nullptr;
    int ret = ov_malloc(4 * (count + 1), reinterpret_cast<void **>(&ids));
    if (ret != 0)
        return ret;
    memset(ids, 0, 4 * (count + 1));
    bool have_ids = count > 0 && dt_get_order_list_from_file(ids, 4 * count) == 0;
    uint32_t listed = 0;
    for (uint32_t i = 0; have_ids && i < count; i++) {
        DT_TASK *task = dt_get_task_from_map(ids[i]);
        if (task == nullptr) {
            // A record cut from the store (or a stale entry): skipped, and
            // the list as found kept before the next save rewrites it.
            keep_damaged_copy();
            g_store.unknown_order_ids++;
            dt_set_order_list_changed(true);
            continue;
        }
        uint32_t state = dt_get_task_state(task);
        if (state != DT_STATE_SUCCESS && state != DT_STATE_DELETED) {
            ret = dt_add_task_to_order_list(task);
            if (ret != 0)
                break;
            listed++;
        } else {
            // A finish the list did not save (the process ended first): the
            // stored list must drop the task, or its removal would leave an
            // id without a record behind.
            dt_set_order_list_changed(true);
        }
    }
    uint32_t unfinished = 0;
    MAP *map = dt_get_task_map();
    for (MAP_ITERATOR it = map_begin(map); it != map_end(map); it = map_next(map, it)) {
        uint32_t state = dt_get_task_state(reinterpret_cast<DT_TASK *>(map_pair(it)->value));
        if (state != DT_STATE_SUCCESS && state != DT_STATE_DELETED)
            unfinished++;
    }
    if (ret == 0 && (unfinished != listed || g_store.order_rebuilt)) {
        // Repair: tasks the stored list does not name join at the end.
        uint32_t *sorted = ids;
        uint32_t n = have_ids ? count : 0;
        std::sort(sorted, sorted + n);
        for (MAP_ITERATOR it = map_begin(map); ret == 0 && it != map_end(map);
             it = map_next(map, it)) {
            DT_TASK *task = reinterpret_cast<DT_TASK *>(map_pair(it)->value);
            if (!std::binary_search(sorted, sorted + n, task->info->task_id))
                ret = dt_add_task_to_order_list(task);
        }
    }
    ov_free(ids);
    if (ret == 0 && g_store.order_rebuilt)
        dt_set_order_list_changed(true);
    return ret;
}

void dt_get_task_file_dropped_tail(DT_STORE_DROP *drop)
{
    *drop = g_store.drop;
}

uint32_t dt_get_order_list_unknown_ids(void)
{
    return g_store.unknown_order_ids;
}

void dt_get_task_store_damage(DT_STORE_DAMAGE *damage)
{
    damage->set_aside = g_store.set_aside;
    damage->restored = g_store.restored;
    damage->drop = g_store.drop;
    damage->unknown_order_ids = g_store.unknown_order_ids;
    damage->order_rebuilt = g_store.order_rebuilt;
    damage->kept = g_store.damaged_kept;
    damage->lost_known = g_store.expected_known;
    damage->tasks_lost = g_store.expected_known && g_store.expected_tasks > g_store.loaded_tasks
                             ? g_store.expected_tasks - g_store.loaded_tasks
                             : 0;
}

void dt_note_loaded_tasks(uint32_t tasks)
{
    g_store.loaded_tasks = tasks;
    g_store.live_tasks = tasks;
    g_store.live_known = true;
    write_live_count();
}

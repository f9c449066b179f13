// The running table, its refresh and the task state notification.
#include "dt_running_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "dt_scheduler.h"
#include "dt_task_index.h"
#include "dt_task_name.h"
#include "dt_task_store.h"
#include "em_main.h"
#include "igq_bridge.h"
#include "ov_disk.h"
#include "ov_mem.h"
#include "ov_string.h"
#include "ov_thread.h"
#include "ov_time.h"

namespace
{

enum : uint32_t {
    LOW_FREE_KIB = 102400, // below this the folder is checked every second, else every 5
    SIZE_FALLBACK_LIMIT = 0x200000,
};

struct RUNNING_TABLE {
    // Under g_table_lock: the application copies the slots on its thread.
    // The manager thread alone writes them.
    DT_RUNNING_SLOT slots[DT_RUNNING_SLOT_COUNT];
    // Manager thread only.
    uint32_t running;
    uint32_t running_vod;
    bool changed;
    uint32_t current_vod;
    bool disk_checked;
    uint32_t disk_check_s;
    uint32_t disk_interval_s;
    uint32_t lowest_free_kib; // of the folders checked in this pass
};

RUNNING_TABLE g_table;
// Shared with the application's status reads: a real mutex taken by tries,
// so that neither side ever waits long for the other.
std::mutex g_table_lock;

bool lock_table(uint32_t tries)
{
    for (uint32_t i = 0; i < tries; i++) {
        if (g_table_lock.try_lock())
            return true;
        if (i + 1 < tries)
            ov_sleep(1);
    }
    return false;
}

DT_RUNNING_SLOT *find_slot(DT_RUNNING_SLOT *slots, uint32_t task_id)
{
    for (uint32_t i = 0; i < DT_RUNNING_SLOT_COUNT; i++) {
        if (slots[i].task_id == task_id)
            return &slots[i];
    }
    return nullptr;
}

uint32_t now_s(void)
{
    uint32_t now = 0;
    ov_time(&now);
    return now;
}

// A failure recorded from the refresh: the name is fixed from now on, and
// what the task holds is what its file holds (written, the core's stored
// bytes): what was received but never stored goes with the run, as a disk
// that was full from the start stores nothing at all. Never more than the
// count shown so far, which stays short of the size until the core reports
// success: a failed task is never complete.
void fail_slot(DT_RUNNING_SLOT *slot, uint32_t code, uint64_t written, bool *dead)
{
    DT_TASK *task = slot->task;
    *dead = true;
    if (written < slot->status.downloaded_size) {
        slot->status.downloaded_size = written;
        dt_set_task_downloaded_size(task, written, 1);
    }
    if ((task->info->flags & DT_FLAG_NAME_FIXED) == 0 && dt_get_task_file_name(task) != nullptr) {
        task->info->flags |= DT_FLAG_NAME_FIXED;
        dt_set_task_change(task, DT_CHANGE_NAME);
    }
    slot->status.state = DT_STATE_FAILED;
    dt_set_task_failed_code(task, code);
    dt_set_task_state(task, DT_STATE_FAILED);
}

void succeed_slot(DT_RUNNING_SLOT *slot, bool *dead)
{
    *dead = true;
    slot->status.state = DT_STATE_SUCCESS;
    dt_set_task_state(slot->task, DT_STATE_SUCCESS);
}

// The downloaded size only moves back when the core's figure fell by more
// than 2 MiB (a restart from a lost temporary file), never to 0.
void refresh_downloaded(DT_RUNNING_SLOT *slot, uint64_t reported)
{
    uint64_t held = slot->status.downloaded_size;
    if (reported == held)
        return;
    if (reported > held || (reported != 0 && held - reported > SIZE_FALLBACK_LIMIT))
        slot->status.downloaded_size = reported;
    slot->counter = (slot->counter + 1) % DT_REFRESH_SAVE_EVERY;
    dt_set_task_downloaded_size(slot->task, slot->status.downloaded_size, slot->counter == 0);
}

bool disk_check_due(void)
{
    uint32_t now = now_s();
    uint32_t passed = now >= g_table.disk_check_s ? now - g_table.disk_check_s : 0;
    if (g_table.disk_checked && passed < g_table.disk_interval_s)
        return false;
    g_table.disk_checked = true;
    g_table.disk_check_s = now;
    g_table.lowest_free_kib = UINT32_MAX;
    return true;
}

void refresh_slot(DT_RUNNING_SLOT *slot, bool check_disk, bool *dead)
{
    GQ_TASK_INFO snap = {};
    if (igq_get_task_info(slot->core_task, &snap) != 0)
        return;
    DT_TASK *task = slot->task;
    slot->status.download_speed = snap.download_speed;
    slot->status.upload_speed = snap.upload_speed;
    slot->status.working_connections = snap.working_server_pipes + snap.working_peer_pipes;
    slot->status.connecting_connections = snap.connecting_server_pipes + snap.connecting_peer_pipes;
    slot->status.origin_error = snap.origin_error;
    slot->status.waiting_for = snap.waiting_for;
    if (snap.file_size != 0 && snap.file_size != task->info->file_size) {
        // Another size is another file (the source changed): what was
        // counted of the old one counts no more.
        if (task->info->file_size != 0) {
            slot->status.downloaded_size = snap.downloaded_bytes;
            dt_set_task_downloaded_size(task, snap.downloaded_bytes, 1);
        }
        slot->status.file_size = snap.file_size;
        dt_set_task_file_size(task, snap.file_size);
    }
    refresh_downloaded(slot, snap.downloaded_bytes);
    if (snap.file_create_status == 1) {
        if ((task->info->flags & DT_FLAG_NAME_CONFIRMED) == 0)
            dt_get_task_file_name_from_gq(task);
        if (dt_get_task_type(task) == DT_TYPE_URL && (task->info->flags & DT_FLAG_HAS_CID) == 0)
            dt_get_task_tcid_from_gq(task);
    }
    if (snap.state == GQ_STATE_FAILED) {
        if (slot->status.state != DT_STATE_FAILED)
            fail_slot(slot, snap.failure_code, snap.written_bytes, dead);
    } else if (snap.state == GQ_STATE_SUCCESS) {
        if (slot->status.state != DT_STATE_SUCCESS)
            succeed_slot(slot, dead);
    } else if (snap.state == GQ_STATE_RUNNING || snap.state == GQ_STATE_HELD) {
        if (snap.downloaded_bytes != 0 && snap.downloaded_bytes == snap.file_size &&
            slot->task_id != g_table.current_vod) {
            if (slot->status.state != DT_STATE_SUCCESS)
                succeed_slot(slot, dead);
        } else if (check_disk && (task->info->flags & DT_FLAG_NO_DISK) == 0 &&
                   task->info->file_size != task->info->downloaded_size &&
                   slot->status.state != DT_STATE_FAILED &&
                   dt_check_running_task_disk(task) == OV_ERR_DISK_FULL) {
            fail_slot(slot, DT_DISK_FULL_CODE, snap.written_bytes, dead);
        }
    }
}

} // namespace

void dt_init_running_table(void)
{
    std::lock_guard<std::mutex> hold(g_table_lock);
    std::memset(&g_table, 0, sizeof(g_table));
}

int dt_add_running_task(DT_TASK *task)
{
    if (!lock_table(DT_LOCK_TRIES))
        return DT_ERR_TABLE_BUSY;
    // A task keeps one slot: one whose removal met a busy table is still
    // there, and is taken again rather than counted twice.
    DT_RUNNING_SLOT *slot = find_slot(g_table.slots, task->info->task_id);
    bool fresh = slot == nullptr;
    if (fresh)
        slot = find_slot(g_table.slots, 0);
    if (slot != nullptr) {
        *slot = {};
        slot->task_id = task->info->task_id;
        slot->core_task = task->core_task;
        slot->task = task;
        slot->status.state = DT_STATE_RUNNING;
        slot->status.create_type = dt_get_task_type(task);
        slot->status.file_size = task->info->file_size;
        slot->status.downloaded_size = task->info->downloaded_size;
        if (fresh) {
            g_table.running++;
            if (task->info->task_id & DT_VOD_ID_BIT)
                g_table.running_vod++;
        }
        g_table.changed = true;
    }
    g_table_lock.unlock();
    return slot != nullptr ? 0 : DT_ERR_TABLE_FULL;
}

int dt_remove_running_task(DT_TASK *task)
{
    if (g_table.running == 0)
        return 0;
    if (!lock_table(DT_LOCK_TRIES))
        return DT_ERR_TABLE_BUSY;
    DT_RUNNING_SLOT *slot = find_slot(g_table.slots, task->info->task_id);
    if (slot != nullptr) {
        *slot = {};
        g_table.running--;
        if ((task->info->task_id & DT_VOD_ID_BIT) && g_table.running_vod > 0)
            g_table.running_vod--;
        g_table.changed = true;
    }
    g_table_lock.unlock();
    return slot != nullptr ? 0 : GQM_ERR_NO_TASK;
}

int dt_copy_running_table(DT_RUNNING_SLOT *out, uint32_t tries)
{
    if (!lock_table(tries))
        return DT_ERR_TABLE_BUSY;
    std::memcpy(out, g_table.slots, sizeof(g_table.slots));
    g_table_lock.unlock();
    return 0;
}

bool dt_is_running_task_full(void)
{
    return g_table.running >= dt_get_max_running_task_num();
}

uint32_t dt_get_running_task_num(void)
{
    return g_table.running;
}

uint32_t dt_get_running_vod_task_num(void)
{
    return g_table.running_vod;
}

void dt_increase_running_vod_task_num(void)
{
    g_table.running_vod++;
}

void dt_decrease_running_vod_task_num(void)
{
    if (g_table.running_vod > 0)
        g_table.running_vod--;
}

bool dt_is_running_list_changed(void)
{
    return g_table.changed;
}

void dt_set_running_list_changed(bool changed)
{
    g_table.changed = changed;
}

uint32_t dt_get_current_vod_task_id(void)
{
    return g_table.current_vod;
}

void dt_set_current_vod_task_id(uint32_t task_id)
{
    g_table.current_vod = task_id;
}

namespace
{

// One slot read under the lock on the caller's thread.
template <typename F> int read_slot(uint32_t task_id, F take)
{
    if (!lock_table(DT_LOCK_TRIES))
        return DT_ERR_TABLE_BUSY;
    const DT_RUNNING_SLOT *slot = task_id != 0 ? find_slot(g_table.slots, task_id) : nullptr;
    if (slot != nullptr)
        take(*slot);
    g_table_lock.unlock();
    return slot != nullptr ? 0 : GQM_ERR_NO_TASK;
}

} // namespace

int dt_get_running_task(uint32_t task_id, GQM_RUNNING_STATUS *out)
{
    return read_slot(task_id, [out](const DT_RUNNING_SLOT &slot) { *out = slot.status; });
}

int dt_get_running_gq_task_id(uint32_t task_id, uint32_t *core_task)
{
    return read_slot(task_id,
                     [core_task](const DT_RUNNING_SLOT &slot) { *core_task = slot.core_task; });
}

int dt_check_running_task_disk(DT_TASK *task)
{
    const char *folder = dt_get_task_file_path(task);
    if (folder == nullptr || folder[0] == '\0')
        return GQM_ERR_NO_FOLDER;
    uint32_t free_kib = 0;
    int ret = ov_get_free_disk(folder, &free_kib);
    if (ret != 0)
        return ret;
    if (free_kib < g_table.lowest_free_kib)
        g_table.lowest_free_kib = free_kib;
    return free_kib < DT_MIN_RUNNING_FREE_KIB ? OV_ERR_DISK_FULL : 0;
}

int dt_update_running_task(void)
{
    if (g_table.running == 0)
        return 0;
    DT_RUNNING_SLOT copy[DT_RUNNING_SLOT_COUNT];
    int ret = dt_copy_running_table(copy, 1);
    if (ret != 0)
        return ret;
    bool check_disk = disk_check_due();
    bool dead = false;
    for (DT_RUNNING_SLOT &slot : copy) {
        if (slot.task_id != 0)
            refresh_slot(&slot, check_disk, &dead);
    }
    if (check_disk) {
        // Folders low on room are watched every second.
        g_table.disk_interval_s = g_table.lowest_free_kib < LOW_FREE_KIB ? 1 : 5;
    }
    if (dead)
        dt_have_dead_task();
    if (!lock_table(DT_WRITE_BACK_TRIES))
        return DT_ERR_TABLE_BUSY;
    std::memcpy(g_table.slots, copy, sizeof(copy));
    g_table_lock.unlock();
    for (DT_RUNNING_SLOT &slot : copy) {
        if (slot.task_id != 0 && slot.status.create_type == DT_TYPE_BT)
            dt_update_bt_sub_file_info(slot.task);
    }
    return 0;
}

void dt_fill_task_info(const DT_TASK *task, GQM_TASK_INFO *out)
{
    const DT_TASK_INFO *info = task->info;
    *out = {};
    out->task_id = info->task_id;
    out->state = (info->flags & DT_FLAG_STATE_MASK) >> 4;
    out->create_type = dt_info_type(info);
    out->deleted = (info->flags & DT_FLAG_DELETED) ? 1 : 0;
    out->file_size = info->file_size;
    out->downloaded_size = info->downloaded_size;
    out->start_time = info->start_time;
    out->finish_time = info->finish_time;
    out->failure_code = info->failed_code;
    out->torrent_file_count = info->bt_file_count;
    out->no_disk = (info->flags & DT_FLAG_NO_DISK) ? 1 : 0;
}

int dt_notify_task_state_changed(DT_TASK *task)
{
    const DT_TASK_INFO *info = task->info;
    if (dt_get_task_state(task) == DT_STATE_RUNNING && info->task_id == g_table.current_vod &&
        info->downloaded_size >= info->file_size)
        return 0;
    GQM_TASK_INFO out;
    dt_fill_task_info(task, &out);
    const char *folder = dt_get_task_file_path(task);
    if (folder == nullptr)
        return GQM_ERR_NO_FOLDER;
    uint32_t length = ov_strlen(folder);
    std::snprintf(out.folder_path, sizeof(out.folder_path), "%s%s", folder,
                  length > 0 && folder[length - 1] == '/' ? "" : "/");
    const char *name = dt_get_task_file_name(task);
    if (name != nullptr)
        ov_strncpy(out.file_name, name, sizeof(out.file_name));
    else if (info->flags & DT_FLAG_NAME_FIXED)
        return GQM_ERR_BAD_NAME;
    gqm_task_state_callback callback = em_get_task_state_changed_callback();
    if (callback != nullptr)
        callback(out.task_id, &out);
    return 0;
}

namespace
{

bool report_ended(uint32_t status)
{
    return status == DT_BT_FILE_DONE || status == DT_BT_FILE_FAILED;
}

// The core's report of the file, copied into file; true when anything of it
// changed.
bool take_report(const BT_FILE_INFO_FOR_USER &report, uint16_t index, DT_BT_SUB_FILE *file)
{
    bool changed = report.size != file->file_size ||
                   report.downloaded_bytes != file->downloaded_size || report.status != file->state;
    file->file_index = index;
    file->file_size = report.size;
    file->downloaded_size = report.downloaded_bytes;
    file->state = (uint16_t)report.status;
    if (report.status == DT_BT_FILE_FAILED)
        file->failed_code = (uint32_t)report.error_code;
    return changed;
}

// A full record: each selected file not finished yet takes the core's report;
// a change reaches the store as that sub-file.
void update_full_record(DT_TASK *task, DT_BT_TASK_INFO *full)
{
    for (uint32_t i = 0; i < full->info.url_length; i++) {
        DT_BT_SUB_FILE &file = full->sub_files[i];
        if (report_ended(file.state))
            continue;
        // The core's record of the file (status 0: not started yet).
        BT_FILE_INFO_FOR_USER report = {};
        if (igq_get_bt_file_info(task->core_task, full->file_indexes[i], &report) != 0 ||
            report.status == 0)
            continue;
        if (take_report(report, full->file_indexes[i], &file))
            dt_set_task_bt_sub_file_to_file(task, i, &file);
    }
}

bool is_ended(const DT_BT_RUNNING_FILE *run, uint32_t i)
{
    return (run->ended[i / 8] >> (i % 8)) & 1;
}

// The file at position i ended: its end goes to the store once (unless the
// store has it already) and it counts as done.
void note_ended(DT_TASK *task, DT_BT_RUNNING_FILE *run, uint32_t i, const DT_BT_SUB_FILE *file)
{
    run->ended[i / 8] |= (uint8_t)(1u << (i % 8));
    run->done_count++;
    const DT_BT_SUB_FILE *stored = dt_get_task_bt_sub_file_from_file(task, i);
    if (stored == nullptr || stored->state != file->state ||
        stored->downloaded_size != file->downloaded_size)
        dt_set_task_bt_sub_file_to_file(task, i, file);
}

DT_BT_SUB_FILE *free_slot(DT_BT_RUNNING_FILE *run)
{
    for (DT_BT_SUB_FILE &slot : run->slots)
        if (slot.file_index == 0xFFFF)
            return &slot;
    return nullptr;
}

bool in_slot(const DT_BT_RUNNING_FILE *run, uint16_t index)
{
    for (const DT_BT_SUB_FILE &slot : run->slots)
        if (slot.file_index == index && slot.state == 1)
            return true;
    return false;
}

void free_the_slot(DT_BT_SUB_FILE *slot)
{
    *slot = {};
    slot->file_index = 0xFFFF;
    slot->file_size = 1024;
}

// Position of the file index among the selected ones, or file_count.
uint32_t position_of(const DT_BT_RUNNING_FILE *run, uint16_t index)
{
    const uint16_t *begin = run->file_indexes;
    const uint16_t *end = begin + run->file_count;
    const uint16_t *at = std::lower_bound(begin, end, index);
    return at != end && *at == index ? (uint32_t)(at - run->file_indexes) : run->file_count;
}

// The watched files: progress, and a slot freed when its file ended.
int refresh_slots(DT_TASK *task, DT_BT_RUNNING_FILE *run)
{
    int ret = 0;
    for (DT_BT_SUB_FILE &slot : run->slots) {
        if (slot.file_index == 0xFFFF || slot.state != 1)
            continue;
        BT_FILE_INFO_FOR_USER report = {};
        if (igq_get_bt_file_info(task->core_task, slot.file_index, &report) != 0 ||
            report.status == 0)
            continue;
        uint32_t i = position_of(run, slot.file_index);
        if (i == run->file_count) {
            ret = DT_ERR_NO_INDEX_ARRAY;
            continue;
        }
        if (take_report(report, slot.file_index, &slot) && !report_ended(report.status))
            dt_set_task_bt_sub_file_to_file(task, i, &slot);
        if (report_ended(report.status)) {
            note_ended(task, run, i, &slot);
            free_the_slot(&slot);
        }
    }
    return ret;
}

// Free slots take files the core reports downloading, looked for from where
// the last look stopped, at most once round the selected files. A file found
// ended on the way has its end stored: it may have ended between refreshes
// without ever holding a slot. A task that has just ended takes no file into
// a slot; the look goes once round to store the ends that came since the last.
void look_at_files(DT_TASK *task, DT_BT_RUNNING_FILE *run, bool take_slots)
{
    for (uint32_t seen = 0; seen < run->file_count && run->done_count < run->file_count; seen++) {
        DT_BT_SUB_FILE *slot = free_slot(run);
        if (take_slots && slot == nullptr)
            return;
        uint32_t i = run->next;
        run->next = i + 1 < run->file_count ? i + 1 : 0;
        uint16_t index = run->file_indexes[i];
        if (is_ended(run, i) || in_slot(run, index))
            continue;
        BT_FILE_INFO_FOR_USER report = {};
        if (igq_get_bt_file_info(task->core_task, index, &report) != 0 || report.status == 0)
            continue;
        DT_BT_SUB_FILE file = {};
        take_report(report, index, &file);
        if (report_ended(report.status)) {
            note_ended(task, run, i, &file);
        } else if (take_slots && report.status == 1) {
            *slot = file;
            dt_set_task_bt_sub_file_to_file(task, i, slot);
        }
    }
}

// The running file of a compact record: the selected indexes read once from
// the store, every slot free, nothing seen ended yet.
int create_running_file(DT_TASK *task)
{
    DT_BT_RUNNING_FILE *run = nullptr;
    int ret = dt_bt_running_file_malloc(&run);
    if (ret != 0)
        return ret;
    run->file_count = task->info->url_length;
    run->file_indexes = dt_get_task_bt_need_dl_file_index_array(task);
    if (run->file_indexes == nullptr ||
        ov_malloc(run->file_count / 8 + 1, reinterpret_cast<void **>(&run->ended)) != 0) {
        dt_bt_running_file_free(run);
        return DT_ERR_NO_INDEX_ARRAY;
    }
    memset(run->ended, 0, run->file_count / 8 + 1);
    task->bt_running_file = run;
    return 0;
}

} // namespace

int dt_update_bt_sub_file_info(DT_TASK *task)
{
    if (dt_info_is_full(task->info)) {
        update_full_record(task, reinterpret_cast<DT_BT_TASK_INFO *>(task->info));
        return 0;
    }
    int ret = 0;
    if (task->bt_running_file == nullptr) {
        ret = create_running_file(task);
        if (ret != 0)
            return ret;
    } else {
        ret = refresh_slots(task, task->bt_running_file);
    }
    DT_BT_RUNNING_FILE *run = task->bt_running_file;
    uint32_t state = dt_get_task_state(task);
    if (state == DT_STATE_RUNNING) {
        if (free_slot(run) != nullptr)
            look_at_files(task, run, true);
    } else if (state == DT_STATE_SUCCESS || state == DT_STATE_FAILED) {
        look_at_files(task, run, false);
    }
    return ret;
}

void dt_bt_running_file_safe_delete(DT_TASK *task)
{
    if (task->bt_running_file != nullptr)
        dt_bt_running_file_free(task->bt_running_file);
    task->bt_running_file = nullptr;
}

// The VOD data manager: binds a manager to the task being played, takes the
// player's reads, and answers them from its buffer once the data are there.
// One task is served at a time. Engine thread only.
#include <cstring>

#include "asyn_frame.h"
#include "connect_manager.h"
#include "data_manager.h"
#include "gq_task.h"
#include "ov_mem.h"
#include "ov_settings.h"
#include "ov_time.h"
#include "task_manager.h"
#include "vdm_internal.h"

namespace
{

// Filled by init; the two setters later change buffer_units and buffer_time in place, so whoever
// holds the pointer from vdm_settings sees the new values.
VDM_SETTINGS g_settings;
LIST g_managers; // VOD_DATA_MANAGER *, reused when free
// Set as the last step of a successful init. While it is false, lookups by task and stops do not
// walk g_managers, which may not be initialised yet.
bool g_started;
// An entry whose task_id is 0 is free.
VDM_POSITION g_positions[VDM_POSITION_ENTRIES];

uint32_t now_ms(void)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    return now;
}

// The fallback stands when the key leaves value untouched and also when the stored number is 0 or
// negative: a stored -3 for vod.window_num_to_move gives 5. The fallback itself must be positive,
// as it is cast unchecked.
uint32_t setting(const char *key, int32_t fallback)
{
    int32_t value = fallback;
    settings_get_int_item(key, &value);
    return value > 0 ? static_cast<uint32_t>(value) : static_cast<uint32_t>(fallback);
}

VOD_DATA_MANAGER *manager_at(LIST_ITERATOR it)
{
    return reinterpret_cast<VOD_DATA_MANAGER *>(it->data);
}

int32_t on_timer(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    // A cancelled timer must not reach its manager: vdm_release cancels it, and uninit frees the
    // manager right after that.
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    VOD_DATA_MANAGER *m = reinterpret_cast<VOD_DATA_MANAGER *>(info->user_data);
    int ret = vdm_period_dispatch(m, false);
    // Nobody waits for the timer's own result, so a failed dispatch is reported through the
    // pending read, if there is one.
    if (ret != 0)
        vdm_complete_read(m, ret);
    return 0;
}

// A free manager (or a new one) bound to the task, its timer running.
int bind(GQ_TASK *task, uint32_t file_index, VOD_DATA_MANAGER **out)
{
    VOD_DATA_MANAGER *m = nullptr;
    for (LIST_ITERATOR it = list_begin(&g_managers); it != list_end(&g_managers);
         it = list_next(it))
        if (manager_at(it)->task == nullptr) {
            m = manager_at(it);
            break;
        }
    if (m == nullptr) {
        void *memory = nullptr;
        if (ov_malloc(sizeof(VOD_DATA_MANAGER), &memory) != 0 || memory == nullptr)
            return OV_ERR_NO_MEMORY;
        m = static_cast<VOD_DATA_MANAGER *>(memory);
        *m = VOD_DATA_MANAGER{};
        list_init(&m->entries);
        range_list_init(&m->buffered);
        range_list_init(&m->index_ranges);
        range_list_init(&m->waiting);
        if (list_push(&g_managers, reinterpret_cast<uintptr_t>(m)) != 0) {
            ov_free(m);
            return OV_ERR_NO_MEMORY;
        }
    }
    // The task is written only once the timer runs. If the start fails, the manager stays in the
    // list with a null task, free for the next bind.
    int ret = start_timer(on_timer, -1, VDM_TIMER_MS, 0, reinterpret_cast<uintptr_t>(m), &m->timer);
    if (ret != 0)
        return ret;
    m->task = task;
    m->file_index = file_index;
    *out = m;
    return 0;
}

// Releases every manager bound to a task other than task.
void release_others(GQ_TASK *task)
{
    for (LIST_ITERATOR it = list_begin(&g_managers); it != list_end(&g_managers);
         it = list_next(it)) {
        VOD_DATA_MANAGER *m = manager_at(it);
        if (m->task == nullptr || m->task == task)
            continue;
        VDM_SOURCE src;
        // The source has to be looked up before the release, which clears the task it is derived
        // from.
        bool served = vdm_source_of(m, &src);
        vdm_release(m);
        if (served)
            vdm_source_set_vod_mode(src, 0);
    }
}

// A manager for the task, bound on its first read.
int manager_for_read(GQ_TASK *task, uint32_t file_index, VOD_DATA_MANAGER **out)
{
    *out = vdm_find_by_task(task);
    // Another file of a BitTorrent task: the manager starts over with it.
    if (*out != nullptr && (*out)->file_index != file_index && task->kind == GQ_TASK_BT)
        vdm_release(*out);
    else if (*out != nullptr)
        return 0;
    // From here on no manager is bound to the task: there was none, or the one for another file
    // has just been released. The source is tested before memory is taken, so a task that cannot
    // be served takes none.
    VDM_SOURCE src;
    if (!vdm_task_source(task, file_index, &src))
        return VDM_ERR_NOT_SERVED;
    // The memory is shared by successive tasks: it is taken on the first read that needs it, and
    // in this file only uninit gives it back.
    if (!vdm_memory_held()) {
        int ret = vdm_memory_take();
        if (ret != 0)
            return ret;
    }
    int ret = bind(task, file_index, out);
    if (ret != 0)
        return ret;
    vdm_source_set_vod_mode(src, 1);
    if (src.dm != nullptr && task->connect_manager != nullptr)
        cm_set_cdn_mode(task->connect_manager, CM_MAIN_MANAGER, 1);
    // Done last, so that a failure to get memory or to bind leaves the other task's manager
    // untouched.
    release_others(task);
    return 0;
}

bool inside_index(const VOD_DATA_MANAGER *m, const RANGE &range)
{
    // An empty range is never inside the index, whatever the list would answer for it.
    return range.num != 0 && range_list_is_include(&m->index_ranges, &range);
}

} // namespace

VDM_SETTINGS *vdm_settings(void)
{
    return &g_settings;
}

int init_vod_data_manager_module(void)
{
    g_settings =
        VDM_SETTINGS{VDM_DEFAULT_BUFFER_UNITS, VDM_DEFAULT_BUFFER_TIME,
                     setting("vod.window_num_to_move", 5), setting("vod.min_down_window", 2), 1};
    memset(g_positions, 0, sizeof(g_positions));
    int ret = vdm_buffers_init();
    if (ret != 0)
        return ret;
    list_init(&g_managers);
    // Set last: after a failed init, uninit returns at once and does not touch the list or the
    // buffers.
    g_started = true;
    return 0;
}

int uninit_vod_data_manager_module(void)
{
    if (!g_started)
        return 0;
    // Managers go before the memory and the buffers, because each release still drops units held
    // there. It also reads the bound task, so tasks being played must still exist at this point.
    while (list_size(&g_managers) != 0) {
        uintptr_t value = 0;
        list_pop(&g_managers, &value);
        VOD_DATA_MANAGER *m = reinterpret_cast<VOD_DATA_MANAGER *>(value);
        vdm_release(m);
        ov_free(m);
    }
    vdm_memory_return();
    vdm_buffers_uninit();
    g_started = false;
    return 0;
}

// The dispatcher's owner is an untyped pointer. Comparing its file size callback with the data
// manager's own is what tells that user points to a DATA_MANAGER, so the cast below depends on
// that test.
DATA_MANAGER *vdm_task_dm(GQ_TASK *task)
{
    // A URL task's dispatcher is driven by its data manager.
    if (task == nullptr || task->kind != GQ_TASK_URL || task->dispatcher == nullptr ||
        task->dispatcher->owner.get_file_size != dm_ds_intereface_get_file_size)
        return nullptr;
    return static_cast<DATA_MANAGER *>(task->dispatcher->owner.user);
}

VOD_DATA_MANAGER *vdm_find_by_task(GQ_TASK *task)
{
    // A null task must be refused here, since free managers have a null task and would match it.
    if (!g_started || task == nullptr)
        return nullptr;
    for (LIST_ITERATOR it = list_begin(&g_managers); it != list_end(&g_managers);
         it = list_next(it))
        if (manager_at(it)->task == task)
            return manager_at(it);
    return nullptr;
}

// Finds the task's entry or, with take, claims the first free one with zeroed position and size.
// Null means no entry, or with take a full table, so callers have to test the result. An id of 0
// matches a free entry.
VDM_POSITION *vdm_position_entry(uint32_t task_id, bool take)
{
    for (VDM_POSITION &p : g_positions)
        if (p.task_id == task_id)
            return &p;
    if (take)
        for (VDM_POSITION &p : g_positions)
            if (p.task_id == 0) {
                p = VDM_POSITION{task_id, 0, 0};
                return &p;
            }
    return nullptr;
}

uint32_t vdm_used_positions(void)
{
    uint32_t used = 0;
    for (const VDM_POSITION &p : g_positions)
        used += p.task_id != 0 ? 1 : 0;
    return used;
}

void vdm_complete_read(VOD_DATA_MANAGER *m, int32_t result)
{
    if (!m->read.pending)
        return;
    // Cleared before the callback runs, so that the read is answered once and a new read issued
    // from inside the callback does not find this one still pending.
    m->read.pending = 0;
    m->read.callback(m->read.record, result);
}

RANGE vdm_read_range(const VOD_DATA_MANAGER *m, uint64_t file_size)
{
    RANGE r = {0, 0};
    pos_length_to_range(&r, m->read.start, m->read.length, file_size);
    return r;
}

// A range is ready when all its units are buffered and, for a data manager in check mode, each
// unit is either checked or part of the media index. An empty range is never ready.
bool vdm_range_ready(VOD_DATA_MANAGER *m, const VDM_SOURCE &src, const RANGE &range)
{
    if (range.num == 0 || !range_list_is_include(&m->buffered, &range))
        return false;
    DATA_MANAGER *dm = src.dm;
    if (dm == nullptr || !dm_vod_is_check_data_mode(dm))
        return true;
    // Units of the media index count as checked.
    RANGE_LIST unchecked;
    // Start with the whole range and take away what counts as checked. For units 10 to 13 with 10
    // and 11 in the index and 12 checked, unit 13 is left and the range is not ready.
    range_list_init(&unchecked);
    range_list_add_range(&unchecked, &range, nullptr, nullptr);
    range_list_delete_range_list(&unchecked, &m->index_ranges);
    range_list_delete_range_list(&unchecked, dm_get_checked_range_list(dm));
    bool ready = range_list_size(&unchecked) == 0;
    range_list_clear(&unchecked);
    return ready;
}

// Writes the read's bytes to the caller and completes it with 0. While buffering is set the read
// keeps waiting, even if its own range is already there.
void vdm_serve_if_ready(VOD_DATA_MANAGER *m)
{
    VDM_SOURCE src;
    if (!m->read.pending || m->buffering || !vdm_source_of(m, &src))
        return;
    if (!vdm_range_ready(m, src, vdm_read_range(m, vdm_source_file_size(src))))
        return;
    vdm_write_data_buffer(m);
    vdm_complete_read(m, 0);
}

void vdm_check_wait(VOD_DATA_MANAGER *m)
{
    // The unsigned difference stays right when the millisecond clock wraps: issued at 0xFFFFFFF0
    // and seen at 0x20 is 48 ms. The limit must be exceeded, so a wait of 50 ends at 51 at the
    // earliest.
    if (m->read.pending && m->read.wait_ms >= 1 && now_ms() - m->read.issued_ms > m->read.wait_ms)
        vdm_complete_read(m, OV_ERR_DATA_NOT_READY);
}

// Returns a manager to the free state without taking it off the list. The pending read is answered
// as superseded first, while its callback and record are still stored; the task is cleared only
// after the steps that need it.
void vdm_release(VOD_DATA_MANAGER *m)
{
    if (m->timer != 0)
        cancel_timer(m->timer);
    m->timer = 0;
    vdm_complete_read(m, VDM_ERR_SUPERSEDED);
    VDM_SOURCE src;
    // A non-empty emergency range was set for this task's source, so an empty list replaces it
    // before the link to the source is lost.
    if (m->task != nullptr && vdm_source_of(m, &src) && m->emergency.num != 0) {
        RANGE_LIST none;
        range_list_init(&none);
        vdm_source_set_emerge_rangelist(src, &none);
    }
    vdm_drop_units(m, nullptr, nullptr);
    range_list_clear(&m->buffered);
    range_list_clear(&m->index_ranges);
    range_list_clear(&m->waiting);
    if (m->task != nullptr) {
        VDM_POSITION *p = vdm_position_entry(m->task->task_id, false);
        if (p != nullptr)
            *p = VDM_POSITION{};
    }
    m->task = nullptr;
    m->file_index = 0;
    // Counted up, not reset like the fields around it, so the number differs from one binding to
    // the next.
    ++m->generation;
    m->emergency = RANGE{0, 0};
    m->window = RANGE{0, 0};
    m->play_pos = 0;
    m->read = VDM_READ{};
    m->buffering = 0;
    m->bit_rate = 0;
    m->cdn_decision = 0;
    m->cdn_unchanged = 0;
}

int vdm_vod_async_read_task(GQ_TASK *task, uint32_t file_index, uint64_t start, uint64_t length,
                            char *buffer, uint32_t wait_ms, vdm_read_callback callback,
                            void *record)
{
    if (task == nullptr || buffer == nullptr || callback == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    if (task->kind != GQ_TASK_URL && task->kind != GQ_TASK_BT)
        return VDM_ERR_NOT_SERVED;
    VOD_DATA_MANAGER *m = nullptr;
    int ret = manager_for_read(task, file_index, &m);
    if (ret != 0)
        return ret;
    VDM_SOURCE src;
    vdm_source_of(m, &src);
    uint64_t size = vdm_source_file_size(src);
    // Taken after manager_for_read, because releasing the manager for another file also clears
    // this task's entry. A full table only means that no position is recorded.
    VDM_POSITION *position = vdm_position_entry(task->task_id, true);
    if (position != nullptr) {
        position->play_pos = start;
        position->file_size = size;
    }
    // One read is held at a time. Repeating the pending record is refused and leaves that read
    // waiting; a different record supersedes it, even if the new read then turns out to be empty.
    if (m->read.pending) {
        if (m->read.record == record)
            return VDM_ERR_ALREADY_PENDING;
        vdm_complete_read(m, VDM_ERR_SUPERSEDED);
    }
    // Nothing to read at or past the end; a read reaching past it is cut there.
    if (length == 0 || size == 0 || start >= size)
        return VDM_ERR_EMPTY_READ;
    if (length > size - start)
        length = size - start;
    RANGE r = {0, 0};
    pos_length_to_range(&r, start, length, size);
    // A sequential read starts where the last one ended: after 1000 bytes at 5000, the next starts
    // at 6000. read.length still holds the last length here, so this test must come before m->read
    // is overwritten. A jump into the media index leaves play_pos alone, as it does not move
    // playback.
    if (start == m->play_pos + m->read.length) {
        m->play_pos = start;
    } else if (!inside_index(m, r)) {
        if (start == 0 && m->play_pos == 0)
            m->buffering = 1; // the player starts over: fill up before answering
        m->play_pos = start;
    }
    m->read = VDM_READ{1, start, length, buffer, callback, record, 0, now_ms()};
    // No limit, or one above the greatest, waits the greatest: a read
    // without limit would hold every other API caller until data arrive.
    m->read.wait_ms = wait_ms == 0 || wait_ms > VDM_MAX_WAIT_MS ? VDM_MAX_WAIT_MS : wait_ms;
    // Data already there are served at once, so the callback may run before this function returns.
    if (!m->buffering && vdm_range_ready(m, src, r)) {
        vdm_serve_if_ready(m);
        return 0;
    }
    ret = vdm_period_dispatch(m, false);
    // Dropped without the callback, since the non-zero answer already tells the caller that the
    // read ended.
    if (ret != 0)
        m->read.pending = 0;
    return ret;
}

int vdm_vod_async_read_file(uint32_t task_id, uint32_t file_index, uint64_t start, uint64_t length,
                            char *buffer, uint32_t wait_ms, vdm_read_callback callback,
                            void *record)
{
    GQ_TASK *task = nullptr;
    int ret = tm_find_task(task_id, &task);
    if (ret != 0)
        return ret;
    return vdm_vod_async_read_task(task, file_index, start, length, buffer, wait_ms, callback,
                                   record);
}

int vdm_vod_stop_task(uint32_t task_id)
{
    // A stopping task no longer plays, whether or not it is the one served.
    VDM_POSITION *p = vdm_position_entry(task_id, false);
    if (p != nullptr && task_id != 0)
        *p = VDM_POSITION{};
    if (!g_started)
        return 0;
    for (LIST_ITERATOR it = list_begin(&g_managers); it != list_end(&g_managers);
         it = list_next(it)) {
        VOD_DATA_MANAGER *m = manager_at(it);
        if (m->task == nullptr || m->task->task_id != task_id)
            continue;
        // The release clears m->task, so the task and its source are kept here for the calls that
        // follow it.
        GQ_TASK *task = m->task;
        VDM_SOURCE src;
        bool served = vdm_source_of(m, &src);
        vdm_release(m);
        if (served)
            vdm_source_set_vod_mode(src, 0);
        if (src.dm != nullptr)
            tm_pause_download_except_task(task, 0);
    }
    return 0;
}

uint32_t vdm_get_vod_task_num(void)
{
    // Used position entries decide the number. Bound managers are counted only when no entry is
    // used, so the two are never added together.
    uint32_t used = vdm_used_positions();
    if (used != 0 || !g_started)
        return used;
    for (LIST_ITERATOR it = list_begin(&g_managers); it != list_end(&g_managers);
         it = list_next(it))
        used += manager_at(it)->task != nullptr ? 1 : 0;
    return used;
}

int vdm_set_vod_buffer_size(uint32_t bytes)
{
    if (bytes < VDM_MIN_BUFFER_BYTES)
        return VDM_ERR_BUFFER_SMALL;
    // The size is fixed once the memory has been taken. Before that, bytes are rounded down to
    // whole units.
    if (vdm_memory_held())
        return VDM_ERR_MEMORY_HELD;
    g_settings.buffer_units = bytes / VDM_UNIT;
    return 0;
}

int vdm_set_vod_buffer_time(uint32_t seconds)
{
    // Both ends are allowed: 10 and 60 are taken, 9 and 61 refused.
    if (seconds < 10 || seconds > 60)
        return OV_ERR_INVALID_ARGUMENT;
    g_settings.buffer_time = seconds;
    return 0;
}

int vdm_dm_notify_buffer_recved(GQ_TASK *task, RANGE_DATA_BUFFER *buffer)
{
    VOD_DATA_MANAGER *m = vdm_find_by_task(task);
    if (m == nullptr)
        return VDM_ERR_NO_MANAGER;
    VDM_SOURCE src;
    vdm_source_of(m, &src);
    return vdm_add_buffer(m, buffer, vdm_source_file_size(src));
}

int vdm_dm_get_data_buffer_by_range(GQ_TASK *task, const RANGE *range, LIST *out)
{
    VOD_DATA_MANAGER *m = vdm_find_by_task(task);
    if (m == nullptr)
        return VDM_ERR_NO_MANAGER;
    return vdm_append_buffered(m, range, out);
}

int vdm_dm_notify_check_error_by_range(GQ_TASK *task, const RANGE *range)
{
    VOD_DATA_MANAGER *m = vdm_find_by_task(task);
    if (m == nullptr)
        return VDM_ERR_NO_MANAGER;
    // The bad units go first, so that the dispatch sees them missing from the buffer.
    vdm_drop_units(m, nullptr, range);
    return vdm_period_dispatch(m, true);
}

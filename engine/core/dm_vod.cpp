// The data manager's view of what is missing and urgent, and play-while-
// download: urgent ranges from the player, the sequential window, dropped
// windows and the no-disk mode in which the player's cache takes the data.
#include "data_buffer.h"
#include "dm_internal.h"
#include "gq_task.h"
#include "p2sp_task.h"

namespace
{

// RANGE counts units in 32 bits, so a larger file is clamped to 0xFFFFFFFF units instead of
// wrapping round to a small number.
uint32_t file_units(const DATA_MANAGER *dm)
{
    uint64_t units = compute_unit_num(dm->file_info.file_size);
    return units > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(units);
}

// out = range less the received ranges.
void missing_in(DATA_MANAGER *dm, const RANGE &range, RANGE_LIST *out)
{
    range_list_clear(out);
    range_list_add_range(out, &range, nullptr, nullptr);
    range_list_delete_range_list(out, &dm->file_info.receiver.received);
}

// Frees the receiver's buffers of the ranges (their ranges stay received)
// and takes the ranges out of the urgent ones.
void release_buffers(DATA_MANAGER *dm, const RANGE_LIST *ranges)
{
    for (RANGE_LIST_NODE *n = ranges->head; n; n = n->next)
        file_info_delete_buffer_by_range(&dm->file_info, &n->range);
    // A range whose buffer is given up must not stay urgent, or the urgent list would go on naming
    // data that has already been handed over.
    correct_manager_del_prority_range_list(&dm->correct_manager, ranges);
}

// Forgets the ranges entirely: data, record of suppliers, urgency.
void forget(DATA_MANAGER *dm, const RANGE_LIST *ranges)
{
    for (RANGE_LIST_NODE *n = ranges->head; n; n = n->next) {
        file_info_delete_range(&dm->file_info, &n->range);
        range_manager_erase_range(&dm->range_manager, &n->range, nullptr);
    }
    correct_manager_del_prority_range_list(&dm->correct_manager, ranges);
}

} // namespace

int dm_set_vod_mode(DATA_MANAGER *dm, uint32_t on)
{
    dm->vod_mode = on ? 1 : 0;
    return 0;
}

uint32_t dm_is_vod_mode(DATA_MANAGER *dm)
{
    return dm->vod_mode;
}

// Fills out with the urgent ranges still missing. It returns 1 only on the call that finds every
// urgent range received and empties the urgent list; 0 covers both "some are missing" and "there
// were none".
int32_t dm_get_priority_range(DATA_MANAGER *dm, RANGE_LIST *out)
{
    RANGE_LIST *urgent = &dm->correct_manager.priority_ranges;
    range_list_cp_range_list(urgent, out);
    range_list_delete_range_list(out, &dm->file_info.receiver.received);
    if (range_list_size(out) != 0 || range_list_size(urgent) == 0)
        return 0;
    correct_manager_clear_prority_range_list(&dm->correct_manager);
    return 1;
}

// Fills out with the next ranges to fetch: those missing in the sequential window while one is
// active, otherwise those missing in the whole file. The result is 1 when the window moved or
// ended during the call and says nothing about whether out is empty.
int32_t dm_get_uncomplete_range(DATA_MANAGER *dm, RANGE_LIST *out)
{
    range_list_clear(out);
    if (dm->file_info.file_size == 0)
        return 0;
    uint32_t units = file_units(dm);
    int32_t changed = 0;
    // Each window found complete hands over to the next, which starts at its end. From start 0 and
    // steps 0 the first covers DM_WINDOW_UNITS units and the second twice that; in cache mode the
    // length stays at one step.
    while (dm->vod_mode && dm->window_start != DM_NO_WINDOW) {
        if (dm->window_start >= units) {
            // Cache mode never falls back to the whole-file scan: out is empty here, and gaps
            // before the window are not asked for again.
            if (dm->vod_cache_mode)
                return changed;
            dm->window_start = DM_NO_WINDOW; // the sequential phase is over
            changed = 1;
            break;
        }
        uint64_t steps = dm->vod_cache_mode ? 1 : static_cast<uint64_t>(dm->window_steps) + 1;
        uint64_t length = steps * DM_WINDOW_UNITS;
        uint64_t left = units - dm->window_start;
        // Clipping to what is left keeps the length within 32 bits and lets window_start land
        // exactly on units, which the test at the top of the loop picks up.
        RANGE window = {dm->window_start, static_cast<uint32_t>(length < left ? length : left)};
        missing_in(dm, window, out);
        if (range_list_size(out) != 0)
            return changed;
        dm->window_start = window.index + window.num;
        ++dm->window_steps;
        changed = 1;
    }
    missing_in(dm, RANGE{0, units}, out);
    // Counts the calls that found no gap in the whole file, and sticks at the maximum instead of
    // wrapping to 0.
    if (range_list_size(out) == 0 && dm->no_gap_count != 0xFFFFFFFFu)
        ++dm->no_gap_count;
    return changed;
}

// Replaces the urgent ranges and restarts the sequential window just behind the first of them: for
// {100,20} and {300,5} it begins at unit 120. An empty list clears the urgency but leaves
// window_start where it was. The list itself must not be null.
int dm_set_emerge_rangelist(DATA_MANAGER *dm, const RANGE_LIST *ranges)
{
    correct_manager_clear_prority_range_list(&dm->correct_manager);
    correct_manager_add_prority_range_list(&dm->correct_manager, ranges);
    dm->vod_mode = 1;
    if (ranges->head != nullptr)
        dm->window_start = ranges->head->range.index + ranges->head->range.num;
    dm->window_steps = 0;
    if (dm->task != nullptr && dm->task->dispatcher != nullptr)
        return ds_start_dispatcher_immediate(dm->task->dispatcher);
    return 0;
}

// Forgets everything outside the given windows, which makes those ranges count as never fetched.
int dm_drop_buffer_not_in_emerge_windows(DATA_MANAGER *dm, const RANGE_LIST *windows)
{
    // Without a window to keep, the subtraction below would leave the whole file outside and drop
    // it all.
    if (windows == nullptr || windows->head == nullptr || windows->head->range.num == 0)
        return 0;
    RANGE_LIST kept;
    RANGE_LIST outside;
    range_list_init(&kept);
    range_list_init(&outside);
    uint32_t per_block = dm->file_info.units_per_block;
    for (RANGE_LIST_NODE *n = windows->head; n; n = n->next) {
        RANGE r = n->range;
        if (dm->check_data_mode && per_block != 0) {
            // Whole blocks, so that what stays can still be checked.
            uint64_t start = r.index / per_block * per_block;
            // With 8 units per block, a window {10,5} starts at 8 and ends at (10+5+7)/8*8 = 16,
            // so {8,8} is kept. The sum is taken in 64 bits because index plus num can pass 32
            // bits.
            uint64_t end =
                (static_cast<uint64_t>(r.index) + r.num + per_block - 1) / per_block * per_block;
            r = RANGE{static_cast<uint32_t>(start),
                      static_cast<uint32_t>((end > 0xFFFFFFFFu ? 0xFFFFFFFFu : end) - start)};
        }
        range_list_add_range(&kept, &r, nullptr, nullptr);
    }
    const RANGE whole = {0, file_units(dm)};
    range_list_add_range(&outside, &whole, nullptr, nullptr);
    range_list_delete_range_list(&outside, &kept);
    forget(dm, &outside);
    uint32_t first = windows->head->range.index;
    // The sequential window only moves forward here; a player window that lies before it leaves it
    // alone.
    if (dm->window_start != DM_NO_WINDOW && first > dm->window_start)
        dm->window_start = first;
    range_list_clear(&kept);
    range_list_clear(&outside);
    return 0;
}

int dm_vod_set_no_disk_mode(DATA_MANAGER *dm)
{
    file_info_vod_set_no_disk_mode(&dm->file_info);
    dm->vod_cache_mode = 1;
    return 0;
}

uint32_t dm_vod_is_no_disk_mode(DATA_MANAGER *dm)
{
    return dm->vod_cache_mode;
}

int dm_vod_no_disk_notify_free_data_buffer(DATA_MANAGER *dm, const RANGE_LIST *ranges)
{
    release_buffers(dm, ranges);
    return 0;
}

// Unlike dm_vod_no_disk_notify_free_data_buffer, this leaves the urgent list untouched.
int dm_notify_only_free_data_buffer(DATA_MANAGER *dm, const RANGE_LIST *ranges)
{
    for (RANGE_LIST_NODE *n = ranges->head; n; n = n->next)
        file_info_delete_buffer_by_range(&dm->file_info, &n->range);
    return 0;
}

int dm_notify_free_data_buffer(DATA_MANAGER *dm, const RANGE_LIST *ranges)
{
    forget(dm, ranges);
    return 0;
}

// Offers every cached buffer to the task, and releases only those it accepts by returning 0;
// refused ones stay cached for a later flush.
int dm_flush_data_to_vod_cache(DATA_MANAGER *dm)
{
    if (dm->task == nullptr)
        return 0;
    RANGE_LIST taken;
    range_list_init(&taken);
    LIST *buffers = file_info_get_cache_range_buffer_list(&dm->file_info);
    for (LIST_ITERATOR it = list_begin(buffers); it != list_end(buffers); it = list_next(it)) {
        RANGE_DATA_BUFFER *node = reinterpret_cast<RANGE_DATA_BUFFER *>(it->data);
        if (pt_dm_notify_buffer_recved(dm->task, node) == 0) {
            RANGE r = buffer_range(node);
            range_list_add_range(&taken, &r, nullptr, nullptr);
        }
    }
    // Releasing waits until the walk is over, since deleting buffers during it could free the node
    // the iterator stands on.
    release_buffers(dm, &taken);
    range_list_clear(&taken);
    return 0;
}

// While this is on, dm_drop_buffer_not_in_emerge_windows widens the windows to whole blocks.
int dm_vod_set_check_data_mode(DATA_MANAGER *dm, uint32_t on)
{
    dm->check_data_mode = on ? 1 : 0;
    return 0;
}

uint32_t dm_vod_is_check_data_mode(DATA_MANAGER *dm)
{
    return dm->check_data_mode;
}

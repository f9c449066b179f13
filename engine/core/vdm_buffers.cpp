// The VOD buffer of one data manager: one entry per unit, sorted by unit,
// filled from the task's memory, from disk, or by the data manager's offers,
// and copied into the player's buffer when a read can be served.
#include <algorithm>
#include <cstring>

#include "data_buffer.h"
#include "data_manager.h"
#include "ov_mem.h"
#include "vdm_internal.h"

namespace
{

// Both slabs and the counter are shared by all data managers. The counter rises when a read is
// issued and falls in on_disk_read, or at once when the read is refused.
SLAB *g_entry_slab;
SLAB *g_read_slab;
uint32_t g_reads_in_flight;

// A disk read in flight: where it goes and which binding asked for it.
struct VDM_DISK_READ {
    // A bare pointer that the completion reads first, so the manager object must outlive its
    // reads.
    VOD_DATA_MANAGER *manager;
    // The manager's generation when the read was issued; a different value at completion marks the
    // read as stale.
    uint32_t generation;
    // A copy of the entry's node, because the entry may be dropped while the disk still fills the
    // buffer, and the buffer must then be returned from here.
    RANGE_DATA_BUFFER node;
};

VDM_ENTRY *entry_at(LIST_ITERATOR it)
{
    return reinterpret_cast<VDM_ENTRY *>(it->data);
}

// The ascending order lets the search stop at the first larger unit. A miss gives the end of the
// list, not null.
LIST_ITERATOR find_entry(VOD_DATA_MANAGER *m, uint32_t unit)
{
    for (LIST_ITERATOR it = list_begin(&m->entries); it != list_end(&m->entries);
         it = list_next(it)) {
        if (entry_at(it)->node.index == unit)
            return it;
        if (entry_at(it)->node.index > unit)
            break;
    }
    return list_end(&m->entries);
}

// A buffer of the pool with the unit's data length; null when none is left.
VDM_ENTRY *new_entry(VOD_DATA_MANAGER *m, uint32_t unit, uint32_t data_length, uint32_t state)
{
    // Does not look for an existing entry of the unit; callers first check the buffered and
    // waiting sets. Each failure gives back what was taken before it.
    char *buffer = nullptr;
    uint32_t size = 0;
    if (vdm_pool_get(VDM_UNIT, &buffer, &size) != 0)
        return nullptr;
    void *memory = nullptr;
    if (mpool_get_slip(g_entry_slab, &memory) != 0 || memory == nullptr) {
        vdm_pool_free(buffer, size);
        return nullptr;
    }
    VDM_ENTRY *entry = static_cast<VDM_ENTRY *>(memory);
    *entry = VDM_ENTRY{RANGE_DATA_BUFFER{unit, 1, data_length, size, buffer}, state};
    // Entries mostly arrive in ascending order: search the place from the back.
    LIST_ITERATOR before = list_end(&m->entries);
    // With entries 3, 5 and 9, unit 6 steps back past 9, stops at 5 and goes in before 9. Reaching
    // the list end from behind means the new unit is the smallest.
    while (list_prev(before) != list_end(&m->entries) &&
           entry_at(list_prev(before))->node.index > unit)
        before = list_prev(before);
    if (list_insert(&m->entries, reinterpret_cast<uintptr_t>(entry), before) != 0) {
        vdm_pool_free(buffer, size);
        mpool_free_slip(g_entry_slab, entry);
        return nullptr;
    }
    return entry;
}

// Removes the entry; a buffer that a disk read still fills is returned by
// that read's completion.
void free_entry(VOD_DATA_MANAGER *m, LIST_ITERATOR it)
{
    // The buffered and waiting sets are not touched here; the caller has to keep them in step with
    // the list.
    VDM_ENTRY *entry = entry_at(it);
    if (entry->state == VDM_ENTRY_DATA)
        vdm_pool_free(entry->node.buffer, entry->node.buffer_length);
    list_erase(&m->entries, it);
    mpool_free_slip(g_entry_slab, entry);
}

// For a file of two and a half units, units 0 and 1 give VDM_UNIT, unit 2 gives half of it and
// unit 3 gives 0. The product is made in 64 bits so that large files do not wrap.
uint32_t unit_length(uint32_t unit, uint64_t file_size)
{
    uint64_t start = static_cast<uint64_t>(unit) * VDM_UNIT;
    return start >= file_size
               ? 0
               : static_cast<uint32_t>(std::min<uint64_t>(VDM_UNIT, file_size - start));
}

bool unit_in(const RANGE_LIST *list, uint32_t unit)
{
    RANGE r = {unit, 1};
    return range_list_is_include(list, &r) != 0;
}

// Copies the units of node that lie in range and are neither buffered nor
// being read; each copied unit is added to copied (when given).
void copy_node(VOD_DATA_MANAGER *m, const RANGE_DATA_BUFFER *node, const RANGE &range,
               RANGE_LIST *copied)
{
    // A node of units 4 to 7 and a range of 5 units from 6 give first 6 and end 8, so units 6 and
    // 7 are copied, unit 6 from offset 2 * VDM_UNIT. The 64-bit sums keep the end from wrapping.
    uint64_t first = std::max(node->index, range.index);
    uint64_t end = std::min(static_cast<uint64_t>(node->index) + node->count,
                            static_cast<uint64_t>(range.index) + range.num);
    for (uint64_t u = first; u < end; ++u) {
        uint32_t unit = static_cast<uint32_t>(u);
        uint64_t offset = (u - node->index) * VDM_UNIT;
        if (offset >= node->data_length || unit_in(&m->buffered, unit) ||
            unit_in(&m->waiting, unit))
            continue;
        uint32_t length =
            static_cast<uint32_t>(std::min<uint64_t>(VDM_UNIT, node->data_length - offset));
        VDM_ENTRY *entry = new_entry(m, unit, length, VDM_ENTRY_DATA);
        // With the pool empty the copy stops, but the units copied so far stay buffered.
        if (entry == nullptr)
            return;
        memcpy(entry->node.buffer, node->buffer + offset, length);
        RANGE r = {unit, 1};
        range_list_add_range(&m->buffered, &r, nullptr, nullptr);
        if (copied != nullptr)
            range_list_add_range(copied, &r, nullptr, nullptr);
    }
}

int on_disk_read(void *user, RANGE_DATA_BUFFER *node, int result)
{
    VDM_DISK_READ *read = static_cast<VDM_DISK_READ *>(user);
    VOD_DATA_MANAGER *m = read->manager;
    // The generation and task are checked before the list is searched, so a stale read does not
    // touch the entries of a newer binding.
    bool current = m->generation == read->generation && m->task != nullptr;
    LIST_ITERATOR it = current ? find_entry(m, node->index) : nullptr;
    // The unit may have been dropped and entered again while the disk worked. Comparing the buffer
    // pointer tells this read's entry from such a successor, whose waiting mark must be left
    // alone.
    bool mine = it != nullptr && it != list_end(&m->entries) &&
                entry_at(it)->node.buffer == node->buffer &&
                entry_at(it)->state == VDM_ENTRY_READING;
    RANGE r = {node->index, 1};
    if (mine)
        range_list_delete_range(&m->waiting, &r, nullptr, nullptr);
    if (mine && result == 0) {
        // From here on the entry owns the buffer, and free_entry will return it to the pool.
        entry_at(it)->state = VDM_ENTRY_DATA;
        range_list_add_range(&m->buffered, &r, nullptr, nullptr);
        vdm_serve_if_ready(m);
    } else {
        // A failed read leaves nothing behind, so that a later pass reads again.
        if (mine)
            free_entry(m, it);
        // Reached for a failed read and for one whose entry is gone, even if it succeeded.
        // free_entry skips the buffer of an entry still being read, so it is returned exactly
        // once.
        vdm_pool_free(node->buffer, node->buffer_length);
    }
    mpool_free_slip(g_read_slab, read);
    --g_reads_in_flight;
    return 0;
}

} // namespace

int vdm_buffers_init(void)
{
    // Reads left by an earlier run never come back: its loop had ended.
    g_reads_in_flight = 0;
    int ret = mpool_create_slab_once(&g_entry_slab, sizeof(VDM_ENTRY), VDM_DEFAULT_BUFFER_UNITS);
    // One more than the maximum, because vdm_read_from_disk stops only when the waiting total
    // exceeds it.
    if (ret == 0)
        ret =
            mpool_create_slab_once(&g_read_slab, sizeof(VDM_DISK_READ), VDM_MAX_WAITING_UNITS + 1);
    if (ret != 0)
        vdm_buffers_uninit();
    return ret;
}

void vdm_buffers_uninit(void)
{
    mpool_destory_slab_once(&g_read_slab);
    mpool_destory_slab_once(&g_entry_slab);
}

// A null keep drops everything, and only, when given, confines the drop to the units it overlaps.
// With entries 1 to 5, keep covering 3 and 4, and only covering 1 and 2, units 1 and 2 go while 5
// stays.
void vdm_drop_units(VOD_DATA_MANAGER *m, const RANGE_LIST *keep, const RANGE *only)
{
    LIST_ITERATOR it = list_begin(&m->entries);
    while (it != list_end(&m->entries)) {
        // Fetched before the entry is erased, since erasing ends the use of its iterator.
        LIST_ITERATOR next = list_next(it);
        RANGE r = {entry_at(it)->node.index, 1};
        bool out = keep != nullptr ? !range_list_is_include(keep, &r) : true;
        if (only != nullptr && !range_is_overlap(only, &r))
            out = false;
        if (out) {
            range_list_delete_range(&m->buffered, &r, nullptr, nullptr);
            // A unit still being read loses its entry here; its completion then finds no match and
            // returns the buffer.
            range_list_delete_range(&m->waiting, &r, nullptr, nullptr);
            free_entry(m, it);
        }
        it = next;
    }
}

// The bytes are copied, so the node stays the caller's. Units buffered earlier count as taken and
// units past the file end are ignored, but a unit still being read from disk gives
// DATA_BUFFER_ERR_POOL_FULL even when the pool has room.
int vdm_add_buffer(VOD_DATA_MANAGER *m, const RANGE_DATA_BUFFER *node, uint64_t file_size)
{
    RANGE whole = {node->index, node->count};
    RANGE_LIST copied;
    range_list_init(&copied);
    copy_node(m, node, whole, &copied);
    range_list_clear(&copied);
    // Taken when every unit it holds is now in the buffer.
    for (uint32_t i = 0; i < node->count; ++i) {
        uint32_t unit = node->index + i;
        if (unit_length(unit, file_size) != 0 && !unit_in(&m->buffered, unit))
            return DATA_BUFFER_ERR_POOL_FULL;
    }
    return 0;
}

void vdm_copy_received(VOD_DATA_MANAGER *m, const VDM_SOURCE &src, const RANGE_LIST *wanted,
                       RANGE_LIST *copied)
{
    for (const RANGE_LIST_NODE *n = wanted->head; n; n = n->next) {
        LIST found;
        list_init(&found);
        // The source may return nodes wider than asked for; copy_node cuts them to the range. The
        // nodes are not freed here, just the list that points at them.
        if (vdm_source_get_range_data_buffer(src, n->range.index, n->range.num, &found) == 0) {
            for (LIST_ITERATOR it = list_begin(&found); it != list_end(&found); it = list_next(it))
                copy_node(m, reinterpret_cast<RANGE_DATA_BUFFER *>(it->data), n->range, copied);
        }
        list_clear(&found);
    }
}

void vdm_read_from_disk(VOD_DATA_MANAGER *m, const VDM_SOURCE &src, const RANGE_LIST *wanted,
                        uint64_t file_size)
{
    for (const RANGE_LIST_NODE *n = wanted->head; n; n = n->next) {
        for (uint64_t u = n->range.index; u < static_cast<uint64_t>(n->range.index) + n->range.num;
             ++u) {
            if (range_list_get_total_num(&m->waiting) > VDM_MAX_WAITING_UNITS)
                return;
            uint32_t unit = static_cast<uint32_t>(u);
            RANGE r = {unit, 1};
            // Besides units already held or on their way, units that the source does not report as
            // written are skipped, as the disk has no data for them yet.
            if (unit_in(&m->buffered, unit) || unit_in(&m->waiting, unit) ||
                !vdm_source_range_is_write(src, r))
                continue;
            void *memory = nullptr;
            if (mpool_get_slip(g_read_slab, &memory) != 0 || memory == nullptr)
                return;
            VDM_ENTRY *entry = new_entry(m, unit, unit_length(unit, file_size), VDM_ENTRY_READING);
            if (entry == nullptr) {
                mpool_free_slip(g_read_slab, memory);
                return;
            }
            VDM_DISK_READ *read = static_cast<VDM_DISK_READ *>(memory);
            *read = VDM_DISK_READ{m, m->generation, entry->node};
            ++g_reads_in_flight;
            // A refused read gets no completion, so the count, the entry with its buffer and the
            // read record are all undone here, and the next unit is tried.
            if (vdm_source_asyn_read(src, &read->node, on_disk_read, read) != 0) {
                --g_reads_in_flight;
                entry->state = VDM_ENTRY_DATA; // its buffer goes back with it
                free_entry(m, find_entry(m, unit));
                mpool_free_slip(g_read_slab, read);
                continue;
            }
            // Marked once the read is accepted. The completion must not run inside
            // vdm_source_asyn_read, or it would clear the mark before it is set.
            range_list_add_range(&m->waiting, &r, nullptr, nullptr);
        }
    }
}

// Includes reads whose unit was dropped or whose binding has changed, since these too still have a
// buffer being filled.
uint32_t vdm_disk_reads_in_flight(void)
{
    return g_reads_in_flight;
}

// Copies what is buffered and does not report gaps, so the caller must know that the whole read is
// covered. For a read of one unit's length starting at 1.5 units, unit 1 gives its second half at
// offset 0 and unit 2 its first half after it.
void vdm_write_data_buffer(VOD_DATA_MANAGER *m)
{
    uint64_t start = m->read.start;
    uint64_t end = start + m->read.length;
    for (LIST_ITERATOR it = list_begin(&m->entries); it != list_end(&m->entries);
         it = list_next(it)) {
        const VDM_ENTRY *entry = entry_at(it);
        uint64_t unit_start = static_cast<uint64_t>(entry->node.index) * VDM_UNIT;
        uint64_t unit_end = unit_start + entry->node.data_length;
        if (entry->state != VDM_ENTRY_DATA || unit_end <= start || unit_start >= end)
            continue;
        uint64_t from = std::max(start, unit_start);
        uint64_t to = std::min(end, unit_end);
        memcpy(m->read.buffer + (from - start), entry->node.buffer + (from - unit_start),
               to - from);
    }
}

// The list receives pointers into the entries, not copies, so they hold good until the entry is
// dropped. out may already contain nodes, which is why success is judged by its growth.
int vdm_append_buffered(VOD_DATA_MANAGER *m, const RANGE *range, LIST *out)
{
    uint32_t before = list_size(out);
    for (LIST_ITERATOR it = list_begin(&m->entries); it != list_end(&m->entries);
         it = list_next(it)) {
        VDM_ENTRY *entry = entry_at(it);
        RANGE r = {entry->node.index, 1};
        if (entry->state == VDM_ENTRY_DATA && range_is_overlap(&r, range))
            list_push(out, reinterpret_cast<uintptr_t>(&entry->node));
    }
    return list_size(out) > before ? 0 : VDM_ERR_NOTHING_BUFFERED;
}

// out needs room for units * VDM_UNIT bytes. Units that are missing or still being read leave
// their part of it unchanged.
void vdm_head_bytes(VOD_DATA_MANAGER *m, uint8_t *out, uint32_t units)
{
    for (LIST_ITERATOR it = list_begin(&m->entries); it != list_end(&m->entries);
         it = list_next(it)) {
        const VDM_ENTRY *entry = entry_at(it);
        if (entry->node.index >= units)
            break;
        if (entry->state == VDM_ENTRY_DATA)
            memcpy(out + static_cast<uint64_t>(entry->node.index) * VDM_UNIT, entry->node.buffer,
                   entry->node.data_length);
    }
}

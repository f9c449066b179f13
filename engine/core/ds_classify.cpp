// The dispatcher's per-pass pieces: the pass record, the download map, the
// pipe classes and the placement of error blocks.
#include "connect_manager.h"
#include "correct_manager.h"
#include "data_pipe.h"
#include "ds_internal.h"
#include "ov_mem.h"
#include "ov_time.h"
#include "p2p_pipe.h"

namespace
{

// Shared by the download maps of all passes. download_map_update_item takes items from it and
// unit_download_map gives them back, so it must exist before the first pass and outlast the last
// map.
SLAB *g_item_pool;

int32_t compare_units(uintptr_t a, uintptr_t b)
{
    // Compared instead of subtracted, because the difference of two unsigned keys may not fit the
    // signed 32-bit result.
    return a < b ? -1 : (a > b ? 1 : 0);
}

DS_CLASSES *classes_init(DS_CLASSES *c)
{
    LIST *lists[] = {&c->busy_reuse,   &c->busy_no_reuse, &c->busy_no_range,
                     &c->idle_full,    &c->idle_no_range, &c->idle_no_reuse,
                     &c->idle_partial, &c->peer_busy,     &c->peer_idle};
    for (LIST *list : lists)
        list_init(list);
    return c;
}

// Must name the same lists as classes_init. Only the pointers to pipes are dropped; the pipes are
// not owned by the classes.
void classes_clear(DS_CLASSES *c)
{
    LIST *lists[] = {&c->busy_reuse,   &c->busy_no_reuse, &c->busy_no_range,
                     &c->idle_full,    &c->idle_no_range, &c->idle_no_reuse,
                     &c->idle_partial, &c->peer_busy,     &c->peer_idle};
    for (LIST *list : lists)
        list_clear(list);
}

// A busy play pipe that delivered nothing for max_wait_time is left out.
bool inactive(const DS_PASS *pass, const DATA_PIPE *pipe)
{
    uint32_t last =
        pipe->activity_time != PIPE_NO_ACTIVITY ? pipe->activity_time : pipe->state_time;
    // The unsigned difference survives a wrap of the millisecond clock: now 5 and last 0xFFFFFFFB
    // give 10 ms.
    return pass->now - last > ds_settings()->max_wait_s * 1000u;
}

// Peers and CDN servers have classes of their own. A server of the CDN list
// (a cloud-box or offline-download server the caller added) that sends only
// whole files is a server without ranges like any other: left out of the
// pass, it would never be offered the whole file, and a task whose only
// source it is would wait for ever (the service's file server ignores
// Range). Peer pipes always take ranges, so only such servers are concerned.
bool in_peer_classes(const DATA_PIPE *pipe, DS_LIST_KIND kind)
{
    return kind == DS_PEER_LIST && pipe->supports_ranges;
}

// Enters a pipe whose present range is still wanted into its busy class and into the map. The
// relation comes from ds_build_pipe_list_map: 0 lists the pipe at the end of its range, 1 drops
// its queued ranges instead, and 2 gets here only for pipes without ranges.
void classify_busy(DS_PASS *pass, DATA_PIPE *pipe, DS_LIST_KIND kind, bool with_corrected,
                   int relation)
{
    // The early return leaves the pipe in no class and its range out of busy_ranges, so the pass
    // plans as if nobody were fetching that range.
    if (pass->play && inactive(pass, pipe))
        return;
    DS_CLASSES *c = &pass->classes;
    LIST *target = !pipe->supports_ranges   ? &c->busy_no_range
                   : pipe->connection_reuse ? &c->busy_reuse
                                            : &c->busy_no_reuse;
    if (in_peer_classes(pipe, kind)) {
        // A peer pipe that can't reuse its connection is left out of the pass.
        if (target != &c->busy_reuse)
            return;
        target = &c->peer_busy;
    }
    pipe->withdraw_mark = 0;
    list_push(target, reinterpret_cast<uintptr_t>(pipe));
    const RANGE d = pipe->dispatch_range;
    // A reference, so clearing it below resets the mark on the pipe itself.
    RANGE &fix = pipe->correction_range;
    if (fix.num != 0) {
        // A correction holds only while the pipe still works inside it. With fix {40,10}, a range
        // {44,6} ends at 50 and keeps it, while {48,4} ends at 52 and cancels it.
        bool contains = fix.index <= d.index && ds_end(d) <= ds_end(fix);
        if (!contains)
            fix = RANGE{0, 0};
        else if (with_corrected)
            ds_add(&pass->being_corrected, fix);
    }
    if (pipe->supports_ranges) {
        // The start of the range is marked as a started piece, overwriting the kind of an item
        // already there; the end below only adds the pipe and leaves an existing kind alone.
        download_map_update_item(&pass->map, d.index, 1, 1, nullptr, 1);
        if (relation == 0)
            download_map_update_item(&pass->map, ds_min(ds_end(d), 0xFFFFFFFFu), 1, 0, pipe, 0);
        else if (relation == 1)
            dp_clear_uncomplete_ranges_list(pipe);
    }
    // Tested after the reset above, so a pipe whose correction was just cancelled counts as an
    // ordinary busy one.
    if (fix.num == 0)
        ds_add(&pass->busy_ranges, d);
}

// Strips a pipe with no useful work of its queue and correction, then enters it into an idle class
// by whether it can supply all that is needed. withdraw_mark notes that it still holds an old
// range.
void classify_idle(DS_PASS *pass, DATA_PIPE *pipe, DS_LIST_KIND kind)
{
    pipe->withdraw_mark = pipe->dispatch_range.num != 0 ? 1 : 0;
    dp_clear_uncomplete_ranges_list(pipe);
    pipe->correction_range = RANGE{0, 0};
    if (pipe->kind == PIPE_KIND_P2P && pipe->withdraw_mark) {
        // A peer keeps sending what it was asked for: cancel at once.
        const RANGE none = {0, 0};
        p2p_pipe_change_ranges(pipe, &none, 1);
        pipe->withdraw_mark = 0;
        // The cancelled peer joins no class, so it gets no new work from the classes in this pass.
        return;
    }
    DS_CLASSES *c = &pass->classes;
    bool full = range_list_is_contained2(&pipe->can_download_ranges, &pass->need);
    LIST *target = !full                    ? &c->idle_partial
                   : !pipe->supports_ranges ? &c->idle_no_range
                   : pipe->connection_reuse ? &c->idle_full
                                            : &c->idle_no_reuse;
    // Of the peer pipes, those with everything and a reusable connection go to peer_idle and
    // partial ones share idle_partial with the servers. The rest get null and are left out.
    if (in_peer_classes(pipe, kind))
        target = target == &c->idle_full      ? &c->peer_idle
                 : target == &c->idle_partial ? target
                                              : nullptr;
    if (target != nullptr)
        list_push(target, reinterpret_cast<uintptr_t>(pipe));
}

// Moves pipes with speed 0 behind the others but ahead of the last entry, which keeps its place
// whatever its speed. Speeds 0, 5, 0, 7 become 5, 0, 0, 7. Below three entries nothing could
// change.
void reorder_by_speed(LIST *list)
{
    if (list_size(list) < 3)
        return;
    LIST slow;
    list_init(&slow);
    LIST_ITERATOR last = list_prev(list_end(list));
    for (LIST_ITERATOR it = list_begin(list); it != last;) {
        // Fetched before the erase, which invalidates the current iterator.
        LIST_ITERATOR next = list_next(it);
        if (reinterpret_cast<DATA_PIPE *>(it->data)->speed == 0) {
            list_push(&slow, it->data);
            list_erase(list, it);
        }
        it = next;
    }
    for (LIST_ITERATOR it = list_begin(&slow); it != list_end(&slow); it = list_next(it))
        list_insert(list, it->data, last);
    list_clear(&slow);
}

bool supplied_by(ERROR_BLOCK *block, RESOURCE *resource)
{
    for (LIST_ITERATOR it = list_begin(&block->suppliers); it != list_end(&block->suppliers);
         it = list_next(it))
        if (reinterpret_cast<RESOURCE *>(it->data) == resource)
            return true;
    return false;
}

// The first pipe of list that may fetch the block and takes it.
bool place_in(DS_PASS *pass, LIST *list, ERROR_BLOCK *block, bool busy)
{
    const DS_DATA_INFO &o = pass->ds->owner;
    bool origin_only = block->state == ERROR_BLOCK_STATE_ORIGIN;
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
        DATA_PIPE *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        // A pipe takes one correction at a time.
        if (pipe->correction_range.num != 0)
            continue;
        // A block in the origin state may come from the origin resource alone. Any other block
        // must come from a resource that is not among its suppliers, as one of those may have sent
        // the bad data.
        if (origin_only ? !o.is_origin_resource(o.user, pipe->resource)
                        : supplied_by(block, pipe->resource))
            continue;
        // Read before the new range is assigned, because the map lists a busy pipe under the end
        // of its old range.
        uint64_t old_end = ds_end(pipe->dispatch_range);
        if (!ds_assigned_range_to_pipe(pipe, &block->range))
            continue;
        pipe->correction_range = block->range;
        // Erasing is fine in this loop only because the function returns before the iterator is
        // advanced.
        list_erase(list, it);
        if (busy)
            download_map_erase_pipe(&pass->map, ds_min(old_end, 0xFFFFFFFFu), pipe);
        return true;
    }
    return false;
}

// Tries idle pipes first and interrupts busy ones only if none fits. Pipes holding just a part of
// what is needed come last, and never for a block that has to come from the origin. The two
// classes of servers without ranges are not searched.
bool place_block(DS_PASS *pass, ERROR_BLOCK *block)
{
    DS_CLASSES *c = &pass->classes;
    LIST *idle[] = {&c->idle_full, &c->peer_idle, &c->idle_no_reuse};
    LIST *busy[] = {&c->busy_reuse, &c->peer_busy, &c->busy_no_reuse};
    for (LIST *list : idle)
        if (place_in(pass, list, block, false))
            return true;
    for (LIST *list : busy)
        if (place_in(pass, list, block, true))
            return true;
    return block->state != ERROR_BLOCK_STATE_ORIGIN &&
           place_in(pass, &c->idle_partial, block, false);
}

} // namespace

int ds_item_pool_create(uint32_t count)
{
    return mpool_create_slab_once(&g_item_pool, sizeof(DISPATCH_ITEM), count);
}

void ds_item_pool_destroy(void)
{
    mpool_destory_slab_once(&g_item_pool);
}

// Prepares an empty pass, with time, file size and grain read once so that all later steps agree
// on them. ds_pass_uninit has to follow, or the map's items never return to the pool.
int ds_pass_init(DS_PASS *pass, DISPATCHER *ds, uint32_t play)
{
    pass->ds = ds;
    pass->play = play;
    pass->now = ds_now();
    pass->file_size = ds->owner.get_file_size(ds->owner.user);
    // Clamped because map keys and ranges are 32-bit.
    pass->file_units = ds_min(compute_unit_num(pass->file_size), 0xFFFFFFFFu);
    // Play mode sizes ranges by each pipe's speed instead.
    pass->grain = play ? 1 : ds_grain(ds);
    pass->priority_mode = 0;
    pass->first = DS_NONE;
    range_list_init(&pass->need);
    range_list_init(&pass->assigned);
    range_list_init(&pass->being_corrected);
    range_list_init(&pass->busy_ranges);
    map_init(&pass->map, compare_units);
    classes_init(&pass->classes);
    return 0;
}

int ds_pass_uninit(DS_PASS *pass)
{
    unit_download_map(&pass->map);
    classes_clear(&pass->classes);
    range_list_clear(&pass->need);
    range_list_clear(&pass->assigned);
    range_list_clear(&pass->being_corrected);
    range_list_clear(&pass->busy_ranges);
    return 0;
}

// Replaces the need list with the urgent ranges, or with all unfinished ones when nothing is
// urgent. The two are never mixed, so urgent data holds back the rest of the file.
int ds_read_need(DS_PASS *pass)
{
    const DS_DATA_INFO &o = pass->ds->owner;
    range_list_clear(&pass->need);
    o.get_priority_ranges(o.user, &pass->need);
    pass->priority_mode = range_list_size(&pass->need) != 0;
    if (!pass->priority_mode)
        o.get_unfinished_ranges(o.user, &pass->need);
    return 0;
}

// Creates or updates the item at a unit position. On an existing item started can only go from 0
// to 1, and kind changes only with overwrite. If a needed range ending at 100 was entered first, a
// pipe ending there sets started and joins the list, while kind and start_count both stay 1.
int download_map_update_item(MAP *map, uint32_t key, uint32_t started, uint32_t kind,
                             DATA_PIPE *pipe, uint32_t overwrite)
{
    uintptr_t value = 0;
    map_find_node(map, key, &value);
    // The result of the lookup is not used: value stays 0 when the key is absent, and that null
    // selects the creating branch.
    DISPATCH_ITEM *item = reinterpret_cast<DISPATCH_ITEM *>(value);
    if (item == nullptr) {
        void *object = nullptr;
        int ret = mpool_get_slip(g_item_pool, &object);
        if (ret != 0 || object == nullptr)
            return ret != 0 ? ret : OV_ERR_NO_MEMORY;
        item = static_cast<DISPATCH_ITEM *>(object);
        item->started = started;
        item->kind = kind;
        item->start_count = kind == 1 ? 1 : 0;
        list_init(&item->pipes);
        PAIR pair = {key, reinterpret_cast<uintptr_t>(item)};
        ret = map_insert_node(map, &pair);
        if (ret != 0) {
            // The map did not take the item, so it has to go back to the pool here.
            mpool_free_slip(g_item_pool, item);
            return ret;
        }
    } else {
        if (started == 1)
            item->started = 1;
        if (overwrite == 1) {
            item->kind = kind;
            if (kind == 1)
                ++item->start_count;
        }
    }
    return pipe != nullptr ? list_push(&item->pipes, reinterpret_cast<uintptr_t>(pipe)) : 0;
}

// Takes the pipe off the item at key but keeps the item, even with no pipes left, so the position
// stays marked. An absent key or pipe is no error.
int download_map_erase_pipe(MAP *map, uint32_t key, DATA_PIPE *pipe)
{
    uintptr_t value = 0;
    map_find_node(map, key, &value);
    DISPATCH_ITEM *item = reinterpret_cast<DISPATCH_ITEM *>(value);
    if (item == nullptr)
        return 0;
    for (LIST_ITERATOR it = list_begin(&item->pipes); it != list_end(&item->pipes);
         it = list_next(it))
        if (it->data == reinterpret_cast<uintptr_t>(pipe))
            return list_erase(&item->pipes, it);
    return 0;
}

int unit_download_map(MAP *map)
{
    for (MAP_ITERATOR it = map_begin(map); it != map_end(map); it = map_next(map, it)) {
        DISPATCH_ITEM *item = reinterpret_cast<DISPATCH_ITEM *>(map_pair(it)->value);
        list_clear(&item->pipes);
        // The map holds items as plain integers, so they must be returned to the pool before
        // map_clear drops the last reference to them.
        mpool_free_slip(g_item_pool, item);
    }
    return map_clear(map);
}

int ds_build_uncomplete_map(DS_PASS *pass)
{
    // Marks the end of each needed range as an unstarted piece.
    for (RANGE_LIST_NODE *n = pass->need.head; n; n = n->next)
        download_map_update_item(&pass->map, ds_min(ds_end(n->range), 0xFFFFFFFFu), 0, 1, nullptr,
                                 1);
    return 0;
}

// Sorts the downloading pipes into busy and idle by comparing each one's range with the need list,
// so ds_read_need has to run first. An empty can_download_ranges counts as no restriction, whereas
// a filled one must include the present range for the pipe to stay busy.
int ds_build_pipe_list_map(DS_PASS *pass, LIST *pipes, DS_LIST_KIND kind, bool with_corrected)
{
    for (LIST_ITERATOR it = list_begin(pipes); it != list_end(pipes); it = list_next(it)) {
        DATA_PIPE *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        if (pipe->state != PIPE_STATE_DOWNLOADING)
            continue;
        const RANGE d = pipe->dispatch_range;
        // Stays 0 for a correcting pipe and for an empty need list, so that neither is taken for a
        // pipe with useless work.
        int relation = 0;
        if (pipe->correction_range.num == 0 && range_list_size(&pass->need) != 0)
            relation = d.num == 0 ? 2 : range_list_is_head_relevant(&pass->need, &d);
        // A pipe of a server without ranges reads from the file's start
        // through bytes the task holds to reach those it needs: it is busy
        // all the way, or the whole-file offer would send it back to byte 0.
        bool busy = d.num != 0 && (relation != 2 || !pipe->supports_ranges) &&
                    (range_list_size(&pipe->can_download_ranges) == 0 ||
                     range_list_is_include(&pipe->can_download_ranges, &d));
        if (busy)
            classify_busy(pass, pipe, kind, with_corrected, relation);
        else
            classify_idle(pass, pipe, kind);
    }
    return 0;
}

// Leaves out servers without ranges and partial pipes, which can't be handed an arbitrary needed
// range.
uint32_t ds_usable_count(const DS_CLASSES *c)
{
    return list_size(&c->busy_reuse) + list_size(&c->busy_no_reuse) + list_size(&c->idle_full) +
           list_size(&c->idle_no_reuse) + list_size(&c->peer_busy) + list_size(&c->peer_idle);
}

int ds_reorder_idle_lists(DS_CLASSES *c)
{
    reorder_by_speed(&c->idle_full);
    reorder_by_speed(&c->idle_no_reuse);
    reorder_by_speed(&c->peer_idle);
    return 0;
}

// Takes a pipe out of its class, so that it is handed out only once in a pass. Reusable servers
// come first, then peers if allowed, then servers without reuse; null means none is left.
DATA_PIPE *ds_get_data_pipe(DS_CLASSES *c, bool with_peers)
{
    LIST *order[] = {&c->idle_full, with_peers ? &c->peer_idle : nullptr, &c->idle_no_reuse};
    for (LIST *list : order) {
        if (list == nullptr || list_size(list) == 0)
            continue;
        uintptr_t pipe = 0;
        list_pop(list, &pipe);
        return reinterpret_cast<DATA_PIPE *>(pipe);
    }
    return nullptr;
}

// Counts the same lists that ds_get_data_pipe draws from and must be kept in step with it.
uint32_t ds_idle_count(const DS_CLASSES *c, bool with_peers)
{
    return list_size(&c->idle_full) + list_size(&c->idle_no_reuse) +
           (with_peers ? list_size(&c->peer_idle) : 0);
}

// Gives bad blocks to pipes that may fetch them again, and takes those blocks out of the need list
// so that normal planning does not assign them twice. The classes and being_corrected must be
// filled beforehand.
int ds_handle_correct_range(DS_PASS *pass, CORRECT_MANAGER *errors)
{
    RANGE_LIST corrected_now;
    RANGE_LIST not_placed;
    range_list_init(&corrected_now);
    range_list_init(&not_placed);
    for (LIST_ITERATOR it = list_begin(&errors->error_blocks);
         it != list_end(&errors->error_blocks); it = list_next(it)) {
        ERROR_BLOCK *block = reinterpret_cast<ERROR_BLOCK *>(it->data);
        // Skips blocks some pipe is already correcting and blocks outside what this pass needs.
        if (range_list_is_include(&pass->being_corrected, &block->range) ||
            !range_list_is_relevant(&pass->need, &block->range))
            continue;
        ds_add(place_block(pass, block) ? &corrected_now : &not_placed, block->range);
    }
    range_list_delete_range_list(&pass->need, &pass->being_corrected);
    range_list_delete_range_list(&pass->need, &corrected_now);
    if (range_list_size(&not_placed) != 0) {
        // While any correction is under way, an unplaced block is only held back for this pass,
        // since a pipe may come free later. With none under way it is reported as not correctable
        // and stays in the need list.
        if (range_list_size(&pass->being_corrected) != 0 || range_list_size(&corrected_now) != 0)
            range_list_delete_range_list(&pass->need, &not_placed);
        else
            set_cannot_correct_error_block_list(errors, &not_placed);
    }
    range_list_clear(&corrected_now);
    range_list_clear(&not_placed);
    return 0;
}

// Adds the unit to list and, if it is the first one the pass waits for, records it in the
// dispatcher. The time is written only once, even if first_unit is later set back to DS_NONE.
void ds_note_start(DS_PASS *pass, RANGE_LIST *list, uint32_t unit)
{
    ds_add_unit(list, unit);
    DISPATCHER *ds = pass->ds;
    if (unit == pass->first && ds->first_unit == DS_NONE) {
        ds->first_unit = unit;
        if (ds->first_unit_time == DS_NONE)
            ds->first_unit_time = pass->now;
    }
}

uint32_t ds_first_unit_of(const RANGE_LIST *need)
{
    return need->head ? need->head->range.index : DS_NONE;
}

int ds_add_unit(RANGE_LIST *list, uint32_t unit)
{
    const RANGE r = {unit, 1};
    return range_list_add_range(list, &r, nullptr, nullptr);
}

int ds_add(RANGE_LIST *list, const RANGE &range)
{
    return range_list_add_range(list, &range, nullptr, nullptr);
}

// out may be a itself, which then shrinks in place, but not b, because the copy would overwrite
// what is to be subtracted.
int ds_diff(RANGE_LIST *out, const RANGE_LIST *a, const RANGE_LIST *b)
{
    if (out != a) {
        int ret = range_list_cp_range_list(a, out);
        if (ret != 0)
            return ret;
    }
    return range_list_delete_range_list(out, b);
}

// On an empty list out becomes {0,0} and the result is 0, so out is set either way.
int ds_first_range(const RANGE_LIST *list, RANGE *out)
{
    *out = list->head ? list->head->range : RANGE{0, 0};
    return list->head ? 1 : 0;
}

int ds_last_range(const RANGE_LIST *list, RANGE *out)
{
    *out = list->tail ? list->tail->range : RANGE{0, 0};
    return list->tail ? 1 : 0;
}

uint32_t ds_now(void)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    return now;
}

// Never returns 0, because ds_cut_at divides by the grain.
uint32_t ds_grain(const DISPATCHER *ds)
{
    const DS_DATA_INFO &o = ds->owner;
    uint32_t units = o.get_block_units != nullptr ? o.get_block_units(o.user) : 0;
    return units != 0 ? units : 1;
}

// Moves a cut to a multiple of grain strictly between lo and hi, preferring the lower one. With
// grain 8 and at 21, lo 10 and hi 40 give 16; lo 16 gives 24; lo 16 and hi 24 leave no multiple,
// so 21 stays.
uint64_t ds_cut_at(uint64_t at, uint64_t lo, uint64_t hi, uint32_t grain)
{
    uint64_t down = at - at % grain;
    if (down > lo)
        return down;
    uint64_t up = down + grain;
    return up < hi ? up : at;
}

// Ends a piece near pos plus block, on a grain boundary if possible. With pos 10, grain 8 and
// limit 100, block 10 is cut back to 16 while block 4 is stretched to 16, so a piece can exceed
// block but is never empty for a block above 0.
uint64_t ds_piece_end(uint64_t pos, uint32_t block, uint64_t limit, uint32_t grain)
{
    uint64_t end = pos + block;
    return end >= limit ? limit : ds_cut_at(end, pos, limit, grain);
}

// Returns the tail of a range to be split. For {10,9} with grain 8 the cut at 15 moves up to 16,
// giving {16,3}; grain 1 gives {15,4}. A range of one unit or none comes back whole, so the caller
// must expect the result to equal r.
RANGE ds_second_half(const RANGE &r, uint32_t grain)
{
    if (r.num <= 1)
        return r;
    uint64_t end = ds_end(r);
    uint64_t cut = ds_cut_at(end - r.num / 2, r.index, end, grain);
    return RANGE{static_cast<uint32_t>(cut), static_cast<uint32_t>(end - cut)};
}

// Also saturates at 0xFFFFFFFF when both values are larger, which is how 64-bit range ends become
// 32-bit map keys.
uint32_t ds_min(uint64_t a, uint64_t b)
{
    uint64_t m = a < b ? a : b;
    return m > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(m);
}

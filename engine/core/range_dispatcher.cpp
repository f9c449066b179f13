// The range dispatcher's record, settings, timers, the pass selection, the
// pass for a file of unknown size and the pass for an origin-only task.
#include "range_dispatcher.h"

#include <algorithm>

#include "asyn_frame.h"
#include "connect_manager.h"
#include "data_pipe.h"
#include "ds_internal.h"
#include "ov_mem.h"
#include "ov_settings.h"
#include "pipe_interface.h"

namespace
{

// Holds the same values that init_dispatcher_module falls back to, so a dispatcher used before the
// settings are read behaves as with defaults. The order follows DS_SETTINGS.
DS_SETTINGS g_settings = {2, 1, 128, 10, 3, 15};

// A stored zero or negative value also yields the fallback, so no setting read here can be 0: the
// timer interval and the minimum block rely on that.
uint32_t read_setting(const char *key, uint32_t fallback)
{
    int32_t value = static_cast<int32_t>(fallback);
    settings_get_int_item(key, &value);
    return value > 0 ? static_cast<uint32_t>(value) : fallback;
}

// Shared callback of both timers, told apart by device_id. user_data is the raw dispatcher
// pointer, so the timers must be cancelled before the dispatcher goes away.
int32_t on_timer(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result != MSG_RESULT_TIMEOUT)
        return 0;
    DISPATCHER *ds = reinterpret_cast<DISPATCHER *>(info->user_data);
    // Cleared before the pass, not after it: a request for another immediate pass made while this
    // one runs then finds no pending timer and can start one.
    if (info->device_id == DS_TIMER_IMMEDIATE)
        ds->immediate_timer = 0;
    else if (info->device_id != DS_TIMER_PERIODIC)
        return 0;
    ds_do_dispatch(ds);
    return 0;
}

void clear_lists(DISPATCHER *ds)
{
    range_list_clear(&ds->started_units);
    range_list_clear(&ds->crowded_units);
    range_list_clear(&ds->play_duplicate_ranges);
    range_list_clear(&ds->play_started_units);
}

// DS_NONE marks "unset" because 0 is a valid first unit.
void reset_first_unit(DISPATCHER *ds)
{
    ds->first_unit = DS_NONE;
    ds->first_unit_time = DS_NONE;
}

// The whole file from unit 0.
RANGE whole_file(const DS_PASS *pass)
{
    RANGE r = {0, 0};
    pos_length_to_range(&r, 0, pass->file_size, pass->file_size);
    return r;
}

// Offers range to idle pipes in order until one takes it; false when none is left.
bool offer_to_idle(DS_CLASSES *c, const RANGE &range)
{
    for (DATA_PIPE *pipe = ds_get_data_pipe(c, false); pipe; pipe = ds_get_data_pipe(c, false))
        if (ds_assigned_range_to_pipe(pipe, &range))
            return true;
    return false;
}

// Origin pass, idle pipes left after the walk: each takes over the second
// half of what a busy pipe has still to fetch. The busy pipe stops where the
// idle one begins (or where its asked bytes end), so that no byte is fetched
// twice; the part it is receiving now stays its own.
void share_busy_ranges(DS_PASS *pass)
{
    DS_CLASSES *c = &pass->classes;
    LIST *busy[] = {&c->busy_reuse, &c->busy_no_reuse};
    for (LIST *pipes : busy)
        for (LIST_ITERATOR it = list_begin(pipes); it != list_end(pipes); it = list_next(it)) {
            // Checked again for each busy pipe, since every successful offer uses up an idle one.
            if (ds_idle_count(c, false) == 0)
                return;
            DATA_PIPE *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
            RANGE rest = {0, 0};
            // A rest of one unit can't be halved; it stays with its pipe.
            if (dp_get_uncomplete_ranges_head_range(pipe, &rest) != 0 || rest.num < 2)
                continue;
            // The half is cut against what other pipes hold before it is offered. An empty result
            // moves on to the next busy pipe, while a refusal by the remaining idle pipes ends the
            // sharing.
            RANGE half = ds_split_from_owner(pass->ds, nullptr, ds_second_half(rest, pass->grain));
            if (half.num != 0 && !offer_to_idle(c, half))
                return;
        }
}

// Origin pass, map walk: only the ends of busy pipes' ranges are served.
void origin_walk(DS_PASS *pass, uint32_t block)
{
    for (MAP_ITERATOR it = map_begin(&pass->map); it != map_end(&pass->map);) {
        uint32_t h = static_cast<uint32_t>(map_pair(it)->key);
        DISPATCH_ITEM *item = reinterpret_cast<DISPATCH_ITEM *>(map_pair(it)->value);
        // Stepping on first gives the upper bound of this item's stretch: the next key on the map,
        // or the end of the file for the last item. With keys 100 and 400, the item at 100 may
        // hand out units 100 to 399.
        it = map_next(&pass->map, it);
        uint64_t limit = it != map_end(&pass->map) ? map_pair(it)->key : pass->file_units;
        if (item->kind != 0)
            continue;
        for (LIST_ITERATOR p = list_begin(&item->pipes); p != list_end(&item->pipes);
             p = list_next(p)) {
            DATA_PIPE *pipe = reinterpret_cast<DATA_PIPE *>(p->data);
            // A pipe may keep more than the block (the bytes its running
            // request asked for): the idle pipes begin where it stops. Pipes
            // still connecting are not on the map: a range never runs into
            // one of theirs.
            if (h + static_cast<uint64_t>(block) < limit) {
                // Reached only when more than a block is left before limit. With h 100, block 50
                // and limit 400 a piece is cut; with limit 120 (or exactly 150) the branch below
                // hands over the whole remainder, so no sliver is left behind.
                uint64_t end = ds_piece_end(h, block, limit, pass->grain);
                RANGE r =
                    ds_split_from_owner(pass->ds, pipe, RANGE{h, static_cast<uint32_t>(end - h)});
                // h moves only when the pipe took the range, so after a refusal the next pipe of
                // this item is offered the same start. The min keeps a pipe that holds on to more
                // than its piece from pushing h past the next item.
                if (r.num != 0 && ds_assigned_range_to_pipe(pipe, &r))
                    h = ds_min(std::max(ds_end(ds_taken_range(pipe, r)), end), limit);
                continue;
            }
            if (h < limit) {
                RANGE r =
                    ds_split_from_owner(pass->ds, pipe, RANGE{h, static_cast<uint32_t>(limit - h)});
                if (r.num != 0 && ds_assigned_range_to_pipe(pipe, &r)) {
                    h = static_cast<uint32_t>(limit);
                    break;
                }
            }
        }
        // What the item's own pipes left over goes to idle pipes, one block-sized piece at a time,
        // until the stretch or the idle pipes run out.
        while (h < limit && ds_idle_count(&pass->classes, false) != 0) {
            const RANGE gap = {
                h, static_cast<uint32_t>(ds_piece_end(h, block, limit, pass->grain) - h)};
            // A pipe still connecting may hold part of the gap already.
            RANGE r = ds_split_from_owner(pass->ds, nullptr, gap);
            if (r.num != 0 && !offer_to_idle(&pass->classes, r))
                break;
            // Advances by the whole gap rather than by r, so that a gap held entirely by other
            // pipes (r.num is 0) is stepped over instead of being tried again forever.
            h += gap.num;
        }
    }
}

} // namespace

const DS_SETTINGS *ds_settings(void)
{
    return &g_settings;
}

// The settings come first because the item pool is sized from min_alloc_items. The pool's result
// is the module's result.
int init_dispatcher_module(void)
{
    g_settings.interval_s = read_setting("dispatcher.dispatcher_time_interval_s", 2);
    g_settings.min_block = read_setting("dispatcher.min_dispatch_block_num", 1);
    g_settings.min_alloc_items = read_setting("dispatcher.min_alloc_dispatch_item_num", 128);
    g_settings.vod_once_alloc_s = read_setting("dispatcher.vod_once_alloc_time", 10);
    g_settings.vod_first_wait = read_setting("dispatcher.vod_first_wait_time", 3);
    g_settings.max_wait_s = read_setting("dispatcher.max_wait_time", 15);
    return ds_item_pool_create(g_settings.min_alloc_items);
}

int uninit_dispatcher_module(void)
{
    ds_item_pool_destroy();
    return 0;
}

// The owner's table is copied, so the caller's struct may be temporary, but the user pointer in it
// must stay valid as long as passes run. No timer starts here; that is left to
// ds_start_dispatcher.
int ds_init_dispatcher(DISPATCHER *ds, const DS_DATA_INFO *owner, CONNECT_MANAGER *cm)
{
    ds->owner = *owner;
    ds->connect_manager = cm;
    range_list_init(&ds->started_units);
    range_list_init(&ds->crowded_units);
    range_list_init(&ds->play_duplicate_ranges);
    range_list_init(&ds->play_started_units);
    ds->usable_pipes = 0;
    reset_first_unit(ds);
    ds->periodic_timer = 0;
    ds->immediate_timer = 0;
    return 0;
}

// Call ds_stop_dispatcher first: the timer ids are only zeroed here, not cancelled. With the
// connect manager cleared, a later ds_do_dispatch returns without doing anything.
int ds_unit_dispatcher(DISPATCHER *ds)
{
    ds->owner = DS_DATA_INFO{};
    ds->connect_manager = nullptr;
    ds->periodic_timer = 0;
    ds->immediate_timer = 0;
    clear_lists(ds);
    ds->usable_pipes = 0;
    reset_first_unit(ds);
    return 0;
}

int ds_start_dispatcher(DISPATCHER *ds)
{
    // The count of -1 makes the timer repeat, and the interval is converted from seconds to
    // milliseconds. If the timer can't start, the first pass is not run either and the error goes
    // back to the caller.
    int ret = start_timer(on_timer, -1, g_settings.interval_s * 1000u, DS_TIMER_PERIODIC,
                          reinterpret_cast<uintptr_t>(ds), &ds->periodic_timer);
    if (ret != 0) {
        ds->periodic_timer = 0;
        return ret;
    }
    return ds_do_dispatch(ds);
}

// Zeroed ids make a second stop harmless and let ds_start_dispatcher_immediate arm a timer again.
int ds_stop_dispatcher(DISPATCHER *ds)
{
    if (ds->periodic_timer != 0)
        cancel_timer(ds->periodic_timer);
    if (ds->immediate_timer != 0)
        cancel_timer(ds->immediate_timer);
    ds->periodic_timer = 0;
    ds->immediate_timer = 0;
    return 0;
}

int ds_start_dispatcher_immediate(DISPATCHER *ds)
{
    if (ds->immediate_timer != 0)
        return 0;
    // One shot with no delay: the pass runs from on_timer rather than inside the caller, and
    // further requests made before it fires merge into it.
    int ret = start_timer(on_timer, 1, 0, DS_TIMER_IMMEDIATE, reinterpret_cast<uintptr_t>(ds),
                          &ds->immediate_timer);
    if (ret != 0)
        ds->immediate_timer = 0;
    return ret;
}

int ds_assigned_range_to_pipe(DATA_PIPE *pipe, const RANGE *range)
{
    if (pipe == nullptr || range == nullptr || range->num == 0)
        return 1;
    // An empty can_download_ranges puts no limit on the pipe. Otherwise the range must lie wholly
    // inside it: a pipe that can serve units 0 to 99 refuses 20 units starting at 90, and nothing
    // is trimmed to fit.
    if (range_list_size(&pipe->can_download_ranges) != 0 &&
        !range_list_is_include(&pipe->can_download_ranges, range))
        return 0;
    // The mark is used up by a single change: it is read, cleared and then passed on, and it stays
    // cleared even if the change fails. A refusal above leaves it untouched.
    uint32_t flag = pipe->withdraw_mark;
    pipe->withdraw_mark = 0;
    return pi_pipe_change_range(pipe, range, flag) == 0 ? 1 : 0;
}

// With the default 10 seconds, a speed of 163840 and units of 16384 bytes, the allowance is 100
// units. Fractions are dropped, so a pipe with no measured speed gets 0.
uint32_t ds_pipe_allowance(const DATA_PIPE *pipe)
{
    // 64-bit: a fast pipe's speed times the allowance time overflows 32 bits.
    uint64_t units =
        static_cast<uint64_t>(g_settings.vod_once_alloc_s) * pipe->speed / get_data_unit_size();
    return ds_min(units, 0xFFFFFFFFu);
}

int ds_do_dispatch(DISPATCHER *ds)
{
    if (ds->connect_manager == nullptr || ds->owner.get_file_size == nullptr)
        return 0;
    // Pipes are created before the pass is chosen, so that the pass can already use them.
    cm_create_pipes(ds->connect_manager);
    void *user = ds->owner.user;
    // The order of the tests decides: an unknown size rules out the other passes, and an
    // origin-only task takes the origin pass even in play mode.
    if (ds->owner.get_file_size(user) == 0)
        return ds_dispatch_at_no_filesize(ds);
    if (ds->owner.is_only_origin(user))
        return ds_dispatch_at_origin_res(ds);
    if (ds->owner.is_play_mode(user))
        return ds_dispatch_at_muti_res_vod(ds);
    return ds_dispatch_at_muti_res_nomal(ds);
}

int ds_dispatch_at_no_filesize(DISPATCHER *ds)
{
    range_list_clear(&ds->started_units);
    range_list_clear(&ds->crowded_units);
    reset_first_unit(ds);
    CONNECT_MANAGER *cm = ds->connect_manager;
    LIST *pipes = cm_get_working_server_pipe_list(cm);
    if (list_size(pipes) == 0)
        pipes = cm_get_connecting_server_pipe_list(cm);
    // One pipe at a time is enough while the size is unknown, so any pipe in the chosen list with
    // work left ends the pass.
    for (LIST_ITERATOR it = list_begin(pipes); it != list_end(pipes); it = list_next(it))
        if (range_list_size(&reinterpret_cast<DATA_PIPE *>(it->data)->uncomplete_ranges) != 0)
            return 0;
    for (LIST_ITERATOR it = list_begin(pipes); it != list_end(pipes); it = list_next(it)) {
        DATA_PIPE *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        if (pipe->state == PIPE_STATE_FAILED)
            continue;
        // Everything from unit 0 on, with the largest count standing in for the unknown end. Only
        // the first pipe that has not failed is asked; if it refuses, the next pass tries again.
        const RANGE everything = {0, 0xFFFFFFFFu};
        ds_assigned_range_to_pipe(pipe, &everything);
        break;
    }
    return 0;
}

int ds_dispatch_at_origin_res(DISPATCHER *ds)
{
    range_list_clear(&ds->started_units);
    range_list_clear(&ds->crowded_units);
    reset_first_unit(ds);
    CONNECT_MANAGER *cm = ds->connect_manager;
    LIST origin_pipes;
    list_init(&origin_pipes);
    LIST *sources[] = {cm_get_working_server_pipe_list(cm), cm_get_connecting_server_pipe_list(cm)};
    // Working pipes are gathered before connecting ones. The temporary list holds only pointers;
    // the pipes still belong to the connect manager.
    for (LIST *source : sources)
        for (LIST_ITERATOR it = list_begin(source); it != list_end(source); it = list_next(it)) {
            DATA_PIPE *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
            if (ds->owner.is_origin_resource(ds->owner.user, pipe->resource))
                list_push(&origin_pipes, it->data);
        }
    DS_PASS pass;
    ds_pass_init(&pass, ds, 0);
    ds_read_need(&pass);
    uint64_t need_units = range_list_get_total_num(&pass.need);
    if (need_units != 0) {
        ds_build_uncomplete_map(&pass);
        ds_build_pipe_list_map(&pass, &origin_pipes, DS_SERVER_LIST, false);
        DS_CLASSES *c = &pass.classes;
        uint32_t n = list_size(&c->busy_reuse) + list_size(&c->busy_no_reuse) +
                     list_size(&c->idle_full) + list_size(&c->idle_no_reuse);
        bool done = n == 0 && list_size(&c->idle_no_range) == 0;
        // A pipe in idle_no_range is offered the whole file, and only while none is busy in
        // busy_no_range. If it accepts, nothing else is handed out in this pass; if it refuses,
        // the walk below goes ahead.
        if (!done && list_size(&c->idle_no_range) != 0 && list_size(&c->busy_no_range) == 0) {
            uintptr_t pipe = 0;
            list_pop(&c->idle_no_range, &pipe);
            RANGE all = whole_file(&pass);
            done = ds_assigned_range_to_pipe(reinterpret_cast<DATA_PIPE *>(pipe), &all);
        }
        if (!done) {
            // An even share per counted pipe, but never below the minimum: 1000 needed units over
            // 4 pipes give blocks of 250, while 3 units over 4 pipes keep min_block. n can be 0
            // here when only idle_no_range had pipes, hence the test before dividing.
            uint32_t block = g_settings.min_block;
            if (n != 0 && need_units / n > block)
                block = ds_min(need_units / n, 0xFFFFFFFFu);
            origin_walk(&pass, block);
            share_busy_ranges(&pass);
        }
    }
    ds_pass_uninit(&pass);
    list_clear(&origin_pipes);
    return 0;
}

// Skips the connect step and the tests for unknown size and origin-only, choosing by play mode
// alone. An uninitialised dispatcher has no owner operations and is ignored.
int ds_dispatch_at_pipe(DISPATCHER *ds, DATA_PIPE *pipe)
{
    if (ds == nullptr || ds->owner.is_play_mode == nullptr)
        return 0;
    if (ds->owner.is_play_mode(ds->owner.user))
        return ds_dispatch_at_pipe_vod(ds, pipe);
    return ds_dispatch_at_pipe_normal(ds, pipe);
}

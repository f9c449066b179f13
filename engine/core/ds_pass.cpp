// The dispatcher's pass over every pipe of a task with a known size: the
// normal pass, and its play variant that serves the front of the file first
// and sizes each pipe's range by its speed.
#include "connect_manager.h"
#include "data_pipe.h"
#include "ds_internal.h"
#include "resource.h"

namespace
{

enum : uint32_t { DS_SLOW_SPEED = 2048 };

uint32_t block_for(uint64_t units, uint32_t pipes)
{
    uint32_t block = ds_settings()->min_block;
    if (pipes != 0 && units / pipes > block)
        block = ds_min(units / pipes, 0xFFFFFFFFu);
    return block;
}

void reset_first_unit(DISPATCHER *ds)
{
    ds->first_unit = DS_NONE;
    ds->first_unit_time = DS_NONE;
}

// Play mode with urgent ranges: a manager's only CDN pipe moves to the first
// urgent unit; that manager's CDN pipes then stay out of the pass.
bool move_cdn_pipe(DS_PASS *pass, CONNECT_MANAGER *m)
{
    if (list_size(&m->cdn_pipes) != 1)
        return false;
    DATA_PIPE *pipe = reinterpret_cast<DATA_PIPE *>(list_begin(&m->cdn_pipes)->data);
    uint32_t first = ds_first_unit_of(&pass->need);
    const RANGE d = pipe->dispatch_range;
    bool there = d.num != 0 && d.index == first;
    bool close_behind = d.num != 0 && pipe->speed > DS_SLOW_SPEED && d.index + 1ull == first;
    if (!there && !close_behind) {
        pipe->withdraw_mark = 1;
        const RANGE r = {first, 1};
        ds_assigned_range_to_pipe(pipe, &r);
    }
    return true;
}

void classify_all(DS_PASS *pass)
{
    cm_each_manager(pass->ds->connect_manager, [pass](CONNECT_MANAGER *m) {
        bool cdn_moved = pass->play && pass->priority_mode && move_cdn_pipe(pass, m);
        ds_build_pipe_list_map(pass, &m->working_server_pipes, DS_SERVER_LIST, true);
        ds_build_pipe_list_map(pass, &m->connecting_server_pipes, DS_SERVER_LIST, true);
        ds_build_pipe_list_map(pass, &m->working_peer_pipes, DS_PEER_LIST, true);
        ds_build_pipe_list_map(pass, &m->connecting_peer_pipes, DS_PEER_LIST, true);
        if (!cdn_moved)
            ds_build_pipe_list_map(pass, &m->cdn_pipes, DS_PEER_LIST, true);
        return false;
    });
}

bool offer(DATA_PIPE *pipe, const RANGE &r)
{
    return ds_assigned_range_to_pipe(pipe, &r) != 0;
}

// Idle pipes that fetch only part of the need (normal pass): the second
// half of the longest part they can fetch.
void serve_partial_normal(DS_PASS *pass)
{
    LIST *pipes = &pass->classes.idle_partial;
    RANGE_LIST overlap;
    range_list_init(&overlap);
    for (LIST_ITERATOR it = list_begin(pipes); it != list_end(pipes); it = list_next(it)) {
        DATA_PIPE *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        get_range_list_overlap_list(&pipe->can_download_ranges, &pass->need, &overlap);
        RANGE_LIST_NODE *longest = nullptr;
        if (range_list_get_max_node(&overlap, &longest) == 0)
            continue;
        RANGE r = ds_second_half(longest->range, pass->grain);
        if (offer(pipe, r)) {
            ds_add(&pass->assigned, r);
            ds_note_start(pass, &pass->ds->started_units, r.index);
        }
    }
    range_list_clear(&overlap);
}

// The play variant, after the map walk: the first part nobody was given,
// else the second part of what has not started, else a single unit.
void serve_partial_play(DS_PASS *pass)
{
    DISPATCHER *ds = pass->ds;
    LIST *pipes = &pass->classes.idle_partial;
    RANGE_LIST overlap;
    RANGE_LIST rest;
    range_list_init(&overlap);
    range_list_init(&rest);
    for (LIST_ITERATOR it = list_begin(pipes); it != list_end(pipes); it = list_next(it)) {
        DATA_PIPE *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        get_range_list_overlap_list(&pipe->can_download_ranges, &pass->need, &overlap);
        if (range_list_size(&overlap) == 0)
            continue;
        uint32_t allowance = ds_pipe_allowance(pipe);
        RANGE f = {0, 0};
        RANGE r = {0, 0};
        ds_diff(&rest, &overlap, &pass->assigned);
        if (ds_first_range(&rest, &f)) {
            r = {f.index, ds_at_least_one(ds_min(f.num, allowance))};
        } else {
            ds_diff(&rest, &overlap, &ds->play_started_units);
            if (ds_first_range(&rest, &f)) {
                uint32_t start = f.num > 1 ? f.index + f.num - f.num / 2 : f.index;
                r = {start, ds_at_least_one(ds_min(f.num / 2, allowance))};
            } else {
                if (pipe->speed < DS_SLOW_SPEED && pipe->speed != 0)
                    continue;
                r = {overlap.head->range.index, 1};
            }
        }
        if (offer(pipe, r)) {
            ds_add(&pass->assigned, r);
            ds_note_start(pass, &ds->play_started_units, r.index);
        }
    }
    range_list_clear(&overlap);
    range_list_clear(&rest);
}

// A pipe whose correction range reaches past its dispatch range continues
// with the rest of it; P moves to the correction end.
bool continue_correction(DATA_PIPE *pipe, uint32_t *p)
{
    RANGE &fix = pipe->correction_range;
    uint64_t end = ds_end(pipe->dispatch_range);
    if (fix.num == 0 || ds_end(fix) <= end)
        return false;
    const RANGE rest = {static_cast<uint32_t>(end), static_cast<uint32_t>(ds_end(fix) - end)};
    if (offer(pipe, rest)) {
        *p = ds_min(ds_end(fix), 0xFFFFFFFFu);
        return true;
    }
    fix = RANGE{0, 0};
    return false;
}

void serve_end_normal(DS_PASS *pass, DATA_PIPE *pipe, uint32_t *p, uint64_t limit, uint32_t block)
{
    // Pipes still connecting are not on the map: a range never runs into
    // one of theirs.
    if (*p + static_cast<uint64_t>(block) < limit) {
        uint64_t end = ds_piece_end(*p, block, limit, pass->grain);
        const RANGE r =
            ds_split_from_owner(pass->ds, pipe, RANGE{*p, static_cast<uint32_t>(end - *p)});
        if (r.num != 0 && offer(pipe, r)) {
            const RANGE taken = ds_taken_range(pipe, r);
            // A pipe fetching in smaller steps keeps the block to itself.
            if (pipe->dispatch_range.num < block)
                ds_add(&pass->assigned, taken);
            *p = static_cast<uint32_t>(ds_end(taken));
        }
    } else if (*p < limit) {
        const RANGE r =
            ds_split_from_owner(pass->ds, pipe, RANGE{*p, static_cast<uint32_t>(limit - *p)});
        if (r.num != 0 && offer(pipe, r))
            ds_add(&pass->assigned, ds_taken_range(pipe, r));
        *p = static_cast<uint32_t>(limit);
    }
}

void serve_end_play(DS_PASS *pass, DATA_PIPE *pipe, uint32_t *p, uint64_t limit, uint32_t block)
{
    uint32_t allowance = ds_pipe_allowance(pipe);
    bool last = *p + static_cast<uint64_t>(block) >= limit;
    if (last && *p >= limit)
        return;
    uint32_t share = last ? ds_min(limit - *p, allowance) : ds_min(block, allowance);
    uint32_t current = pipe->dispatch_range.num;
    if (current >= share)
        return;
    const RANGE r = {*p, share - current};
    bool taken = offer(pipe, r);
    if (taken)
        ds_add(&pass->assigned, r);
    if (taken || last)
        *p += r.num;
}

void walk_map(DS_PASS *pass, uint32_t block)
{
    DISPATCHER *ds = pass->ds;
    RANGE_LIST *starts = pass->play ? &ds->play_started_units : &ds->started_units;
    for (MAP_ITERATOR it = map_begin(&pass->map); it != map_end(&pass->map);) {
        uint32_t p = static_cast<uint32_t>(map_pair(it)->key);
        DISPATCH_ITEM *item = reinterpret_cast<DISPATCH_ITEM *>(map_pair(it)->value);
        it = map_next(&pass->map, it);
        uint64_t limit = it != map_end(&pass->map) ? map_pair(it)->key : pass->file_units;
        LIST *pipes = &item->pipes;
        if (item->kind == 1) {
            if (item->started) {
                ds_note_start(pass, starts, p);
                if (item->start_count >= 3)
                    ds_add_unit(&ds->crowded_units, p);
            }
            // Someone else starts where these pipes end: they stop there.
            for (LIST_ITERATOR q = list_begin(pipes); q != list_end(pipes); q = list_next(q))
                dp_clear_uncomplete_ranges_list(reinterpret_cast<DATA_PIPE *>(q->data));
            continue;
        }
        for (LIST_ITERATOR q = list_begin(pipes); q != list_end(pipes); q = list_next(q)) {
            DATA_PIPE *pipe = reinterpret_cast<DATA_PIPE *>(q->data);
            if (pass->play && ds->first_unit != DS_NONE &&
                pipe->dispatch_range.index == pass->first)
                ds->first_unit_time = pipe->activity_time;
            if (continue_correction(pipe, &p))
                continue;
            if (pass->play)
                serve_end_play(pass, pipe, &p, limit, block);
            else
                serve_end_normal(pass, pipe, &p, limit, block);
        }
    }
}

// Outside play mode, the part of r that no other server pipe fetches: a pipe
// whose range runs over r's start stops there, and what a pipe holds (one
// still connecting too) stays its own, so that no byte is fetched twice.
RANGE free_part(DS_PASS *pass, const RANGE &r)
{
    return pass->play ? r : ds_split_from_owner(pass->ds, nullptr, r);
}

// The need left after the walk, in blocks, to idle pipes. True when the
// pipes ran out; *twice is then twice the block in hand.
bool hand_out_need(DS_PASS *pass, uint32_t block, uint64_t *twice)
{
    DISPATCHER *ds = pass->ds;
    RANGE_LIST *starts = pass->play ? &ds->play_started_units : &ds->started_units;
    for (RANGE_LIST_NODE *n = pass->need.head; n; n = n->next) {
        uint64_t end = ds_end(n->range);
        for (uint64_t pos = n->range.index; pos < end;) {
            uint32_t length =
                static_cast<uint32_t>(ds_piece_end(pos, block, end, pass->grain) - pos);
            if (ds_idle_count(&pass->classes, true) == 0) {
                *twice = 2ull * length;
                return true;
            }
            RANGE r = free_part(pass, RANGE{static_cast<uint32_t>(pos), length});
            if (r.num == 0) {
                pos += length;
                continue;
            }
            DATA_PIPE *pipe = ds_get_data_pipe(&pass->classes, true);
            if (pass->play)
                r.num = ds_min(r.num, ds_at_least_one(ds_pipe_allowance(pipe)));
            if (!offer(pipe, r))
                continue;
            ds_add(&pass->assigned, r);
            ds_note_start(pass, starts, r.index);
            pos = ds_end(r);
        }
    }
    return false;
}

// Duplicate work for idle pipes left over, inside ranges others fetch but
// never their first block. False when the pipes ran out.
bool duplicate_base(DS_PASS *pass, uint32_t block, const RANGE_LIST *base, bool skip_slow)
{
    DISPATCHER *ds = pass->ds;
    for (RANGE_LIST_NODE *n = base->head; n; n = n->next) {
        uint64_t end = ds_end(n->range);
        uint64_t pos = n->range.index;
        if (block < n->range.num)
            pos = ds_cut_at(pos + block, pos, end, pass->grain);
        while (pos < end) {
            if (ds_idle_count(&pass->classes, true) == 0)
                return false;
            uint32_t length =
                static_cast<uint32_t>(ds_piece_end(pos, block, end, pass->grain) - pos);
            RANGE r = free_part(pass, RANGE{static_cast<uint32_t>(pos), length});
            if (r.num == 0) {
                pos += length;
                continue;
            }
            DATA_PIPE *pipe = ds_get_data_pipe(&pass->classes, true);
            if (skip_slow && pipe->speed < DS_SLOW_SPEED)
                continue;
            if (pass->play)
                r.num = ds_min(r.num, ds_at_least_one(ds_pipe_allowance(pipe)));
            if (!offer(pipe, r))
                continue;
            if (pass->play)
                ds_add(&ds->started_units, r);
            else
                ds_note_start(pass, &ds->started_units, r.index);
            pos = ds_end(r);
        }
    }
    return true;
}

void hand_out_duplicates(DS_PASS *pass)
{
    DISPATCHER *ds = pass->ds;
    RANGE_LIST base;
    range_list_init(&base);
    for (int round = 0; round < 2 && ds_idle_count(&pass->classes, true) != 0; ++round) {
        bool skip_slow = false;
        ds_diff(&base, &pass->assigned, pass->play ? &ds->crowded_units : &ds->started_units);
        if (pass->play)
            range_list_delete_range_list(&base, &ds->play_started_units);
        if (range_list_size(&base) == 0) {
            ds_diff(&base, pass->play ? &ds->play_started_units : &ds->started_units,
                    &ds->crowded_units);
            skip_slow = pass->play;
        }
        if (range_list_size(&base) == 0)
            break;
        uint64_t sharers =
            ds_idle_count(&pass->classes, true) + range_list_get_total_num(&ds->started_units);
        uint32_t block = ds_settings()->min_block;
        if (range_list_get_total_num(&base) / sharers > block)
            block = ds_min(range_list_get_total_num(&base) / sharers, 0xFFFFFFFFu);
        if (!duplicate_base(pass, block, &base, skip_slow))
            break;
    }
    range_list_clear(&base);
}

bool offer_whole_to_no_range(DS_PASS *pass)
{
    uintptr_t pipe = 0;
    list_pop(&pass->classes.idle_no_range, &pipe);
    RANGE all = {0, 0};
    pos_length_to_range(&all, 0, pass->file_size, pass->file_size);
    return ds_assigned_range_to_pipe(reinterpret_cast<DATA_PIPE *>(pipe), &all) != 0;
}

// Steps after the error blocks: usable pipes, the map walk, the rest of the
// need, duplicates and the last resort for a server without ranges.
void dispatch_need(DS_PASS *pass)
{
    DS_CLASSES *c = &pass->classes;
    uint32_t n = ds_usable_count(c);
    if (pass->play)
        pass->ds->usable_pipes = n;
    bool no_range_idle = list_size(&c->idle_no_range) != 0;
    if (n == 0 && !no_range_idle)
        return;
    if (no_range_idle && list_size(&c->busy_no_range) == 0 && n <= 3)
        offer_whole_to_no_range(pass);
    if (n == 0)
        return;
    ds_reorder_idle_lists(c);
    ds_build_uncomplete_map(pass);
    uint64_t need_units = range_list_get_total_num(&pass->need);
    uint32_t block = block_for(need_units, n);
    walk_map(pass, block);
    if (pass->play)
        serve_partial_play(pass);
    range_list_delete_range_list(&pass->need, &pass->assigned);
    // What busy pipes are receiving now is theirs: handing it to an idle
    // pipe would fetch it twice.
    if (!pass->play)
        range_list_delete_range_list(&pass->need, &pass->busy_ranges);
    if (pass->play) {
        uint32_t idle = ds_idle_count(c, true);
        block = idle != 0 ? block_for(range_list_get_total_num(&pass->need), idle)
                          : ds_settings()->min_block;
    }
    uint64_t twice = 0;
    bool ran_out = hand_out_need(pass, block, &twice);
    if (pass->play)
        range_list_add_range_list(&pass->ds->started_units, &pass->assigned);
    if (!ran_out) {
        hand_out_duplicates(pass);
        return;
    }
    uint64_t compared = pass->play ? range_list_get_total_num(&pass->need) : need_units;
    if (compared < twice && list_size(&c->idle_no_range) != 0)
        offer_whole_to_no_range(pass);
}

int run_pass(DISPATCHER *ds, uint32_t play)
{
    DS_PASS pass;
    ds_pass_init(&pass, ds, play);
    range_list_clear(&ds->started_units);
    range_list_clear(&ds->crowded_units);
    range_list_clear(&ds->play_duplicate_ranges);
    range_list_clear(&ds->play_started_units);
    ds->usable_pipes = 0;
    if (!play)
        reset_first_unit(ds);
    ds_read_need(&pass);
    CORRECT_MANAGER *errors = ds->owner.get_error_blocks(ds->owner.user);
    classify_all(&pass);
    if (range_list_size(&pass.need) != 0 && errors != nullptr)
        ds_handle_correct_range(&pass, errors);
    // With nothing left to fetch, the ends of busy pipes would only be
    // handed data already present.
    if (range_list_size(&pass.need) != 0) {
        pass.first = ds_first_unit_of(&pass.need);
        if (play && pass.first != ds->first_unit)
            reset_first_unit(ds);
        if (!play)
            serve_partial_normal(&pass);
        dispatch_need(&pass);
    }
    ds_pass_uninit(&pass);
    return 0;
}

} // namespace

int ds_dispatch_at_muti_res_nomal(DISPATCHER *ds)
{
    return run_pass(ds, 0);
}

int ds_dispatch_at_muti_res_vod(DISPATCHER *ds)
{
    return run_pass(ds, 1);
}

// The per-pipe step: a pipe that finished its range gets a new one at once,
// without waiting for the next pass. The play variant serves the front of
// the file first and sizes ranges by the pipe's speed.
#include "cm_internal.h"
#include "correct_manager.h"
#include "data_pipe.h"
#include "ds_internal.h"
#include "ov_number.h"
#include "resource.h"

namespace
{

enum : uint32_t {
    DS_SLOW_SPEED = 2048,
    DS_CDN_FLOOR_SPEED = 4096,
};

enum STEP_RESULT { STEP_GO_ON, STEP_TAKEN, STEP_END };

// The working lists of one step.
struct STEP {
    DISPATCHER *ds;
    DATA_PIPE *pipe;
    RANGE_LIST need;
    RANGE_LIST base; // what the pipe can fetch of the need
    RANGE_LIST candidates;
    bool priority_mode;
    bool full; // the pipe can fetch the whole need
};

void note_change(DISPATCHER *ds)
{
    ds_start_dispatcher_immediate(ds);
    ds->first_unit = DS_NONE;
    ds->first_unit_time = DS_NONE;
}

void step_init(STEP *s, DISPATCHER *ds, DATA_PIPE *pipe)
{
    s->ds = ds;
    s->pipe = pipe;
    range_list_init(&s->need);
    range_list_init(&s->base);
    range_list_init(&s->candidates);
    s->priority_mode = false;
    s->full = false;
}

void step_uninit(STEP *s)
{
    range_list_clear(&s->need);
    range_list_clear(&s->base);
    range_list_clear(&s->candidates);
}

// The need, with the change rule; false when the step ends here (nothing
// needed, or only error blocks, which a whole pass must place).
bool read_need(STEP *s)
{
    const DS_DATA_INFO &o = s->ds->owner;
    int32_t changed = o.get_priority_ranges(o.user, &s->need);
    s->priority_mode = range_list_size(&s->need) != 0;
    if (!s->priority_mode) {
        if (changed == 1)
            note_change(s->ds);
        if (o.get_unfinished_ranges(o.user, &s->need) == 1)
            note_change(s->ds);
    }
    if (range_list_size(&s->need) == 0)
        return false;
    CORRECT_MANAGER *errors = o.get_error_blocks(o.user);
    if (errors == nullptr)
        return true;
    RANGE_LIST blocks;
    range_list_init(&blocks);
    get_error_block_range_list(errors, &blocks);
    ds_diff(&s->candidates, &s->need, &blocks);
    range_list_clear(&blocks);
    if (range_list_size(&s->candidates) != 0)
        return true;
    ds_start_dispatcher_immediate(s->ds);
    return false;
}

bool offer(DATA_PIPE *pipe, const RANGE &r)
{
    return r.num != 0 && ds_assigned_range_to_pipe(pipe, &r) != 0;
}

// A pipe still holding a range: with connection reuse it gets nothing;
// without, it may continue with the need range that starts where it ends.
STEP_RESULT continuation(STEP *s)
{
    const RANGE d = s->pipe->dispatch_range;
    if (d.num == 0)
        return STEP_GO_ON;
    if (s->pipe->connection_reuse)
        return STEP_END;
    uint64_t end = ds_end(d);
    for (RANGE_LIST_NODE *n = s->need.head; n; n = n->next) {
        if (n->range.index != end && n->range.index != end + 1)
            continue;
        const RANGE r = {static_cast<uint32_t>(end), static_cast<uint32_t>(ds_end(n->range) - end)};
        return offer(s->pipe, r) ? STEP_TAKEN : STEP_GO_ON;
    }
    return STEP_GO_ON;
}

// The first need range, or the part of it the pipe can fetch from its start.
RANGE front_range(STEP *s)
{
    RANGE first = {0, 0};
    ds_first_range(&s->need, &first);
    if (range_list_is_include(&s->pipe->can_download_ranges, &first))
        return first;
    RANGE overlap = {0, 0};
    range_list_get_first_overlap_range(&overlap, &s->pipe->can_download_ranges, &first);
    return overlap.num != 0 && overlap.index == first.index ? overlap : RANGE{0, 0};
}

// base: the need, or what the pipe can fetch of it.
void fill_base(STEP *s)
{
    s->full = range_list_is_contained2(&s->pipe->can_download_ranges, &s->need);
    if (s->full)
        range_list_cp_range_list(&s->need, &s->base);
    else
        get_range_list_overlap_list(&s->pipe->can_download_ranges, &s->need, &s->base);
}

void trim_lists(STEP *s, bool play)
{
    DISPATCHER *ds = s->ds;
    range_list_adjust(&ds->started_units, &s->need);
    range_list_adjust(&ds->crowded_units, &s->need);
    if (play)
        range_list_adjust(&ds->play_started_units, &s->need);
    range_list_add_range_list(&ds->started_units, &ds->crowded_units);
}

// Normal step 6: the front, else half of the longest part nobody started,
// else one random started unit that is not crowded.
void normal_choice(STEP *s)
{
    DISPATCHER *ds = s->ds;
    DATA_PIPE *pipe = s->pipe;
    if (ds->first_unit == DS_NONE) {
        RANGE front = front_range(s);
        // A front another server pipe is fetching already is not given twice.
        if (front.num != 0 && ds_held_by_other(ds, pipe, front.index))
            front = RANGE{0, 0};
        if (offer(pipe, front)) {
            ds->first_unit = front.index;
            if (ds->first_unit_time == DS_NONE)
                ds->first_unit_time = ds_now();
            return;
        }
    }
    fill_base(s);
    ds_diff(&s->candidates, &s->base, &ds->started_units);
    RANGE_LIST_NODE *node = nullptr;
    if (range_list_size(&s->candidates) != 0) {
        // A part no pipe fetches is taken from its start, in file order (an
        // HTTP pipe hands back what lies beyond the piece it asks for); a
        // range another pipe fetches is split in two. When the longest is
        // all on its way to its pipe, the next longest is tried, so that a
        // finishing pipe is not left idle while other parts are free.
        while (range_list_get_max_node(&s->candidates, &node) != 0) {
            const RANGE longest = node->range;
            RANGE r = ds_split_from_owner(ds, pipe,
                                          ds_held_by_other(ds, pipe, longest.index)
                                              ? ds_second_half(longest, ds_grain(ds))
                                              : longest);
            if (r.num != 0) {
                if (offer(pipe, r))
                    ds_add_unit(&ds->started_units, r.index);
                return;
            }
            range_list_delete_range(&s->candidates, &longest, nullptr, nullptr);
        }
        return;
    }
    ds_diff(&s->candidates, &s->base, &ds->crowded_units);
    if (range_list_get_rand_node(&s->candidates, &node) == 0)
        return;
    uint32_t unit = node->range.index + static_cast<uint32_t>(ov_rand()) % node->range.num;
    // A unit a server pipe is fetching is not fetched a second time.
    if (!ds_held_by_other(ds, pipe, unit))
        offer(pipe, RANGE{unit, 1});
}

// A range taken from the front (slow: from the back) of a list's first
// (slow: last) range, of at most length units.
RANGE pick(const RANGE_LIST *list, bool slow, uint32_t length, bool back)
{
    RANGE r = {0, 0};
    if (!(slow ? ds_last_range(list, &r) : ds_first_range(list, &r)))
        return r;
    uint32_t n = ds_at_least_one(ds_min(r.num, length));
    return back ? RANGE{r.index + r.num - n, n} : RANGE{r.index, n};
}

void play_choice(STEP *s, bool slow)
{
    DISPATCHER *ds = s->ds;
    DATA_PIPE *pipe = s->pipe;
    uint32_t allowance = ds_pipe_allowance(pipe);
    bool cdn = pipe->resource && pipe->resource->level == RESOURCE_LEVEL_CDN;
    if (s->priority_mode && cdn) {
        RANGE first = {0, 0};
        ds_first_range(&s->need, &first);
        if (pipe->dispatch_range.num != 0 && pipe->dispatch_range.index == first.index)
            return;
        RANGE r = {first.index, first.num > 3 ? first.num / 2 : 1};
        if (offer(pipe, r)) {
            ds_add(&ds->started_units, r);
            ds_add_unit(&ds->play_started_units, r.index);
        }
        return;
    }
    uint32_t now = ds_now();
    const DS_SETTINGS *cfg = ds_settings();
    uint64_t wait = static_cast<uint64_t>(cfg->interval_s) * cfg->vod_first_wait * 1000u;
    bool front_due = ds->first_unit == DS_NONE || ds->first_unit_time == DS_NONE ||
                     now - ds->first_unit_time > wait;
    if (!slow && front_due) {
        RANGE front = front_range(s);
        if (front.num != 0)
            front.num = ds_at_least_one(ds_min(front.num, allowance));
        if (offer(pipe, front)) {
            ds->first_unit = front.index;
            ds->first_unit_time = now;
            ds_add(&ds->started_units, front);
            ds_add_unit(&ds->play_started_units, front.index);
            return;
        }
    }
    fill_base(s);
    RANGE r = {0, 0};
    bool duplicate = false;
    ds_diff(&s->candidates, &s->base, &ds->started_units);
    if (range_list_size(&s->candidates) != 0) {
        r = pick(&s->candidates, slow, allowance, slow);
    } else {
        if (s->full)
            range_list_add_range_list(&s->candidates, &ds->started_units);
        range_list_add_range_list(&s->candidates, &s->base);
        range_list_delete_range_list(&s->candidates, &ds->crowded_units);
        range_list_delete_range_list(&s->candidates, &ds->play_started_units);
        range_list_delete_range_list(&s->candidates, &ds->play_duplicate_ranges);
        if (range_list_size(&s->candidates) != 0) {
            RANGE whole = {0, 0};
            slow ? ds_last_range(&s->candidates, &whole) : ds_first_range(&s->candidates, &whole);
            r = pick(&s->candidates, slow, ds_min(whole.num / 2, allowance), true);
        } else if (pipe->speed >= DS_SLOW_SPEED) {
            if (s->full)
                range_list_cp_range_list(&ds->play_started_units, &s->candidates);
            else
                get_range_list_overlap_list(&s->base, &ds->play_started_units, &s->candidates);
            r = pick(&s->candidates, slow, 1, false);
            duplicate = true;
        }
    }
    if (!offer(pipe, r))
        return;
    if (duplicate) {
        ds_add(&ds->play_duplicate_ranges, r);
        return;
    }
    ds_add(&ds->started_units, r);
    ds_add_unit(&ds->play_started_units, r.index);
}

} // namespace

int ds_dispatch_at_pipe_normal(DISPATCHER *ds, DATA_PIPE *pipe)
{
    if (ds->owner.get_file_size(ds->owner.user) == 0 || pipe == nullptr ||
        pipe->state == PIPE_STATE_FAILED || !pipe->supports_ranges)
        return 0;
    STEP s;
    step_init(&s, ds, pipe);
    if (read_need(&s)) {
        trim_lists(&s, false);
        if (continuation(&s) == STEP_GO_ON && range_list_size(&pipe->can_download_ranges) != 0)
            normal_choice(&s);
    }
    step_uninit(&s);
    return 0;
}

int ds_dispatch_at_pipe_vod(DISPATCHER *ds, DATA_PIPE *pipe)
{
    if (pipe == nullptr || ds->owner.get_file_size(ds->owner.user) == 0)
        return 0;
    const CM_RESOURCE_OPS *ops = pipe->resource ? cm_resource_ops(pipe->resource->kind) : nullptr;
    if (ops != nullptr && ops->pipe_get_speed != nullptr)
        ops->pipe_get_speed(pipe);
    bool cdn = pipe->resource && pipe->resource->level == RESOURCE_LEVEL_CDN;
    // CDN and offline-service pipes are never treated as slow.
    if (cdn && pipe->speed <= DS_SLOW_SPEED)
        pipe->speed = DS_CDN_FLOOR_SPEED;
    bool slow = !cdn && pipe->speed <= DS_SLOW_SPEED;
    if (pipe->state == PIPE_STATE_FAILED || !pipe->supports_ranges)
        return 0;
    STEP s;
    step_init(&s, ds, pipe);
    if (read_need(&s)) {
        trim_lists(&s, true);
        if (continuation(&s) == STEP_GO_ON && range_list_size(&pipe->can_download_ranges) != 0)
            play_choice(&s, slow);
    }
    step_uninit(&s);
    return 0;
}

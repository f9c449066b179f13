// Splitting a range that a server pipe is fetching: the pipe is shortened
// first, and the part handed to another pipe begins where the shortened pipe
// really stops. A pipe may take another length than offered: an HTTP pipe
// whose request runs holds what that request asked for.
#include <algorithm>

#include "connect_manager.h"
#include "data_pipe.h"
#include "ds_internal.h"

namespace
{

bool holds(const RANGE &r, uint32_t unit)
{
    return r.num != 0 && r.index <= unit && unit < ds_end(r);
}

// The part of what pipe fetches (the unit it receives now and its unfinished
// range) that covers unit, joined when the two meet; num 0 when none does.
RANGE held_over(DATA_PIPE *pipe, uint32_t unit)
{
    const RANGE d = pipe->dispatch_range;
    RANGE h = {0, 0};
    dp_get_uncomplete_ranges_head_range(pipe, &h);
    if (d.num != 0 && h.num != 0 && h.index >= d.index && h.index <= ds_end(d)) {
        uint64_t end = std::max(ds_end(d), ds_end(h));
        const RANGE joined = {d.index, static_cast<uint32_t>(end - d.index)};
        return holds(joined, unit) ? joined : RANGE{0, 0};
    }
    if (holds(d, unit))
        return d;
    return holds(h, unit) ? h : RANGE{0, 0};
}

// Calls visit(pipe) for every live server pipe (acceleration server pipes
// too) of the task other than taker, until it answers true.
template <typename Visit> void each_server_pipe(DISPATCHER *ds, const DATA_PIPE *taker, Visit visit)
{
    cm_each_manager(ds->connect_manager, [&](CONNECT_MANAGER *m) {
        bool done = false;
        LIST *lists[] = {&m->working_server_pipes, &m->connecting_server_pipes, &m->cdn_pipes};
        for (LIST *pipes : lists)
            for (LIST_ITERATOR p = list_begin(pipes); p != list_end(pipes) && !done;
                 p = list_next(p)) {
                DATA_PIPE *pipe = reinterpret_cast<DATA_PIPE *>(p->data);
                if (pipe != taker && pipe->state != PIPE_STATE_FAILED)
                    done = visit(pipe);
            }
        return done;
    });
}

// The server pipe other than taker that fetches unit, with the part it
// holds over it; null when none does.
DATA_PIPE *owner_of(DISPATCHER *ds, const DATA_PIPE *taker, uint32_t unit, RANGE *held)
{
    DATA_PIPE *owner = nullptr;
    each_server_pipe(ds, taker, [&](DATA_PIPE *pipe) {
        *held = held_over(pipe, unit);
        owner = held->num != 0 ? pipe : nullptr;
        return owner != nullptr;
    });
    return owner;
}

// r up to the first unit after its start that another server pipe fetches.
RANGE before_next_held(DISPATCHER *ds, const DATA_PIPE *taker, const RANGE &r)
{
    uint64_t end = ds_end(r);
    each_server_pipe(ds, taker, [&](DATA_PIPE *pipe) {
        RANGE h = {0, 0};
        dp_get_uncomplete_ranges_head_range(pipe, &h);
        for (const RANGE &x : {pipe->dispatch_range, h})
            if (x.num != 0 && x.index > r.index && x.index < end)
                end = x.index;
        return false;
    });
    return RANGE{r.index, static_cast<uint32_t>(end - r.index)};
}

} // namespace

RANGE ds_taken_range(DATA_PIPE *pipe, const RANGE &offered)
{
    RANGE head = {0, 0};
    if (dp_get_uncomplete_ranges_head_range(pipe, &head) == 0 && head.index == offered.index &&
        head.num != 0)
        return head;
    return offered;
}

RANGE ds_split_from_owner(DISPATCHER *ds, const DATA_PIPE *taker, const RANGE &r)
{
    RANGE left = r;
    // Each round moves past one pipe's range or ends: a handful of pipes.
    for (uint32_t round = 0; left.num != 0 && ds->connect_manager != nullptr && round < 64;
         ++round) {
        RANGE held = {0, 0};
        DATA_PIPE *owner = owner_of(ds, taker, left.index, &held);
        if (!owner)
            return before_next_held(ds, taker, left);
        RANGE h = {0, 0};
        dp_get_uncomplete_ranges_head_range(owner, &h);
        if (h.num != 0 && h.index < left.index && left.index < ds_end(h)) {
            const RANGE cut = {h.index, left.index - h.index};
            if (ds_assigned_range_to_pipe(owner, &cut)) {
                RANGE kept = held_over(owner, left.index);
                held = kept.num != 0 ? kept : RANGE{left.index, 0};
            }
        }
        uint64_t kept_end = ds_end(held);
        if (kept_end <= left.index)
            return before_next_held(ds, taker, left);
        if (kept_end >= ds_end(left))
            return RANGE{0, 0};
        left =
            RANGE{static_cast<uint32_t>(kept_end), static_cast<uint32_t>(ds_end(left) - kept_end)};
    }
    return left;
}

bool ds_held_by_other(DISPATCHER *ds, const DATA_PIPE *taker, uint32_t unit)
{
    RANGE held = {0, 0};
    return ds->connect_manager != nullptr && owner_of(ds, taker, unit, &held) != nullptr;
}

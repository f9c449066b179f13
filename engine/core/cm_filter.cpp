// Pipe ordering and the low-speed filter: once per connect step the working
// pipes are sorted by score (the dispatcher serves them in this order) and
// the slowest are closed so that the pipe budget goes to resources that
// deliver. A filtered pipe's resource is not counted as failed.
#include <algorithm>

#include "cm_internal.h"
#include "cm_setting.h"
#include "ov_time.h"

namespace
{

uint32_t pipe_score(uintptr_t value)
{
    return reinterpret_cast<DATA_PIPE *>(value)->score;
}

// Pipes are never dropped while sorting, so order_pipes needs no free function.
int32_t always_valid(uintptr_t)
{
    return 1;
}

// Places x in the descending result list, scanning from the tail.
int insert_ordered(LIST *result, uintptr_t x, cm_score_function score)
{
    // The list must not be empty; cm_get_order_list pushes the first value itself. Inserting 4
    // into 9, 5, 3 starts at 3: 4 is above 3 and not above 5, so it goes in front of 3. A value
    // below the tail goes right behind it. When the scan reaches the head, x lands just before or
    // just after it.
    uint32_t sx = score(x);
    LIST_ITERATOR head = list_begin(result);
    for (LIST_ITERATOR cur = list_prev(list_end(result));; cur = list_prev(cur)) {
        if (cur == head)
            return list_insert(result, x, sx > score(head->data) ? head : list_next(head));
        if (sx < score(cur->data))
            return list_insert(result, x, list_next(cur));
        LIST_ITERATOR prev = list_prev(cur);
        if (sx > score(cur->data) && sx <= score(prev->data))
            return list_insert(result, x, cur);
    }
}

int order_pipes(LIST *working)
{
    LIST sorted;
    list_init(&sorted);
    int ret = cm_get_order_list(working, &sorted, pipe_score, always_valid, nullptr);
    // Sorting has drained the working list, so after the swap `sorted` holds the empty one and
    // clearing it touches no pipe.
    if (ret == 0)
        list_swap(working, &sorted);
    list_clear(&sorted);
    return ret;
}

int cm_order_using_pipes(CONNECT_MANAGER *cm)
{
    int ret = order_pipes(&cm->working_server_pipes);
    return ret != 0 ? ret : order_pipes(&cm->working_peer_pipes);
}

int cm_init_filter_para(CONNECT_MANAGER *cm)
{
    uint64_t task_speed = uint64_t{cm->server_speed} + cm->peer_speed;
    cm->filter.task_speed = cm_clamp_speed(task_speed);
    // The ratio is a percentage: at a task speed of 1000 and a ratio of 95 the threshold is 950.
    // Both figures stay fixed for the step, even as pipes are closed.
    cm->filter.speed_threshold =
        cm_clamp_speed(task_speed * cm_settings()->task_speed_filter_ratio / 100);
    ov_time_ms(&cm->filter.filter_time);
    return 0;
}

int cm_filter_speed_list(CONNECT_MANAGER *cm, LIST *working, LIST *in_use, LIST *standby,
                         bool server)
{
    const CM_SETTINGS *s = cm_settings();
    if (list_size(working) == 0)
        return 0;
    uint32_t *side_speed = server ? &cm->server_speed : &cm->peer_speed;
    LIST_ITERATOR first = list_begin(working);
    // Walks from the slowest pipe at the tail towards the head and stops before the head, so each
    // side keeps at least its best working pipe.
    for (LIST_ITERATOR it = list_prev(list_end(working)); it != first;) {
        // Checked before each pipe, as every close lowers the count; filtering ends once the
        // manager is down to the low limit.
        if (cm->pipe_count <= s->pipes_num_low_limit)
            return 0;
        auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        LIST_ITERATOR prev = list_prev(it);
        // A pipe that is not downloading, or has not been for the test time yet, is passed over,
        // as its speed says little so far.
        if (pipe->state != PIPE_STATE_DOWNLOADING ||
            cm->filter.filter_time - pipe->state_time < s->pipe_speed_test_time) {
            it = prev;
            continue;
        }
        // Every pipe in front of a pipe that is not slow scores higher.
        if (!cm_is_lower_speed_pipe(&cm->filter, pipe))
            return 0;
        *side_speed -= std::min(*side_speed, pipe->speed);
        RESOURCE *resource = pipe->resource;
        cm_destroy_single_pipe(cm, pipe);
        list_erase(working, it);
        // A server may have several pipes; it goes to standby only when its last one is closed.
        if (resource->pipe_count == 0) {
            int ret = cm_list_move(in_use, standby, reinterpret_cast<uintptr_t>(resource));
            if (ret != 0)
                return ret;
        }
        it = prev;
    }
    return 0;
}

int cm_filter_side(CONNECT_MANAGER *cm, bool server)
{
    return server ? cm_filter_speed_list(cm, &cm->working_server_pipes, &cm->servers_in_use,
                                         &cm->server_standby, true)
                  : cm_filter_speed_list(cm, &cm->working_peer_pipes, &cm->peers_in_use,
                                         &cm->peer_standby, false);
}

int cm_do_filter_dispatch(CONNECT_MANAGER *cm)
{
    // Follows the same parity as cm_create_pipes. The order matters because both sides draw on one
    // pipe count: the side filtered first may use up what can be closed above the low limit.
    bool peers_first = (cm->step_counter & 1) != 0;
    int ret = cm_filter_side(cm, !peers_first);
    return ret != 0 ? ret : cm_filter_side(cm, peers_first);
}

} // namespace

int cm_init_filter_manager(CM_FILTER_PARA *filter)
{
    *filter = CM_FILTER_PARA{};
    return 0;
}

// An insertion sort that moves values from source to result, highest score first. A result that
// already holds values must be in descending order. Invalid values are removed, and freed if a
// function is given. On an error the values not yet taken stay in source.
int cm_get_order_list(LIST *source, LIST *result, cm_score_function score, cm_valid_function valid,
                      cm_free_function free_value)
{
    uintptr_t value = 0;
    while (list_size(source) > 0) {
        list_pop(source, &value);
        if (!valid(value)) {
            if (free_value != nullptr)
                free_value(value);
            continue;
        }
        int ret = list_size(result) == 0 ? list_push(result, value)
                                         : insert_ordered(result, value, score);
        if (ret != 0)
            return ret;
    }
    return 0;
}

int32_t cm_is_lower_speed_pipe(const CM_FILTER_PARA *filter, DATA_PIPE *pipe)
{
    const CM_SETTINGS *s = cm_settings();
    // A candidate brings nothing, or less than the share the threshold leaves it.
    bool small_share = filter->task_speed > pipe->speed &&
                       filter->task_speed - pipe->speed > filter->speed_threshold;
    // With task speed 1000 and threshold 950, a pipe at 40 leaves 960 to the others and is a
    // candidate, while one at 60 leaves 940 and is not. Either way a pipe faster than filt_speed
    // is kept.
    bool candidate = (pipe->speed == 0 || small_share) && pipe->speed <= s->filt_speed;
    if (!candidate) {
        // Strikes must come in a row: one acceptable check starts the count afresh.
        pipe->low_speed_strikes = 0;
        return 0;
    }
    // A pipe that was never fast gets no grace. One with a higher peak is spared for
    // filt_max_speed_time checks; with a setting of 3, the fourth slow check in a row returns 1.
    if (pipe->peak_speed <= s->filt_max_speed)
        return 1;
    if (pipe->low_speed_strikes >= s->filt_max_speed_time)
        return 1;
    ++pipe->low_speed_strikes;
    return 0;
}

int cm_filter_pipes(CONNECT_MANAGER *cm)
{
    // Totals first, then the sort, then the closing: the filter needs the threshold, and its early
    // stop is right only on a sorted list.
    cm_init_filter_para(cm);
    int ret = cm_order_using_pipes(cm);
    return ret != 0 ? ret : cm_do_filter_dispatch(cm);
}

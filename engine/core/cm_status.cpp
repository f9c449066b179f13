// The status update of the connect step: failed pipes and the fate of their
// resources, connected pipes, scores and speeds, forgetting dropped
// resources when a side runs slowly, idleness, and the speed refresh.
#include <algorithm>

#include "bt_pipe.h"
#include "cm_internal.h"
#include "cm_setting.h"
#include "http_pipe.h"
#include "ov_time.h"
#include "ov_tls.h"
#include "p2p_pipe.h"
#include "p2p_resource.h"
#include "speed_limit.h"

namespace
{

// One side's lists and counters, so that servers and peers share the code.
struct CM_SIDE {
    LIST *candidates;
    LIST *in_use;
    LIST *retries;
    LIST *discards;
    LIST *connecting;
    LIST *working;
    MAP *dropped;
    uint32_t *speed;
    uint32_t *best_speed;
    uint32_t *clear_ticks;
    bool server;
};

CM_SIDE server_side(CONNECT_MANAGER *cm)
{
    return {&cm->server_candidates,
            &cm->servers_in_use,
            &cm->server_retries,
            &cm->server_discards,
            &cm->connecting_server_pipes,
            &cm->working_server_pipes,
            &cm->dropped_server_map,
            &cm->server_speed,
            &cm->best_server_speed,
            &cm->server_clear_ticks,
            true};
}

CM_SIDE peer_side(CONNECT_MANAGER *cm)
{
    return {&cm->peer_candidates,
            &cm->peers_in_use,
            &cm->peer_retries,
            &cm->peer_discards,
            &cm->connecting_peer_pipes,
            &cm->working_peer_pipes,
            &cm->dropped_peer_map,
            &cm->peer_speed,
            &cm->best_peer_speed,
            &cm->peer_clear_ticks,
            false};
}

uint32_t now_ms(void)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    return now;
}

void destroy_discards(CONNECT_MANAGER *cm, LIST *discards)
{
    for (LIST_ITERATOR it = list_begin(discards); it != list_end(discards);) {
        auto *resource = reinterpret_cast<RESOURCE *>(it->data);
        LIST_ITERATOR next = list_next(it);
        if (resource != cm->origin_resource &&
            (cm->abandon == nullptr || cm->abandon(cm->owner, resource) != 0)) {
            list_erase(discards, it);
            cm_destroy_resource(cm, resource, false);
        }
        it = next;
    }
}

// Resources that once were fast are retried sooner.
int insert_retry(LIST *retries, RESOURCE *resource)
{
    const CM_SETTINGS *s = cm_settings();
    uint64_t score = s->retry_res_init_score;
    if (list_size(retries) > 0)
        score =
            uint64_t{
                reinterpret_cast<RESOURCE *>(list_prev(list_end(retries))->data)->retry_score} +
            1;
    uint64_t bonus = s->retry_res_score_ratio ? resource->peak_speed / s->retry_res_score_ratio : 0;
    score -= std::min(score, bonus);
    resource->retry_score = cm_clamp_speed(score);
    LIST_ITERATOR before = list_begin(retries);
    while (before != list_end(retries) &&
           reinterpret_cast<RESOURCE *>(before->data)->retry_score <= resource->retry_score)
        before = list_next(before);
    return list_insert(retries, reinterpret_cast<uintptr_t>(resource), before);
}

void update_retry_parameters(CONNECT_MANAGER *cm, RESOURCE *resource, uint32_t now)
{
    const CM_SETTINGS *s = cm_settings();
    if (resource->last_error_code == HTTP_PIPE_ERR_SERVER_BUSY) {
        ++resource->retry_count;
        resource->retry_wait = resource->retry_count * s->pipe_retry_interval;
        resource->max_retries = 3 * s->max_res_retry_times;
    } else if (resource->last_error_code == P2P_ERR_PEER_BUSY) {
        resource->retry_wait = s->pipe_retry_interval;
        resource->max_retries = RESOURCE_NO_RETRY_LIMIT;
    } else {
        ++resource->retry_count;
        resource->retry_wait += s->pipe_retry_interval;
        resource->max_retries = s->max_res_retry_times;
    }
    if (resource == cm->origin_resource)
        resource->max_retries = s->max_orgin_res_retry_times;
    resource->last_failure_time = now;
}

// A resource earns its retries back once one of its pipes hands data to the
// task, not when a pipe merely connects or trickles a few bytes: a server that
// accepts and then stays silent, or stalls after its head or its first bytes,
// would otherwise be retried for ever, its count cleared by every connection.
void forgive_retries(DATA_PIPE *pipe)
{
    if (!pipe->delivered)
        return;
    pipe->resource->retry_count = 0;
    pipe->resource->retry_wait = 0;
}

} // namespace

// A pipe the resource had open before its previous counted failure, failing
// within a read time-out of it, belongs to that same attempt (parallel
// connections that fail together), not to a new one; the time-out is the
// silence that ends a data read, so one that fails later fell silent later.
// A busy server or peer has a retry schedule of its own and is not counted;
// one of the CDN list has none (its pipe is reopened at every step), so its
// busy answers count as any failure, or it could hold a task for ever.
void cm_count_stall_attempt(CONNECT_MANAGER *cm, const DATA_PIPE *pipe, uint32_t now, bool cdn)
{
    RESOURCE *resource = pipe->resource;
    if (!cdn && (resource->last_error_code == HTTP_PIPE_ERR_SERVER_BUSY ||
                 resource->last_error_code == P2P_ERR_PEER_BUSY))
        return;
    if (resource->stall_epoch != cm->stall_epoch) {
        resource->stall_epoch = cm->stall_epoch;
        resource->stall_attempts = 0;
    }
    bool earlier = static_cast<int32_t>(pipe->state_time - resource->stall_time) < 0;
    bool together = now - resource->stall_time < SL_PARTIAL_RECV_TIMEOUT_MS;
    if (resource->stall_attempts != 0 && earlier && together)
        return;
    ++resource->stall_attempts;
    resource->stall_time = now;
    if (!cm->stall_counted) {
        cm->stall_counted = 1;
        cm->stall_since = now;
    }
}

namespace
{

// Closes the failed pipes of a list and decides the fate of their resources.
int close_failed_pipes(CONNECT_MANAGER *cm, const CM_SIDE &side, LIST *pipes, uint32_t now)
{
    int ret = 0;
    for (LIST_ITERATOR it = list_begin(pipes); it != list_end(pipes) && ret == 0;) {
        auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        LIST_ITERATOR next = list_next(it);
        RESOURCE *resource = pipe->resource;
        bool abandoned = resource->state == RESOURCE_STATE_ABANDONED;
        if (pipe->state != PIPE_STATE_FAILED && !abandoned) {
            it = next;
            continue;
        }
        forgive_retries(pipe);
        if (!abandoned)
            cm_count_stall_attempt(cm, pipe, now, false);
        cm_destroy_single_pipe(cm, pipe);
        list_erase(pipes, it);
        if (pipes == side.connecting && resource->connecting_pipe_count > 0)
            --resource->connecting_pipe_count;
        auto value = reinterpret_cast<uintptr_t>(resource);
        if (resource->pipe_count == 0) {
            // A certificate that cannot be trusted will not become trusted by
            // asking again: the resource is discarded at once.
            bool retry = !abandoned && resource->last_error_code != OV_TLS_ERR_CERTIFICATE &&
                         resource->retry_count < resource->max_retries;
            cm_list_remove(side.in_use, value);
            ret = retry ? insert_retry(side.retries, resource) : list_push(side.discards, value);
        }
        if (!abandoned) {
            update_retry_parameters(cm, resource, now);
            if (resource->last_error_code != 0)
                cm->last_failure_code = resource->last_error_code;
        }
        it = next;
    }
    return ret;
}

int promote_connected_pipes(const CM_SIDE &side)
{
    int ret = 0;
    for (LIST_ITERATOR it = list_begin(side.connecting);
         it != list_end(side.connecting) && ret == 0;) {
        auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        LIST_ITERATOR next = list_next(it);
        if (pipe->state != PIPE_STATE_CONNECTING) {
            list_erase(side.connecting, it);
            ret = list_push(side.working, reinterpret_cast<uintptr_t>(pipe));
            RESOURCE *resource = pipe->resource;
            resource->state = RESOURCE_STATE_IN_USE;
            if (resource->connecting_pipe_count > 0)
                --resource->connecting_pipe_count;
        }
        it = next;
    }
    for (LIST_ITERATOR it = list_begin(side.working); it != list_end(side.working) && ret == 0;) {
        auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        LIST_ITERATOR next = list_next(it);
        if (pipe->state == PIPE_STATE_CONNECTING) {
            list_erase(side.working, it);
            ret = list_push(side.connecting, reinterpret_cast<uintptr_t>(pipe));
            ++pipe->resource->connecting_pipe_count;
        }
        it = next;
    }
    return ret;
}

uint32_t choke_score(DATA_PIPE *pipe, uint32_t now)
{
    const CM_SETTINGS *s = cm_settings();
    uint64_t span = s->choke_res_speed_span;
    uint32_t level = 0;
    bool ever_unchoked = true;
    if (pipe->kind == PIPE_KIND_BT) {
        level = s->choke_res_level_standard;
        ever_unchoked = bt_pipe_is_ever_unchoke(pipe) != 0;
    } else if (pipe->kind == PIPE_KIND_P2P) {
        level = p2p_get_res_level(pipe->resource);
        ever_unchoked = p2p_is_ever_unchoke(pipe) != 0;
    }
    uint64_t base = ever_unchoked ? (span ? pipe->peak_speed / span * span : pipe->peak_speed)
                                  : s->excellent_choke_res_speed;
    uint64_t elapsed = now >= pipe->state_time ? now - pipe->state_time : 0;
    uint64_t time_span = s->choke_res_time_span ? s->choke_res_time_span : 1;
    if (!ever_unchoked && level < s->choke_res_level_standard)
        return elapsed < time_span ? static_cast<uint32_t>(span) : 0;
    uint64_t penalty = span * (elapsed / time_span);
    return cm_clamp_speed(base > penalty ? base - penalty : 0);
}

void raise_peaks(DATA_PIPE *pipe)
{
    pipe->peak_speed = std::max(pipe->peak_speed, pipe->speed);
    pipe->resource->peak_speed = std::max(pipe->resource->peak_speed, pipe->peak_speed);
}

void refresh_speed(DATA_PIPE *pipe)
{
    const CM_RESOURCE_OPS *ops = cm_resource_ops(pipe->resource->kind);
    if (ops != nullptr)
        ops->pipe_get_speed(pipe);
}

uint32_t score_working_pipes(LIST *working)
{
    uint32_t now = now_ms();
    uint64_t sum = 0;
    for (LIST_ITERATOR it = list_begin(working); it != list_end(working); it = list_next(it)) {
        auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        if (pipe->state == PIPE_STATE_CHOKED) {
            pipe->score = choke_score(pipe, now);
            pipe->speed = 0;
        } else if (pipe->state == PIPE_STATE_DOWNLOADING) {
            refresh_speed(pipe);
            pipe->score = pipe->speed;
            forgive_retries(pipe);
        }
        raise_peaks(pipe);
        sum += pipe->speed;
    }
    return cm_clamp_speed(sum);
}

// While a side runs far below its best speed the dropped resources are
// forgotten, and a few discarded ones get another chance.
//
// Peers that have brought no data yet are forgotten too, though no speed
// fell: a peer dropped before its first byte (turned away at every try
// while it was busy or not yet up) would otherwise be refused however often
// the tracker named it again, and a task with no other peer would wait for
// ever. Being named again is what brings such a peer back; none is taken
// from the discards. Servers are not forgotten so: a task keeps its origin,
// and a server that never gave a byte is not asked again.
int clear_dropped_map(CONNECT_MANAGER *cm, const CM_SIDE &side)
{
    const CM_SETTINGS *s = cm_settings();
    *side.best_speed = std::max(*side.best_speed, *side.speed);
    bool unfed_peers = !side.server && *side.best_speed == 0;
    if (!unfed_peers && uint64_t{s->clear_hash_map_speed_ratio} * *side.speed >= *side.best_speed) {
        *side.clear_ticks = 0;
        return 0;
    }
    if (++*side.clear_ticks <= s->clear_hash_map_ticks)
        return 0;
    map_clear(side.dropped);
    *side.clear_ticks = 0;
    if (unfed_peers || cm->resource_count >= s->discard_res_use_limit)
        return 0;
    uint32_t tries = std::min(s->discard_res_max_use_num, list_size(side.discards));
    for (uint32_t i = 0; i < tries; ++i) {
        uintptr_t value = 0;
        list_pop(side.discards, &value);
        auto *resource = reinterpret_cast<RESOURCE *>(value);
        int opened =
            side.server ? cm_create_server_pipe(cm, resource) : cm_create_peer_pipe(cm, resource);
        int ret = list_push(opened == 0 ? side.in_use : side.discards, value);
        if (ret != 0)
            return ret;
    }
    return 0;
}

int update_side(CONNECT_MANAGER *cm, const CM_SIDE &side, uint32_t now)
{
    int ret = close_failed_pipes(cm, side, side.working, now);
    if (ret == 0)
        ret = close_failed_pipes(cm, side, side.connecting, now);
    if (ret == 0)
        ret = promote_connected_pipes(side);
    if (ret != 0)
        return ret;
    *side.speed = score_working_pipes(side.working);
    return clear_dropped_map(cm, side);
}

void update_idle(CONNECT_MANAGER *cm)
{
    bool idle = cm->server_speed == 0 && cm->peer_speed == 0 && cm->best_cdn_speed == 0 &&
                list_size(&cm->server_candidates) == 0 && list_size(&cm->peer_candidates) == 0 &&
                list_size(&cm->server_retries) == 0 && list_size(&cm->peer_retries) == 0 &&
                !cm->buffer_bound;
    if (!idle) {
        cm->idle_ticks = 0;
        return;
    }
    if (++cm->idle_ticks > cm_settings()->status_idle_ticks)
        cm->idle = 1;
}

// Refreshes a working list's speeds; true when every pipe waits for a buffer.
bool refresh_list_speeds(LIST *working, uint64_t *sum)
{
    bool all_waiting = true;
    for (LIST_ITERATOR it = list_begin(working); it != list_end(working); it = list_next(it)) {
        auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        if (pipe->state == PIPE_STATE_DOWNLOADING)
            refresh_speed(pipe);
        else
            pipe->speed = 0;
        raise_peaks(pipe);
        *sum += pipe->speed;
        all_waiting = all_waiting && pipe->state == PIPE_STATE_DOWNLOADING &&
                      pipe_is_err_get_buffer(pipe) != 0;
    }
    return all_waiting;
}

} // namespace

int cm_update_connect_status(CONNECT_MANAGER *cm)
{
    if (cm->paused)
        return 0;
    destroy_discards(cm, &cm->server_discards);
    destroy_discards(cm, &cm->peer_discards);
    uint32_t now = now_ms();
    const CM_SETTINGS *s = cm_settings();
    int ret = update_side(cm, server_side(cm), now);
    if (ret != 0)
        return ret;
    cm->need_more_servers = list_size(&cm->server_candidates) <= s->need_idle_server_res_num;
    ret = update_side(cm, peer_side(cm), now);
    if (ret != 0)
        return ret;
    cm->need_more_peers = list_size(&cm->peer_candidates) <= s->need_idle_peer_res_num &&
                          list_size(&cm->peer_retries) <= s->need_retry_peer_res_num;
    cm->refuse_more = uint64_t{cm->server_speed} + cm->peer_speed > s->refuse_more_res_speed_limit;
    update_idle(cm);
    return 0;
}

uint64_t cm_refresh_pipe_speeds(CONNECT_MANAGER *cm)
{
    uint64_t servers = 0, peers = 0;
    bool waiting = refresh_list_speeds(&cm->working_server_pipes, &servers);
    waiting = refresh_list_speeds(&cm->working_peer_pipes, &peers) && waiting;
    cm->server_speed = cm_clamp_speed(servers);
    cm->peer_speed = cm_clamp_speed(peers);
    cm->upload_speed = 0;
    cm->buffer_bound =
        waiting && list_size(&cm->working_server_pipes) + list_size(&cm->working_peer_pipes) > 0;
    return servers + peers;
}

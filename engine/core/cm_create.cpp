// The connect step: upkeep, then new pipes within the limits on the best
// resources available; the CDN pipes; pause and resume.
#include <algorithm>

#include "cm_internal.h"
#include "cm_setting.h"
#include "data_manager.h"
#include "global_connect_manager.h"
#include "http_resource.h"
#include "ov_net.h"
#include "ov_time.h"
#include "p2p_resource.h"

namespace
{

constexpr uint32_t k_play_pipes_per_server = 3;
constexpr uint64_t k_play_rate_sample = 100 * 1024; // bytes before the play rate is trusted
// A server whose pipe shows speed 0 at the moment still qualifies for another pipe when its peak
// speed reached this value.
constexpr uint32_t k_extra_pipe_min_peak = 1024;
// Compared with the data manager's file write mode; in that mode a server gets one pipe at most.
constexpr uint32_t k_block_storage_in_order = 3;

void attach_pipe(CONNECT_MANAGER *cm, DATA_PIPE *pipe, RESOURCE *resource)
{
    // A magnet manager's pipes fetch metadata and talk to no data manager.
    if (cm->pipe_interface.kind != PIPE_INTERFACE_MAGNET)
        dp_set_pipe_interface(pipe, &cm->pipe_interface);
    // Counted for CDN pipes too, so a resource's pipe_count covers all pipes opened through
    // open_pipe, whether or not they use up the manager's own pipe budget.
    ++resource->pipe_count;
}

// A pipe of a file's sub manager may fetch the whole file.
void allow_whole_file(CONNECT_MANAGER *cm, DATA_PIPE *pipe)
{
    if (cm->pipe_interface.kind != PIPE_INTERFACE_BT_SUB_FILE)
        return;
    // A size of 0 gives no range to offer, so nothing is added and the pipe opens without one.
    uint64_t size = pi_get_file_size(pipe);
    RANGE range{0, 0};
    if (size > 0 && pos_length_to_range(&range, 0, size, size) == 0 && range.num > 0)
        dp_add_can_download_ranges(pipe, &range);
}

// Creates, counts and opens one pipe; a pipe that will not open is closed
// again with its counts undone.
int open_pipe(CONNECT_MANAGER *cm, RESOURCE *resource, LIST *pipes, bool counted)
{
    // An unknown resource kind is turned away before anything is created or counted, so this
    // return has nothing to undo.
    const CM_RESOURCE_OPS *ops = cm_resource_ops(resource->kind);
    if (ops == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    DATA_PIPE *pipe = nullptr;
    int ret = ops->pipe_create(cm->owner, resource,
                               cm->pipe_interface.kind == PIPE_INTERFACE_MAGNET, &pipe);
    if (ret != 0)
        return ret;
    // Both counts go up before the pipe is opened, because the failure branch below closes the
    // pipe with the same destroy calls that close a running one, and those take the counts down
    // again. Counting after the open would leave them unbalanced.
    attach_pipe(cm, pipe, resource);
    if (counted)
        ++cm->pipe_count;
    allow_whole_file(cm, pipe);
    ret = ops->pipe_open(pipe);
    // A pipe that opened but could not be listed would be unreachable for later upkeep, so a
    // failed push takes the same closing path as a failed open.
    if (ret == 0)
        ret = list_push(pipes, reinterpret_cast<uintptr_t>(pipe));
    if (ret != 0) {
        // The destroy call must match the way the pipe was counted: CDN pipes never entered
        // cm->pipe_count, so they need the variant of their own.
        if (counted)
            cm_destroy_single_pipe(cm, pipe);
        else
            cm_destroy_cdn_pipe(cm, pipe);
        return ret;
    }
    // Raised only once the pipe is open and listed, so the failure path above need not lower it.
    // Whoever closes a pipe that is still connecting has to lower it, as cm_close_server_pipes
    // does. While it is above 0, open_extra_server_pipes opens no further pipe on this resource.
    if (counted)
        ++resource->connecting_pipe_count;
    return 0;
}

// Room left under a limit, stopping at 0. With limit 5 and used 7 the plain difference would wrap
// to a huge unsigned number and lift the limit altogether. The cast loses nothing, since the
// result is never above the 32-bit limit.
uint32_t remaining(uint32_t limit, uint64_t used)
{
    return used >= limit ? 0 : static_cast<uint32_t>(limit - used);
}

// How many pipes one side may open now.
uint32_t pipes_wanted(CONNECT_MANAGER *cm, bool server)
{
    const CM_SETTINGS *s = cm_settings();
    uint32_t max_pipes = s->max_pipe_num;
    // The magnet limit replaces the total for peers only; servers keep the general maximum.
    if (!server && cm->pipe_interface.kind == PIPE_INTERFACE_MAGNET)
        max_pipes = s->magnet_max_pipe_num;
    uint64_t connecting =
        list_size(server ? &cm->connecting_server_pipes : &cm->connecting_peer_pipes);
    uint64_t working = list_size(server ? &cm->working_server_pipes : &cm->working_peer_pipes);
    uint32_t max_connecting =
        server ? s->max_connecting_server_pipe_num : s->max_connecting_peer_pipe_num;
    uint32_t max_side = server ? s->max_server_pipe_num : s->max_peer_pipe_num;
    uint64_t all_connecting =
        uint64_t{list_size(&cm->connecting_server_pipes)} + list_size(&cm->connecting_peer_pipes);
    // Exactly at a limit the code goes on, but remaining() then yields 0, so the answer is the
    // same.
    if (connecting > max_connecting || all_connecting > s->max_connecting_num)
        return 0;
    // The tightest of four limits wins. With 20 pipes allowed and 15 counted there is room for 5;
    // 4 connecting allowed and 1 connecting leaves 3; 10 allowed on this side and 8 there leaves
    // 2; 6 connecting over both sides and 3 connecting leaves 3. The result is 2. CDN pipes take
    // no room here, as they are not in cm->pipe_count.
    uint32_t n = remaining(max_pipes, cm->pipe_count);
    n = std::min(
        {n, remaining(max_connecting, connecting), remaining(max_side, connecting + working)});
    return std::min(n, remaining(s->max_connecting_num, all_connecting));
}

// In origin mode the origin resource is the only one that may get new pipes; others are passed
// over and stay in their lists.
bool skipped_by_origin_mode(CONNECT_MANAGER *cm, RESOURCE *resource)
{
    return cm->origin_mode && resource != cm->origin_resource;
}

// Tries the resources of a list from its head: each one tried moves to the
// in-use list when its pipe opened, to the discards when it did not.
// wait_for_retry: skip (and keep) a peer whose retry wait has not passed.
int open_from_list(CONNECT_MANAGER *cm, LIST *list, LIST *in_use, LIST *discards, bool server,
                   bool wait_for_retry, uint32_t *wanted)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list) && *wanted > 0;) {
        auto *resource = reinterpret_cast<RESOURCE *>(it->data);
        // Fetched before the erase below, which removes the node that `it` stands on.
        LIST_ITERATOR next = list_next(it);
        // The clock is in milliseconds and retry_wait is scaled by 1000 to match, in 64 bits so
        // that a long wait cannot overflow. With retry_wait 5 and a failure at 10000, a step at
        // 14000 skips the peer (4000 < 5000) and one at 15000 tries it.
        bool waiting = wait_for_retry && uint64_t{now - resource->last_failure_time} <
                                             uint64_t{resource->retry_wait} * 1000;
        if (skipped_by_origin_mode(cm, resource) || waiting) {
            it = next;
            continue;
        }
        // Taken out before the attempt, so that a resource is in one list at a time: it leaves
        // this one and then joins either in_use or discards.
        list_erase(list, it);
        int opened =
            server ? cm_create_server_pipe(cm, resource) : cm_create_peer_pipe(cm, resource);
        int ret = list_push(opened == 0 ? in_use : discards, reinterpret_cast<uintptr_t>(resource));
        if (ret != 0)
            return ret;
        // Failed attempts cost no budget. The loop goes on to the next resource until enough pipes
        // have opened or the list ends, so one call may discard many resources.
        if (opened == 0)
            --*wanted;
        it = next;
    }
    return 0;
}

// In play-only mode the origin server's delivery rate against the play
// URL's bit rate decides: one pipe keeps up, else up to three.
uint32_t play_pipes_per_server(CONNECT_MANAGER *cm)
{
    RESOURCE *origin = cm->origin_resource;
    // Without an HTTP origin there is no rate to measure, so the higher count applies. The kind
    // check also has to come before the cast below.
    if (origin == nullptr || origin->kind != RESOURCE_KIND_HTTP)
        return k_play_pipes_per_server;
    auto *http = reinterpret_cast<HTTP_SERVER_RESOURCE *>(origin);
    if (http->received_total <= k_play_rate_sample)
        return k_play_pipes_per_server;
    // After a redirect the time runs from the redirected reply, so the time spent on the redirect
    // itself does not lower the rate.
    uint32_t reply = http->redirect_reply ? http->redirect_reply : http->first_reply;
    // Signed 64-bit, so that a last_data earlier than the reply gives a negative value and not a
    // huge one. Zero or negative time becomes rate 0, which avoids the division and selects three
    // pipes. For example, 500000 bytes over 1000 ticks is 500; against a bitrate_class of 400 one
    // pipe is enough, against 500 it is not, as the comparison is strict.
    int64_t elapsed = int64_t{http->last_data} - reply;
    uint64_t rate = elapsed > 0 ? http->received_total / static_cast<uint64_t>(elapsed) : 0;
    return rate > http->bitrate_class ? 1 : k_play_pipes_per_server;
}

uint32_t max_pipes_per_server(CONNECT_MANAGER *cm)
{
    // The owner may be cast to a data manager only for this kind of pipe interface; other kinds go
    // straight to the general setting.
    if (cm->pipe_interface.kind == PIPE_INTERFACE_P2SP && cm->owner != nullptr) {
        auto *dm = static_cast<DATA_MANAGER *>(cm->owner);
        // Tested before the write mode, so in no-disk mode the measured play rate decides whatever
        // the write mode says.
        if (dm_vod_is_no_disk_mode(dm))
            return play_pipes_per_server(cm);
        if (dm_get_file_write_mode(dm) == k_block_storage_in_order)
            return 1;
    }
    return cm_settings()->max_pipe_num_each_server;
}

// A file whose every byte has arrived (a small file that came whole with
// the first answer) leaves a further server connection nothing to fetch.
bool all_received(CONNECT_MANAGER *cm)
{
    if (cm->pipe_interface.kind != PIPE_INTERFACE_P2SP || cm->owner == nullptr)
        return false;
    auto *dm = static_cast<DATA_MANAGER *>(cm->owner);
    uint64_t size = dm_get_file_size(dm);
    // Without the test for 0, a file whose size is not known yet would pass as complete (0 >= 0)
    // and no server would ever be connected.
    return size != 0 && dm_get_download_data_size(dm) >= size;
}

// More pipes on servers that deliver and take range requests.
int open_extra_server_pipes(CONNECT_MANAGER *cm, uint32_t *wanted)
{
    uint32_t per_server = max_pipes_per_server(cm);
    LIST *working = &cm->working_server_pipes;
    for (LIST_ITERATOR it = list_begin(working); it != list_end(working) && *wanted > 0;
         it = list_next(it)) {
        auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        RESOURCE *resource = pipe->resource;
        const CM_RESOURCE_OPS *ops = cm_resource_ops(resource->kind);
        // The server must be below its pipe cap, have no pipe still connecting, show some speed
        // now or a fair peak earlier, be allowed by origin mode, and take range requests, since a
        // second pipe has to fetch a different part of the file. A server with several working
        // pipes comes up several times in this loop, but the first extra pipe raises
        // connecting_pipe_count and so blocks a second in the same pass.
        if (resource->pipe_count >= per_server || resource->connecting_pipe_count > 0 ||
            (pipe->speed == 0 && resource->peak_speed < k_extra_pipe_min_peak) ||
            skipped_by_origin_mode(cm, resource) || ops == nullptr ||
            ops->is_support_range(resource) == 0)
            continue;
        // The new pipe goes to the connecting list, so the working list being walked does not
        // change. A failed attempt is passed over: the server still has a working pipe and stays
        // in use.
        if (cm_create_server_pipe(cm, resource) == 0)
            --*wanted;
    }
    return 0;
}

// Some wanted, but fewer than the candidates of both sides: leave the
// budget to the other side's candidates.
bool leave_to_candidates(CONNECT_MANAGER *cm, uint32_t wanted)
{
    // Called after this side's own candidates were tried, so those still listed are mainly the
    // other side's. With 3 pipes wanted and 4 peer candidates left, the server side stops here and
    // does not spend the budget on standby or retry servers. With 5 wanted it goes on.
    return wanted > 0 &&
           wanted < list_size(&cm->server_candidates) + list_size(&cm->peer_candidates);
}

// Callers that walk the list must take the next iterator first, as this erases the node. The pipe
// is destroyed before the erase because it is reached through that node.
void close_cdn_pipe_at(CONNECT_MANAGER *cm, LIST_ITERATOR it)
{
    cm_destroy_cdn_pipe(cm, reinterpret_cast<DATA_PIPE *>(it->data));
    list_erase(&cm->cdn_pipes, it);
}

// Keeps CDN resources to one pipe each: cm_update_cdn_pipes opens a new one only when this finds
// none.
bool has_cdn_pipe(CONNECT_MANAGER *cm, RESOURCE *resource)
{
    for (LIST_ITERATOR it = list_begin(&cm->cdn_pipes); it != list_end(&cm->cdn_pipes);
         it = list_next(it))
        if (reinterpret_cast<DATA_PIPE *>(it->data)->resource == resource)
            return true;
    return false;
}

// Refreshes the CDN pipes' speeds (only downloading pipes count) and the best CDN speed.
uint32_t refresh_cdn_speed(CONNECT_MANAGER *cm)
{
    // Added up in 64 bits and clamped at the end, so many fast pipes cannot wrap the 32-bit
    // result.
    uint64_t sum = 0;
    for (LIST_ITERATOR it = list_begin(&cm->cdn_pipes); it != list_end(&cm->cdn_pipes);
         it = list_next(it)) {
        auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        // The operations table needs no null check here: open_pipe looked it up for this resource
        // kind before the pipe could exist. Pipes in other states are set to 0 so that an old
        // speed does not linger in the sum.
        if (pipe->state == PIPE_STATE_DOWNLOADING)
            cm_resource_ops(pipe->resource->kind)->pipe_get_speed(pipe);
        else
            pipe->speed = 0;
        sum += pipe->speed;
    }
    cm->cdn_speed = cm_clamp_speed(sum);
    cm->best_cdn_speed = std::max(cm->best_cdn_speed, cm->cdn_speed);
    return cm->cdn_speed;
}

} // namespace

int cm_create_server_pipe(CONNECT_MANAGER *cm, RESOURCE *resource)
{
    return open_pipe(cm, resource, &cm->connecting_server_pipes, true);
}

int cm_create_peer_pipe(CONNECT_MANAGER *cm, RESOURCE *resource)
{
    return open_pipe(cm, resource, &cm->connecting_peer_pipes, true);
}

// CDN pipes live outside the normal budget: they raise neither cm->pipe_count nor the resource's
// connecting_pipe_count, and they stay in a single list whatever their state.
int cm_create_cdn_pipe(CONNECT_MANAGER *cm, RESOURCE *resource)
{
    return open_pipe(cm, resource, &cm->cdn_pipes, false);
}

// Spends the budget in order of promise: fresh candidates, further pipes on servers that already
// deliver, servers on standby, and last those waiting for a retry. `wanted` is shared by all the
// passes, so each gets only what the ones before left over.
int cm_create_server_pipes(CONNECT_MANAGER *cm)
{
    if (all_received(cm))
        return 0;
    uint32_t wanted = pipes_wanted(cm, true);
    int ret = open_from_list(cm, &cm->server_candidates, &cm->servers_in_use, &cm->server_discards,
                             true, false, &wanted);
    if (ret != 0 || wanted == 0 || leave_to_candidates(cm, wanted))
        return ret;
    ret = open_extra_server_pipes(cm, &wanted);
    if (ret == 0)
        ret = open_from_list(cm, &cm->server_standby, &cm->servers_in_use, &cm->server_discards,
                             true, false, &wanted);
    if (ret == 0)
        ret = open_from_list(cm, &cm->server_retries, &cm->servers_in_use, &cm->server_discards,
                             true, false, &wanted);
    return ret;
}

int cm_create_peer_pipes(CONNECT_MANAGER *cm)
{
    // The origin resource is served from the server side, so origin mode leaves peers nothing to
    // open.
    if (cm->origin_mode)
        return 0;
    uint32_t wanted = pipes_wanted(cm, false);
    int ret = open_from_list(cm, &cm->peer_candidates, &cm->peers_in_use, &cm->peer_discards, false,
                             false, &wanted);
    if (ret != 0 || wanted == 0 || leave_to_candidates(cm, wanted))
        return ret;
    ret = open_from_list(cm, &cm->peer_standby, &cm->peers_in_use, &cm->peer_discards, false, false,
                         &wanted);
    // Only peer retries respect the retry wait; server retries are taken up as soon as there is
    // budget.
    if (ret == 0)
        ret = open_from_list(cm, &cm->peer_retries, &cm->peers_in_use, &cm->peer_discards, false,
                             true, &wanted);
    return ret;
}

// Works in two passes: the first closes failed and idle CDN pipes, the second opens a pipe for
// each CDN resource that has none. A resource whose pipe was closed in the first pass can
// therefore be connected again in the same call.
int cm_update_cdn_pipes(CONNECT_MANAGER *cm)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    uint32_t test_time = cm_settings()->pipe_speed_test_time;
    for (LIST_ITERATOR it = list_begin(&cm->cdn_pipes); it != list_end(&cm->cdn_pipes);) {
        auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        RESOURCE *resource = pipe->resource;
        LIST_ITERATOR next = list_next(it);
        if (pipe->state == PIPE_STATE_DOWNLOADING) {
            // Below cellular (a type never given, 0, included) the CDN
            // pipes alone carry the task.
            if (ov_get_net_type() < OV_NET_TYPE_CELLULAR)
                cm->cdn_only = 1;
            if (resource->retry_count == 0 && resource->state == RESOURCE_STATE_NEW)
                resource->state = RESOURCE_STATE_IN_USE;
        }
        // Idle means downloading with speed 0 and no activity for longer than the test time. A
        // pipe without any recorded activity is exempt, since its activity_time is a marker and
        // not a time to subtract. The speed tested is the one from the last refresh, as the new
        // refresh comes after this loop.
        bool idle = pipe->state == PIPE_STATE_DOWNLOADING &&
                    pipe->activity_time != PIPE_NO_ACTIVITY && pipe->speed == 0 &&
                    now - pipe->activity_time > test_time;
        if (pipe->state == PIPE_STATE_FAILED || idle) {
            // The resource's counters and error code are dealt with while the pipe still exists;
            // closing it comes last.
            ++resource->retry_count;
            cm_count_stall_attempt(cm, pipe, now, true);
            if (resource->last_error_code != 0)
                cm->last_failure_code = resource->last_error_code;
            close_cdn_pipe_at(cm, it);
        }
        it = next;
    }
    // Once set, cdn_only holds until the last CDN pipe is gone, even if the remaining pipes are
    // not downloading at the moment.
    if (list_size(&cm->cdn_pipes) == 0)
        cm->cdn_only = 0;
    refresh_cdn_speed(cm);
    // Outside CDN mode the pipes that exist are still looked after, but no new ones are opened.
    if (cm->cdn_mode != 1)
        return 0;
    int ret = 0;
    for (LIST_ITERATOR it = list_begin(&cm->cdn_resources); it != list_end(&cm->cdn_resources);
         it = list_next(it)) {
        auto *resource = reinterpret_cast<RESOURCE *>(it->data);
        // A peer that refused the handshake is not asked again; after other errors a new pipe is
        // tried on the next call.
        if (has_cdn_pipe(cm, resource) || (resource->kind == RESOURCE_KIND_P2P &&
                                           resource->last_error_code == P2P_ERR_HANDSHAKE_REFUSED))
            continue;
        int opened = cm_create_cdn_pipe(cm, resource);
        // Keeps the first error and still tries the remaining resources.
        if (ret == 0)
            ret = opened;
    }
    return ret;
}

int cm_set_cdn_mode(CONNECT_MANAGER *cm, uint32_t file_index, uint32_t mode)
{
    cm = cm_get_sub_manager(cm, file_index);
    // An unknown file index and an unchanged mode both count as success, with nothing done.
    if (cm == nullptr || cm->cdn_mode == mode)
        return 0;
    cm->cdn_mode = mode;
    if (mode == 1)
        return cm_update_cdn_pipes(cm);
    // CDN-manager peers serve only in CDN mode; other CDN pipes stay.
    for (LIST_ITERATOR it = list_begin(&cm->cdn_pipes); it != list_end(&cm->cdn_pipes);) {
        RESOURCE *resource = reinterpret_cast<DATA_PIPE *>(it->data)->resource;
        LIST_ITERATOR next = list_next(it);
        if (resource->kind == RESOURCE_KIND_P2P && p2p_get_from(resource) == P2P_FROM_CDN_MANAGER)
            close_cdn_pipe_at(cm, it);
        it = next;
    }
    return 0;
}

void cm_close_server_pipes(CONNECT_MANAGER *cm, bool (*keep)(CONNECT_MANAGER *, DATA_PIPE *),
                           const RESOURCE *kept)
{
    LIST *server_pipes[] = {&cm->working_server_pipes, &cm->connecting_server_pipes};
    for (LIST *pipes : server_pipes) {
        for (LIST_ITERATOR it = list_begin(pipes); it != list_end(pipes);) {
            auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
            LIST_ITERATOR next = list_next(it);
            // A pipe survives if the predicate accepts it or if it belongs to the kept resource.
            // Passing null for both closes every server pipe.
            if (!(keep && keep(cm, pipe)) && pipe->resource != kept) {
                // Read out before the pipe is destroyed, because the count below still needs the
                // resource.
                RESOURCE *resource = pipe->resource;
                cm_destroy_single_pipe(cm, pipe);
                // Takes back what open_pipe added for a connecting pipe. The test for 0 keeps the
                // unsigned count from wrapping. Moving resources out of servers_in_use is left to
                // the caller.
                if (pipes == &cm->connecting_server_pipes && resource->connecting_pipe_count > 0)
                    --resource->connecting_pipe_count;
                list_erase(pipes, it);
            }
            it = next;
        }
    }
}

int cm_close_pipes_to_standby(CONNECT_MANAGER *cm, bool (*keep)(CONNECT_MANAGER *, DATA_PIPE *))
{
    cm_close_server_pipes(cm, keep, nullptr);
    cm_destroy_pipe_list(cm, &cm->working_peer_pipes, false);
    cm_destroy_pipe_list(cm, &cm->connecting_peer_pipes, true);
    // The predicate applies to servers only. All peer pipes are closed by now, so the in-use peers
    // can move to standby in one go, while servers have to be checked one by one.
    int ret = list_cat_and_clear(&cm->peer_standby, &cm->peers_in_use);
    // A server whose pipe keeps running stays in use.
    for (LIST_ITERATOR it = list_begin(&cm->servers_in_use);
         it != list_end(&cm->servers_in_use) && ret == 0;) {
        auto *resource = reinterpret_cast<RESOURCE *>(it->data);
        LIST_ITERATOR next = list_next(it);
        if (resource->pipe_count == 0) {
            list_erase(&cm->servers_in_use, it);
            ret = list_push(&cm->server_standby, reinterpret_cast<uintptr_t>(resource));
        }
        it = next;
    }
    return ret;
}

int cm_create_pipes(CONNECT_MANAGER *cm)
{
    // A null manager is accepted, which cm_create_sub_manager_pipes relies on. A paused manager
    // returns before its sub managers are reached, so they get no step through it either.
    if (cm == nullptr || is_pause_global_pipes() || cm->paused)
        return 0;
    // Comes first because it sets or clears cdn_only, which chooses the branch below. Its error is
    // not passed on, so trouble with a CDN pipe does not stop the normal pipes.
    cm_update_cdn_pipes(cm);
    int ret = 0;
    if (cm->cdn_only) {
        ret = cm_close_pipes_to_standby(cm, nullptr);
    } else {
        ret = cm_update_connect_status(cm);
        if (ret != 0)
            return ret;
        // The counter's parity decides which side goes first: even means servers, odd means peers.
        // With 2 peer and 5 server candidates it is reset to 0 and servers lead; otherwise the
        // sides take turns from step to step. The reset must come before cm_filter_pipes, which
        // reads the same parity.
        if (list_size(&cm->peer_candidates) < list_size(&cm->server_candidates))
            cm->step_counter = 0;
        // Run before any pipe is opened, so that the places of closed slow pipes are free for this
        // step.
        cm_filter_pipes(cm);
        bool peers_first = (cm->step_counter & 1) != 0;
        ret = peers_first ? cm_create_peer_pipes(cm) : cm_create_server_pipes(cm);
        if (ret == 0)
            ret = peers_first ? cm_create_server_pipes(cm) : cm_create_peer_pipes(cm);
        if (ret != 0)
            return ret;
        ++cm->step_counter;
    }
    // Sub managers take the same step with their own counters and lists. Their errors are dropped,
    // so one failing file does not hold up the others.
    for (MAP_ITERATOR it = map_begin(&cm->sub_managers); it != map_end(&cm->sub_managers);
         it = map_next(&cm->sub_managers, it))
        cm_create_pipes(reinterpret_cast<CONNECT_MANAGER *>(map_pair(it)->value));
    return ret;
}

int cm_create_sub_manager_pipes(CONNECT_MANAGER *cm, uint32_t file_index)
{
    // The main manager's index becomes null, which makes the call do nothing and return 0.
    return cm_create_pipes(file_index == CM_MAIN_MANAGER ? nullptr
                                                         : cm_get_sub_manager(cm, file_index));
}

int cm_pause_pipes(CONNECT_MANAGER *cm)
{
    for (MAP_ITERATOR it = map_begin(&cm->sub_managers); it != map_end(&cm->sub_managers);
         it = map_next(&cm->sub_managers, it))
        cm_pause_pipes(reinterpret_cast<CONNECT_MANAGER *>(map_pair(it)->value));
    int ret = cm_close_pipes_to_standby(cm, nullptr);
    // CDN pipes are closed separately, since cm_close_pipes_to_standby leaves them alone. Their
    // resources stay in cdn_resources, from which cm_update_cdn_pipes can connect them again after
    // a resume.
    for (LIST_ITERATOR it = list_begin(&cm->cdn_pipes); it != list_end(&cm->cdn_pipes);) {
        LIST_ITERATOR next = list_next(it);
        close_cdn_pipe_at(cm, it);
        it = next;
    }
    // Set even when moving the resources failed, so that no later connect step opens pipes again.
    cm->paused = 1;
    return ret;
}

namespace
{

void clear_pause_marks(CONNECT_MANAGER *cm)
{
    cm->paused = 0;
    for (MAP_ITERATOR it = map_begin(&cm->sub_managers); it != map_end(&cm->sub_managers);
         it = map_next(&cm->sub_managers, it))
        clear_pause_marks(reinterpret_cast<CONNECT_MANAGER *>(map_pair(it)->value));
}

} // namespace

int cm_resume_pipes(CONNECT_MANAGER *cm)
{
    // The marks are cleared in the whole tree first, because cm_create_pipes stops at each manager
    // that is still marked. A global pause outlasts this call: the marks go, but no pipe opens
    // until it ends.
    clear_pause_marks(cm);
    return cm_create_pipes(cm);
}

uint32_t cm_is_pause_pipes(CONNECT_MANAGER *cm)
{
    return cm->paused;
}

// More than a getter: it measures the pipes again and updates cdn_speed and best_cdn_speed in this
// manager and those below it.
uint32_t cm_get_cdn_speed(CONNECT_MANAGER *cm)
{
    uint64_t sum = refresh_cdn_speed(cm);
    for (MAP_ITERATOR it = map_begin(&cm->sub_managers); it != map_end(&cm->sub_managers);
         it = map_next(&cm->sub_managers, it))
        sum += cm_get_cdn_speed(reinterpret_cast<CONNECT_MANAGER *>(map_pair(it)->value));
    return cm_clamp_speed(sum);
}

namespace
{

// Returns the unclamped 64-bit sum, so the total is limited once at the top and not at each level.
uint64_t refresh_tree_speeds(CONNECT_MANAGER *cm)
{
    uint64_t sum = cm_refresh_pipe_speeds(cm);
    for (MAP_ITERATOR it = map_begin(&cm->sub_managers); it != map_end(&cm->sub_managers);
         it = map_next(&cm->sub_managers, it))
        sum += refresh_tree_speeds(reinterpret_cast<CONNECT_MANAGER *>(map_pair(it)->value));
    return sum;
}

} // namespace

uint32_t cm_get_current_task_speed(CONNECT_MANAGER *cm)
{
    uint64_t sum = refresh_tree_speeds(cm);
    return cm_clamp_speed(sum + refresh_cdn_speed(cm));
}

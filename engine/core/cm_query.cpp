// Queries and mode switches of a connect manager.
#include "bt_pipe.h"
#include "cm_internal.h"
#include "cm_setting.h"
#include "global_connect_manager.h"
#include "http_resource.h"
#include "ov_time.h"
#include "p2p_resource.h"

namespace
{

// Sums a per-manager value over the manager and its sub managers.
uint64_t sum_tree(CONNECT_MANAGER *cm, uint64_t (*value)(CONNECT_MANAGER *))
{
    // Recursion covers sub managers of sub managers too. The sum stays 64 bits wide at each level,
    // so it is clamped once, in the callers, and not per manager.
    uint64_t sum = value(cm);
    for (MAP_ITERATOR it = map_begin(&cm->sub_managers); it != map_end(&cm->sub_managers);
         it = map_next(&cm->sub_managers, it))
        sum += sum_tree(reinterpret_cast<CONNECT_MANAGER *>(map_pair(it)->value), value);
    return sum;
}

// Three managers at 2,000,000,000 each sum to 6,000,000,000, which comes back as 4,294,967,295
// instead of wrapping to a small number.
uint32_t tree_value(CONNECT_MANAGER *cm, uint64_t (*value)(CONNECT_MANAGER *))
{
    return cm_clamp_speed(sum_tree(cm, value));
}

// Null covers both a missing origin and one of another kind. The kind is tested before the cast
// because only an HTTP resource has the HTTP module's layout.
HTTP_SERVER_RESOURCE *http_origin(CONNECT_MANAGER *cm)
{
    RESOURCE *origin = cm->origin_resource;
    return origin != nullptr && origin->kind == RESOURCE_KIND_HTTP
               ? reinterpret_cast<HTTP_SERVER_RESOURCE *>(origin)
               : nullptr;
}

// The peer lists mix P2P, BitTorrent and eMule pipes, so the kind has to be checked before a
// bt_pipe function may see the pipe. The range test relies on the numeric order of the PIPE_STATE
// values; both ends are included.
bool is_bt_pipe_in(DATA_PIPE *pipe, uint32_t low, uint32_t high)
{
    return pipe->kind == PIPE_KIND_BT && pipe->state >= low && pipe->state <= high;
}

// Calls fn on every BitTorrent pipe of the peer lists whose state is in [low, high].
void for_bt_pipes(CONNECT_MANAGER *cm, uint32_t low, uint32_t high,
                  void (*fn)(DATA_PIPE *, uint32_t), uint32_t arg)
{
    // CDN pipes and the pipes of sub managers are not visited. fn must not take its pipe out of
    // the list, because the iterator is advanced only after the call.
    LIST *lists[] = {&cm->working_peer_pipes, &cm->connecting_peer_pipes};
    for (LIST *pipes : lists)
        for (LIST_ITERATOR it = list_begin(pipes); it != list_end(pipes); it = list_next(it))
            if (is_bt_pipe_in(reinterpret_cast<DATA_PIPE *>(it->data), low, high))
                fn(reinterpret_cast<DATA_PIPE *>(it->data), arg);
}

// A null kept matches no entry, so the whole list moves.
void move_all_but(LIST *from, LIST *to, RESOURCE *kept)
{
    for (LIST_ITERATOR it = list_begin(from); it != list_end(from);) {
        // The successor is fetched before the erase, which makes the current iterator unusable.
        LIST_ITERATOR next = list_next(it);
        if (reinterpret_cast<RESOURCE *>(it->data) != kept) {
            list_push(to, it->data);
            list_erase(from, it);
        }
        it = next;
    }
}

// P2P resources are told apart by where they came from, HTTP ones by asking their module.
// Resources of other kinds answer false.
bool is_vaveri_resource(RESOURCE *resource)
{
    if (resource->kind == RESOURCE_KIND_P2P)
        return p2p_get_from(resource) == P2P_FROM_VAVERI;
    return resource->kind == RESOURCE_KIND_HTTP &&
           http_resource_is_vaveri(reinterpret_cast<HTTP_SERVER_RESOURCE *>(resource));
}

} // namespace

uint32_t cm_get_current_task_server_speed(CONNECT_MANAGER *cm)
{
    return tree_value(cm, [](CONNECT_MANAGER *m) { return uint64_t{m->server_speed}; });
}

uint32_t cm_get_current_task_peer_speed(CONNECT_MANAGER *cm)
{
    return tree_value(cm, [](CONNECT_MANAGER *m) { return uint64_t{m->peer_speed}; });
}

// This manager's own figure, without its sub managers, unlike the server and peer speeds above.
uint32_t cm_get_upload_speed(CONNECT_MANAGER *cm)
{
    return cm->upload_speed;
}

// Own speed is subtracted before clamping. With 3,000,000,000 here and 2,000,000,000 in a sub
// manager, 5,000,000,000 - 3,000,000,000 gives the right 2,000,000,000; clamping the sum first
// would leave 1,294,967,295. The sum includes the own speed, so the subtraction cannot go below
// zero.
uint32_t cm_get_sub_manager_upload_speed(CONNECT_MANAGER *cm)
{
    return cm_clamp_speed(
        sum_tree(cm, [](CONNECT_MANAGER *m) { return uint64_t{m->upload_speed}; }) -
        cm->upload_speed);
}

uint32_t cm_get_connecting_server_pipe_num(CONNECT_MANAGER *cm)
{
    return tree_value(
        cm, [](CONNECT_MANAGER *m) { return uint64_t{list_size(&m->connecting_server_pipes)}; });
}

uint32_t cm_get_working_server_pipe_num(CONNECT_MANAGER *cm)
{
    return tree_value(
        cm, [](CONNECT_MANAGER *m) { return uint64_t{list_size(&m->working_server_pipes)}; });
}

uint32_t cm_get_connecting_peer_pipe_num(CONNECT_MANAGER *cm)
{
    return tree_value(
        cm, [](CONNECT_MANAGER *m) { return uint64_t{list_size(&m->connecting_peer_pipes)}; });
}

uint32_t cm_get_working_peer_pipe_num(CONNECT_MANAGER *cm)
{
    return tree_value(
        cm, [](CONNECT_MANAGER *m) { return uint64_t{list_size(&m->working_peer_pipes)}; });
}

// CDN pipes have a single list from the moment they are opened, so those still connecting are
// counted as well.
uint32_t cm_get_working_cdn_pipe_num(CONNECT_MANAGER *cm)
{
    return tree_value(cm, [](CONNECT_MANAGER *m) { return uint64_t{list_size(&m->cdn_pipes)}; });
}

// This and the list getters below hand out the manager's live list, not a copy, and leave out sub
// managers, so a list can be shorter than the matching count above.
LIST *cm_get_connecting_server_pipe_list(CONNECT_MANAGER *cm)
{
    return &cm->connecting_server_pipes;
}

LIST *cm_get_working_server_pipe_list(CONNECT_MANAGER *cm)
{
    return &cm->working_server_pipes;
}

LIST *cm_get_connecting_peer_pipe_list(CONNECT_MANAGER *cm)
{
    return &cm->connecting_peer_pipes;
}

LIST *cm_get_working_peer_pipe_list(CONNECT_MANAGER *cm)
{
    return &cm->working_peer_pipes;
}

LIST *cm_get_cdn_pipe_list(CONNECT_MANAGER *cm)
{
    return &cm->cdn_pipes;
}

// refuse_more overrides the need flag, and an unknown file index answers 0, so nothing is
// requested for it.
int32_t cm_is_need_more_server_res(CONNECT_MANAGER *cm, uint32_t file_index)
{
    cm = cm_get_sub_manager(cm, file_index);
    return cm != nullptr && cm->need_more_servers && !cm->refuse_more ? 1 : 0;
}

int32_t cm_is_need_more_peer_res(CONNECT_MANAGER *cm, uint32_t file_index)
{
    cm = cm_get_sub_manager(cm, file_index);
    return cm != nullptr && cm->need_more_peers && !cm->refuse_more ? 1 : 0;
}

// Neither the need flags nor refuse_more matter here: only the CDN list's length is compared with
// the configured limit, so at the default of 6 the sixth resource ends the need.
int32_t cm_is_need_more_cdn_res(CONNECT_MANAGER *cm, uint32_t file_index)
{
    cm = cm_get_sub_manager(cm, file_index);
    return cm != nullptr && list_size(&cm->cdn_resources) < cm_cdn_res_num() ? 1 : 0;
}

int32_t cm_is_global_need_more_res(void)
{
    return gcm_is_need_more_res();
}

// An unknown file index counts as idle.
int32_t cm_is_idle_status(CONNECT_MANAGER *cm, uint32_t file_index)
{
    cm = cm_get_sub_manager(cm, file_index);
    return cm == nullptr ? 1 : static_cast<int32_t>(cm->idle);
}

// Raising the epoch voids the attempt counts of all resources at once without walking the lists,
// since list_stalled ignores counts from another epoch. Clearing stall_counted makes stall_since
// meaningless until a failure is counted again.
void cm_note_progress(CONNECT_MANAGER *cm)
{
    ++cm->stall_epoch;
    cm->stall_counted = 0;
}

namespace
{

// Answers false at the first resource of the list that is not stalled.
bool list_stalled(const CONNECT_MANAGER *cm, LIST *resources, uint32_t attempts)
{
    for (LIST_ITERATOR it = list_begin(resources); it != list_end(resources); it = list_next(it)) {
        const auto *resource = reinterpret_cast<const RESOURCE *>(it->data);
        // A resource left at epoch 5 with 7 attempts is not stalled once the manager is at epoch
        // 6: those attempts came before the last progress. An empty list passes as stalled.
        if (resource->stall_epoch != cm->stall_epoch || resource->stall_attempts < attempts)
            return false;
    }
    return true;
}

} // namespace

// True when each live resource has failed at least the given number of times since the last
// progress. Only this manager's lists are looked at, not those of its sub managers.
bool cm_every_resource_stalled(CONNECT_MANAGER *cm, uint32_t attempts)
{
    // Without this test a manager that has no resources yet would pass, because empty lists count
    // as stalled.
    if (cm->resource_count == 0 && list_size(&cm->cdn_resources) == 0)
        return false;
    // The discard lists are left out on purpose of the test; a resource that is in none of these
    // lists cannot hold the answer back.
    LIST *live[] = {&cm->server_candidates, &cm->peer_candidates, &cm->servers_in_use,
                    &cm->peers_in_use,      &cm->server_standby,  &cm->peer_standby,
                    &cm->server_retries,    &cm->peer_retries,    &cm->cdn_resources};
    for (LIST *resources : live)
        if (!list_stalled(cm, resources, attempts))
            return false;
    // With CDN resources present, enough failed attempts do not suffice: a minimum time since
    // stall_since must have passed too.
    if (list_size(&cm->cdn_resources) != 0) {
        uint32_t now = 0;
        ov_time_ms(&now);
        // Unsigned subtraction survives a wrap of the millisecond clock: since 4,294,967,000 and
        // now 1,000 give 1,296 ms. stall_counted is tested first because stall_since holds no
        // valid start without it.
        return cm->stall_counted && now - cm->stall_since >= CM_CDN_STALL_FLOOR_MS;
    }
    return true; // the discarded ones were given up
}

int cm_set_not_idle_status(CONNECT_MANAGER *cm, uint32_t file_index)
{
    cm = cm_get_sub_manager(cm, file_index);
    if (cm != nullptr) {
        cm->idle = 0;
        cm->idle_ticks = 0;
    }
    return 0;
}

// Leaving origin mode is refused while the settings ask for the origin alone.
int cm_set_origin_mode(CONNECT_MANAGER *cm, uint32_t mode)
{
    // Values other than 0 and 1 change nothing. The result is 0 even when leaving is refused, so a
    // caller that needs the outcome must read cm_get_origin_mode.
    if (mode == 1)
        cm->origin_mode = 1;
    else if (mode == 0 && !cm_is_only_using_origin_server())
        cm->origin_mode = 0;
    return 0;
}

uint32_t cm_get_origin_mode(CONNECT_MANAGER *cm)
{
    return cm->origin_mode;
}

// Narrows this manager to the origin: its pipes keep running and it stays in whichever list holds
// it, while the other servers and all peers are discarded. CDN pipes and resources are not
// touched. A null origin leaves everything as it was, the mode included.
int cm_set_origin_download_mode(CONNECT_MANAGER *cm, RESOURCE *origin)
{
    if (origin == nullptr)
        return 0;
    cm->origin_mode = 1;
    // Pipes are closed before their resources move, so that no discarded resource still has a
    // running server or peer pipe.
    cm_close_server_pipes(cm, nullptr, origin);
    LIST *server_lists[] = {&cm->server_candidates, &cm->servers_in_use, &cm->server_standby,
                            &cm->server_retries};
    for (LIST *list : server_lists)
        move_all_but(list, &cm->server_discards, origin);
    cm_destroy_pipe_list(cm, &cm->working_peer_pipes, false);
    // True here because these pipes are still in the connecting counts, which closing has to
    // lower; the working ones above are not.
    cm_destroy_pipe_list(cm, &cm->connecting_peer_pipes, true);
    LIST *peer_lists[] = {&cm->peer_candidates, &cm->peers_in_use, &cm->peer_standby,
                          &cm->peer_retries};
    for (LIST *list : peer_lists)
        move_all_but(list, &cm->peer_discards, nullptr);
    return 0;
}

int cm_notify_have_piece(CONNECT_MANAGER *cm, uint32_t piece)
{
    for_bt_pipes(
        cm, PIPE_STATE_CONNECTED, PIPE_STATE_DOWNLOADING,
        [](DATA_PIPE *pipe, uint32_t p) { bt_pipe_notify_have_piece(pipe, p); }, piece);
    return 0;
}

int cm_notify_buffers_freed(CONNECT_MANAGER *cm)
{
    for_bt_pipes(
        cm, PIPE_STATE_CONNECTED, PIPE_STATE_DOWNLOADING,
        [](DATA_PIPE *pipe, uint32_t) { bt_pipe_notify_buffers_freed(pipe); }, 0);
    return 0;
}

// Narrower than the two notices above: pipes that are connected but not yet downloading are
// skipped.
int cm_update_pipe_can_download_range(CONNECT_MANAGER *cm)
{
    for_bt_pipes(
        cm, PIPE_STATE_DOWNLOADING, PIPE_STATE_DOWNLOADING,
        [](DATA_PIPE *pipe, uint32_t) { bt_pipe_update_can_download_range(pipe); }, 0);
    return 0;
}

int cm_get_excellent_filename(CONNECT_MANAGER *cm, char *buffer, uint32_t size)
{
    // Servers in use are asked first with fallback names forbidden, so the first one with a real
    // name wins. The kind check must come before the call, as get_file_name is null for peer
    // kinds.
    for (LIST_ITERATOR it = list_begin(&cm->servers_in_use); it != list_end(&cm->servers_in_use);
         it = list_next(it)) {
        auto *resource = reinterpret_cast<RESOURCE *>(it->data);
        const CM_RESOURCE_OPS *ops = cm_resource_ops(resource->kind);
        if (cm_is_server(resource) && ops->get_file_name(resource, buffer, size, 0) == 1)
            return 1;
    }
    RESOURCE *origin = cm->origin_resource;
    if (origin == nullptr || !cm_is_server(origin))
        return 0;
    // Last resort: the origin may answer with a fallback name, whether or not it is in use.
    return cm_resource_ops(origin->kind)->get_file_name(origin, buffer, size, 1);
}

const char *cm_get_origin_server_final_host(CONNECT_MANAGER *cm)
{
    HTTP_SERVER_RESOURCE *http = http_origin(cm);
    return http != nullptr ? http_resource_get_final_host(http) : nullptr;
}

int cm_vod_ui_notify_start_play(CONNECT_MANAGER *cm)
{
    HTTP_SERVER_RESOURCE *http = http_origin(cm);
    return http != nullptr ? http_resource_vod_ui_notify_start_play(http) : 0;
}

const char *cm_get_vod_report(CONNECT_MANAGER *cm)
{
    HTTP_SERVER_RESOURCE *http = http_origin(cm);
    return http != nullptr ? http_resource_get_vod_report(http) : nullptr;
}

// On an unknown file index info is left unwritten, so the caller must check the result before
// reading it.
int cm_get_vaveri_info(CONNECT_MANAGER *cm, uint32_t file_index, CM_VAVERI_INFO *info)
{
    cm = cm_get_sub_manager(cm, file_index);
    if (cm == nullptr)
        return CM_ERR_NO_SUB_MANAGER;
    info->state = 1;
    info->resource_count = 0;
    for (LIST_ITERATOR it = list_begin(&cm->cdn_resources); it != list_end(&cm->cdn_resources);
         it = list_next(it))
        info->resource_count += is_vaveri_resource(reinterpret_cast<RESOURCE *>(it->data));
    uint64_t speed = 0;
    for (LIST_ITERATOR it = list_begin(&cm->cdn_pipes); it != list_end(&cm->cdn_pipes);
         it = list_next(it)) {
        auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        // Only downloading pipes add speed, and it is the speed field as last refreshed; nothing
        // is measured here.
        if (pipe->state == PIPE_STATE_DOWNLOADING && is_vaveri_resource(pipe->resource))
            speed += pipe->speed;
    }
    info->speed = cm_clamp_speed(speed);
    return 0;
}

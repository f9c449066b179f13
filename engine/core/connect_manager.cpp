// The connect manager record: module start, managers and sub managers, list
// moves and the closing and destroying shared by every step.
#include "connect_manager.h"

#include "bt_data_manager.h"
#include "cm_internal.h"
#include "cm_setting.h"
#include "global_connect_manager.h"
#include "ov_mem.h"

namespace
{

// Sets up and tears down connect managers and holds the bookkeeping for closing pipes and
// destroying resources. Each manager starts from a zeroed record and is registered globally; sub
// managers are managers of their own, kept in a map by file index and released with their parent.
// Teardown goes from sub managers to pipes to resources, because closing a pipe still reads its
// resource. Destroying a resource moves its hash from the live map to the dropped map, so the
// counters and maps stay right only if pipes and resources leave through these functions.
int32_t compare_words(uintptr_t a, uintptr_t b)
{
    // Compared, not subtracted: a difference cut to int32_t could lose its high bits, so that on a
    // 64-bit build 0x100000000 and 0 would look equal.
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Lets the loops below walk the ten counted resource lists by index: 5 gives the peer candidates,
// and 10 gives the null that ends a loop. The CDN list is left out because its resources are not
// in resource_count and are destroyed with a different flag.
LIST *resource_lists(CONNECT_MANAGER *cm, uint32_t i)
{
    LIST *lists[] = {&cm->server_candidates, &cm->servers_in_use,  &cm->server_standby,
                     &cm->server_retries,    &cm->server_discards, &cm->peer_candidates,
                     &cm->peers_in_use,      &cm->peer_standby,    &cm->peer_retries,
                     &cm->peer_discards};
    return i < sizeof(lists) / sizeof(lists[0]) ? lists[i] : nullptr;
}

void init_lists(CONNECT_MANAGER *cm)
{
    for (uint32_t i = 0; LIST *list = resource_lists(cm, i); ++i)
        list_init(list);
    list_init(&cm->connecting_server_pipes);
    list_init(&cm->connecting_peer_pipes);
    list_init(&cm->working_server_pipes);
    list_init(&cm->working_peer_pipes);
    list_init(&cm->cdn_resources);
    list_init(&cm->cdn_pipes);
    map_init(&cm->server_map, compare_words);
    map_init(&cm->peer_map, compare_words);
    map_init(&cm->dropped_server_map, compare_words);
    map_init(&cm->dropped_peer_map, compare_words);
    map_init(&cm->sub_managers, compare_words);
}

// An empty manager with its interface, registered globally.
int init_manager(CONNECT_MANAGER *cm, void *owner, cm_abandon_callback abandon, uint32_t kind,
                 uint32_t file_index, BT_RANGE_SWITCH *range_switch, PIPE_FUNCTION_TABLE *table)
{
    *cm = CONNECT_MANAGER{};
    // Overwrites the record without releasing anything, so a manager in use must go through
    // cm_uninit_connect_manager first.
    init_lists(cm);
    cm->owner = owner;
    cm->abandon = abandon;
    // Copied once here; a manager's mode is its own from then on.
    cm->origin_mode = cm_is_only_using_origin_server();
    cm_init_filter_manager(&cm->filter);
    pi_init_pipe_interface(&cm->pipe_interface, kind, file_index, range_switch, table);
    return gcm_register_connect_manager(cm);
}

void destroy_resource_list(CONNECT_MANAGER *cm, LIST *list, bool in_cdn_list)
{
    uintptr_t value = 0;
    while (list_size(list) > 0 && list_pop(list, &value) == 0)
        cm_destroy_resource(cm, reinterpret_cast<RESOURCE *>(value), in_cdn_list);
}

// Closes every pipe and destroys every resource; registration is the caller's.
void release_manager(CONNECT_MANAGER *cm)
{
    // Starts from map_begin at each turn, since the deletion erases the entry just read.
    while (map_size(&cm->sub_managers) > 0) {
        PAIR *pair = map_pair(map_begin(&cm->sub_managers));
        cm_delete_sub_connect_manager(cm, static_cast<uint32_t>(pair->key));
    }
    // Pipes go before the resource lists, because closing one reads its resource's kind and
    // counters. The flag is true for the connecting lists, whose pipes are also counted in
    // connecting_pipe_count.
    cm_destroy_pipe_list(cm, &cm->working_server_pipes, false);
    cm_destroy_pipe_list(cm, &cm->connecting_server_pipes, true);
    cm_destroy_pipe_list(cm, &cm->working_peer_pipes, false);
    cm_destroy_pipe_list(cm, &cm->connecting_peer_pipes, true);
    for (LIST_ITERATOR it = list_begin(&cm->cdn_pipes); it != list_end(&cm->cdn_pipes);) {
        auto *pipe = reinterpret_cast<DATA_PIPE *>(it->data);
        it = list_next(it);
        cm_destroy_cdn_pipe(cm, pipe);
    }
    // The loop above closes the pipes but leaves their list nodes, which go here.
    list_clear(&cm->cdn_pipes);
    for (uint32_t i = 0; LIST *list = resource_lists(cm, i); ++i)
        destroy_resource_list(cm, list, false);
    destroy_resource_list(cm, &cm->cdn_resources, true);
    map_clear(&cm->server_map);
    map_clear(&cm->peer_map);
    // Cleared after the resource lists, since each destroyed resource found in a live map has just
    // added its hash here.
    map_clear(&cm->dropped_server_map);
    map_clear(&cm->dropped_peer_map);
    cm->origin_resource = nullptr;
}

// Erases the live-map entry that holds resource; its key, or 0 when none.
bool take_live_hash(MAP *map, RESOURCE *resource, uint32_t *hash)
{
    // A scan by value, as the map is keyed by hash and only the pointer is known. It returns right
    // after the erase, so the erased iterator is never advanced.
    for (MAP_ITERATOR it = map_begin(map); it != map_end(map); it = map_next(map, it)) {
        if (map_pair(it)->value == reinterpret_cast<uintptr_t>(resource)) {
            *hash = static_cast<uint32_t>(map_pair(it)->key);
            map_erase_iterator(map, it);
            return true;
        }
    }
    return false;
}

} // namespace

int init_connect_manager_module(void)
{
    int ret = build_globla_pipe_function_table();
    if (ret != 0)
        return ret;
    cm_init_connect_manager_setting();
    ret = gcm_init_struct();
    // Undoes the earlier steps in reverse, so a failed start leaves neither settings nor pipe
    // table behind.
    if (ret != 0) {
        cm_uninit_connect_manager_setting();
        clear_globla_pipe_function_table();
    }
    return ret;
}

int uninit_connect_manager_module(void)
{
    gcm_uninit_struct();
    cm_uninit_connect_manager_setting();
    return clear_globla_pipe_function_table();
}

int cm_init_connect_manager(CONNECT_MANAGER *cm, void *data_manager, cm_abandon_callback abandon)
{
    return init_manager(cm, data_manager, abandon, PIPE_INTERFACE_P2SP, PIPE_NO_FILE_INDEX, nullptr,
                        pft_get_common_pipe_function_table());
}

int cm_init_bt_connect_manager(CONNECT_MANAGER *cm, void *data_manager, cm_abandon_callback abandon)
{
    // The owner must really be a BT_DATA_MANAGER: the cast is unchecked and the range switch is
    // taken from it.
    auto *bdm = static_cast<BT_DATA_MANAGER *>(data_manager);
    return init_manager(cm, data_manager, abandon, PIPE_INTERFACE_BT, PIPE_NO_FILE_INDEX,
                        bdm_get_range_switch(bdm), pft_get_bt_pipe_function_table());
}

int cm_init_bt_magnet_connect_manager(CONNECT_MANAGER *cm, void *metadata_manager)
{
    // With no abandon callback, the status update destroys discarded resources without asking the
    // owner.
    return init_manager(cm, metadata_manager, nullptr, PIPE_INTERFACE_MAGNET, PIPE_NO_FILE_INDEX,
                        nullptr, pft_get_bt_pipe_function_table());
}

int cm_init_emule_connect_manager(CONNECT_MANAGER *cm, void *data_manager,
                                  cm_abandon_callback abandon, PIPE_FUNCTION_TABLE *table)
{
    int ret = init_manager(cm, data_manager, abandon, PIPE_INTERFACE_EMULE, PIPE_NO_FILE_INDEX,
                           nullptr, table);
    return ret != 0 ? ret : cm_create_sub_connect_manager(cm, 0);
}

int cm_create_sub_connect_manager(CONNECT_MANAGER *cm, uint32_t file_index)
{
    CONNECT_MANAGER *sub = nullptr;
    int ret = ov_malloc(sizeof(CONNECT_MANAGER), reinterpret_cast<void **>(&sub));
    if (ret != 0)
        return ret;
    // The eMule task's file shares the task's own table; a BitTorrent file
    // takes the speed-up table.
    bool emule = cm->pipe_interface.kind == PIPE_INTERFACE_EMULE;
    // The sub manager shares the parent's owner, callback and range switch, but has its own lists,
    // counters and global registration.
    init_manager(sub, cm->owner, cm->abandon,
                 emule ? PIPE_INTERFACE_EMULE_FILE : PIPE_INTERFACE_BT_SUB_FILE, file_index,
                 cm->pipe_interface.range_switch,
                 emule ? cm->pipe_interface.table : pft_get_speedup_pipe_function_table());
    PAIR pair{file_index, reinterpret_cast<uintptr_t>(sub)};
    ret = map_insert_node(&cm->sub_managers, &pair);
    // The new manager has no pipes or resources yet, so unregistering and freeing it is enough.
    if (ret != 0) {
        gcm_unregister_connect_manager(sub);
        ov_free(sub);
    }
    return ret;
}

int cm_delete_sub_connect_manager(CONNECT_MANAGER *cm, uint32_t file_index)
{
    // The main index is ruled out first, because cm_get_sub_manager answers it with cm itself,
    // which would then be torn down and freed here.
    CONNECT_MANAGER *sub =
        file_index == CM_MAIN_MANAGER ? nullptr : cm_get_sub_manager(cm, file_index);
    if (sub == nullptr)
        return CM_ERR_NO_SUB_MANAGER;
    map_erase_node(&cm->sub_managers, file_index);
    cm_uninit_connect_manager(sub);
    return ov_free(sub);
}

int cm_retire_sub_connect_manager(CONNECT_MANAGER *cm, uint32_t file_index)
{
    CONNECT_MANAGER *sub =
        file_index == CM_MAIN_MANAGER ? nullptr : cm_get_sub_manager(cm, file_index);
    if (sub == nullptr)
        return CM_ERR_NO_SUB_MANAGER;
    // Must run before the deletion, while the resource pointers are still valid. The callback's
    // answer is ignored: a 0 cannot keep a resource whose manager is going away.
    if (sub->abandon != nullptr) {
        auto forget = [sub](LIST *list) {
            for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
                sub->abandon(sub->owner, reinterpret_cast<RESOURCE *>(it->data));
        };
        for (uint32_t i = 0; LIST *list = resource_lists(sub, i); ++i)
            forget(list);
        forget(&sub->cdn_resources);
    }
    return cm_delete_sub_connect_manager(cm, file_index);
}

int cm_uninit_connect_manager(CONNECT_MANAGER *cm)
{
    // Releases first, so that the global resource count is lowered while the manager is still
    // registered.
    release_manager(cm);
    return gcm_unregister_connect_manager(cm);
}

int cm_uninit_bt_connect_manager(CONNECT_MANAGER *cm)
{
    return cm_uninit_connect_manager(cm);
}

int cm_uninit_emule_connect_manager(CONNECT_MANAGER *cm)
{
    // The result is dropped on purpose of the flow: a missing sub manager does not stop the main
    // one from being released.
    cm_delete_sub_connect_manager(cm, 0);
    return cm_uninit_connect_manager(cm);
}

int cm_uninit_bt_magnet_connect_manager(CONNECT_MANAGER *cm)
{
    return cm_uninit_connect_manager(cm);
}

CONNECT_MANAGER *cm_get_sub_manager(CONNECT_MANAGER *cm, uint32_t file_index)
{
    if (cm == nullptr || file_index == CM_MAIN_MANAGER)
        return cm;
    // Starts at 0 so that an unknown index comes back as null, which callers test for.
    uintptr_t value = 0;
    map_find_node(&cm->sub_managers, file_index, &value);
    return reinterpret_cast<CONNECT_MANAGER *>(value);
}

// Removes only the first match and returns 1 if there was one, else 0; this is not an error code.
int cm_list_remove(LIST *list, uintptr_t value)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
        if (it->data == value) {
            list_erase(list, it);
            return 1;
        }
    }
    return 0;
}

// The value is pushed even when it was not in the first list, and the result is that of the push
// alone.
int cm_list_move(LIST *from, LIST *to, uintptr_t value)
{
    cm_list_remove(from, value);
    return list_push(to, value);
}

// Does not touch the pipe lists or connecting_pipe_count; the caller takes care of both.
int cm_destroy_single_pipe(CONNECT_MANAGER *cm, DATA_PIPE *pipe)
{
    RESOURCE *resource = pipe->resource;
    // Saved before the pipe is closed, since the retry score is worked out from the resource's
    // peak: a faster past puts it earlier in the retry list.
    if (resource->peak_speed < pipe->peak_speed)
        resource->peak_speed = pipe->peak_speed;
    const CM_RESOURCE_OPS *ops = cm_resource_ops(resource->kind);
    int ret = ops != nullptr ? ops->pipe_close(pipe) : 0;
    // The counters are unsigned, so the test keeps a 0 from wrapping to 4294967295.
    if (resource->pipe_count > 0)
        --resource->pipe_count;
    if (cm->pipe_count > 0)
        --cm->pipe_count;
    return ret;
}

int cm_destroy_pipe_list(CONNECT_MANAGER *cm, LIST *pipes, bool connecting)
{
    uintptr_t value = 0;
    while (list_size(pipes) > 0 && list_pop(pipes, &value) == 0) {
        auto *pipe = reinterpret_cast<DATA_PIPE *>(value);
        // Fetched before the close, as the pipe is not to be read afterwards.
        RESOURCE *resource = pipe->resource;
        cm_destroy_single_pipe(cm, pipe);
        if (connecting && resource->connecting_pipe_count > 0)
            --resource->connecting_pipe_count;
    }
    return 0;
}

// Leaves the manager's pipe_count alone, because CDN pipes are not counted in it.
int cm_destroy_cdn_pipe(CONNECT_MANAGER *, DATA_PIPE *pipe)
{
    RESOURCE *resource = pipe->resource;
    const CM_RESOURCE_OPS *ops = cm_resource_ops(resource->kind);
    int ret = ops != nullptr ? ops->pipe_close(pipe) : 0;
    if (resource->pipe_count > 0)
        --resource->pipe_count;
    return ret;
}

int cm_destroy_resource(CONNECT_MANAGER *cm, RESOURCE *resource, bool in_cdn_list)
{
    bool server = cm_is_server(resource);
    uint32_t hash = 0;
    // The hash moves to the dropped map so that the same source is refused if offered again, until
    // that map is cleared. A resource absent from the live map leaves no trace there.
    if (take_live_hash(server ? &cm->server_map : &cm->peer_map, resource, &hash)) {
        PAIR pair{hash, 1}; // any non-zero value: the map holds only keys
        map_insert_node(server ? &cm->dropped_server_map : &cm->dropped_peer_map, &pair);
    }
    // The status update and others compare against this pointer, so it must not outlive the
    // resource.
    if (cm->origin_resource == resource)
        cm->origin_resource = nullptr;
    // CDN resources are in neither the manager's count nor the global one, so a wrong flag would
    // skew both.
    if (!in_cdn_list) {
        if (cm->resource_count > 0)
            --cm->resource_count;
        gcm_sub_res_num();
    }
    const CM_RESOURCE_OPS *ops = cm_resource_ops(resource->kind);
    return ops != nullptr ? ops->resource_destroy(resource) : 0;
}

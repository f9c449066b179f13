// What the connect manager's files share: the per-kind operations on pipes
// and resources, list moves, pipe opening and closing, and the steps of the
// connect step. Engine thread only.
#pragma once

#include <cstdint>

#include "connect_manager.h"

// How the connect manager reaches the module of one resource kind. Each
// kind's module is called through here so that one place maps the kind to
// its module (and tests can put scripted pipes in a module's place).
struct CM_RESOURCE_OPS {
    // owner: the manager's data manager; magnet: a metadata-only BitTorrent pipe.
    int (*pipe_create)(void *owner, RESOURCE *resource, uint32_t magnet, DATA_PIPE **pipe);
    int (*pipe_open)(DATA_PIPE *pipe);
    // The module frees the pipe record (now or once its connection is gone).
    int (*pipe_close)(DATA_PIPE *pipe);
    // Refreshes the pipe's speed field.
    int (*pipe_get_speed)(DATA_PIPE *pipe);
    int (*resource_destroy)(RESOURCE *resource);
    uint32_t (*is_support_range)(RESOURCE *resource); // servers only
    // 1 when a valid name was written (servers only).
    int (*get_file_name)(RESOURCE *resource, char *name, uint32_t capacity,
                         uint32_t allow_fallback);
};

// The operations of a resource kind (101 to 105); null for any other kind.
const CM_RESOURCE_OPS *cm_resource_ops(uint32_t kind);
// Replaces a kind's operations; null restores the module's own. For tests.
void cm_set_resource_ops(uint32_t kind, const CM_RESOURCE_OPS *ops);

inline bool cm_is_server(const RESOURCE *resource)
{
    return resource->kind == RESOURCE_KIND_HTTP || resource->kind == RESOURCE_KIND_FTP;
}

// The manager for a file index (CM_MAIN_MANAGER: cm itself); null when unknown.
CONNECT_MANAGER *cm_get_sub_manager(CONNECT_MANAGER *cm, uint32_t file_index);

// Takes value out of list when it is there; 1 when it was.
int cm_list_remove(LIST *list, uintptr_t value);
// Moves value from one list to the end of another (appended also when absent from `from`).
int cm_list_move(LIST *from, LIST *to, uintptr_t value);

// Closes one pipe by its module: the resource keeps the higher peak speed,
// the resource's and the manager's pipe counts go down. Connecting counts
// are the caller's.
int cm_destroy_single_pipe(CONNECT_MANAGER *cm, DATA_PIPE *pipe);
// Closes every pipe of a list and empties it; lowers connecting counts when asked.
int cm_destroy_pipe_list(CONNECT_MANAGER *cm, LIST *pipes, bool connecting);
// Closes a CDN pipe: only the resource's pipe count goes down.
int cm_destroy_cdn_pipe(CONNECT_MANAGER *cm, DATA_PIPE *pipe);
// Destroys a resource: its hash moves to the dropped map, the counts go down
// (not for resources of the CDN list) and the origin pointer is cleared.
int cm_destroy_resource(CONNECT_MANAGER *cm, RESOURCE *resource, bool in_cdn_list);

// Opens a pipe on a server or peer resource (counted, in the connecting
// list) or on a CDN resource (not counted, in the CDN list).
int cm_create_server_pipe(CONNECT_MANAGER *cm, RESOURCE *resource);
int cm_create_peer_pipe(CONNECT_MANAGER *cm, RESOURCE *resource);
int cm_create_cdn_pipe(CONNECT_MANAGER *cm, RESOURCE *resource);

// A peer resource made by its module, entered as a candidate: in the peer
// map under hash, counted, and placed by level or appended.
int cm_add_peer_candidate(CONNECT_MANAGER *cm, RESOURCE *resource, uint32_t hash, bool by_level);

// One more failed attempt of the pipe's resource since the task last stored
// new data (the failure of a pipe at now, engine clock); cdn: the pipe is one
// of the CDN list's.
void cm_count_stall_attempt(CONNECT_MANAGER *cm, const DATA_PIPE *pipe, uint32_t now, bool cdn);

// Steps of the connect step.
int cm_update_connect_status(CONNECT_MANAGER *cm);
int cm_update_cdn_pipes(CONNECT_MANAGER *cm);
int cm_create_server_pipes(CONNECT_MANAGER *cm);
int cm_create_peer_pipes(CONNECT_MANAGER *cm);
// The speed refresh of one manager (not its sub managers): server + peer speed.
uint64_t cm_refresh_pipe_speeds(CONNECT_MANAGER *cm);
// Destroys the working and connecting server pipes, but those that keep
// (when given) keeps and those of the kept resource.
void cm_close_server_pipes(CONNECT_MANAGER *cm, bool (*keep)(CONNECT_MANAGER *, DATA_PIPE *),
                           const RESOURCE *kept);
// Closes every server and peer pipe and gives the resources in use back to
// the standby lists; keep (when given) names server pipes left running.
int cm_close_pipes_to_standby(CONNECT_MANAGER *cm, bool (*keep)(CONNECT_MANAGER *, DATA_PIPE *));

// The low-speed filter and the pipe order.
int cm_init_filter_manager(CM_FILTER_PARA *filter);
int cm_filter_pipes(CONNECT_MANAGER *cm);
typedef uint32_t (*cm_score_function)(uintptr_t value);
typedef int32_t (*cm_valid_function)(uintptr_t value);
typedef void (*cm_free_function)(uintptr_t value);
int cm_get_order_list(LIST *source, LIST *result, cm_score_function score, cm_valid_function valid,
                      cm_free_function free_value);
int32_t cm_is_lower_speed_pipe(const CM_FILTER_PARA *filter, DATA_PIPE *pipe);

// Clamps a 64-bit sum of speeds into a 32-bit speed field.
inline uint32_t cm_clamp_speed(uint64_t speed)
{
    return speed > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(speed);
}

// The connect manager: one per download task (plus one per file fetched
// alongside a BitTorrent or eMule task). It holds every resource the task
// knows in candidate, in-use, standby, retry and discard lists, decides how
// many data pipes to open and on which resources, watches them, and moves
// resources between the lists as their pipes fare. It never moves data: pipes
// deliver through the pipe interface, and the range dispatcher picks ranges.
// Engine thread only; no locks.
#pragma once

#include <cstdint>

#include "ov_list.h"
#include "ov_map.h"
#include "pipe_interface.h"
#include "resource.h"

enum : int {
    CM_ERR_PEER_DISABLED = 7169,    // peer download off, or the passive peer not accepted
    CM_ERR_PEER_CONNECTED = 7170,   // the passive peer has a connected pipe here already
    CM_ERR_NO_SUB_MANAGER = 7171,   // unknown file index (or no manager for a passive peer)
    CM_ERR_DUPLICATE_SERVER = 7172, // live, or dropped since the last map clear
    CM_ERR_DUPLICATE_PEER = 7173,
    CM_ERR_DUPLICATE_BT_PEER = 7174,
    CM_ERR_DUPLICATE_EMULE_PEER = 7175,
};

enum : uint32_t { CM_MAIN_MANAGER = 0xFFFFFFFF }; // the file index naming the manager itself

// How long a manager with servers in its CDN list (a cloud-box or
// offline-download server, the service's own) fails without new data before
// its sources count as stalled, whatever the attempts. Those pipes are
// reopened at every connect step without a wait or a limit, so a few
// attempts take a few seconds: the service's short outage (a restart, a
// gateway answering 502 meanwhile) would end the download for good, while
// a minute of failures still ends it in words.
enum : uint32_t { CM_CDN_STALL_FLOOR_MS = 60000 };

struct CM_FILTER_PARA {
    uint32_t task_speed;      // server + peer speed at the start of the pass
    uint32_t speed_threshold; // task speed x task_speed_filter_ratio / 100
    uint32_t filter_time;     // engine clock at the start of the pass
};

// The owner's answer before a discarded resource is destroyed: 0 keeps it.
typedef int32_t (*cm_abandon_callback)(void *owner, RESOURCE *resource);

struct CONNECT_MANAGER {
    void *owner;            // the task's data manager
    LIST server_candidates; // RESOURCE pointers never used yet
    LIST peer_candidates;   // highest level first
    LIST servers_in_use;
    LIST peers_in_use;
    LIST server_standby; // given back by a pause or the filter
    LIST peer_standby;
    LIST server_retries; // ascending retry score
    LIST peer_retries;
    LIST server_discards;
    LIST peer_discards;
    LIST connecting_server_pipes; // DATA_PIPE pointers
    LIST connecting_peer_pipes;
    LIST working_server_pipes; // by descending score after each filter pass
    LIST working_peer_pipes;
    CM_FILTER_PARA filter;
    uint32_t resource_count; // all lists but the CDN list
    uint32_t pipe_count;     // all pipes but CDN pipes
    uint32_t origin_mode;
    uint32_t idle;
    RESOURCE *origin_resource;
    uint32_t idle_ticks;
    uint32_t step_counter;  // lowest bit: peers before servers
    MAP server_map;         // URL hash -> RESOURCE
    MAP peer_map;           // peer hash -> RESOURCE
    MAP dropped_server_map; // hashes of destroyed resources
    MAP dropped_peer_map;
    uint32_t need_more_servers;
    uint32_t need_more_peers;
    uint32_t refuse_more;
    uint32_t server_speed;
    uint32_t peer_speed;
    uint32_t upload_speed;
    uint32_t best_server_speed;
    uint32_t best_peer_speed;
    uint32_t server_clear_ticks;
    uint32_t peer_clear_ticks;
    uint32_t buffer_bound; // every working pipe waited for a data buffer
    MAP sub_managers;      // file index -> CONNECT_MANAGER
    PIPE_INTERFACE pipe_interface;
    cm_abandon_callback abandon;
    LIST cdn_resources;
    LIST cdn_pipes;
    uint32_t cdn_mode;
    uint32_t best_cdn_speed;
    uint32_t cdn_only;
    uint32_t paused;
    uint32_t cdn_speed; // last refreshed CDN speed
    // Raised by the owner task each time it stores new data: the resources'
    // failed attempts are counted afresh from then on.
    uint32_t stall_epoch;
    // Engine clock (ms) of the first failed attempt counted in this epoch;
    // stall_counted is 0 while none has been.
    uint32_t stall_since;
    uint32_t stall_counted;
    // The error of the source whose attempt failed last (0 while none has):
    // what a task that waits for other sources can say of those it knew.
    uint32_t last_failure_code;
};

int init_connect_manager_module(void);
int uninit_connect_manager_module(void);

// P2SP task: interface kind 0 with the common table.
int cm_init_connect_manager(CONNECT_MANAGER *cm, void *data_manager, cm_abandon_callback abandon);
// BitTorrent task: interface kind 2 with the BitTorrent table and range switch.
int cm_init_bt_connect_manager(CONNECT_MANAGER *cm, void *data_manager,
                               cm_abandon_callback abandon);
// Magnet metadata task: kind 5; its pipes run in magnet mode and get no
// pipe interface (they hand metadata to their owner).
int cm_init_bt_magnet_connect_manager(CONNECT_MANAGER *cm, void *metadata_manager);
// eMule task: kind 3 with the given table, and the sub manager of file 0.
int cm_init_emule_connect_manager(CONNECT_MANAGER *cm, void *data_manager,
                                  cm_abandon_callback abandon, PIPE_FUNCTION_TABLE *table);
int cm_create_sub_connect_manager(CONNECT_MANAGER *cm, uint32_t file_index);
int cm_delete_sub_connect_manager(CONNECT_MANAGER *cm, uint32_t file_index);
// The same for a task that goes on: the owner forgets each of the sub
// manager's resources first, as it does a resource given up, since it keeps
// them by pointer (who supplied which range, who to blame for a bad one).
int cm_retire_sub_connect_manager(CONNECT_MANAGER *cm, uint32_t file_index);
int cm_uninit_connect_manager(CONNECT_MANAGER *cm);
int cm_uninit_bt_connect_manager(CONNECT_MANAGER *cm);
int cm_uninit_emule_connect_manager(CONNECT_MANAGER *cm);
int cm_uninit_bt_magnet_connect_manager(CONNECT_MANAGER *cm);

// Adding resources. A resource that a switch, a budget or its module refuses
// is not an error: the answer is 0 and the task simply does not get it.
// URLs and referrers have their scheme lower-cased in place.
int cm_add_server_resource(CONNECT_MANAGER *cm, uint32_t file_index, char *url, uint32_t url_length,
                           char *referrer, uint32_t referrer_length, uint32_t kind);
int cm_add_cdn_server_resource(CONNECT_MANAGER *cm, uint32_t file_index, char *url,
                               uint32_t url_length, char *referrer, uint32_t referrer_length);
int cm_add_vaveri_server_resource(CONNECT_MANAGER *cm, uint32_t file_index, char *url,
                                  uint32_t url_length, char *referrer, uint32_t referrer_length,
                                  const char *cookie, uint32_t cookie_length);
int cm_add_origin_server_resource(CONNECT_MANAGER *cm, uint32_t file_index, char *url,
                                  uint32_t url_length, char *referrer, uint32_t referrer_length,
                                  RESOURCE **resource);
int cm_add_active_peer_resource(CONNECT_MANAGER *cm, uint32_t file_index, const char *peer_id,
                                const uint8_t *gcid, uint64_t file_size, uint8_t capability,
                                uint32_t address, uint16_t port, uint16_t second_port,
                                uint8_t level, uint8_t source_kind);
int cm_add_cdn_peer_resource(CONNECT_MANAGER *cm, uint32_t file_index, const char *peer_id,
                             const uint8_t *gcid, uint64_t file_size, uint8_t capability,
                             uint32_t address, uint16_t port, uint16_t second_port, uint8_t level,
                             uint8_t source_kind);
int cm_add_passive_peer(CONNECT_MANAGER *cm, uint32_t file_index, RESOURCE *resource,
                        DATA_PIPE *pipe);
int cm_add_bt_resource(CONNECT_MANAGER *cm, uint32_t address, uint16_t port,
                       const uint8_t *peer_id);
int cm_add_emule_resource(CONNECT_MANAGER *cm, uint32_t address, uint16_t port,
                          uint32_t server_address, uint16_t server_port);

// The connect step: on the manager, then on every sub manager.
int cm_create_pipes(CONNECT_MANAGER *cm);
int cm_create_sub_manager_pipes(CONNECT_MANAGER *cm, uint32_t file_index);
int cm_pause_pipes(CONNECT_MANAGER *cm);
int cm_resume_pipes(CONNECT_MANAGER *cm);
uint32_t cm_is_pause_pipes(CONNECT_MANAGER *cm);

// Speeds: the total refreshes every working pipe's speed first.
uint32_t cm_get_current_task_speed(CONNECT_MANAGER *cm);
uint32_t cm_get_current_task_server_speed(CONNECT_MANAGER *cm);
uint32_t cm_get_current_task_peer_speed(CONNECT_MANAGER *cm);
uint32_t cm_get_cdn_speed(CONNECT_MANAGER *cm);
uint32_t cm_get_upload_speed(CONNECT_MANAGER *cm);
uint32_t cm_get_sub_manager_upload_speed(CONNECT_MANAGER *cm);

// Pipe counts over the manager and its sub managers.
uint32_t cm_get_connecting_server_pipe_num(CONNECT_MANAGER *cm);
uint32_t cm_get_working_server_pipe_num(CONNECT_MANAGER *cm);
uint32_t cm_get_connecting_peer_pipe_num(CONNECT_MANAGER *cm);
uint32_t cm_get_working_peer_pipe_num(CONNECT_MANAGER *cm);
uint32_t cm_get_working_cdn_pipe_num(CONNECT_MANAGER *cm); // CDN pipes in any state
LIST *cm_get_connecting_server_pipe_list(CONNECT_MANAGER *cm);
LIST *cm_get_working_server_pipe_list(CONNECT_MANAGER *cm);
LIST *cm_get_connecting_peer_pipe_list(CONNECT_MANAGER *cm);
LIST *cm_get_working_peer_pipe_list(CONNECT_MANAGER *cm);
LIST *cm_get_cdn_pipe_list(CONNECT_MANAGER *cm);
// Visits the manager, then each sub manager, until visit returns true.
template <typename Visit> void cm_each_manager(CONNECT_MANAGER *cm, Visit visit)
{
    if (visit(cm))
        return;
    for (MAP_ITERATOR it = map_begin(&cm->sub_managers); it != map_end(&cm->sub_managers);
         it = map_next(&cm->sub_managers, it))
        if (visit(reinterpret_cast<CONNECT_MANAGER *>(map_pair(it)->value)))
            return;
}

// 0 for an unknown file index.
int32_t cm_is_need_more_server_res(CONNECT_MANAGER *cm, uint32_t file_index);
int32_t cm_is_need_more_peer_res(CONNECT_MANAGER *cm, uint32_t file_index);
int32_t cm_is_need_more_cdn_res(CONNECT_MANAGER *cm, uint32_t file_index);
int32_t cm_is_global_need_more_res(void);
// 1 for an unknown file index.
int32_t cm_is_idle_status(CONNECT_MANAGER *cm, uint32_t file_index);
int cm_set_not_idle_status(CONNECT_MANAGER *cm, uint32_t file_index);
// The owner stored new data: every resource's failed attempts count afresh.
void cm_note_progress(CONNECT_MANAGER *cm);
// Whether each resource of the main manager (those of its CDN list too) was
// given up, or failed at least `attempts` times since the last progress;
// false without any resource. With servers in its CDN list, also not before
// CM_CDN_STALL_FLOOR_MS have passed since the first of those failures.
bool cm_every_resource_stalled(CONNECT_MANAGER *cm, uint32_t attempts);

int cm_set_origin_mode(CONNECT_MANAGER *cm, uint32_t mode);
uint32_t cm_get_origin_mode(CONNECT_MANAGER *cm);
// Keeps only the given resource: every other resource to the discards.
int cm_set_origin_download_mode(CONNECT_MANAGER *cm, RESOURCE *origin);
int cm_set_cdn_mode(CONNECT_MANAGER *cm, uint32_t file_index, uint32_t mode);

int cm_notify_have_piece(CONNECT_MANAGER *cm, uint32_t piece);
// The data manager's buffers went back to the pool: BitTorrent pipes waiting
// for one try again.
int cm_notify_buffers_freed(CONNECT_MANAGER *cm);
int cm_update_pipe_can_download_range(CONNECT_MANAGER *cm);
// 1 when a server in use (else the origin resource) gave a valid name.
int cm_get_excellent_filename(CONNECT_MANAGER *cm, char *buffer, uint32_t size);
// Forwarded to the origin resource when it is an HTTP resource.
const char *cm_get_origin_server_final_host(CONNECT_MANAGER *cm);
int cm_vod_ui_notify_start_play(CONNECT_MANAGER *cm);
const char *cm_get_vod_report(CONNECT_MANAGER *cm);

struct CM_VAVERI_INFO {
    uint32_t state;
    uint32_t resource_count;
    uint32_t speed;
};
int cm_get_vaveri_info(CONNECT_MANAGER *cm, uint32_t file_index, CM_VAVERI_INFO *info);

// The per-task pipe maximum set through the API (see cm_setting.h).
int cm_set_task_max_pipe(uint32_t n);

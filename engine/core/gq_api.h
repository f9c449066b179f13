// The core engine API: the only entry points into the core download engine.
// Most calls are carried to the core engine thread and wait for its answer;
// a few are answered on the caller's thread from tables the engine thread
// refreshes once a second. Every call returns 0 or a status code; -1 means
// the engine is not initialised (or gone).
#pragma once

#include <cstdint>

#include "asyn_frame.h"
#include "emule_task.h"
#include "gq_task.h"
#include "lan_server_search.h"
#include "mini_http.h"
#include "ov_errors.h"

// Proxy settings given to gq_init.
struct GQ_PROXY_INFO {
    char host[128];
    char user[64];
    char password[64];
    uint32_t port;
    uint32_t type;
};

// The answer of a URL identity query.
struct GQ_SHUB_ANSWER {
    uintptr_t user_data;
    uint32_t result; // 0 found, 1 the hub does not know the file, 255 the query failed
    uint64_t file_size;
    uint8_t cid[GQ_CID_SIZE];
    uint8_t gcid[GQ_CID_SIZE];
    char suffix[16];
};
typedef void (*gq_shub_callback)(const GQ_SHUB_ANSWER *answer);

// The caller's URL identity query.
struct GQ_SHUB_REQUEST {
    const char *url;
    const char *referrer;
    uint8_t cid[GQ_CID_SIZE]; // input, or output when the URL carries one
    uint64_t *file_size;      // likewise
    gq_shub_callback callback;
    uintptr_t user_data;
};

int gq_init(const GQ_PROXY_INFO *proxy);
int gq_uninit(void);
void gq_clear_tasks(void);
int gq_check_critical_error(void);
int gq_check_running(void);
const char *gq_get_version(void);
// Told on the core engine thread right after the refresh whose snapshot
// first shows a task succeeded or failed (gq_get_task_info gives that row
// from then on), so that a caller need not wait for its next poll to see it.
// It runs inside the engine's turn: it may hand the news on, never call into
// the engine. Null tells nobody. Any thread, at any time.
typedef void (*gq_task_ended_callback)(uint32_t task_id);
void gq_set_task_ended_callback(gq_task_ended_callback callback);

int gq_get_all_task_id(uint32_t *count, uint32_t *ids);
int gq_create_new_task_by_url(const char *url, uint32_t url_length, const char *referrer,
                              uint32_t referrer_length, const char *cookie, uint32_t cookie_length,
                              const char *folder, uint32_t folder_length, const char *name,
                              uint32_t name_length, uint32_t *task_id);
int gq_create_continue_task_by_url(const char *url, uint32_t url_length, const char *referrer,
                                   uint32_t referrer_length, const char *cookie,
                                   uint32_t cookie_length, const char *folder,
                                   uint32_t folder_length, const char *name, uint32_t name_length,
                                   uint32_t *task_id);
int gq_create_new_task_by_tcid(const uint8_t *cid, uint64_t file_size, const char *name,
                               uint32_t name_length, const char *folder, uint32_t folder_length,
                               uint32_t *task_id);
int gq_create_continue_task_by_tcid(const uint8_t *cid, const char *name, uint32_t name_length,
                                    const char *folder, uint32_t folder_length, uint32_t *task_id);
int gq_create_task_by_tcid_file_size_gcid(const uint8_t *cid, uint64_t file_size,
                                          const uint8_t *gcid, const char *name,
                                          uint32_t name_length, const char *folder,
                                          uint32_t folder_length, uint32_t *task_id);
int gq_create_bt_task(const char *torrent_path, uint32_t path_length, const char *folder,
                      uint32_t folder_length, const uint32_t *file_indexes, uint32_t index_count,
                      uint32_t encoding_mode, uint32_t *task_id);
// A BitTorrent task from a magnet link: it fetches the torrent into the
// folder ("<HASH>.torrent"), then downloads the torrent's files there.
int gq_create_magnet_task(const char *link, uint32_t link_length, const char *folder,
                          uint32_t folder_length, uint32_t encoding_mode, uint32_t *task_id);
int gq_create_emule_task(const char *link, uint32_t link_length, const char *folder,
                         uint32_t folder_length, const char *name, uint32_t name_length,
                         uint32_t *task_id);
int gq_start_task(uint32_t task_id);
int gq_stop_task(uint32_t task_id);
int gq_delete_task(uint32_t task_id);
int gq_set_task_no_disk(uint32_t task_id);
int gq_vod_set_task_check_data(uint32_t task_id);
int gq_get_task_info(uint32_t task_id, GQ_TASK_INFO *info);
int gq_get_task_file_name(uint32_t task_id, char *buffer, uint32_t *length);
int gq_get_task_tcid(uint32_t task_id, uint8_t *cid);
// Why the sources a task asks failed, in words for the user, while it goes
// on asking them (a BitTorrent task's trackers: "the tracker host:port
// refused: its reason"), into buffer (capacity bytes, zero ended); empty
// when nothing failed, or for a kind of task that has no such words.
int gq_get_task_source_failure(uint32_t task_id, char *buffer, uint32_t capacity);
// The content id an idle URL task's file must end with (a LAN share's
// listing gives it): a finished file that differs fails with 105.
int gq_set_task_tcid(uint32_t task_id, const uint8_t *cid);
int gq_add_task_resource(uint32_t task_id, const void *description);
int gq_get_bt_file_info(uint32_t task_id, uint32_t file_index, void *out);
int gq_get_vaveri_info(uint32_t task_id, uint32_t file_index, GQ_VAVERI_INFO *out);

int gq_set_max_tasks(uint32_t n);
int gq_set_limit_speed(int32_t download_limit, int32_t upload_limit);
int gq_set_max_task_connection(uint32_t n);
int gq_set_seed_switch_type(uint32_t type);
int gq_set_system_path(const char *path);
int gq_remove_tmp_file(const char *folder, const char *name);

int gq_vod_read_file(uint32_t task_id, uint64_t start, uint64_t length, char *buffer,
                     uint32_t wait_ms);
int gq_stop_vod(uint32_t task_id, uint32_t option);
int gq_vod_set_buffer_time(uint32_t seconds);
int gq_vod_set_vod_buffer_size(uint32_t bytes);
int gq_vod_get_buffer_percent(uint32_t task_id, uint32_t *percent);
int gq_vod_get_download_position(uint32_t task_id, uint64_t *position);
int gq_vod_get_bitrate(uint32_t task_id, uint32_t option, uint32_t *bitrate);
int gq_vod_report(uint32_t task_id, void *report);
int gq_vod_final_server_host(uint32_t task_id, char *buffer);
int gq_vod_ui_notify_start_play(uint32_t task_id);
int gq_vod_get_report(uint32_t task_id, char *out);

int gq_extract_ed2k_url(const char *link, GQ_ED2K_LINK_INFO *info);
int gq_http_get(const MINI_HTTP_REQUEST *request, uint32_t *transfer_id);
int gq_http_post(const MINI_HTTP_REQUEST *request, uint32_t *transfer_id);
int gq_http_close(uint32_t transfer_id);
// Field 0 status code, 1 Last-Modified, 2 Set-Cookie, 3 Content-Encoding,
// 4 content length; null when empty or the field is unknown.
const char *gq_get_http_header_value(const MINI_HTTP_HEADER *header, uint32_t field);
int gq_start_search_server(const LAN_SEARCH_REQUEST *request);
int gq_stop_search_server(void);
int gq_query_shub_by_url(GQ_SHUB_REQUEST *request, uintptr_t *handle);

int gq_set_download_record_file_path(const char *path);
int gq_reporter_set_version(const char *version);
int gq_reporter_new_install(void);
int gq_reporter_mobile_user_action_to_file(void);

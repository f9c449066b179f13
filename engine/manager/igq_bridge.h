// The manager's only road into the core engine API. Calls that create work
// start the core first when it is not running (with the network down they
// only mark the start as needed, and the core call then answers -1); the
// others forward as they are and rely on the core running.
#pragma once

#include <cstdint>

#include "gq_api.h"

// Starts the core when it is not running: 0, or the start's error.
int igq_ensure_running(void);

// Texts travel as a pointer followed by its length. The id returned in task_id belongs to the
// core, which numbers its tasks apart from the manager, and it is not written when the start
// fails.
int igq_create_new_task_by_url(const char *url, uint32_t url_length, const char *referrer,
                               uint32_t referrer_length, const char *cookie, uint32_t cookie_length,
                               const char *folder, uint32_t folder_length, const char *name,
                               uint32_t name_length, uint32_t *task_id);
// Has the same parameter list as igq_create_new_task_by_url, so calling the wrong one of the two
// compiles without complaint.
int igq_create_continue_task_by_url(const char *url, uint32_t url_length, const char *referrer,
                                    uint32_t referrer_length, const char *cookie,
                                    uint32_t cookie_length, const char *folder,
                                    uint32_t folder_length, const char *name, uint32_t name_length,
                                    uint32_t *task_id);
// The name comes before the folder in the cid calls, while the URL and eMule calls take the folder
// first. The types are the same, so the compiler will not notice a swap.
int igq_create_new_task_by_tcid(const uint8_t *cid, uint64_t file_size, const char *name,
                                uint32_t name_length, const char *folder, uint32_t folder_length,
                                uint32_t *task_id);
// Takes no file size, unlike igq_create_new_task_by_tcid.
int igq_create_continue_task_by_tcid(const uint8_t *cid, const char *name, uint32_t name_length,
                                     const char *folder, uint32_t folder_length, uint32_t *task_id);
int igq_create_task_by_tcid_file_size_gcid(const uint8_t *cid, uint64_t file_size,
                                           const uint8_t *gcid, const char *name,
                                           uint32_t name_length, const char *folder,
                                           uint32_t folder_length, uint32_t *task_id);
// file_indexes and index_count belong together: the core is told the length of the list only
// through index_count.
int igq_create_bt_task(const char *torrent_path, uint32_t path_length, const char *folder,
                       uint32_t folder_length, const uint32_t *file_indexes, uint32_t index_count,
                       uint32_t encoding_mode, uint32_t *task_id);
// There is no name parameter; the caller chooses only the folder.
int igq_create_magnet_task(const char *link, uint32_t link_length, const char *folder,
                           uint32_t folder_length, uint32_t encoding_mode, uint32_t *task_id);
// Folder before name, as in the URL calls.
int igq_create_emule_task(const char *link, uint32_t link_length, const char *folder,
                          uint32_t folder_length, const char *name, uint32_t name_length,
                          uint32_t *task_id);
int igq_extract_ed2k_url(const char *link, GQ_ED2K_LINK_INFO *info);
int igq_reporter_mobile_user_action_to_file(void);
// Both HTTP calls give back a transfer id, to be ended with igq_http_close.
int igq_http_get(const MINI_HTTP_REQUEST *request, uint32_t *transfer_id);
int igq_http_post(const MINI_HTTP_REQUEST *request, uint32_t *transfer_id);
int igq_start_search_server(const LAN_SEARCH_REQUEST *request);
int igq_query_shub_by_url(GQ_SHUB_REQUEST *request, uintptr_t *handle);

// Straight forwards.
inline int igq_init(const GQ_PROXY_INFO *proxy)
{
    // This and the forwards below return the core's result untouched, so an OV_ERR_INTERNAL would
    // reach the caller without the translation that igq_ensure_running does.
    return gq_init(proxy);
}
inline int igq_uninit(void)
{
    return gq_uninit();
}
inline const char *igq_get_version(void)
{
    return gq_get_version();
}
// From here on task_id is the core's id. A manager id has to be translated first, as
// gqm_get_task_source_failure does.
inline int igq_set_task_no_disk(uint32_t task_id)
{
    return gq_set_task_no_disk(task_id);
}
inline int igq_set_task_tcid(uint32_t task_id, const uint8_t *cid)
{
    return gq_set_task_tcid(task_id, cid);
}
inline int igq_vod_set_task_check_data(uint32_t task_id)
{
    return gq_vod_set_task_check_data(task_id);
}
inline int igq_start_task(uint32_t task_id)
{
    return gq_start_task(task_id);
}
inline int igq_stop_task(uint32_t task_id)
{
    return gq_stop_task(task_id);
}
inline int igq_delete_task(uint32_t task_id)
{
    return gq_delete_task(task_id);
}
inline int igq_get_task_info(uint32_t task_id, GQ_TASK_INFO *info)
{
    return gq_get_task_info(task_id, info);
}
// The length goes by address, so the core can read it as well as change it.
inline int igq_get_task_file_name(uint32_t task_id, char *buffer, uint32_t *length)
{
    return gq_get_task_file_name(task_id, buffer, length);
}
// No size goes with cid; the caller's buffer must hold GQ_CID_SIZE bytes.
inline int igq_get_task_tcid(uint32_t task_id, uint8_t *cid)
{
    return gq_get_task_tcid(task_id, cid);
}
inline int igq_set_seed_switch_type(uint32_t type)
{
    return gq_set_seed_switch_type(type);
}
// out is untyped, so the compiler cannot check that the caller passes the structure the core fills
// in.
inline int igq_get_bt_file_info(uint32_t task_id, uint32_t file_index, void *out)
{
    return gq_get_bt_file_info(task_id, file_index, out);
}
inline int igq_remove_tmp_file(const char *folder, const char *name)
{
    return gq_remove_tmp_file(folder, name);
}
inline int igq_set_download_record_file_path(const char *path)
{
    return gq_set_download_record_file_path(path);
}
inline int igq_set_max_tasks(uint32_t n)
{
    return gq_set_max_tasks(n);
}
// Both limits are signed, unlike the other settings here, so a negative value reaches the core as
// negative.
inline int igq_set_limit_speed(int32_t download_limit, int32_t upload_limit)
{
    return gq_set_limit_speed(download_limit, upload_limit);
}
inline int igq_set_max_task_connection(uint32_t n)
{
    return gq_set_max_task_connection(n);
}
// The range is a start and a length, not a start and an end: 1000 and 500 mean bytes 1000 to 1499.
inline int igq_vod_read_file(uint32_t task_id, uint64_t start, uint64_t length, char *buffer,
                             uint32_t wait_ms)
{
    return gq_vod_read_file(task_id, start, length, buffer, wait_ms);
}
// Takes no task id, so it cannot be aimed at a single task.
inline int igq_vod_set_buffer_time(uint32_t seconds)
{
    return gq_vod_set_buffer_time(seconds);
}
inline int igq_vod_get_buffer_percent(uint32_t task_id, uint32_t *percent)
{
    return gq_vod_get_buffer_percent(task_id, percent);
}
inline int igq_vod_get_download_position(uint32_t task_id, uint64_t *position)
{
    return gq_vod_get_download_position(task_id, position);
}
// Nothing is clamped here; the floor of 10240 is applied earlier, in gqm_set_vod_buffer_size.
inline int igq_vod_set_vod_buffer_size(uint32_t bytes)
{
    return gq_vod_set_vod_buffer_size(bytes);
}
inline int igq_vod_get_bitrate(uint32_t task_id, uint32_t option, uint32_t *bitrate)
{
    return gq_vod_get_bitrate(task_id, option, bitrate);
}
inline int igq_vod_report(uint32_t task_id, void *report)
{
    return gq_vod_report(task_id, report);
}
// The core is not told the size of buffer, so the caller must provide enough room; the same goes
// for out in igq_vod_get_report.
inline int igq_vod_final_server_host(uint32_t task_id, char *buffer)
{
    return gq_vod_final_server_host(task_id, buffer);
}
inline int igq_vod_ui_notify_start_play(uint32_t task_id)
{
    return gq_vod_ui_notify_start_play(task_id);
}
inline int igq_vod_get_report(uint32_t task_id, char *out)
{
    return gq_vod_get_report(task_id, out);
}
// Takes a transfer id, not a task id. Both are uint32_t, so a mix-up would compile.
inline int igq_http_close(uint32_t transfer_id)
{
    return gq_http_close(transfer_id);
}

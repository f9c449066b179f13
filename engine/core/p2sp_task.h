// The URL (P2SP) task and the download-task base shared by every kind.
#pragma once

#include <cstdint>

#include "gq_task.h"
#include "ov_list.h"
#include "ov_range.h"

struct RANGE_DATA_BUFFER;
struct RESOURCE;

struct TM_CREATE_CALL;

int init_p2sp_task_module(void);
int uninit_p2sp_task_module(void);

// Creators: 0 and the new task, or the code; a failure after the task's file
// was opened also hands back the task, which is then closing.
int pt_create_new_task_by_url(const TM_CREATE_CALL *record, GQ_TASK **task);
int pt_create_continue_task_by_url(const TM_CREATE_CALL *record, GQ_TASK **task);
int pt_create_new_task_by_tcid(const TM_CREATE_CALL *record, GQ_TASK **task);
int pt_create_continue_task_by_tcid(const TM_CREATE_CALL *record, GQ_TASK **task);
int pt_create_task_by_tcid_file_size_gcid(const TM_CREATE_CALL *record, GQ_TASK **task);

int pt_start_task(GQ_TASK *task);
int pt_stop_task(GQ_TASK *task);
int pt_delete_task(GQ_TASK *task);
int pt_update_task_info(GQ_TASK *task);
int pt_get_task_file_name(GQ_TASK *task, char *buffer, uint32_t *length);
int pt_get_task_tcid(GQ_TASK *task, uint8_t *cid);
// The data manager's no-disk and check-data modes, for the creation kinds
// that allow them (else TM_ERR_NOT_FOR_KIND).
int pt_set_task_no_disk(GQ_TASK *task);
int pt_vod_set_task_check_data(GQ_TASK *task);

// Download-task base.
int dt_get_vaveri_info(GQ_TASK *task, uint32_t file_index, GQ_VAVERI_INFO *out);
int dt_add_task_res(GQ_TASK *task, const void *description);

// Hooks of the URL task that the HTTP pipe calls.
// 1 for a null task, after an accepted server-hub answer, or while the
// server-hub query is past its start.
int pt_is_shub_ok(GQ_TASK *task);
// The pipe learned the file size from the end of the data.
int pt_get_file_size_after_data(GQ_TASK *task);
// on 0: the task stops using only its origin server.
int pt_set_origin_mode(GQ_TASK *task, uint32_t on);
// A server found for the requester's task (server_kind 102, 103, or 106 for
// a CDN server); nothing happens when no task stands behind the requester.
int dt_add_server_resource(void *requester, const char *url, uint32_t url_length,
                           const char *referrer, uint32_t referrer_length, uint32_t origin,
                           uint32_t server_kind);

// Calls of the task's data manager.
// The data file was created (result 1) or could not be (any other value).
int pt_notify_file_creating_result_event(GQ_TASK *task, int32_t result);
// The released data manager closed its file: the task record may go.
int pt_notify_file_closing_result_event(GQ_TASK *task);
// From now on the task fetches from its origin resource alone.
int pt_set_origin_download_mode(GQ_TASK *task, RESOURCE *origin);
// 1 when a server of the task named the file well (written into buffer).
int pt_get_excellent_filename(GQ_TASK *task, char *buffer, uint32_t size);
// No-disk play: a received buffer offered to the player's cache; 0 when taken.
int pt_dm_notify_buffer_recved(GQ_TASK *task, RANGE_DATA_BUFFER *buffer);
// Appends the player's cached buffers of range to out.
int pt_dm_get_data_buffer_by_range(GQ_TASK *task, const RANGE *range, LIST *out);
int pt_dm_notify_check_error_by_range(GQ_TASK *task, const RANGE *range);

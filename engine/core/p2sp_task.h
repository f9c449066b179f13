// The URL (P2SP) task and the download-task base shared by every kind.
#pragma once

#include <cstdint>

#include "gq_task.h"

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

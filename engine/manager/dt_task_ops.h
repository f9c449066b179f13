// The task operations behind the gqm_ task calls: create, start (with the
// core task's creation), stop, destroy, recovery and the content id.
// Manager thread only.
#pragma once

#include <cstdint>

#include "dt_task_record.h"
#include "file_info.h"
#include "gqm_api.h"
#include "ov_api_errors.h"
#include "ov_errors.h"
#include "p2sp_task.h"

int dt_create_task_impl(const GQM_CREATE_TASK *create, uint32_t *task_id, bool vod, bool internal,
                        int32_t no_file_check);
int dt_start_task_impl(DT_TASK *task);
int dt_stop_task_impl(DT_TASK *task);
int dt_destroy_task_impl(DT_TASK *task, bool delete_files);
int dt_recover_task_impl(DT_TASK *task);
// A task whose data is complete: state 3, out of the order list.
void dt_finish_complete_task(DT_TASK *task);
// A running task is stopped by the next pass's dead-task step.
void dt_request_stop(DT_TASK *task);
int dt_check_task_free_disk(DT_TASK *task, const char *folder);
int dt_get_task_tcid_impl(DT_TASK *task, uint8_t *cid);
// Files are removed with a task only under a name that is one plain path
// component: not empty, ".", "..", nor holding a '/' or a NUL.
bool dt_is_plain_file_name(const char *name, uint32_t length);
// A relative path whose every component is a plain file name.
bool dt_is_plain_relative(const char *path, uint32_t length);
// The core task of a task (0 while loading or when none).
uint32_t dt_get_task_inner_id(uint32_t task_id);
bool dt_is_task_locked(void);
// The running task's core task stopped (and deleted, now or by the worker)
// and the task taken out of the running table.
void dt_take_down_core_task(DT_TASK *task, bool delete_now);

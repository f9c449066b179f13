// Placeholder: URL (P2SP) tasks are not built yet. Creating one fails with
// TM_ERR_NOT_BUILT; as none can exist, the task operations are never reached
// and give the same answer.
#include "p2sp_task.h"

int init_p2sp_task_module(void)
{
    return 0;
}

int uninit_p2sp_task_module(void)
{
    return 0;
}

int pt_create_new_task_by_url(const TM_CREATE_CALL *, GQ_TASK **)
{
    return TM_ERR_NOT_BUILT;
}

int pt_create_continue_task_by_url(const TM_CREATE_CALL *, GQ_TASK **)
{
    return TM_ERR_NOT_BUILT;
}

int pt_create_new_task_by_tcid(const TM_CREATE_CALL *, GQ_TASK **)
{
    return TM_ERR_NOT_BUILT;
}

int pt_create_continue_task_by_tcid(const TM_CREATE_CALL *, GQ_TASK **)
{
    return TM_ERR_NOT_BUILT;
}

int pt_create_task_by_tcid_file_size_gcid(const TM_CREATE_CALL *, GQ_TASK **)
{
    return TM_ERR_NOT_BUILT;
}

int pt_start_task(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int pt_stop_task(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int pt_delete_task(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int pt_update_task_info(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int pt_get_task_file_name(GQ_TASK *, char *, uint32_t *)
{
    return TM_ERR_NOT_BUILT;
}

int pt_get_task_tcid(GQ_TASK *, uint8_t *)
{
    return TM_ERR_NOT_BUILT;
}

int pt_set_task_no_disk(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int pt_vod_set_task_check_data(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

// No offline-acceleration resources anywhere.
int dt_get_vaveri_info(GQ_TASK *, uint32_t, GQ_VAVERI_INFO *out)
{
    *out = {};
    return TM_ERR_NO_SUCH_TASK;
}

int dt_add_task_res(GQ_TASK *, const void *)
{
    return TM_ERR_NOT_BUILT;
}

// No hub query holds a pipe back while no task exists: the answer for a
// null task.
int pt_is_shub_ok(GQ_TASK *)
{
    return 1;
}

int pt_get_file_size_after_data(GQ_TASK *)
{
    return 0;
}

int pt_set_origin_mode(GQ_TASK *, uint32_t)
{
    return TM_ERR_NOT_BUILT;
}

// No task stands behind any requester: nothing to add.
int dt_add_server_resource(void *, const char *, uint32_t, const char *, uint32_t, uint32_t,
                           uint32_t)
{
    return 0;
}

// No task can exist yet, so no data manager calls these with a task: the
// events and the switch have nobody to reach; the queries find nothing.
int pt_notify_file_creating_result_event(GQ_TASK *, int32_t)
{
    return TM_ERR_NOT_BUILT;
}

int pt_notify_file_closing_result_event(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int pt_set_origin_download_mode(GQ_TASK *, RESOURCE *)
{
    return TM_ERR_NOT_BUILT;
}

int pt_get_excellent_filename(GQ_TASK *, char *, uint32_t)
{
    return 0;
}

// Not taken: the buffer stays with the data manager.
int pt_dm_notify_buffer_recved(GQ_TASK *, RANGE_DATA_BUFFER *)
{
    return TM_ERR_NOT_BUILT;
}

int pt_dm_get_data_buffer_by_range(GQ_TASK *, const RANGE *, LIST *)
{
    return 0;
}

int pt_dm_notify_check_error_by_range(GQ_TASK *, const RANGE *)
{
    return TM_ERR_NOT_BUILT;
}

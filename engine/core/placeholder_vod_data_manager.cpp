// Placeholder: the VOD data manager is not built yet. Its calls name a task;
// they answer the task lookup's code, and for a task that exists (none can
// yet) TM_ERR_NOT_BUILT. The two setters have nothing to set.
#include "task_manager.h"
#include "vod_data_manager.h"

namespace
{

void answer(TM_CALL *call, uint32_t task_id)
{
    GQ_TASK *task = nullptr;
    int ret = tm_find_task(task_id, &task);
    tm_finish_call(call, ret != 0 ? ret : TM_ERR_NOT_BUILT);
}

void answer_task_call(TM_CALL *call)
{
    answer(call, reinterpret_cast<VDM_TASK_CALL *>(call)->task_id);
}

} // namespace

int init_vod_data_manager_module(void)
{
    return 0;
}

int uninit_vod_data_manager_module(void)
{
    return 0;
}

void vdm_vod_read_file_handle(TM_CALL *call)
{
    answer(call, reinterpret_cast<VDM_READ_CALL *>(call)->task_id);
}

void vdm_stop_vod_handle(TM_CALL *call)
{
    answer_task_call(call);
}

void vdm_get_vod_buffer_percent_handle(TM_CALL *call)
{
    answer_task_call(call);
}

void vdm_get_vod_download_position_handle(TM_CALL *call)
{
    answer_task_call(call);
}

void vdm_get_vod_bitrate_handle(TM_CALL *call)
{
    answer_task_call(call);
}

void vdm_vod_report_handle(TM_CALL *call)
{
    answer_task_call(call);
}

void vdm_vod_final_server_host_handle(TM_CALL *call)
{
    answer_task_call(call);
}

void vdm_vod_ui_notify_start_play_handle(TM_CALL *call)
{
    answer_task_call(call);
}

void vdm_vod_get_report_handle(TM_CALL *call)
{
    answer_task_call(call);
}

void vdm_set_vod_buffer_size_handle(TM_CALL *) {}

void vdm_set_vod_buffer_time_handle(TM_CALL *) {}

int vdm_vod_stop_task(uint32_t)
{
    return 0;
}

// No VOD data manager, so nothing plays.
uint32_t vdm_get_vod_task_num(void)
{
    return 0;
}

// No player cache exists: a buffer is not taken and stays with the data
// manager, nothing is cached, and a failed block concerns no player.
int vdm_notify_buffer_recved(GQ_TASK *, RANGE_DATA_BUFFER *)
{
    return TM_ERR_NOT_BUILT;
}

int vdm_get_data_buffer_by_range(GQ_TASK *, const RANGE *, LIST *)
{
    return 0;
}

int vdm_notify_check_error_by_range(GQ_TASK *, const RANGE *)
{
    return 0;
}

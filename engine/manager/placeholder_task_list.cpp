// Stand-in for the task operations, the running table, the scheduler pass
// with its loader, and the listed VOD tasks until they are built: the list
// is never loaded, so lookups find no task, counts are 0, and creating a
// task (or any other act for the user) fails with GQM_ERR_NOT_BUILT.
#include "dt_task_index.h"
#include "dt_task_list.h"
#include "vod_task.h"

namespace
{

void no_task(EM_CALL *call)
{
    em_finish_call(call, DT_ERR_NO_TASK);
}

void not_built(EM_CALL *call)
{
    em_finish_call(call, GQM_ERR_NOT_BUILT);
}

// Calls whose count word (argument `index`) reads back as no ids.
void no_ids(EM_CALL *call, int index)
{
    *reinterpret_cast<uint32_t *>(call->arg[index]) = 0;
    em_finish_call(call, 0);
}

void zero_size(EM_CALL *call)
{
    *reinterpret_cast<uint64_t *>(call->arg[0]) = 0;
    em_finish_call(call, 0);
}

} // namespace

int dt_load_tasks(void)
{
    return 0;
}

int dt_scheduler(void)
{
    return 0;
}

void dt_clear(void) {}

int dt_restart_tasks(void)
{
    return 0;
}

int dt_clear_running_tasks_before_restart_gq(void)
{
    return 0;
}

int dt_stop_all_waiting_tasks(void)
{
    return 0;
}

// Nothing runs, so nothing is over the new limit.
int dt_set_max_running_tasks(uint32_t count)
{
    dt_set_max_running_task_num(count);
    return 0;
}

void dt_create_task(EM_CALL *call)
{
    not_built(call);
}

void dt_start_task(EM_CALL *call)
{
    no_task(call);
}

void dt_stop_task(EM_CALL *call)
{
    no_task(call);
}

void dt_destroy_task(EM_CALL *call)
{
    no_task(call);
}

void dt_get_task_info(EM_CALL *call)
{
    no_task(call);
}

void dt_get_task_tcid(EM_CALL *call)
{
    no_task(call);
}

void dt_get_task_id_by_state(EM_CALL *call)
{
    no_ids(call, 2);
}

void dt_get_all_task_ids(EM_CALL *call)
{
    no_ids(call, 1);
}

void dt_get_all_task_total_file_size(EM_CALL *call)
{
    zero_size(call);
}

void dt_get_all_task_need_space(EM_CALL *call)
{
    zero_size(call);
}

void em_add_server_resource(EM_CALL *call)
{
    no_task(call);
}

void dt_get_task_id_by_eigenvalue(EM_CALL *call)
{
    // Not in the (empty) list: the play-only VOD tasks answer.
    em_finish_call(call, vod_get_task_id_by_eigenvalue(reinterpret_cast<const void *>(call->arg[0]),
                                                       reinterpret_cast<uint32_t *>(call->arg[1])));
}

void dt_set_task_vaveri_mode(EM_CALL *call)
{
    no_task(call);
}

void dt_is_vaveri_task(EM_CALL *call)
{
    em_finish_call(call, 0);
}

int dt_get_task_running_status(uint32_t, GQM_RUNNING_STATUS *)
{
    return DT_ERR_NO_TASK;
}

int em_get_vaveri_info(uint32_t, uint32_t, GQ_VAVERI_INFO *)
{
    return DT_ERR_NO_TASK;
}

void dt_set_vod_cache_path(EM_CALL *call)
{
    not_built(call);
}

void dt_clear_vod_cache(EM_CALL *call)
{
    not_built(call);
}

void dt_set_vod_buffer_time(EM_CALL *call)
{
    not_built(call);
}

void dt_set_vod_buffer_size(EM_CALL *call)
{
    not_built(call);
}

void dt_vod_start_task(EM_CALL *call)
{
    no_task(call);
}

void dt_create_vod_task(EM_CALL *call)
{
    not_built(call);
}

void dt_stop_vod_task(EM_CALL *call)
{
    no_task(call);
}

void dt_vod_read_file(EM_CALL *call)
{
    no_task(call);
}

void dt_vod_get_buffer_percent(EM_CALL *call)
{
    no_task(call);
}

void dt_vod_get_bitrate(EM_CALL *call)
{
    no_task(call);
}

void dt_vod_get_download_position(EM_CALL *call)
{
    no_task(call);
}

void dt_vod_report(EM_CALL *call)
{
    no_task(call);
}

void dt_vod_final_server_host(EM_CALL *call)
{
    no_task(call);
}

void dt_vod_ui_notify_start_play(EM_CALL *call)
{
    no_task(call);
}

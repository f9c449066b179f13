// Stand-in for the play-only VOD tasks until they are built: there are none,
// so every id is unknown, and creating one fails with GQM_ERR_NOT_BUILT.
#include "dt_task_list.h"
#include "vod_task.h"

namespace
{

void no_task(EM_CALL *call)
{
    em_finish_call(call, VOD_ERR_NO_TASK);
}

} // namespace

int init_vod_module(void)
{
    return 0;
}

int uninit_vod_module(void)
{
    return 0;
}

void vod_clear_tasks(void) {}

int vod_get_task_id_by_eigenvalue(const void *, uint32_t *)
{
    return DT_ERR_NO_TASK;
}

void vod_create_task(EM_CALL *call)
{
    em_finish_call(call, GQM_ERR_NOT_BUILT);
}

void vod_stop_task(EM_CALL *call)
{
    no_task(call);
}

void vod_get_task_info(EM_CALL *call)
{
    no_task(call);
}

void vod_read_file(EM_CALL *call)
{
    no_task(call);
}

void vod_get_buffer_percent(EM_CALL *call)
{
    no_task(call);
}

void vod_get_bitrate(EM_CALL *call)
{
    no_task(call);
}

void vod_get_download_position(EM_CALL *call)
{
    no_task(call);
}

void vod_report(EM_CALL *call)
{
    no_task(call);
}

void vod_final_server_host(EM_CALL *call)
{
    no_task(call);
}

void vod_ui_notify_start_play(EM_CALL *call)
{
    no_task(call);
}

int vod_get_task_running_status(uint32_t, GQM_RUNNING_STATUS *)
{
    return VOD_ERR_NO_TASK;
}

// Stand-in for the listed VOD tasks and the download-folder move until they
// are built: no task of the list is a VOD task, so the VOD calls find no
// task, and what would make one fails with GQM_ERR_NOT_BUILT.
#include "dt_task_list.h"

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

} // namespace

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

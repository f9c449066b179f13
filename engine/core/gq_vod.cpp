// The streaming calls of the API, carried to the VOD data manager.
#include "gq_api.h"
#include "gq_check.h"
#include "task_manager.h"
#include "vod_data_manager.h"

namespace
{

// Posted without waiting, one record each: a second call before the first
// was handled overwrites it.
VDM_VALUE_CALL g_buffer_time_call;
VDM_VALUE_CALL g_buffer_size_call;

// The engine check comes before the id check, so a stopped engine is reported even for id 0. A
// non-zero id is not looked up here; that is left to the handler.
int checked_task(uint32_t task_id)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    return task_id == 0 ? TM_ERR_NO_SUCH_TASK : 0;
}

// A call that names a task and writes one answer to out (when it has one).
int task_query(uint32_t task_id, uint32_t option, void *out, bool needs_out,
               tm_call_handler handler)
{
    int ret = checked_task(task_id);
    if (ret != 0)
        return ret;
    // Calls without an answer pass needs_out as false, which lets their null out through; for the
    // others null is refused before anything is posted.
    if (needs_out && !out)
        return TM_ERR_BAD_ARGUMENT;
    // The record lives on this stack and out belongs to the caller, so this uses the waiting post
    // rather than the nowait one.
    VDM_TASK_CALL call = {};
    call.head.handler = handler;
    call.task_id = task_id;
    call.option = option;
    call.out = out;
    return tm_post_function(&call.head);
}

// Unlike the task calls, this returns once the value is queued, so 0 does not mean it has been
// applied. The record must outlive the call, which is why callers pass a static one.
int post_value(VDM_VALUE_CALL *call, uint32_t value, tm_call_handler handler)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    // Filled only after the engine check, so a refused call leaves a value still waiting in the
    // record untouched.
    call->head.handler = handler;
    call->value = value;
    return tm_post_function_nowait(&call->head);
}

} // namespace

int gq_vod_read_file(uint32_t task_id, uint64_t start, uint64_t length, char *buffer,
                     uint32_t wait_ms)
{
    int ret = checked_task(task_id);
    if (ret != 0)
        return ret;
    // An empty read is an error rather than a read of nothing.
    if (length == 0 || !buffer)
        return TM_ERR_BAD_ARGUMENT;
    VDM_READ_CALL call = {};
    call.head.handler = vdm_vod_read_file_handle;
    call.task_id = task_id;
    // This call has no file parameter, so it reads index 0.
    call.file_index = 0;
    call.start = start;
    call.length = length;
    call.buffer = buffer;
    // The wait limit is passed on to the handler; this function does no timing of its own.
    call.wait_ms = wait_ms;
    return tm_post_function(&call.head);
}

// Stopping yields no answer to write, only the returned status.
int gq_stop_vod(uint32_t task_id, uint32_t option)
{
    return task_query(task_id, option, nullptr, false, vdm_stop_vod_handle);
}

int gq_vod_set_buffer_time(uint32_t seconds)
{
    return post_value(&g_buffer_time_call, seconds, vdm_set_vod_buffer_time_handle);
}

int gq_vod_set_vod_buffer_size(uint32_t bytes)
{
    return post_value(&g_buffer_size_call, bytes, vdm_set_vod_buffer_size_handle);
}

int gq_vod_get_buffer_percent(uint32_t task_id, uint32_t *percent)
{
    return task_query(task_id, 0, percent, true, vdm_get_vod_buffer_percent_handle);
}

int gq_vod_get_download_position(uint32_t task_id, uint64_t *position)
{
    return task_query(task_id, 0, position, true, vdm_get_vod_download_position_handle);
}

int gq_vod_get_bitrate(uint32_t task_id, uint32_t option, uint32_t *bitrate)
{
    return task_query(task_id, option, bitrate, true, vdm_get_vod_bitrate_handle);
}

int gq_vod_report(uint32_t task_id, void *report)
{
    return task_query(task_id, 0, report, true, vdm_vod_report_handle);
}

// No buffer size is passed, so the caller must supply room for whatever the handler writes.
int gq_vod_final_server_host(uint32_t task_id, char *buffer)
{
    return task_query(task_id, 0, buffer, true, vdm_vod_final_server_host_handle);
}

int gq_vod_ui_notify_start_play(uint32_t task_id)
{
    return task_query(task_id, 0, nullptr, false, vdm_vod_ui_notify_start_play_handle);
}

int gq_vod_get_report(uint32_t task_id, char *out)
{
    return task_query(task_id, 0, out, true, vdm_vod_get_report_handle);
}

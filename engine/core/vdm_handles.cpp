// The posted handlers of the API's streaming calls: the read, the stop, the
// play-side queries of the task being played, and the two setters.
#include <cstring>

#include "connect_manager.h"
#include "data_manager.h"
#include "gq_task.h"
#include "task_manager.h"
#include "vdm_internal.h"

namespace
{

// Each task handler looks its task up by id through task_of, works out an answer and finishes the
// call once; when task_of returns null the call is already answered, so the handler must just
// return. The read is the exception: its call stays open until the completion callback. The
// queries share played_task for their checks, and the percent builds on the download position.
// Results go straight into the caller's out memory, which most error paths leave untouched.
constexpr uint32_t kHostMax = 255;
// Both limits exclude the terminator: copy_text may write one byte more, so out must hold 256
// bytes for a host and 1024 for a report.
constexpr uint32_t kReportMax = 1023;

VDM_TASK_CALL *task_call(TM_CALL *call)
{
    return reinterpret_cast<VDM_TASK_CALL *>(call);
}

// The call's task, or null after answering the lookup's code.
GQ_TASK *task_of(TM_CALL *call)
{
    GQ_TASK *task = nullptr;
    int ret = tm_find_task(task_call(call)->task_id, &task);
    if (ret != 0) {
        tm_finish_call(call, ret);
        return nullptr;
    }
    return task;
}

// The rule shared by the queries of a played URL task: 0 with the managers,
// or the code that answers the call (a task without VOD manager answers 0
// and leaves m null).
int played_task(GQ_TASK *task, VOD_DATA_MANAGER **m, DATA_MANAGER **dm, uint64_t *size)
{
    *m = nullptr;
    // Tested before the kind, so a failed BitTorrent task answers VDM_ERR_TASK_GONE rather than
    // VDM_ERR_NOT_SERVED.
    if (task->state == GQ_STATE_FAILED)
        return VDM_ERR_TASK_GONE;
    if (task->kind != GQ_TASK_URL)
        return VDM_ERR_NOT_SERVED;
    *dm = vdm_task_dm(task);
    VOD_DATA_MANAGER *found = vdm_find_by_task(task);
    // size is not written on this path; callers must test m before they use it.
    if (found == nullptr || *dm == nullptr)
        return 0;
    *size = dm_get_file_size(*dm);
    if (*size == 0)
        return VDM_ERR_NOT_SERVED;
    *m = found;
    return 0;
}

// The end of the received run at the task's play position; 0 or the code.
int download_position(GQ_TASK *task, uint64_t *out)
{
    DATA_MANAGER *dm = vdm_task_dm(task);
    // An existing table entry answers at once from its own play position, without the state, kind
    // and manager checks of played_task. Only the first query for a task takes the slower path
    // below and creates the entry.
    VDM_POSITION *p = vdm_position_entry(task->task_id, false);
    if (p != nullptr && dm != nullptr) {
        *out = vdm_contiguous_end(dm_get_recved_range_list(dm), p->play_pos, dm_get_file_size(dm));
        return 0;
    }
    VOD_DATA_MANAGER *m = nullptr;
    uint64_t size = 0;
    int ret = played_task(task, &m, &dm, &size);
    if (ret != 0 || m == nullptr)
        return ret;
    // The table has few entries; when none is free the query fails with -1 although the position
    // could be computed.
    p = vdm_position_entry(task->task_id, true);
    if (p == nullptr)
        return -1;
    *p = VDM_POSITION{task->task_id, m->play_pos, size};
    *out = vdm_contiguous_end(dm_get_recved_range_list(dm), m->play_pos, size);
    return 0;
}

int buffer_percent(GQ_TASK *task, uint32_t *out)
{
    VOD_DATA_MANAGER *m = nullptr;
    DATA_MANAGER *dm = nullptr;
    uint64_t size = 0;
    int ret = played_task(task, &m, &dm, &size);
    if (ret != 0)
        return ret;
    if (m == nullptr) {
        *out = 0;
        return 0;
    }
    uint64_t rate = vdm_window_rate(m->bit_rate, size);
    uint32_t seconds = vdm_settings()->buffer_time;
    uint64_t e = vdm_contiguous_end(&m->buffered, m->play_pos, size);
    uint32_t percent = vdm_percent(e, m->play_pos, rate, seconds);
    // Near the end of the file less than the buffer time can remain. With 65536 bytes per second,
    // 10 seconds and 131072 bytes left, the formula gives 20, yet nothing more can arrive, so the
    // answer becomes 100.
    if (e >= size && percent < 100)
        percent = 100;
    // d starts at 0 because download_position can return 0 without writing it; the d > e test then
    // keeps the memory-based percent.
    uint64_t d = 0;
    // Only above 100 does the received run count, as it can reach further than the units held in
    // memory. Exactly 100, including the value raised above, stays as it is.
    if (percent > 100 && download_position(task, &d) == 0 && d > e)
        percent = vdm_percent(d, m->play_pos, rate, seconds);
    *out = percent;
    return 0;
}

// Copies text (at most max characters) into out; -1 when there is none.
int copy_text(const char *text, char *out, uint32_t max)
{
    if (text == nullptr || *text == '\0')
        return -1;
    // Longer text is cut to max characters without an error, and strnlen reads no further than
    // that.
    size_t n = strnlen(text, max);
    memcpy(out, text, n);
    out[n] = '\0';
    return 0;
}

CONNECT_MANAGER *url_task_cm(GQ_TASK *task)
{
    return task->kind == GQ_TASK_URL ? task->connect_manager : nullptr;
}

// record is the TM_CALL that the read handler passed along, so this finishes the call left open
// there.
void vdm_async_read_file_handler(void *record, int32_t result)
{
    tm_finish_call(static_cast<TM_CALL *>(record), result);
}

} // namespace

void vdm_vod_read_file_handle(TM_CALL *call)
{
    VDM_READ_CALL *c = reinterpret_cast<VDM_READ_CALL *>(call);
    int ret = vdm_vod_async_read_file(c->task_id, c->file_index, c->start, c->length, c->buffer,
                                      c->wait_ms, vdm_async_read_file_handler, call);
    // A non-zero return means the read was not accepted and its callback will not answer, so the
    // call is finished here. On 0 it must be left alone, or it would be finished twice.
    if (ret != 0)
        tm_finish_call(call, ret);
}

void vdm_stop_vod_handle(TM_CALL *call)
{
    GQ_TASK *task = task_of(call);
    if (task == nullptr)
        return;
    vdm_vod_stop_task(task->task_id);
    // The period dispatch may have left the CDN mode at 0 for this play; it is set back to 1 once
    // the play is stopped.
    if (url_task_cm(task) != nullptr)
        cm_set_cdn_mode(task->connect_manager, CM_MAIN_MANAGER, 1);
    tm_finish_call(call, 0);
}

void vdm_get_vod_buffer_percent_handle(TM_CALL *call)
{
    GQ_TASK *task = task_of(call);
    if (task != nullptr)
        tm_finish_call(call, buffer_percent(task, static_cast<uint32_t *>(task_call(call)->out)));
}

void vdm_get_vod_download_position_handle(TM_CALL *call)
{
    GQ_TASK *task = task_of(call);
    if (task != nullptr)
        tm_finish_call(call,
                       download_position(task, static_cast<uint64_t *>(task_call(call)->out)));
}

void vdm_get_vod_bitrate_handle(TM_CALL *call)
{
    GQ_TASK *task = task_of(call);
    if (task == nullptr)
        return;
    uint32_t *out = static_cast<uint32_t *>(task_call(call)->out);
    VOD_DATA_MANAGER *m = nullptr;
    DATA_MANAGER *dm = nullptr;
    uint64_t size = 0;
    int ret = played_task(task, &m, &dm, &size);
    // Three outcomes: no manager answers 0 with a rate of 0, a manager whose index is not parsed
    // yet answers VDM_ERR_NO_BIT_RATE with out unwritten, and a known rate is returned in bits per
    // second.
    if (ret == 0 && m == nullptr)
        *out = 0;
    else if (ret == 0 && m->bit_rate == 0)
        ret = VDM_ERR_NO_BIT_RATE;
    else if (ret == 0)
        *out = m->bit_rate;
    tm_finish_call(call, ret);
}

// The play report record is not read: the report lives in the connect manager.
void vdm_vod_report_handle(TM_CALL *call)
{
    GQ_TASK *task = task_of(call);
    if (task == nullptr)
        return;
    int ret = 0;
    // Task kinds other than BitTorrent and URL fall through and answer 0.
    if (task->kind == GQ_TASK_BT)
        ret = -1;
    else if (task->kind == GQ_TASK_URL && vdm_find_by_task(task) == nullptr)
        ret = VDM_ERR_NO_MANAGER;
    tm_finish_call(call, ret);
}

void vdm_vod_final_server_host_handle(TM_CALL *call)
{
    GQ_TASK *task = task_of(call);
    if (task == nullptr)
        return;
    CONNECT_MANAGER *cm = url_task_cm(task);
    // A null host, from a missing connect manager or another task kind, turns into -1 in
    // copy_text.
    const char *host = cm != nullptr ? cm_get_origin_server_final_host(cm) : nullptr;
    tm_finish_call(call, copy_text(host, static_cast<char *>(task_call(call)->out), kHostMax));
}

void vdm_vod_ui_notify_start_play_handle(TM_CALL *call)
{
    GQ_TASK *task = task_of(call);
    if (task == nullptr)
        return;
    CONNECT_MANAGER *cm = url_task_cm(task);
    tm_finish_call(call, cm != nullptr ? cm_vod_ui_notify_start_play(cm) : -1);
}

void vdm_vod_get_report_handle(TM_CALL *call)
{
    GQ_TASK *task = task_of(call);
    if (task == nullptr)
        return;
    CONNECT_MANAGER *cm = url_task_cm(task);
    const char *text = cm != nullptr ? cm_get_vod_report(cm) : nullptr;
    tm_finish_call(call, copy_text(text, static_cast<char *>(task_call(call)->out), kReportMax));
}

// Refused while a task plays: its buffers live in the VOD memory.
void vdm_set_vod_buffer_size_handle(TM_CALL *call)
{
    if (vdm_get_vod_task_num() == 0)
        vdm_set_vod_buffer_size(reinterpret_cast<VDM_VALUE_CALL *>(call)->value);
}

void vdm_set_vod_buffer_time_handle(TM_CALL *call)
{
    // Accepted during play too: buffer_percent reads the buffer time from the settings at each
    // query.
    vdm_set_vod_buffer_time(reinterpret_cast<VDM_VALUE_CALL *>(call)->value);
}

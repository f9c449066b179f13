// Listed VOD tasks and ordinary tasks read by the player: the create, the
// VOD start and stop, the reads and the play queries.
#include "dt_vod_task.h"

#include <cstring>

#include "dt_running_table.h"
#include "dt_scheduler.h"
#include "dt_task_index.h"
#include "dt_task_list.h"
#include "dt_task_name.h"
#include "dt_task_ops.h"
#include "em_main.h"
#include "igq_bridge.h"
#include "ov_file.h"
#include "ov_string.h"

namespace
{

enum : uint32_t {
    FINISHED_PERCENT = 100,
    READ_STEP = 0x40000000, // one positioned read asks for at most this much
};

template <typename T> T *arg_ptr(EM_CALL *call, int i)
{
    return reinterpret_cast<T *>(call->arg[i]);
}

// A finished ordinary task that the player reads counts as a running VOD task.
bool counts_when_read(const DT_TASK *task)
{
    return dt_is_task_complete(task) && !dt_is_vod_task(task) && task->ad_flag == 0 &&
           dt_get_task_type(task) != DT_TYPE_LAN;
}

// The final file of a finished task opened as its read handle. When it is
// gone the task downloads again: its state bits go back to waiting in place,
// it rejoins the order list and is started (OV_ERR_DATA_NOT_READY).
int open_read_handle(DT_TASK *task)
{
    if (task->read_fd >= 0)
        return 0;
    char path[2 * GQM_PATH_MAX];
    int ret = dt_get_task_final_file(task, path, sizeof(path));
    if (ret != 0)
        return ret;
    int32_t fd = -1;
    if (ov_open_ex(path, OV_OPEN_READ_ONLY, &fd) == 0) {
        task->read_fd = fd;
        return 0;
    }
    task->info->flags &= (uint16_t)~DT_FLAG_STATE_MASK;
    dt_add_task_to_order_list(task);
    return dt_force_start_task(task);
}

// length bytes at position from the read handle; a file that ends before
// the task's size says is not the file the task finished.
int read_finished_file(DT_TASK *task, uint64_t position, uint64_t length, char *buffer)
{
    uint64_t size = task->info->file_size;
    uint64_t wanted = position + length > size ? size - position : length;
    uint64_t got = 0;
    while (got < wanted) {
        uint64_t left = wanted - got;
        uint32_t n = 0;
        int ret = ov_pread(task->read_fd, buffer + got,
                           left < READ_STEP ? (uint32_t)left : READ_STEP, position + got, &n);
        if (ret != 0)
            return ret;
        if (n == 0)
            return OV_ERR_INVALID_ARGUMENT;
        got += n;
    }
    return 0;
}

// The part of the read that depends on the task's state; the task may be
// gone when the answer is neither 0 nor OV_ERR_DATA_NOT_READY.
int read_by_state(EM_CALL *call, DT_TASK *task)
{
    uint64_t position = (uint64_t)call->arg[1], length = (uint64_t)call->arg[2];
    char *buffer = arg_ptr<char>(call, 3);
    int ret = GQM_ERR_BAD_STATE;
    switch (dt_get_task_state(task)) {
    case DT_STATE_WAITING:
    case DT_STATE_FAILED:
        ret = dt_check_task_free_disk(task, dt_get_task_file_path(task));
        if (ret != 0) {
            if (dt_get_current_vod_task_id() == task->info->task_id)
                dt_set_current_vod_task_id(0);
            return ret;
        }
        return dt_force_start_task(task);
    case DT_STATE_RUNNING:
        return igq_vod_read_file(task->core_task, position, length, buffer, (uint32_t)call->arg[4]);
    case DT_STATE_SUCCESS:
        ret = open_read_handle(task);
        if (ret == 0)
            ret = read_finished_file(task, position, length, buffer);
        return ret;
    default:
        return ret;
    }
}

// A query answered by the core while the task runs and by the task itself
// once it is finished (finished is null where a finished task has no answer).
template <typename Core, typename Finished>
void play_query(EM_CALL *call, Core core, Finished finished)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task == nullptr)
        return;
    int ret = GQM_ERR_BAD_STATE;
    uint32_t state = dt_get_task_state(task);
    if (state == DT_STATE_RUNNING)
        ret = core(task->core_task);
    else if (state == DT_STATE_SUCCESS)
        ret = finished(task);
    em_finish_call(call, ret);
}

int no_answer(DT_TASK *)
{
    return GQM_ERR_BAD_STATE;
}

// The create record of the task list for a VOD create, in folder.
GQM_CREATE_TASK list_create_of(const GQM_CREATE_VOD_TASK *r, const char *folder)
{
    GQM_CREATE_TASK c = {};
    c.create_type = r->create_type;
    c.folder_path = folder;
    c.folder_path_length = ov_strlen(folder);
    c.file_name = r->file_name;
    c.file_name_length = r->file_name_length;
    c.url = r->url;
    c.url_length = r->url_length;
    c.referrer = r->referrer;
    c.referrer_length = r->referrer_length;
    c.torrent_path = r->torrent_path;
    c.torrent_path_length = r->torrent_path_length;
    c.file_indexes = r->file_indexes;
    c.file_index_count = r->file_index_count;
    c.cid = r->cid;
    c.file_size = r->file_size;
    c.gcid = r->gcid;
    // Any non-zero mode word asks for a task without disk file: the folder
    // rules below treat it so, and the record must agree with them.
    c.no_disk = r->mode != 0 ? 1 : 0;
    c.user_data = r->extra_header;
    c.user_data_length = r->extra_header != nullptr ? r->extra_header_length : 0;
    return c;
}

// The task of a VOD create, made or found; 0 with *out set, or the failure.
int make_vod_task(const GQM_CREATE_VOD_TASK *r, DT_TASK **out)
{
    char buf[GQM_PATH_MAX];
    const char *folder = dt_get_vod_cache_path_for_lan(buf);
    GQM_CREATE_TASK create = list_create_of(r, folder != nullptr ? folder : "");
    int ret = dt_clear_vod_cache_impl();
    if (ret != 0)
        return ret;
    if (folder == nullptr) {
        if (r->mode == 0)
            return GQM_ERR_NO_FOLDER;
        create.folder_path = DT_VOD_DEFAULT_PATH;
        create.folder_path_length = ov_strlen(DT_VOD_DEFAULT_PATH);
    }
    uint32_t id = 0;
    ret = dt_create_task_impl(&create, &id, true, false, 0);
    DT_TASK *task = id != 0 ? dt_get_task_from_map(id) : nullptr;
    if (ret == GQM_ERR_TASK_EXISTS && task != nullptr)
        ret = dt_check_task_free_disk(task, dt_get_task_file_path(task));
    if (ret == 0 && task == nullptr)
        ret = GQM_ERR_NO_TASK;
    if (ret == 0 && dt_get_task_state(task) == DT_STATE_DELETED)
        ret = dt_recover_task_impl(task);
    *out = task;
    return ret;
}

} // namespace

int dt_force_start_task(DT_TASK *task)
{
    if (dt_is_running_task_full())
        dt_stop_the_latest_task();
    int ret = dt_start_task_impl(task);
    if (ret == 0 || ret == OV_ERR_NETWORK_DOWN)
        return OV_ERR_DATA_NOT_READY;
    dt_stop_vod_task_impl(task);
    return ret;
}

void dt_close_read_handle(DT_TASK *task)
{
    if (task->read_fd < 0)
        return;
    ov_close_ex(task->read_fd);
    task->read_fd = -1;
}

void dt_leave_current_vod_task(DT_TASK *task)
{
    if (dt_get_current_vod_task_id() != task->info->task_id)
        return;
    dt_set_current_vod_task_id(0);
    if (counts_when_read(task))
        dt_decrease_running_vod_task_num();
}

int dt_stop_vod_task_impl(DT_TASK *task)
{
    uint32_t state = dt_get_task_state(task);
    switch (state) {
    case DT_STATE_WAITING:
        dt_stop_task_impl(task);
        break;
    case DT_STATE_RUNNING:
        // The next pass stops it, and destroys it when it has no disk file.
        dt_request_stop(task);
        return 0;
    case DT_STATE_SUCCESS:
        dt_close_read_handle(task);
        break;
    default:
        break;
    }
    if (task->info->flags & DT_FLAG_NO_DISK)
        dt_destroy_vod_task(task);
    return 0;
}

int dt_destroy_vod_task(DT_TASK *task)
{
    dt_close_read_handle(task);
    return dt_destroy_task_impl(task, true);
}

void dt_create_vod_task(EM_CALL *call)
{
    const GQM_CREATE_VOD_TASK *r = arg_ptr<const GQM_CREATE_VOD_TASK>(call, 0);
    uint32_t *id_out = arg_ptr<uint32_t>(call, 1);
    *id_out = 0;
    if (g_task_locked.load())
        return em_finish_call(call, GQM_ERR_BUSY);
    if (r->create_type == DT_TYPE_FILE)
        return em_finish_call(call, GQM_ERR_WRONG_KIND);
    if (r->mode != 0 && dt_get_running_vod_task_num() != 0)
        return em_finish_call(call, GQM_ERR_NO_ROOM);
    DT_TASK *task = nullptr;
    int ret = make_vod_task(r, &task);
    if (ret != 0)
        return em_finish_call(call, ret);
    uint32_t id = task->info->task_id;
    switch (dt_get_task_state(task)) {
    case DT_STATE_RUNNING:
        break;
    case DT_STATE_SUCCESS:
        ret = open_read_handle(task);
        break;
    default:
        ret = dt_force_start_task(task);
        break;
    }
    if (ret == OV_ERR_DATA_NOT_READY)
        ret = 0;
    if (ret != 0)
        return em_finish_call(call, ret);
    em_is_net_ok(1);
    dt_post_next();
    *id_out = id;
    em_finish_call(call, 0);
}

void dt_vod_start_task(EM_CALL *call)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task == nullptr)
        return;
    uint32_t state = dt_get_task_state(task);
    if (state != DT_STATE_WAITING && state != DT_STATE_PAUSED && state != DT_STATE_FAILED)
        return em_finish_call(call, GQM_ERR_BAD_STATE);
    int ret = 0;
    if (dt_is_task_complete(task)) {
        dt_finish_complete_task(task);
    } else {
        ret = dt_check_task_free_disk(task, dt_get_task_file_path(task));
        if (ret != 0)
            return em_finish_call(call, ret);
        if (!dt_is_vod_task(task) && state == DT_STATE_PAUSED)
            task->resume_after_vod = 1;
        dt_set_task_state(task, DT_STATE_WAITING);
        if (task->ad_flag != 0)
            ret = dt_force_start_task(task);
    }
    dt_finish_and_schedule(call, ret == OV_ERR_NETWORK_DOWN ? 0 : ret);
}

void dt_stop_vod_task(EM_CALL *call)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task == nullptr)
        return;
    dt_leave_current_vod_task(task);
    int ret = GQM_ERR_BAD_STATE;
    bool keeps_downloading = task->core_task != 0 && task->resume_after_vod == 0 &&
                             ((task->ad_flag == 0 && dt_get_running_task_num() < 2) ||
                              dt_get_task_type(task) == DT_TYPE_LAN);
    if (dt_is_vod_task(task)) {
        ret = dt_stop_vod_task_impl(task);
    } else if (keeps_downloading) {
        // Only the player's reading ends: the download goes on.
        ret = gq_stop_vod(task->core_task, (uint32_t)-1);
    } else {
        switch (dt_get_task_state(task)) {
        case DT_STATE_SUCCESS:
            dt_close_read_handle(task);
            break;
        case DT_STATE_RUNNING:
            dt_request_stop(task);
            task->vod_stop_pending = 1;
            ret = 0;
            break;
        case DT_STATE_WAITING:
            ret = 0;
            if (task->resume_after_vod != 0) {
                task->resume_after_vod = 0;
                ret = dt_stop_task_impl(task);
            }
            break;
        default:
            break;
        }
    }
    dt_finish_and_schedule(call, ret);
}

void dt_vod_read_file(EM_CALL *call)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task == nullptr)
        return;
    if (task->stop_requested)
        return em_finish_call(call, GQM_ERR_BAD_STATE);
    if ((uint64_t)call->arg[1] > task->info->file_size)
        return em_finish_call(call, OV_ERR_INVALID_ARGUMENT);
    uint32_t id = task->info->task_id;
    int ret = read_by_state(call, task);
    if (ret != 0 && ret != OV_ERR_DATA_NOT_READY)
        return em_finish_call(call, ret);
    dt_set_current_vod_task_id(id);
    if (counts_when_read(task) && dt_get_running_vod_task_num() == 0)
        dt_increase_running_vod_task_num();
    em_finish_call(call, ret);
}

void dt_vod_get_buffer_percent(EM_CALL *call)
{
    uint32_t *out = arg_ptr<uint32_t>(call, 1);
    play_query(
        call, [&](uint32_t core) { return igq_vod_get_buffer_percent(core, out); },
        [&](DT_TASK *) {
            *out = FINISHED_PERCENT;
            return 0;
        });
}

void dt_vod_get_download_position(EM_CALL *call)
{
    uint64_t *out = arg_ptr<uint64_t>(call, 1);
    play_query(
        call, [&](uint32_t core) { return igq_vod_get_download_position(core, out); },
        [&](DT_TASK *task) {
            *out = task->info->file_size;
            return 0;
        });
}

void dt_vod_get_bitrate(EM_CALL *call)
{
    uint32_t option = (uint32_t)call->arg[1];
    uint32_t *out = arg_ptr<uint32_t>(call, 2);
    play_query(
        call, [&](uint32_t core) { return igq_vod_get_bitrate(core, option, out); },
        [&](DT_TASK *) {
            *out = DT_VOD_FINISHED_BIT_RATE;
            return 0;
        });
}

void dt_vod_final_server_host(EM_CALL *call)
{
    char *out = arg_ptr<char>(call, 1);
    play_query(
        call, [&](uint32_t core) { return igq_vod_final_server_host(core, out); }, no_answer);
}

void dt_vod_ui_notify_start_play(EM_CALL *call)
{
    play_query(call, igq_vod_ui_notify_start_play, no_answer);
}

void dt_vod_report(EM_CALL *call)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task == nullptr)
        return;
    uint32_t *report = arg_ptr<uint32_t>(call, 1);
    if (report != nullptr)
        report[DT_VOD_REPORT_CLEARED_WORD] = 0;
    int ret = 0;
    if (dt_get_task_state(task) == DT_STATE_RUNNING)
        ret = igq_vod_report(task->core_task, report);
    em_finish_call(call, ret);
}

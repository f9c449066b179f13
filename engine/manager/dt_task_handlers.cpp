// Handlers of the gqm_ task calls for tasks of the task list.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dt_running_table.h"
#include "dt_scheduler.h"
#include "dt_task_create.h"
#include "dt_task_index.h"
#include "dt_task_list.h"
#include "dt_task_name.h"
#include "dt_task_ops.h"
#include "dt_task_path.h"
#include "dt_task_store.h"
#include "dt_user_data.h"
#include "dt_vod_task.h"
#include "em_main.h"
#include "file_info.h"
#include "igq_bridge.h"
#include "ov_path.h"
#include "ov_string.h"
#include "vod_task.h"

namespace
{

enum : uint32_t { LISTING_LOAD_WAIT_MS = 10000 };

template <typename T> T *arg_ptr(EM_CALL *call, int i)
{
    return reinterpret_cast<T *>(call->arg[i]);
}

uint32_t arg_u32(EM_CALL *call, int i)
{
    return (uint32_t)call->arg[i];
}

bool is_listed_vod(const DT_TASK *task)
{
    return (task->info->task_id & DT_VOD_ID_BIT) != 0;
}

bool counts_for_listing(const DT_TASK *task, bool skip_internal)
{
    uint32_t id = task->info->task_id;
    return !is_listed_vod(task) && (!skip_internal || id <= DT_INTERNAL_ID_BIT);
}

template <typename F> void sum_sizes(EM_CALL *call, F wanted)
{
    uint64_t *out = arg_ptr<uint64_t>(call, 0);
    *out = 0;
    if (g_task_locked.load()) {
        em_finish_call(call, GQM_ERR_BUSY);
        return;
    }
    dt_for_each_task([&](DT_TASK *task) {
        if (wanted(task))
            *out += task->info->file_size;
    });
    em_finish_call(call, 0);
}

// A BitTorrent task's torrent and its selected files' indexes (ascending),
// read for one look; ret says why they could not be.
class BtSelection
{
  public:
    explicit BtSelection(DT_TASK *task) : task_(task)
    {
        const DT_TASK_INFO *info = task->info;
        if (dt_info_type(info) != DT_TYPE_BT) {
            ret = GQM_ERR_WRONG_KIND;
            return;
        }
        auto *record = reinterpret_cast<DT_BT_TASK_INFO *>(task->info);
        const char *seed_path =
            full() ? record->seed_path : dt_get_task_seed_file_from_file(task);
        indexes_ = full() ? record->file_indexes : dt_get_task_bt_need_dl_file_index_array(task);
        ret = seed_path == nullptr  ? GQM_ERR_BAD_TORRENT
              : indexes_ == nullptr ? DT_ERR_NO_INDEX_ARRAY
                                    : dt_read_seed_info(seed_path, &seed);
        begin = indexes_;
        end = indexes_ ? indexes_ + info->url_length : nullptr;
    }
    ~BtSelection()
    {
        if (seed != nullptr)
            em_tp_release_seed_info(seed);
        if (!full() && indexes_ != nullptr)
            dt_release_task_bt_need_dl_file_index_array(indexes_);
    }
    BtSelection(const BtSelection &) = delete;
    BtSelection &operator=(const BtSelection &) = delete;

    int ret = 0;
    GQM_TORRENT_SEED_INFO *seed = nullptr;
    const uint16_t *begin = nullptr, *end = nullptr;

  private:
    bool full(void) const { return dt_info_is_full(task_->info); }

    DT_TASK *task_;
    uint16_t *indexes_ = nullptr;
};

// A torrent file's name below its task's folder as the engine names it (sub
// path, then name), written to out as snprintf writes (cut to capacity): the
// name's whole length, or -1 when the file has no name or a part of the name
// would leave the folder.
int bt_file_relative_name(const GQM_TORRENT_FILE_INFO &file, char *out, uint32_t capacity)
{
    const char *sub = file.sub_path ? file.sub_path : "";
    uint32_t sub_length = file.sub_path ? file.sub_path_length : 0;
    if (file.file_name == nullptr || !dt_is_plain_file_name(file.file_name, file.file_name_length) ||
        (sub_length > 0 && !dt_is_plain_relative(sub, sub_length - (sub[sub_length - 1] == '/'))))
        return -1;
    int n = std::snprintf(out, capacity, "%.*s%.*s", (int)sub_length, sub,
                          (int)file.file_name_length, file.file_name);
    return n >= 0 ? n : -1;
}

// What one file of a stopped torrent task proves on disk: whole at its final
// name with its size (the engine renames a file only once all of it is
// stored), or what the record beside its temporary file holds. A name that
// would leave the folder proves nothing.
uint64_t proven_bt_file_size(const char *folder, const GQM_TORRENT_FILE_INFO &file)
{
    char path[2 * GQM_PATH_MAX + sizeof(FILE_INFO_TMP_SUFFIX FILE_INFO_CFG_SUFFIX)];
    int n = std::snprintf(path, 2 * GQM_PATH_MAX, "%s%s", folder,
                          ov_strlen(folder) > 0 && folder[ov_strlen(folder) - 1] == '/' ? "" : "/");
    if (n <= 0 || n >= static_cast<int>(2 * GQM_PATH_MAX))
        return 0;
    int name = bt_file_relative_name(file, path + n, 2 * GQM_PATH_MAX - n);
    if (name < 0 || n + name >= static_cast<int>(2 * GQM_PATH_MAX))
        return 0;
    uint64_t size = 0;
    if (ov_get_file_size_and_modified_time(path, &size, nullptr) == 0 && size == file.file_size)
        return size;
    std::strcat(path, FILE_INFO_TMP_SUFFIX FILE_INFO_CFG_SUFFIX);
    return std::min(file_info_get_downsize_from_cfg_file(path), file.file_size);
}

uint64_t proven_bt_downloaded_size(DT_TASK *task)
{
    const char *folder = dt_get_task_file_path(task);
    BtSelection selection(task);
    if (folder == nullptr || selection.ret != 0)
        return 0;
    uint64_t proven = 0;
    for (const uint16_t *i = selection.begin; i != selection.end; ++i) {
        if (*i < selection.seed->file_count)
            proven += proven_bt_file_size(folder, selection.seed->files[*i]);
    }
    return proven;
}

// The progress that the task's files on disk prove, when the task is not
// running: the store's copy is written only on every 15th change and lags
// after a kill (a kill early in a download may find not even the size
// stored), the records beside the data do not. Raises *size (while the
// store knows none) and *downloaded where the disk proves more.
void prove_progress(DT_TASK *task, uint32_t state, uint64_t *size, uint64_t *downloaded)
{
    const DT_TASK_INFO *info = task->info;
    if (state == DT_STATE_RUNNING || state == DT_STATE_SUCCESS || (info->flags & DT_FLAG_NO_DISK) ||
        (*size != 0 && *downloaded >= *size))
        return;
    uint64_t known = *size, proven = 0;
    if (dt_get_task_type(task) == DT_TYPE_BT) {
        proven = known != 0 ? proven_bt_downloaded_size(task) : 0;
    } else {
        char path[2 * GQM_PATH_MAX + sizeof(FILE_INFO_TMP_SUFFIX FILE_INFO_CFG_SUFFIX)];
        if (dt_get_task_final_file(task, path, 2 * GQM_PATH_MAX) != 0)
            return;
        std::strcat(path, FILE_INFO_TMP_SUFFIX FILE_INFO_CFG_SUFFIX);
        uint64_t described = 0;
        proven = file_info_get_downsize_from_cfg_file(path, &described);
        if (known != 0 && described != known)
            return; // a record of another version of the file
        known = described;
    }
    if (known == 0 || proven > known)
        return;
    *size = known;
    *downloaded = std::max(*downloaded, proven);
}

} // namespace

DT_TASK *dt_task_of_call(EM_CALL *call)
{
    if (g_task_locked.load()) {
        em_finish_call(call, GQM_ERR_BUSY);
        return nullptr;
    }
    DT_TASK *task = dt_get_task_from_map(arg_u32(call, 0));
    if (task == nullptr)
        em_finish_call(call, GQM_ERR_NO_TASK);
    return task;
}

void dt_finish_and_schedule(EM_CALL *call, int ret)
{
    if (ret == 0)
        dt_post_next();
    em_finish_call(call, ret);
}

void dt_create_task(EM_CALL *call)
{
    GQM_CREATE_TASK create = *arg_ptr<const GQM_CREATE_TASK>(call, 0);
    uint32_t *id_out = arg_ptr<uint32_t>(call, 1);
    *id_out = 0;
    if (g_task_locked.load()) {
        em_finish_call(call, dt_create_urgent_task(&create, id_out));
        return;
    }
    create.no_disk = 0;
    uint32_t id = 0;
    int ret = dt_create_task_impl(&create, &id, false, call->signal == 0, 0);
    if (ret == 0) {
        *id_out = id;
        if (!create.create_paused)
            em_is_net_ok(1);
    }
    dt_finish_and_schedule(call, ret);
}

void dt_start_task(EM_CALL *call)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task == nullptr)
        return;
    dt_correct_path_if_needed();
    uint32_t state = dt_get_task_state(task);
    if (state != DT_STATE_PAUSED && state != DT_STATE_FAILED) {
        em_finish_call(call, GQM_ERR_BAD_STATE);
        return;
    }
    if (dt_is_task_complete(task)) {
        dt_finish_complete_task(task);
        dt_finish_and_schedule(call, 0);
        return;
    }
    int ret = dt_check_task_free_disk(task, dt_get_task_file_path(task));
    if (ret == 0)
        ret = dt_start_task_impl(task);
    // A start refused for the network or the limit leaves the task waiting.
    if (ret == OV_ERR_NETWORK_DOWN)
        ret = 0;
    dt_finish_and_schedule(call, ret);
}

void dt_stop_task(EM_CALL *call)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task == nullptr)
        return;
    int ret = GQM_ERR_BAD_STATE;
    if (dt_is_vod_task(task)) {
        dt_stop_vod_task_impl(task);
        ret = 0;
    } else {
        switch (dt_get_task_state(task)) {
        case DT_STATE_RUNNING:
            dt_request_stop(task);
            ret = 0;
            break;
        case DT_STATE_WAITING:
            ret = dt_stop_task_impl(task);
            if (ret == 0)
                ret = dt_forget_stored_running_task(task->info->task_id);
            break;
        case DT_STATE_SUCCESS:
            dt_close_read_handle(task);
            break;
        default:
            break;
        }
    }
    dt_finish_and_schedule(call, ret);
}

void dt_destroy_task(EM_CALL *call)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task == nullptr)
        return;
    if (dt_get_task_state(task) == DT_STATE_RUNNING)
        dt_stop_task_impl(task);
    dt_leave_current_vod_task(task);
    dt_close_read_handle(task);
    int ret = dt_is_vod_task(task) ? dt_destroy_vod_task(task)
                                   : dt_destroy_task_impl(task, arg_u32(call, 1) != 0);
    dt_finish_and_schedule(call, ret);
}

void dt_get_task_info(EM_CALL *call)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task == nullptr)
        return;
    GQM_TASK_INFO *out = arg_ptr<GQM_TASK_INFO>(call, 1);
    dt_fill_task_info(task, out);
    const DT_TASK_INFO *info = task->info;
    // All bytes counted is success, unless the task failed: its bytes never
    // reached the final file then (the rename into its folder failed).
    if (dt_is_task_complete(task) && dt_get_task_state(task) != DT_STATE_FAILED)
        out->state = DT_STATE_SUCCESS;
    if (is_listed_vod(task)) {
        em_finish_call(call, 0);
        return;
    }
    const char *folder = dt_get_task_file_path(task);
    if (folder == nullptr) {
        em_finish_call(call, GQM_ERR_NO_FOLDER);
        return;
    }
    ov_strncpy(out->folder_path, folder, sizeof(out->folder_path));
    uint32_t length = ov_strlen(out->folder_path);
    if (length > 1 && out->folder_path[length - 1] == '/')
        out->folder_path[length - 1] = '\0';
    const char *name = dt_get_task_file_name(task);
    if (name != nullptr)
        ov_strncpy(out->file_name, name, sizeof(out->file_name));
    uint64_t size = out->file_size, downloaded = out->downloaded_size; // the record is packed
    prove_progress(task, out->state, &size, &downloaded);
    out->file_size = size;
    out->downloaded_size = downloaded;
    em_finish_call(call,
                   name == nullptr && (info->flags & DT_FLAG_NAME_FIXED) ? GQM_ERR_BAD_NAME : 0);
}

void dt_get_bt_task_left_out_count(EM_CALL *call)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task == nullptr)
        return;
    BtSelection selection(task);
    uint32_t left_out = 0;
    if (selection.ret == 0) {
        for (uint32_t i = 0; i < selection.seed->file_count; i++) {
            if (dt_default_bt_file_choice(&selection.seed->files[i]) != GQM_FILE_PADDING &&
                !std::binary_search(selection.begin, selection.end, (uint16_t)i))
                left_out++;
        }
    }
    *arg_ptr<uint32_t>(call, 1) = left_out;
    em_finish_call(call, selection.ret);
}

// The first selected file of a torrent task that failed, named below the
// task's folder as the engine names it, with the code it failed with; an
// empty name and code 0 when none has failed. The store keeps each file's
// end, so this holds after the task and its process have ended.
void dt_get_bt_task_failed_file(EM_CALL *call)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task == nullptr)
        return;
    char *name = arg_ptr<char>(call, 1);
    uint32_t capacity = arg_u32(call, 2);
    uint32_t *code = arg_ptr<uint32_t>(call, 3);
    name[0] = '\0';
    *code = 0;
    BtSelection selection(task);
    for (uint32_t i = 0; selection.ret == 0 && selection.begin + i != selection.end; i++) {
        const DT_BT_SUB_FILE *file = dt_get_task_bt_sub_file(task, i);
        if (file == nullptr || file->state != DT_BT_FILE_FAILED ||
            selection.begin[i] >= selection.seed->file_count)
            continue;
        if (bt_file_relative_name(selection.seed->files[selection.begin[i]], name, capacity) < 0)
            name[0] = '\0';
        *code = file->failed_code;
        break;
    }
    em_finish_call(call, selection.ret);
}

void dt_get_task_tcid(EM_CALL *call)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task != nullptr)
        em_finish_call(call, dt_get_task_tcid_impl(task, arg_ptr<uint8_t>(call, 1)));
}

void dt_get_task_id_by_state(EM_CALL *call)
{
    uint32_t state = arg_u32(call, 0);
    uint32_t *ids = arg_ptr<uint32_t>(call, 1);
    uint32_t *count = arg_ptr<uint32_t>(call, 2);
    // The load is waited for: a listing right after start-up sees the list.
    if (!dt_wait_task_list_open(LISTING_LOAD_WAIT_MS)) {
        em_finish_call(call, GQM_ERR_BUSY);
        return;
    }
    uint32_t given = *count, n = 0;
    if (state != DT_STATE_RUNNING || dt_get_running_task_num() != 0) {
        dt_for_each_task([&](DT_TASK *task) {
            if (dt_get_task_state(task) != state || !counts_for_listing(task, false))
                return;
            if (ids != nullptr && n < given)
                ids[n] = task->info->task_id;
            n++;
        });
    }
    *count = n;
    em_finish_call(call, n > given ? GQM_ERR_BUFFER_SMALL : 0);
}

void dt_get_all_task_ids(EM_CALL *call)
{
    uint32_t *ids = arg_ptr<uint32_t>(call, 0);
    uint32_t *count = arg_ptr<uint32_t>(call, 1);
    if (g_task_locked.load()) {
        em_finish_call(call, GQM_ERR_BUSY);
        return;
    }
    uint32_t given = *count;
    uint32_t n = dt_get_task_num_in_map() - dt_get_listed_vod_count();
    *count = n;
    if (given < n || ids == nullptr) {
        em_finish_call(call, GQM_ERR_BUFFER_SMALL);
        return;
    }
    uint32_t i = 0;
    dt_for_each_task([&](DT_TASK *task) {
        if (counts_for_listing(task, false) && i < given)
            ids[i++] = task->info->task_id;
    });
    // Only the ids written count: the caller never reads a zero as an id.
    *count = i;
    em_finish_call(call, 0);
}

void dt_get_all_task_total_file_size(EM_CALL *call)
{
    sum_sizes(call, [](DT_TASK *) { return true; });
}

void dt_get_all_task_need_space(EM_CALL *call)
{
    sum_sizes(call, [](DT_TASK *task) { return task->info->downloaded_size == 0; });
}

void em_add_server_resource(EM_CALL *call)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task != nullptr)
        em_finish_call(
            call, dt_add_server_resource_impl(task, arg_ptr<const DT_SERVER_RESOURCE>(call, 1)));
}

void dt_get_task_id_by_eigenvalue(EM_CALL *call)
{
    const GQM_EIGENVALUE_QUERY *query = arg_ptr<const GQM_EIGENVALUE_QUERY>(call, 0);
    uint32_t *id = arg_ptr<uint32_t>(call, 1);
    if (g_task_locked.load()) {
        em_finish_call(call, GQM_ERR_BUSY);
        return;
    }
    uint8_t eigen[DT_EIGENVALUE_SIZE] = {};
    int ret = GQM_ERR_WRONG_KIND;
    switch (query->create_type) {
    case DT_TYPE_BT:
    case DT_TYPE_CID:
    case DT_TYPE_GCID:
    case DT_TYPE_LAN: {
        char hex[41] = {};
        std::memcpy(hex, query->hex, 40);
        ret = dt_get_cid_eigenvalue(hex, eigen);
        break;
    }
    case DT_TYPE_URL:
    case DT_TYPE_ED2K:
        ret = dt_get_url_eigenvalue(query->url, query->url_length, eigen);
        break;
    case DT_TYPE_MAGNET:
        ret = dt_get_magnet_eigenvalue(query->url, query->url_length, eigen);
        break;
    default:
        break;
    }
    if (ret == 0)
        ret = dt_is_task_exist(query->create_type, eigen, id) ? 0 : GQM_ERR_NO_RECORD;
    if (ret == GQM_ERR_NO_RECORD)
        ret = vod_get_task_id_by_eigenvalue(query, id);
    em_finish_call(call, ret);
}

void dt_set_task_vaveri_mode(EM_CALL *call)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task == nullptr)
        return;
    em_finish_call(call, is_listed_vod(task)
                             ? GQM_ERR_NO_TASK
                             : dt_set_task_vaveri_mode_impl(task, arg_u32(call, 1)));
}

void dt_is_vaveri_task(EM_CALL *call)
{
    DT_TASK *task = dt_task_of_call(call);
    if (task == nullptr)
        return;
    uint32_t mode = 0;
    int ret = dt_is_vaveri_task_impl(task, &mode);
    em_finish_call(call, ret == 0 ? (int32_t)mode : 0);
}

int dt_get_task_running_status(uint32_t task_id, GQM_RUNNING_STATUS *status)
{
    if (g_task_locked.load())
        return GQM_ERR_BUSY;
    return dt_get_running_task(task_id, status);
}

int em_get_vaveri_info(uint32_t task_id, uint32_t file_index, GQ_VAVERI_INFO *out)
{
    uint32_t core_task = 0;
    int ret = dt_get_running_gq_task_id(task_id, &core_task);
    return ret != 0 ? ret : gq_get_vaveri_info(core_task, file_index, out);
}

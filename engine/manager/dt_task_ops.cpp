// Task operations: create, start, stop, destroy, recovery, content id.
#include "dt_task_ops.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "dt_running_table.h"
#include "dt_scheduler.h"
#include "dt_task_create.h"
#include "dt_task_index.h"
#include "dt_task_list.h"
#include "dt_task_name.h"
#include "dt_task_store.h"
#include "dt_user_data.h"
#include "dt_vod_task.h"
#include "em_main.h"
#include "em_settings.h"
#include "file_info.h"
#include "igq_bridge.h"
#include "ov_disk.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_path.h"
#include "ov_string.h"
#include "ov_time.h"
#include "torrent_parser.h"
#include "vod_task.h"

namespace
{

enum : uint32_t {
    BT_OPTION_WORD = 5,
    DEFAULT_ENCODING_MODE = 2,
    COOKIE_PREFIX_LENGTH = 7,
    BT_DELETE_PATH_SIZE = 1200,
};

uint32_t now_s(void)
{
    uint32_t now = 0;
    ov_time(&now);
    return now;
}

// A task's user data block (heap, null when it has none).
struct USER_DATA {
    uint8_t *block;
    uint32_t length;
};

int read_user_data(DT_TASK *task, USER_DATA *out)
{
    *out = {};
    uint32_t length = 0;
    int ret = dt_get_task_user_data_length(task, &length);
    if (ret != 0 || length == 0)
        return 0;
    ret = ov_malloc(length, reinterpret_cast<void **>(&out->block));
    if (ret != 0)
        return ret;
    ret = dt_get_task_user_data_impl(task, out->block, length);
    if (ret != 0) {
        ov_free(out->block);
        *out = {};
        return ret;
    }
    out->length = length;
    return 0;
}

void free_user_data(USER_DATA *data)
{
    if (data->block != nullptr)
        ov_free(data->block);
    *data = {};
}

uint32_t text_length(const char *text)
{
    return text != nullptr ? ov_strlen(text) : 0;
}

// The content id the task holds, when it holds one in memory.
const uint8_t *known_cid(const DT_TASK *task)
{
    const DT_TASK_INFO *info = task->info;
    if ((info->flags & DT_FLAG_HAS_CID) == 0 || !dt_info_is_full(info) ||
        dt_info_type(info) == DT_TYPE_BT)
        return nullptr;
    return reinterpret_cast<const DT_P2SP_TASK_INFO *>(info)->cid;
}

// Whether the final file is the download by the task's own size and
// content id.
bool final_file_has_task_size(DT_TASK *task, const char *path, uint64_t size)
{
    uint64_t known = task->info->file_size;
    const uint8_t *cid = known_cid(task);
    uint8_t found[DT_CID_SIZE];
    return known != 0 && size == known &&
           (cid == nullptr || (file_info_path_cid(path, size, found) == 0 &&
                               std::memcmp(found, cid, DT_CID_SIZE) == 0));
}

// The final file already under the task's name is taken as the download
// only when a record proves it (anything else is not ours to take): while
// the temporary data file is gone (the rename took it), the config file the
// finish leaves until it ends (it knows the size, claims every byte and may
// hold the content id), or else the task's own size and content id (a
// config file last saved before the last bytes came claims less; without
// its data file it holds nothing to continue from). The config file then
// goes, as the finish would have removed it, and so does a half-written
// replacement of it that a kill left.
bool final_file_matches(DT_TASK *task)
{
    char path[2 * GQM_PATH_MAX + sizeof(FILE_INFO_TMP_SUFFIX FILE_INFO_CFG_SUFFIX)];
    if (dt_get_task_final_file(task, path, 2 * GQM_PATH_MAX) != 0)
        return false;
    size_t end = std::strlen(path);
    std::strcat(path, FILE_INFO_TMP_SUFFIX);
    if (ov_file_exist(path))
        return false;
    char cfg[sizeof(path)];
    std::snprintf(cfg, sizeof(cfg), "%s" FILE_INFO_CFG_SUFFIX, path);
    path[end] = '\0';
    uint64_t size = 0;
    if (ov_get_file_size_and_modified_time(path, &size, nullptr) != 0)
        return false;
    if (!(ov_file_exist(cfg) && file_info_cfg_proves_file(cfg, path)) &&
        !final_file_has_task_size(task, path, size))
        return false;
    file_info_remove_finish_leftovers(path);
    if (task->info->file_size != size)
        dt_set_task_file_size(task, size);
    return true;
}

void fail_start(DT_TASK *task, uint32_t code)
{
    task->core_task = 0;
    dt_set_task_finish_time(task, now_s());
    dt_set_task_failed_code(task, code);
    dt_set_task_state(task, DT_STATE_FAILED);
}

// Records the outcome of a core task creation on the task; always 0.
int start_task_tag(DT_TASK *task, int result, const USER_DATA *data)
{
    dt_set_task_start_time(task, now_s());
    if (result == FILE_INFO_ERR_TARGET_EXISTS && final_file_matches(task)) {
        task->core_task = 0;
        dt_set_task_finish_time(task, now_s());
        dt_set_task_downloaded_size(task, task->info->file_size, 1);
        dt_remove_task_from_order_list(task);
        dt_set_task_state(task, DT_STATE_SUCCESS);
        return 0;
    }
    if (result != 0) {
        fail_start(task, result == OV_ERR_DISK_FULL ? DT_DISK_FULL_CODE : (uint32_t)result);
        return 0;
    }
    int ret = 0;
    if (task->info->flags & DT_FLAG_NO_DISK)
        ret = igq_set_task_no_disk(task->core_task);
    // A LAN share's file is fetched by URL from the computer alone, which
    // no hub vouches for: the content id its listing gave is what the
    // finished file is checked against.
    if (ret == 0 && dt_get_task_type(task) == DT_TYPE_LAN)
        ret = igq_set_task_tcid(task->core_task, task->info->eigenvalue);
    if (ret == 0)
        ret = igq_start_task(task->core_task);
    if (ret == 0) {
        ret = dt_add_running_task(task);
        if (ret != 0)
            igq_stop_task(task->core_task);
    }
    if (ret != 0) {
        igq_delete_task(task->core_task);
        fail_start(task, (uint32_t)ret);
        return 0;
    }
    dt_set_task_finish_time(task, 0);
    dt_set_task_failed_code(task, 0);
    dt_set_task_state(task, DT_STATE_RUNNING);
    if (data->block != nullptr)
        dt_add_resource_to_task(task, data->block, data->length);
    return 0;
}

int start_bt_task(DT_TASK *task)
{
    DT_TASK_INFO *info = task->info;
    const char *folder = dt_get_task_file_path(task);
    if (folder == nullptr)
        return GQM_ERR_NO_FOLDER;
    bool full = dt_info_is_full(info);
    DT_BT_TASK_INFO *record = reinterpret_cast<DT_BT_TASK_INFO *>(info);
    const char *seed = full ? record->seed_path : dt_get_task_seed_file_from_file(task);
    if (seed == nullptr)
        return GQM_ERR_BAD_TORRENT;
    uint16_t *indexes = full ? record->file_indexes : dt_get_task_bt_need_dl_file_index_array(task);
    if (indexes == nullptr)
        return DT_ERR_NO_INDEX_ARRAY;
    USER_DATA data;
    int ret = read_user_data(task, &data);
    uint32_t *wide = nullptr;
    if (ret == 0)
        ret = ov_malloc(4 * (info->url_length + 1), reinterpret_cast<void **>(&wide));
    if (ret == 0) {
        for (uint32_t i = 0; i < info->url_length; i++)
            wide[i] = indexes[i];
        int result = igq_create_bt_task(seed, text_length(seed), folder, text_length(folder), wide,
                                        info->url_length, BT_OPTION_WORD, &task->core_task);
        ov_free(wide);
        ret = start_task_tag(task, result, &data);
    }
    if (!full)
        dt_release_task_bt_need_dl_file_index_array(indexes);
    free_user_data(&data);
    return ret;
}

// The P2SP task's strings, from the full record or the store.
struct P2SP_SOURCE {
    const char *folder;
    const char *name;
    const char *url;
    const char *referrer;
    const uint8_t *cid;
    const char *cookie;
    uint32_t cookie_length;
};

void read_p2sp_source(DT_TASK *task, const USER_DATA *data, P2SP_SOURCE *src)
{
    DT_TASK_INFO *info = task->info;
    *src = {};
    src->folder = dt_get_task_file_path(task);
    src->name = dt_get_task_file_name(task);
    if (dt_info_is_full(info)) {
        DT_P2SP_TASK_INFO *full = reinterpret_cast<DT_P2SP_TASK_INFO *>(info);
        src->url = full->url;
        src->referrer = full->referrer;
        src->cid = (info->flags & DT_FLAG_HAS_CID) ? full->cid : nullptr;
    } else {
        src->url = dt_get_task_url_from_file(task);
        src->referrer = dt_get_task_ref_url_from_file(task);
        src->cid = (info->flags & DT_FLAG_HAS_CID) ? dt_get_task_tcid_from_file(task) : nullptr;
    }
    uint32_t type = dt_info_type(info);
    const char *text = nullptr;
    uint32_t length = 0;
    if ((type == DT_TYPE_URL || type == DT_TYPE_LAN) && data->block != nullptr &&
        dt_get_task_common_user_data(data->block, data->length, &text, &length) == 0 &&
        length >= COOKIE_PREFIX_LENGTH &&
        std::strncmp(text, "Cookie:", COOKIE_PREFIX_LENGTH) == 0) {
        src->cookie = text;
        src->cookie_length = length;
    }
}

bool nothing_to_continue(int ret)
{
    return ret == PT_ERR_NOTHING_TO_CONTINUE || ret == FILE_INFO_ERR_CONTINUE;
}

int create_core_p2sp_task(DT_TASK *task, const P2SP_SOURCE *s)
{
    uint32_t *core = &task->core_task;
    uint32_t folder_length = text_length(s->folder), name_length = text_length(s->name);
    const uint8_t *eigen = task->info->eigenvalue;
    int ret = GQM_ERR_WRONG_KIND;
    switch (dt_get_task_type(task)) {
    case DT_TYPE_URL:
    case DT_TYPE_LAN:
        if (s->url == nullptr)
            return GQM_ERR_BAD_LINK;
        ret = igq_create_continue_task_by_url(s->url, text_length(s->url), s->referrer,
                                              text_length(s->referrer), s->cookie, s->cookie_length,
                                              s->folder, folder_length, s->name, name_length, core);
        if (nothing_to_continue(ret))
            ret = igq_create_new_task_by_url(s->url, text_length(s->url), s->referrer,
                                             text_length(s->referrer), s->cookie, s->cookie_length,
                                             s->folder, folder_length, s->name, name_length, core);
        return ret;
    case DT_TYPE_CID:
        ret = igq_create_continue_task_by_tcid(eigen, s->name, name_length, s->folder,
                                               folder_length, core);
        if (nothing_to_continue(ret))
            ret = igq_create_new_task_by_tcid(eigen, task->info->file_size, s->name, name_length,
                                              s->folder, folder_length, core);
        return ret;
    case DT_TYPE_GCID:
        if (s->cid == nullptr)
            return GQM_ERR_BAD_CID;
        return igq_create_task_by_tcid_file_size_gcid(s->cid, task->info->file_size, eigen, s->name,
                                                      name_length, s->folder, folder_length, core);
    case DT_TYPE_MAGNET:
        // The torrent, once fetched, waits in the folder: a restart goes on
        // from it.
        if (s->url == nullptr)
            return GQM_ERR_BAD_LINK;
        return igq_create_magnet_task(s->url, text_length(s->url), s->folder, folder_length,
                                      BT_OPTION_WORD, core);
    case DT_TYPE_ED2K:
        if (s->url == nullptr)
            return GQM_ERR_BAD_LINK;
        return igq_create_emule_task(s->url, text_length(s->url), s->folder, folder_length, s->name,
                                     name_length, core);
    default:
        return ret;
    }
}

int start_p2sp_task(DT_TASK *task)
{
    uint32_t type = dt_get_task_type(task);
    if (type > DT_TYPE_MAX)
        return GQM_ERR_WRONG_KIND;
    USER_DATA data;
    int ret = read_user_data(task, &data);
    if (ret != 0)
        return ret;
    P2SP_SOURCE src;
    read_p2sp_source(task, &data, &src);
    int result = 0;
    if (type != DT_TYPE_FILE)
        result = dt_check_task_free_disk(task, src.folder);
    if (result == 0)
        result = create_core_p2sp_task(task, &src);
    ret = start_task_tag(task, result, &data);
    free_user_data(&data);
    return ret;
}

void delete_path(const char *folder, const char *name, const char *suffix)
{
    char path[BT_DELETE_PATH_SIZE];
    int n = std::snprintf(path, sizeof(path), "%s%s%s", folder, name, suffix);
    if (n > 0 && (size_t)n < sizeof(path) && ov_file_exist(path))
        ov_delete_file(path);
}

// Each file of a multi-file torrent under its title folder, then the
// folders left empty, deepest first; a file name that would leave the
// title folder is skipped.
void delete_bt_tree_files(const char *tree, const GQM_TORRENT_SEED_INFO *seed)
{
    char path[BT_DELETE_PATH_SIZE];
    for (uint32_t i = 0; i < seed->file_count; i++) {
        const GQM_TORRENT_FILE_INFO &file = seed->files[i];
        if (file.file_name == nullptr ||
            !dt_is_plain_file_name(file.file_name, file.file_name_length))
            continue;
        if (file.sub_path_length > 0 && file.sub_path == nullptr)
            continue;
        // The parser's folder is the title folder, "/" and the folders below
        // it, each followed by "/": keep the folders below the title.
        const char *dir = file.sub_path ? file.sub_path : "";
        uint32_t dir_length = file.sub_path_length;
        if (dir_length > seed->title_length && dir[seed->title_length] == '/' &&
            ov_strncmp(dir, seed->title, seed->title_length) == 0) {
            dir += seed->title_length + 1;
            dir_length -= seed->title_length + 1;
        }
        if (dir_length > 0 && dir[dir_length - 1] == '/')
            --dir_length;
        if (dir_length > 0 && !dt_is_plain_relative(dir, dir_length))
            continue;
        int n = std::snprintf(path, sizeof(path), "%s/%.*s%s%.*s", tree, (int)dir_length, dir,
                              dir_length ? "/" : "", (int)file.file_name_length, file.file_name);
        if (n <= 0 || (size_t)n >= sizeof(path))
            continue;
        for (const char *suffix : {"", ".zorp", ".zorp.cfg"})
            delete_path(path, "", suffix);
        // Folders of the sub-path, deepest first, while they are empty.
        for (char *cut = std::strrchr(path, '/');
             cut != nullptr && (size_t)(cut - path) > ov_strlen(tree);
             cut = std::strrchr(path, '/')) {
            *cut = '\0';
            if (ov_rmdir(path) != 0)
                break;
        }
    }
    ov_rmdir(tree);
}

// The torrent's own files: each file of the torrent (under its sub-folder
// below the title), with the temporary companions of a single-file
// torrent, then the folders the torrent made, when empty. Nothing else
// under the download folder is touched.
void delete_bt_files(DT_TASK *task)
{
    const char *seed = dt_info_is_full(task->info)
                           ? reinterpret_cast<DT_BT_TASK_INFO *>(task->info)->seed_path
                           : dt_get_task_seed_file_from_file(task);
    char seed_copy[GQM_TORRENT_PATH_MAX];
    if (seed == nullptr || ov_strlen(seed) >= sizeof(seed_copy))
        return;
    ov_strncpy(seed_copy, seed, sizeof(seed_copy));
    const char *folder = dt_get_task_file_path(task);
    if (folder == nullptr)
        return;
    char base[GQM_PATH_MAX + 1];
    uint32_t length = ov_strlen(folder);
    std::snprintf(base, sizeof(base), "%s%s", folder,
                  length > 0 && folder[length - 1] == '/' ? "" : "/");
    int32_t mode = DEFAULT_ENCODING_MODE;
    em_settings_get_int_item("system.encoding_mode", &mode);
    GQM_TORRENT_SEED_INFO *seed_info = nullptr;
    if (em_tp_get_seed_info(seed_copy, (uint32_t)mode, &seed_info) != 0 || seed_info == nullptr)
        return;
    const char *title = seed_info->title;
    if (dt_is_plain_file_name(title, seed_info->title_length)) {
        bool single = seed_info->file_count == 1 && seed_info->files[0].sub_path_length == 0;
        char tree[BT_DELETE_PATH_SIZE];
        std::snprintf(tree, sizeof(tree), "%s%s", base, title);
        if (single) {
            delete_path(base, title, "");
            delete_path(base, title, ".zorp");
            delete_path(base, title, ".zorp.cfg");
        } else {
            delete_bt_tree_files(tree, seed_info);
        }
        char hash[2 * DT_EIGENVALUE_SIZE + 1] = {};
        str2hex(seed_info->info_hash, sizeof(seed_info->info_hash), hash, sizeof(hash));
        std::snprintf(tree, sizeof(tree), "%s.tmp", hash);
        delete_path(base, tree, "");
        delete_path(base, tree, ".cfg");
    }
    em_tp_release_seed_info(seed_info);
}

// The disk space the task's temporary file already holds: a run that
// stopped early (a full disk among the reasons) may have allocated it whole
// without a byte counted as downloaded.
uint64_t space_held_by_partial_file(DT_TASK *task)
{
    char path[2 * GQM_PATH_MAX + sizeof(".zorp")];
    if (dt_get_task_final_file(task, path, 2 * GQM_PATH_MAX) != 0)
        return 0;
    std::strcat(path, ".zorp");
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) ? (uint64_t)st.st_blocks * 512u : 0;
}

} // namespace

int dt_check_task_free_disk(DT_TASK *task, const char *folder)
{
    const DT_TASK_INFO *info = task->info;
    if ((info->flags & DT_FLAG_NO_DISK) || info->file_size == 0 || info->downloaded_size != 0)
        return 0;
    if (folder == nullptr)
        return GQM_ERR_NO_FOLDER;
    uint64_t held = space_held_by_partial_file(task);
    uint64_t needed = info->file_size > held ? info->file_size - held : 0;
    return ov_check_enough_free_disk(folder, (uint32_t)(needed / 1024));
}

int dt_start_task_impl(DT_TASK *task)
{
    if (!em_is_net_ok(1) || dt_is_running_task_full()) {
        dt_set_task_state(task, DT_STATE_WAITING);
        return OV_ERR_NETWORK_DOWN;
    }
    // Core tasks still being deleted hold rows of the core's task table: a
    // start must not find it full because of them.
    dt_drain_delete_worker();
    return dt_get_task_type(task) == DT_TYPE_BT ? start_bt_task(task) : start_p2sp_task(task);
}

void dt_take_down_core_task(DT_TASK *task, bool delete_now)
{
    dt_remove_running_task(task);
    if (task->core_task != 0) {
        vod_report_impl(task->info->task_id);
        igq_stop_task(task->core_task);
        if (delete_now)
            igq_delete_task(task->core_task);
        else
            dt_asyn_delete_task(task->core_task);
    }
    task->core_task = 0;
    dt_set_task_finish_time(task, now_s());
}

int dt_stop_task_impl(DT_TASK *task)
{
    if (dt_get_task_state(task) == DT_STATE_RUNNING || task->core_task != 0)
        dt_take_down_core_task(task, true);
    if (dt_is_task_complete(task)) {
        dt_finish_complete_task(task);
    } else {
        dt_set_task_state(task, DT_STATE_PAUSED);
    }
    task->stop_requested = 0;
    dt_bt_running_file_safe_delete(task);
    return 0;
}

int dt_destroy_task_impl(DT_TASK *task, bool delete_files)
{
    DT_TASK_INFO *info = task->info;
    uint32_t type = dt_info_type(info);
    if (delete_files && type == DT_TYPE_BT) {
        delete_bt_files(task);
    } else if (delete_files && type != DT_TYPE_MAGNET) {
        // (A magnet task's name is only shown, never a file of its own.)
        const char *folder = dt_get_task_file_path(task);
        const char *name = dt_get_task_file_name(task);
        if (folder != nullptr && name != nullptr && dt_is_plain_file_name(name, ov_strlen(name)))
            igq_remove_tmp_file(folder, name);
    }
    uint32_t state = dt_get_task_state(task);
    if (state != DT_STATE_SUCCESS && state != DT_STATE_DELETED)
        dt_remove_task_from_order_list(task);
    dt_remove_task_eigenvalue(dt_info_type(info), info->eigenvalue);
    if (info->file_name_eigenvalue != 0)
        dt_remove_file_name_eigenvalue(info->file_name_eigenvalue);
    dt_remove_task_from_map(task);
    dt_disable_task_in_file(task);
    dt_bt_running_file_safe_delete(task);
    dt_uninit_task_info(info);
    dt_uninit_task(task);
    return 0;
}

void dt_finish_complete_task(DT_TASK *task)
{
    // A finish cut off after the rename leaves the config file that proves
    // the file: it goes now, as the finish would have removed it.
    if (dt_get_task_type(task) != DT_TYPE_BT)
        final_file_matches(task);
    dt_set_task_state(task, DT_STATE_SUCCESS);
    dt_remove_task_from_order_list(task);
}

void dt_request_stop(DT_TASK *task)
{
    task->stop_requested = 1;
    dt_have_task_waiting_stop();
}

int dt_recover_task_impl(DT_TASK *task)
{
    if (((task->info->flags & DT_FLAG_STATE_MASK) >> 4) != DT_STATE_SUCCESS) {
        int ret = dt_add_task_to_order_list(task);
        if (ret != 0)
            return ret;
    }
    task->info->flags &= (uint16_t)~DT_FLAG_DELETED;
    dt_set_task_change(task, DT_CHANGE_DELETED);
    return 0;
}

namespace
{

// One try of the create: the record built, entered into the store, the map
// and the indexes, and queued. On GQM_ERR_TASK_EXISTS existing names the task.
int create_task_once(const GQM_CREATE_TASK *create, uint32_t *task_id, bool vod, bool internal,
                     int32_t no_file_check, uint32_t *existing)
{
    DT_TASK_INFO *info = nullptr;
    int ret = dt_init_task_info(create, &info, existing, no_file_check);
    if (ret != 0)
        return ret;
    DT_TASK *task = nullptr;
    ret = dt_init_task(info, &task);
    if (ret != 0) {
        dt_uninit_task_info(info);
        return ret;
    }
    bool drawn = *task_id == 0;
    uint32_t id = *task_id;
    if (drawn)
        ret = vod ? dt_create_vod_task_id(&id) : dt_create_task_id(internal ? 1 : 0, &id);
    info->task_id = id;
    int stage = 0;
    if (ret == 0 && (ret = dt_add_task_to_file(task)) == 0)
        stage = 1;
    if (ret == 0 && (ret = dt_add_task_to_map(task)) == 0)
        stage = 2;
    if (ret == 0 && (ret = dt_add_task_eigenvalue(dt_info_type(info), info->eigenvalue, id)) == 0)
        stage = 3;
    if (ret == 0 && info->file_name_eigenvalue != 0)
        ret = dt_add_file_name_eigenvalue(info->file_name_eigenvalue, id);
    if (ret != 0) {
        if (stage >= 3)
            dt_remove_task_eigenvalue(dt_info_type(info), info->eigenvalue);
        if (stage >= 2)
            dt_remove_task_from_map(task);
        if (stage >= 1)
            dt_disable_task_in_file(task);
        if (drawn && id != 0)
            vod ? dt_decrease_vod_task_id() : dt_decrease_task_id();
        dt_uninit_task_info(info);
        dt_uninit_task(task);
        return ret;
    }
    if (dt_info_type(info) == DT_TYPE_FILE) {
        dt_set_task_start_time(task, now_s());
        dt_set_task_finish_time(task, now_s());
        dt_set_task_state(task, DT_STATE_SUCCESS);
    } else {
        ret = dt_add_task_to_order_list(task);
        if (ret != 0) {
            dt_destroy_task_impl(task, false);
            return ret;
        }
        dt_set_task_state(task, create->create_paused ? DT_STATE_PAUSED : DT_STATE_WAITING);
    }
    *task_id = id;
    return 0;
}

} // namespace

int dt_create_task_impl(const GQM_CREATE_TASK *create, uint32_t *task_id, bool vod, bool internal,
                        int32_t no_file_check)
{
    uint32_t existing = 0;
    int ret = create_task_once(create, task_id, vod, internal, no_file_check, &existing);
    if (ret == GQM_ERR_TASK_EXISTS && vod)
        *task_id = existing;
    // A task that the player left in the VOD cache gives way to the user's own.
    if (ret == GQM_ERR_TASK_EXISTS && !vod && (existing & DT_VOD_ID_BIT)) {
        ret = dt_clear_vod_cache_impl();
        if (ret == 0)
            ret = create_task_once(create, task_id, false, false, no_file_check, &existing);
    }
    return ret;
}

int dt_get_task_tcid_impl(DT_TASK *task, uint8_t *cid)
{
    DT_TASK_INFO *info = task->info;
    uint32_t type = dt_info_type(info);
    int ret = GQM_ERR_WRONG_KIND;
    if (type == DT_TYPE_URL || type == DT_TYPE_GCID) {
        const uint8_t *stored = nullptr;
        if (info->flags & DT_FLAG_HAS_CID)
            stored = dt_info_is_full(info) ? reinterpret_cast<DT_P2SP_TASK_INFO *>(info)->cid
                                           : dt_get_task_tcid_from_file(task);
        ret = stored != nullptr ? 0 : GQM_ERR_BAD_CID;
        if (stored != nullptr)
            std::memcpy(cid, stored, DT_CID_SIZE);
    } else if (type == DT_TYPE_CID || type == DT_TYPE_LAN) {
        std::memcpy(cid, info->eigenvalue, DT_CID_SIZE);
        ret = 0;
    }
    if (ret != 0 && task->core_task != 0 && type != DT_TYPE_BT)
        ret = igq_get_task_tcid(task->core_task, cid);
    return ret;
}

uint32_t dt_get_task_inner_id(uint32_t task_id)
{
    if (g_task_locked.load())
        return 0;
    DT_TASK *task = dt_get_task_from_map(task_id);
    return task != nullptr ? task->core_task : 0;
}

bool dt_is_task_locked(void)
{
    return g_task_locked.load() != 0;
}

bool dt_is_plain_file_name(const char *name, uint32_t length)
{
    if (name == nullptr || length == 0 || (length == 1 && name[0] == '.') ||
        (length == 2 && name[0] == '.' && name[1] == '.'))
        return false;
    return std::memchr(name, '/', length) == nullptr && std::memchr(name, '\0', length) == nullptr;
}

bool dt_is_plain_relative(const char *path, uint32_t length)
{
    uint32_t start = 0;
    for (uint32_t i = 0; i <= length; i++) {
        if (i < length && path[i] != '/')
            continue;
        char part[DT_MAX_NAME_LENGTH + 1];
        uint32_t n = i - start;
        if (n == 0 || n > DT_MAX_NAME_LENGTH)
            return false;
        std::memcpy(part, path + start, n);
        part[n] = '\0';
        if (!dt_is_plain_file_name(part, n))
            return false;
        start = i + 1;
    }
    return true;
}

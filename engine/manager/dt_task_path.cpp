// Moving every task to the download folder, with its files.
#include "dt_task_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "dt_task_create.h"
#include "dt_task_index.h"
#include "dt_task_name.h"
#include "dt_task_ops.h"
#include "dt_task_store.h"
#include "dt_vod_task.h"
#include "gqm_api.h"
#include "ov_path.h"
#include "ov_string.h"

namespace
{

enum : uint32_t {
    PATH_SIZE = 2 * GQM_PATH_MAX,
    TASK_FILE_COUNT = 3,
};

// The files of a (non-BitTorrent) task in its folder: the final file, and
// the core's temporary data file and its config while it downloads.
const char *const TASK_SUFFIXES[TASK_FILE_COUNT] = {"", ".zorp", ".zorp.cfg"};
// Names that only the core engine gives its temporary files (the config's
// own temporary included, left behind by a save cut short).
const char *const ENGINE_SUFFIXES[] = {".zorp", ".zorp.cfg", ".zorp.cfg.tmp"};

bool g_need_correct_path;

struct MOVE {
    char from[PATH_SIZE];
    char to[PATH_SIZE];
};

bool ends_with(const char *text, const char *suffix)
{
    size_t n = std::strlen(text), m = std::strlen(suffix);
    return n > m && std::strcmp(text + n - m, suffix) == 0;
}

// Two folders are the same when they differ only in case or a final '/'.
bool same_folder(const char *a, const char *b)
{
    uint32_t la = ov_strlen(a), lb = ov_strlen(b);
    if (la > 1 && a[la - 1] == '/')
        la--;
    if (lb > 1 && b[lb - 1] == '/')
        lb--;
    return la == lb && ov_strnicmp(a, b, la) == 0;
}

bool join(char *out, const char *folder, const char *name, const char *suffix)
{
    uint32_t n = ov_strlen(folder);
    int written = std::snprintf(out, PATH_SIZE, "%s%s%s%s", folder,
                                n > 0 && folder[n - 1] == '/' ? "" : "/", name, suffix);
    return written > 0 && written < (int)PATH_SIZE;
}

bool is_regular_file(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// With no task in the list, no file of the download folder belongs to a
// task: the core's temporary files that destroyed tasks left behind go.
// Everything else there, the folder itself included, is the user's.
void remove_engine_files(const char *folder)
{
    DIR *dir = opendir(folder);
    if (dir == nullptr)
        return;
    std::vector<std::string> doomed;
    char path[PATH_SIZE];
    while (struct dirent *entry = readdir(dir)) {
        for (const char *suffix : ENGINE_SUFFIXES) {
            if (ends_with(entry->d_name, suffix) && join(path, folder, entry->d_name, "") &&
                is_regular_file(path)) {
                doomed.emplace_back(path);
                break;
            }
        }
    }
    closedir(dir);
    for (const std::string &file : doomed)
        ov_delete_file(file.c_str());
}

// A rename, or across file systems a copy and a delete; when anything of
// that fails, the file stays where it was and nothing is left at to.
int move_file(const char *from, const char *to)
{
    int ret = ov_rename_file(from, to);
    if (ret != EXDEV)
        return ret;
    ret = ov_copy_file(from, to);
    if (ret == 0)
        ret = ov_delete_file(from);
    if (ret != 0)
        ov_delete_file(to);
    return ret;
}

void undo_moves(const MOVE *moves, uint32_t done)
{
    while (done > 0) {
        done--;
        move_file(moves[done].to, moves[done].from);
    }
}

// The task's files that lie in from_folder and not yet in to_folder are
// moved there; a file found in both stays in both. done counts the moves
// made, which a failure undoes.
int move_task_files(const char *from_folder, const char *to_folder, const char *name, MOVE *moves,
                    uint32_t *done)
{
    *done = 0;
    for (const char *suffix : TASK_SUFFIXES) {
        MOVE *m = &moves[*done];
        if (!join(m->from, from_folder, name, suffix) || !join(m->to, to_folder, name, suffix))
            return GQM_ERR_NO_FOLDER;
        if (!ov_file_exist(m->from) || ov_file_exist(m->to))
            continue;
        int ret = move_file(m->from, m->to);
        if (ret != 0) {
            undo_moves(moves, *done);
            *done = 0;
            return ret;
        }
        (*done)++;
    }
    return 0;
}

// A URL of an offline-download gateway has an eigenvalue that depends on
// the settings: it is computed again and, when it changed and is free, it
// replaces the old one (kept in old for an undo). false when unchanged.
bool renew_gateway_eigenvalue(DT_TASK *task, uint8_t *old)
{
    DT_TASK_INFO *info = task->info;
    if (dt_info_type(info) != DT_TYPE_URL)
        return false;
    const char *url = dt_info_is_full(info) ? reinterpret_cast<DT_P2SP_TASK_INFO *>(info)->url
                                            : dt_get_task_url_from_file(task);
    uint8_t fresh[DT_EIGENVALUE_SIZE];
    uint32_t holder = 0;
    if (url == nullptr || !dt_is_gateway_url(url, ov_strlen(url)) ||
        dt_get_url_eigenvalue(url, ov_strlen(url), fresh) != 0 ||
        std::memcmp(fresh, info->eigenvalue, DT_EIGENVALUE_SIZE) == 0 ||
        dt_is_task_exist(DT_TYPE_URL, fresh, &holder))
        return false;
    std::memcpy(old, info->eigenvalue, DT_EIGENVALUE_SIZE);
    dt_remove_task_eigenvalue(DT_TYPE_URL, info->eigenvalue);
    std::memcpy(info->eigenvalue, fresh, DT_EIGENVALUE_SIZE);
    dt_add_task_eigenvalue(DT_TYPE_URL, info->eigenvalue, info->task_id);
    return true;
}

void restore_eigenvalue(DT_TASK *task, const uint8_t *old)
{
    DT_TASK_INFO *info = task->info;
    dt_remove_task_eigenvalue(DT_TYPE_URL, info->eigenvalue);
    std::memcpy(info->eigenvalue, old, DT_EIGENVALUE_SIZE);
    dt_add_task_eigenvalue(DT_TYPE_URL, info->eigenvalue, info->task_id);
}

} // namespace

int dt_correct_task_path(DT_TASK *task, const char *download_folder)
{
    if (download_folder == nullptr || download_folder[0] == '\0')
        return GQM_ERR_NO_FOLDER;
    const char *stored = dt_get_task_file_path(task);
    // The store's strings live in buffers that the next read reuses.
    char folder[PATH_SIZE], name[PATH_SIZE] = "";
    if (stored == nullptr || ov_strlen(stored) >= sizeof(folder))
        return GQM_ERR_NO_FOLDER;
    ov_strncpy(folder, stored, sizeof(folder));
    // A torrent's files lie in a tree of its own under its folder: it stays.
    if (same_folder(folder, download_folder) || dt_get_task_type(task) == DT_TYPE_BT)
        return 0;
    // The core or the player holds the files open.
    if (task->core_task != 0 || task->read_fd >= 0)
        return GQM_ERR_BAD_STATE;
    const char *stored_name = dt_get_task_file_name(task);
    if (stored_name != nullptr)
        ov_strncpy(name, stored_name, sizeof(name));
    MOVE moves[TASK_FILE_COUNT];
    uint32_t done = 0;
    int ret = 0;
    if (name[0] != '\0' && !dt_is_plain_file_name(name, ov_strlen(name)))
        return GQM_ERR_BAD_NAME;
    if (name[0] != '\0')
        ret = move_task_files(folder, download_folder, name, moves, &done);
    if (ret != 0)
        return ret;
    uint8_t old_eigenvalue[DT_EIGENVALUE_SIZE];
    bool renewed = renew_gateway_eigenvalue(task, old_eigenvalue);
    ret = dt_set_task_path(task, download_folder, ov_strlen(download_folder));
    if (ret != 0) {
        if (renewed)
            restore_eigenvalue(task, old_eigenvalue);
        undo_moves(moves, done);
    }
    return ret;
}

int dt_correct_all_tasks_path(void)
{
    char buf[GQM_PATH_MAX];
    const char *download_folder = dt_get_vod_cache_path_impl(buf);
    if (dt_get_task_num_in_map() == 0) {
        if (download_folder != nullptr)
            remove_engine_files(download_folder);
        return 0;
    }
    int first = 0;
    dt_for_each_task([&](DT_TASK *task) {
        int ret = dt_correct_task_path(task, download_folder);
        if (first == 0)
            first = ret;
    });
    return first;
}

void dt_set_need_correct_path(bool need)
{
    g_need_correct_path = need;
}

void dt_correct_path_if_needed(void)
{
    if (!g_need_correct_path)
        return;
    g_need_correct_path = false;
    dt_correct_all_tasks_path();
}

// Task folder, name and content id.
#include "dt_task_name.h"

#include <cstdio>
#include <cstring>

#include "dt_task_create.h"
#include "dt_task_index.h"
#include "dt_task_store.h"
#include "igq_bridge.h"
#include "ov_mem.h"
#include "ov_string.h"

namespace
{

// Room for the core's name with its ending zero; dt_set_task_name still refuses names over 255
// bytes.
enum : uint32_t { CORE_NAME_SIZE = 512 };

// The heap string fields of a full record, by its kind.
char **full_path(DT_TASK_INFO *info)
{
    // Callers check dt_info_is_full first: the cast reaches fields that exist in the full record
    // alone. The address of the field is returned, so that a setter can replace the string itself.
    if (dt_info_type(info) == DT_TYPE_BT)
        return &reinterpret_cast<DT_BT_TASK_INFO *>(info)->path;
    return &reinterpret_cast<DT_P2SP_TASK_INFO *>(info)->path;
}

char **full_name(DT_TASK_INFO *info)
{
    if (dt_info_type(info) == DT_TYPE_BT)
        return &reinterpret_cast<DT_BT_TASK_INFO *>(info)->name;
    return &reinterpret_cast<DT_P2SP_TASK_INFO *>(info)->name;
}

// The new name into the store record (and the full record in memory first).
int store_name(DT_TASK *task, const char *name, uint32_t length)
{
    DT_TASK_INFO *info = task->info;
    if (dt_info_is_full(info)) {
        // The copy is made before the old string is freed, so a failed allocation leaves the
        // record as it was.
        char *copy = nullptr;
        int ret = dt_copy_string(name, length, &copy);
        if (ret != 0)
            return ret;
        char **field = full_name(info);
        if (*field != nullptr)
            ov_free(*field);
        *field = copy;
        // The cast loses nothing, since dt_set_task_name, the caller, lets through 1 to 255 bytes.
        info->name_length = (uint8_t)length;
        info->flags |= DT_FLAG_NAME_FIXED;
    }
    if (dt_get_task_type(task) == DT_TYPE_BT)
        return dt_save_bt_task_name_to_file(task, name, length);
    return dt_save_p2sp_task_name_to_file(task, name, length);
}

// The new folder into the store record (and the full record in memory
// first); on failure the full record gets its old folder back.
int store_path(DT_TASK *task, const char *path, uint32_t length)
{
    DT_TASK_INFO *info = task->info;
    // A record that is not full holds no folder string in memory, so there is nothing to swap or
    // to put back.
    if (!dt_info_is_full(info))
        return dt_save_p2sp_task_path_to_file(task, path, length);
    char *copy = nullptr;
    int ret = dt_copy_string(path, length, &copy);
    if (ret != 0)
        return ret;
    char **field = full_path(info);
    // The old string stays allocated until the store has answered, as it is what a failed save
    // returns to.
    char *old = *field;
    uint8_t old_length = info->path_length;
    *field = copy;
    info->path_length = (uint8_t)length;
    ret = dt_save_p2sp_task_path_to_file(task, path, length);
    if (ret != 0) {
        *field = old;
        info->path_length = old_length;
        // After a failed save the copy is the string nobody holds, so the one free below releases
        // the unused string in both outcomes.
        old = copy;
    }
    if (old != nullptr)
        ov_free(old);
    return ret;
}

// The file-name index takes value for the task in place of old.
void swap_file_name_eigenvalue(DT_TASK *task, uint32_t old, uint32_t value)
{
    // With equal values, the add followed by the remove would drop the task's own entry.
    if (value == old)
        return;
    dt_add_file_name_eigenvalue(value, task->info->task_id);
    // 0 stands for a task without an entry in the index.
    if (old != 0)
        dt_remove_file_name_eigenvalue(old);
}

} // namespace

int dt_get_task_final_file(DT_TASK *task, char *path, uint32_t size)
{
    const char *folder = dt_get_task_file_path(task);
    const char *name = dt_get_task_file_name(task);
    if (folder == nullptr || name == nullptr)
        return GQM_ERR_NO_FOLDER;
    uint32_t length = ov_strlen(folder);
    // snprintf returns the length it needed, without the ending zero: "/a/" and "b" give "/a/b", n
    // = 4, which takes a size of at least 5. The length test keeps an empty folder from being read
    // at index -1.
    int n = std::snprintf(path, size, "%s%s%s", folder,
                          length > 0 && folder[length - 1] == '/' ? "" : "/", name);
    return n > 0 && (uint32_t)n < size ? 0 : GQM_ERR_NO_FOLDER;
}

int dt_set_task_path(DT_TASK *task, const char *path, uint32_t length)
{
    if (dt_get_task_type(task) == DT_TYPE_BT)
        return GQM_ERR_WRONG_KIND;
    if (length == 0 || length > DT_MAX_NAME_LENGTH)
        return GQM_ERR_NO_FOLDER;
    DT_TASK_INFO *info = task->info;
    // value starts as old, so for a task without a name yet the taken check and the index swap
    // both do nothing, and just the folder is stored.
    uint32_t old = info->file_name_eigenvalue, value = old;
    const char *name = dt_get_task_file_name(task);
    if (name != nullptr) {
        int ret = dt_generate_file_name_eigenvalue(path, length, name, ov_strlen(name), &value);
        if (ret != 0)
            return ret;
    }
    // The task's own entry is in the index too, so an unchanged value must not count as taken. The
    // lookup is by value in the index, not on the disk.
    if (value != old && dt_is_file_exist(value))
        return DT_ERR_FILE_NAME_TAKEN;
    // The new record carries the new eigenvalue; the index follows once it is stored.
    info->file_name_eigenvalue = value;
    int ret = store_path(task, path, length);
    if (ret != 0) {
        // The index has not been touched yet, so putting this field back is enough to match it
        // again.
        info->file_name_eigenvalue = old;
        return ret;
    }
    swap_file_name_eigenvalue(task, old, value);
    return 0;
}

const char *dt_get_task_file_path(DT_TASK *task)
{
    if (dt_info_is_full(task->info))
        return *full_path(task->info);
    return dt_get_task_file_path_from_file(task);
}

const char *dt_get_task_file_name(DT_TASK *task)
{
    if (dt_info_is_full(task->info))
        return *full_name(task->info);
    return dt_get_task_file_name_from_file(task);
}

int dt_set_task_name(DT_TASK *task, const char *name, uint32_t length)
{
    const char *current = dt_get_task_file_name(task);
    // An unchanged name ends here, before the length check and without a store write. store_name
    // does not run then, so DT_FLAG_NAME_FIXED is not set on this path.
    if (current != nullptr && ov_strlen(current) == length && memcmp(current, name, length) == 0)
        return 0;
    if (length == 0 || length > 255)
        return GQM_ERR_BAD_NAME;
    const char *path = dt_get_task_file_path(task);
    uint32_t value = 0;
    int ret = dt_generate_file_name_eigenvalue(path != nullptr ? path : "", ov_strlen(path), name,
                                               length, &value);
    if (ret != 0)
        return ret;
    uint32_t old = task->info->file_name_eigenvalue;
    // Two different names can share one 32-bit value; such a clash with another task's entry is
    // refused like a real duplicate.
    if (value != old && dt_is_file_exist(value))
        return DT_ERR_FILE_NAME_TAKEN;
    // The new record carries the new eigenvalue; the index follows once it is stored.
    task->info->file_name_eigenvalue = value;
    ret = store_name(task, name, length);
    if (ret != 0) {
        task->info->file_name_eigenvalue = old;
        return ret;
    }
    swap_file_name_eigenvalue(task, old, value);
    return 0;
}

int dt_get_task_file_name_from_gq(DT_TASK *task)
{
    if (dt_get_task_type(task) == DT_TYPE_BT)
        return GQM_ERR_WRONG_KIND;
    char name[CORE_NAME_SIZE] = {};
    // One byte less than the zeroed buffer, which leaves an ending zero for ov_strlen below.
    uint32_t length = sizeof(name) - 1;
    int ret = igq_get_task_file_name(task->core_task, name, &length);
    if (ret != 0)
        return ret;
    length = ov_strlen(name);
    // Just the length shrinks, the suffix stays in the buffer: "film.mkv.ZORP" goes from 13 to 8,
    // "film.mkv". From here on the name must be used with its length.
    if (length >= 5 && ov_strnicmp(name + length - 5, ".zorp", 5) == 0)
        length -= 5;
    ret = dt_set_task_name(task, name, length);
    if (ret != 0)
        return ret;
    const uint16_t confirmed = DT_FLAG_NAME_FIXED | DT_FLAG_NAME_CONFIRMED;
    // Set here because dt_set_task_name returns early for an unchanged name. Once both flags are
    // set, a repeated call marks no further change.
    if ((task->info->flags & confirmed) != confirmed) {
        task->info->flags |= confirmed;
        dt_set_task_change(task, DT_CHANGE_NAME);
    }
    return 0;
}

int dt_get_task_tcid_from_gq(DT_TASK *task)
{
    if (dt_get_task_type(task) != DT_TYPE_URL)
        return GQM_ERR_WRONG_KIND;
    uint8_t cid[DT_CID_SIZE];
    int ret = igq_get_task_tcid(task->core_task, cid);
    // cid is filled by the core alone, so it is passed on only after a success.
    return ret != 0 ? ret : dt_set_p2sp_task_tcid(task, cid);
}

int dt_set_p2sp_task_tcid(DT_TASK *task, const uint8_t *cid)
{
    if (dt_get_task_type(task) == DT_TYPE_BT)
        return GQM_ERR_WRONG_KIND;
    // The bytes go in before the flag, which tells readers such as known_cid that the field holds
    // an id. The store is written whether the record is full or not.
    if (dt_info_is_full(task->info)) {
        memcpy(reinterpret_cast<DT_P2SP_TASK_INFO *>(task->info)->cid, cid, DT_CID_SIZE);
        task->info->flags |= DT_FLAG_HAS_CID;
    }
    return dt_save_p2sp_task_tcid_to_file(task, cid);
}

// Task folder, name and content id.
#include "dt_task_name.h"

#include <cstring>

#include "dt_task_index.h"
#include "dt_task_store.h"
#include "igq_bridge.h"
#include "ov_mem.h"
#include "ov_string.h"

namespace
{

enum : uint32_t { CORE_NAME_SIZE = 512 };

// The heap string fields of a full record, by its kind.
char **full_path(DT_TASK_INFO *info)
{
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
        char *copy = nullptr;
        int ret = dt_copy_string(name, length, &copy);
        if (ret != 0)
            return ret;
        char **field = full_name(info);
        if (*field != nullptr)
            ov_free(*field);
        *field = copy;
        info->name_length = (uint8_t)length;
        info->flags |= DT_FLAG_NAME_FIXED;
    }
    if (dt_get_task_type(task) == DT_TYPE_BT)
        return dt_save_bt_task_name_to_file(task, name, length);
    return dt_save_p2sp_task_name_to_file(task, name, length);
}

} // namespace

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
    if (current != nullptr && ov_strlen(current) == length && memcmp(current, name, length) == 0)
        return 0;
    if (length == 0 || length > 255)
        return DT_ERR_BAD_FILE_NAME;
    const char *path = dt_get_task_file_path(task);
    uint32_t value = 0;
    int ret = dt_generate_file_name_eigenvalue(path != nullptr ? path : "", ov_strlen(path), name,
                                               length, &value);
    if (ret != 0)
        return ret;
    uint32_t old = task->info->file_name_eigenvalue;
    if (value != old && dt_is_file_exist(value))
        return DT_ERR_FILE_NAME_TAKEN;
    // The new record carries the new eigenvalue; the index follows once it is stored.
    task->info->file_name_eigenvalue = value;
    ret = store_name(task, name, length);
    if (ret != 0) {
        task->info->file_name_eigenvalue = old;
        return ret;
    }
    if (value != old) {
        dt_add_file_name_eigenvalue(value, task->info->task_id);
        if (old != 0)
            dt_remove_file_name_eigenvalue(old);
    }
    return 0;
}

int dt_get_task_file_name_from_gq(DT_TASK *task)
{
    if (dt_get_task_type(task) == DT_TYPE_BT)
        return DT_ERR_BAD_CREATE_TYPE;
    char name[CORE_NAME_SIZE] = {};
    uint32_t length = sizeof(name) - 1;
    int ret = igq_get_task_file_name(task->core_task, name, &length);
    if (ret != 0)
        return ret;
    length = ov_strlen(name);
    if (length >= 5 && ov_strnicmp(name + length - 5, ".zorp", 5) == 0)
        length -= 5;
    ret = dt_set_task_name(task, name, length);
    if (ret != 0)
        return ret;
    const uint16_t confirmed = DT_FLAG_NAME_FIXED | DT_FLAG_NAME_CONFIRMED;
    if ((task->info->flags & confirmed) != confirmed) {
        task->info->flags |= confirmed;
        dt_set_task_change(task, DT_CHANGE_NAME);
    }
    return 0;
}

int dt_get_task_tcid_from_gq(DT_TASK *task)
{
    if (dt_get_task_type(task) != DT_TYPE_URL)
        return DT_ERR_BAD_CREATE_TYPE;
    uint8_t cid[DT_CID_SIZE];
    int ret = igq_get_task_tcid(task->core_task, cid);
    return ret != 0 ? ret : dt_set_p2sp_task_tcid(task, cid);
}

int dt_set_p2sp_task_tcid(DT_TASK *task, const uint8_t *cid)
{
    if (dt_get_task_type(task) == DT_TYPE_BT)
        return DT_ERR_BAD_CREATE_TYPE;
    if (dt_info_is_full(task->info)) {
        memcpy(reinterpret_cast<DT_P2SP_TASK_INFO *>(task->info)->cid, cid, DT_CID_SIZE);
        task->info->flags |= DT_FLAG_HAS_CID;
    }
    return dt_save_p2sp_task_tcid_to_file(task, cid);
}

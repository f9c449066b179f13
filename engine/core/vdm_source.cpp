// The task data the VOD data manager reads: a URL task's data manager, or
// one file of a BitTorrent task's data manager.
#include "bt_data_manager.h"
#include "data_manager.h"
#include "vdm_internal.h"

// All three fields are filled in even when the answer is false, so a caller may still test dm or
// bdm afterwards, as vdm_vod_stop_task does. False means that the task has neither kind of data
// manager.
bool vdm_task_source(GQ_TASK *task, uint32_t file_index, VDM_SOURCE *out)
{
    *out = VDM_SOURCE{vdm_task_dm(task), bdm_of_task(task), file_index};
    return out->dm != nullptr || out->bdm != nullptr;
}

bool vdm_source_of(const VOD_DATA_MANAGER *m, VDM_SOURCE *out)
{
    return vdm_task_source(m->task, m->file_index, out);
}

uint64_t vdm_source_file_size(const VDM_SOURCE &s)
{
    if (s.dm != nullptr)
        return dm_get_file_size(s.dm);
    return s.bdm != nullptr ? bdm_get_sub_file_size(s.bdm, s.file_index) : 0;
}

const char *vdm_source_file_name(const VDM_SOURCE &s)
{
    const char *name = nullptr;
    // The two name calls report success in opposite ways: the file_info one by a non-zero answer,
    // the bdm one by 0.
    if (s.dm != nullptr)
        return file_info_get_file_name(&s.dm->file_info, &name) ? name : nullptr;
    if (s.bdm != nullptr && bdm_get_file_name(s.bdm, s.file_index, &name) == 0)
        return name;
    return nullptr;
}

int vdm_source_get_range_data_buffer(const VDM_SOURCE &s, uint32_t index, uint32_t count, LIST *out)
{
    if (s.dm != nullptr)
        return dm_get_range_data_buffer(s.dm, index, count, out);
    // Unlike the size and name lookups, this passes bdm on without testing it, so s must come from
    // a lookup that answered true. The write test, the read and the emerge range list below need
    // the same.
    return bdm_get_range_data_buffer(s.bdm, s.file_index, index, count, out);
}

bool vdm_source_range_is_write(const VDM_SOURCE &s, const RANGE &range)
{
    if (s.dm != nullptr)
        return dm_range_is_write(s.dm, &range) != 0;
    return bdm_range_is_write(s.bdm, s.file_index, &range) != 0;
}

int vdm_source_asyn_read(const VDM_SOURCE &s, RANGE_DATA_BUFFER *node,
                         pipe_read_data_callback callback, void *user)
{
    if (s.dm != nullptr)
        return dm_asyn_read_data_buffer(s.dm, node, callback, user);
    // The file index goes last here, while the other bdm calls that take one have it right after
    // the manager.
    return bdm_asyn_read_data_buffer(s.bdm, node, callback, user, s.file_index);
}

int vdm_source_set_emerge_rangelist(const VDM_SOURCE &s, const RANGE_LIST *ranges)
{
    if (s.dm != nullptr)
        return dm_set_emerge_rangelist(s.dm, ranges);
    return bdm_set_emerge_rangelist(s.bdm, s.file_index, ranges);
}

// No file index goes with the mode, and a source with neither manager is left alone.
void vdm_source_set_vod_mode(const VDM_SOURCE &s, uint32_t on)
{
    if (s.dm != nullptr)
        dm_set_vod_mode(s.dm, on);
    else if (s.bdm != nullptr)
        bdm_set_vod_mode(s.bdm, on);
}

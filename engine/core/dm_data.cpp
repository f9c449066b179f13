// The data manager's data side: receive buffers, data from pipes, the
// results of block checks with their blame rules, and the file record's
// events up to the completed and renamed file.
#include <cstring>

#include "data_buffer.h"
#include "dm_internal.h"
#include "gq_task.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "p2sp_task.h"
#include "pipe_interface.h"
#include "pipe_read.h"
#include "task_manager.h"

namespace
{

void drop(char **buffer, uint32_t buffer_length)
{
    if (buffer != nullptr && *buffer != nullptr)
        dm_free_buffer_to_data_buffer(buffer_length, buffer);
}

// Cuts data to whole units unless they end the file; false when nothing
// usable is left (empty, no index, past the end).
bool usable_range(const DATA_MANAGER *dm, const RANGE *range, uint32_t data_length, RANGE *out,
                  uint32_t *length)
{
    // With units of 16384 bytes and a file of 100000, 40000 bytes at index 2 end at 72768, inside
    // the file, and are cut to 32768, 2 units. 1696 bytes at index 6 end exactly with the file and
    // pass as 1 short unit; 2000 bytes there are refused. A size of 0 skips both the end test and
    // the cut.
    uint64_t size = dm->file_info.file_size;
    uint32_t unit = get_data_unit_size();
    *out = *range;
    *length = data_length;
    if (range->index == 0xFFFFFFFFu || data_length == 0)
        return false;
    if (size != 0) {
        uint64_t start = get_data_pos_from_index(range->index);
        uint64_t end = start + data_length;
        if (end > size)
            return false;
        if (end < size)
            *length = data_length / unit * unit;
    }
    out->num = static_cast<uint32_t>((static_cast<uint64_t>(*length) + unit - 1) / unit);
    return *length != 0;
}

int cid_status(int error, uint32_t otherwise)
{
    if (error == FILE_INFO_ERR_CID_NO_MEMORY)
        return DM_STATUS_CID_NO_MEMORY;
    if (error == FILE_INFO_ERR_CID_READ)
        return DM_STATUS_CID_READ_FAILED;
    return static_cast<int>(otherwise);
}

// cid and gcid computed when unknown, verified when known; 0 or a status.
uint32_t settle_ids(FILE_INFO *fi)
{
    // The first failure decides, and the cid is settled before the gcid. An id not yet known is
    // adopted from the file's own content, so only a known one can mismatch.
    uint8_t id[20];
    int ret = get_file_3_part_cid(fi, id);
    if (!file_info_cid_is_valid(fi)) {
        if (ret != 0)
            return cid_status(ret, DM_STATUS_NO_CID);
        file_info_set_cid(fi, id);
    } else if (ret != 0) {
        return cid_status(ret, DM_STATUS_CID_READ_FAILED);
    } else if (memcmp(id, fi->cid, sizeof(id)) != 0) {
        return DM_STATUS_CID_MISMATCH;
    }
    if (get_file_gcid(fi, id) != 0)
        return DM_STATUS_NO_GCID;
    if (!file_info_gcid_is_valid(fi))
        file_info_set_gcid(fi, id);
    else if (memcmp(id, fi->gcid, sizeof(id)) != 0)
        return DM_STATUS_GCID_MISMATCH;
    return 0;
}

// The origin's data failed: the hub's data are distrusted and the task
// goes on from the origin alone.
void distrust_hub(DATA_MANAGER *dm, const RANGE *block)
{
    FILE_INFO *fi = &dm->file_info;
    file_info_invalid_bcid(fi);
    file_info_invalid_cid(fi);
    file_info_invalid_gcid(fi);
    // An unwritten block must leave the range record before dm_erase_data_except_origin rebuilds
    // the received ranges from the origin's part of it; otherwise the failed block would count as
    // received again and not be fetched anew.
    if (!file_info_range_is_write(fi, block))
        range_manager_erase_range(&dm->range_manager, block, nullptr);
    dm_erase_data_except_origin(dm);
    dm->only_origin = 1;
    clear_error_block_list(&dm->correct_manager);
    correct_manager_clear_prority_range_list(&dm->correct_manager);
    dm_switch_task_to_origin(dm);
}

} // namespace

int dm_get_data_buffer(DATA_MANAGER *dm, char **buffer, uint32_t *length)
{
    // Kept because the first call gets length by pointer and may change it before the second one.
    uint32_t wanted = *length;
    int ret = dm_get_buffer_from_data_buffer(length, buffer);
    if (dm == nullptr || (ret != OV_ERR_NO_MEMORY && ret != DATA_BUFFER_ERR_POOL_FULL))
        return ret;
    // Outside the cache mode a flush is requested and the failure still reported, so the caller
    // has to ask again. The cache mode flushes and tries once more at once.
    if (!dm->vod_cache_mode) {
        file_info_flush_data_to_file(&dm->file_info, 1);
        return ret;
    }
    dm_flush_data_to_vod_cache(dm);
    *length = wanted;
    return dm_get_buffer_from_data_buffer(length, buffer);
}

int dm_free_data_buffer(DATA_MANAGER *, char **buffer, uint32_t length)
{
    return dm_free_buffer_to_data_buffer(length, buffer);
}

// Takes over the buffer on all paths, so the caller must not free it. When file_info_put_data
// keeps the buffer it has to set *buffer to null, as the last drop frees whatever is still there.
int dm_put_data(DATA_MANAGER *dm, const RANGE *range, char **buffer, uint32_t data_length,
                uint32_t buffer_length, RESOURCE *resource)
{
    if (dm == nullptr) {
        drop(buffer, buffer_length);
        return OV_ERR_INVALID_ARGUMENT; // a pipe without an owner task
    }
    RANGE r = {0, 0};
    uint32_t length = 0;
    // The order of the tests matters: the null checks guard usable_range, and that fills r for the
    // receiver test. Data held only in part still pass, as just a wholly received range is turned
    // away.
    bool wanted = dm->status != DM_STATUS_RELEASED && range != nullptr && buffer != nullptr &&
                  *buffer != nullptr && usable_range(dm, range, data_length, &r, &length) &&
                  (!dm->only_origin || resource == dm->origin_resource) &&
                  !data_receiver_range_is_recv(&dm->file_info.receiver, &r);
    if (!wanted) {
        drop(buffer, buffer_length);
        return PI_DATA_NOT_NEW;
    }
    FILE_INFO *fi = &dm->file_info;
    if (!fi->no_disk && !file_info_has_tmp_file(fi) && fi->file_name[0] == '\0')
        dm_decide_filename(dm);
    put_range_record(&dm->range_manager, resource, &r);
    int ret = file_info_put_data(fi, &r, buffer, length, buffer_length);
    drop(buffer, buffer_length);
    return ret;
}

int dm_notify_dispatch_data_finish(DATA_MANAGER *dm, DATA_PIPE *pipe)
{
    GQ_TASK *task = dm != nullptr ? dm->task : nullptr;
    if (task == nullptr || task->dispatcher == nullptr)
        return 0;
    return ds_dispatch_at_pipe(task->dispatcher, pipe);
}

int dm_range_is_recv(DATA_MANAGER *dm, const RANGE *range)
{
    return data_receiver_range_is_recv(&dm->file_info.receiver, range);
}

int dm_range_is_write(DATA_MANAGER *dm, const RANGE *range)
{
    return file_info_range_is_write(&dm->file_info, range);
}

int dm_range_is_check(DATA_MANAGER *dm, const RANGE *range)
{
    return file_info_range_is_check(&dm->file_info, range);
}

RANGE_LIST *dm_get_recved_range_list(DATA_MANAGER *dm)
{
    return &dm->file_info.receiver.received;
}

RANGE_LIST *dm_get_checked_range_list(DATA_MANAGER *dm)
{
    return dm != nullptr ? file_info_get_checked_range_list(&dm->file_info) : nullptr;
}

int dm_get_range_data_buffer(DATA_MANAGER *dm, uint32_t index, uint32_t count, LIST *out)
{
    return file_info_get_range_data_buffer(&dm->file_info, index, count, out);
}

int dm_asyn_read_data_buffer(DATA_MANAGER *dm, RANGE_DATA_BUFFER *buffer,
                             pipe_read_data_callback callback, void *user)
{
    if (dm == nullptr || callback == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    void *context = nullptr;
    int ret = pipe_read_context_new(callback, user, &context);
    // The context passes to pipe_read_done once the read has started; if the start fails it still
    // belongs to this function and has to be freed here.
    if (ret == 0 && (ret = file_info_asyn_read_data_buffer(&dm->file_info, buffer, pipe_read_done,
                                                           context)) != 0)
        ov_free(context);
    return ret;
}

int dm_erase_data_except_origin(DATA_MANAGER *dm)
{
    FILE_INFO *fi = &dm->file_info;
    RANGE_LIST *origin = nullptr;
    // The origin's ranges are copied before the range record is changed below. They replace
    // received, so buffers from elsewhere lose their cover; without a record for the origin
    // nothing counts as received.
    get_range_from_res(&dm->range_manager, dm->origin_resource, &origin);
    if (origin != nullptr)
        range_list_cp_range_list(origin, &fi->receiver.received);
    else
        range_list_clear(&fi->receiver.received);
    file_info_asyn_all_recv_data(fi);
    // One bit per block, rounded up to whole bytes: 17 blocks take 3. Blocks that had passed count
    // as unchecked again, the origin's too.
    if (fi->checked_bitmap != nullptr)
        memset(fi->checked_bitmap, 0, (fi->block_count + 7) / 8);
    const RANGE everything = {0, 0xFFFFFFFFu};
    return range_manager_erase_range(&dm->range_manager, &everything, dm->origin_resource);
}

int dm_check_block_failure(DATA_MANAGER *dm, const RANGE *block)
{
    LIST suppliers;
    list_init(&suppliers);
    get_res_from_range(&dm->range_manager, block, &suppliers);
    if (dm->vod_cache_mode && dm->task != nullptr)
        pt_dm_notify_check_error_by_range(dm->task, block);
    // A single supplier of part of the block cannot be blamed for all of it.
    if (list_size(&suppliers) == 1 &&
        !range_is_all_from_res(&dm->range_manager,
                               reinterpret_cast<RESOURCE *>(list_begin(&suppliers)->data), block))
        list_clear(&suppliers);
    int answer = correct_manager_add_error_block(&dm->correct_manager, block, &suppliers);
    list_clear(&suppliers);
    // Returns before the erase at the end: distrust_hub has settled the range record itself and
    // may have kept a written block in it.
    if (answer == CORRECT_ORIGIN_BLAMED) {
        distrust_hub(dm, block);
        return answer;
    }
    // A media block that keeps failing may be kept unchecked, if the setting allows.
    if (answer == CORRECT_GIVE_UP && !file_info_add_no_need_check_range(&dm->file_info, block)) {
        dm->status = DM_STATUS_BLOCK_FAILED;
        return answer;
    }
    // With the record gone, the next failure of the block is judged by those who supply it anew.
    range_manager_erase_range(&dm->range_manager, block, nullptr);
    return answer;
}

int dm_notify_success(DATA_MANAGER *dm)
{
    if (dm->status != DM_STATUS_RUNNING)
        return 0;
    uint32_t failure = settle_ids(&dm->file_info);
    if (failure != 0) {
        dm->status = failure;
        return 0;
    }
    if (dm->vod_mode) {
        dm->status = DM_STATUS_HELD;
        return 0;
    }
    // Read before finish_pending is set; afterwards the test would be true each time and the close
    // would not start. With a close already running, the flag alone makes
    // dm_notify_file_close_result finish the file.
    bool close_under_way = dm->closing || dm->finish_pending;
    dm->finish_pending = 1;
    return close_under_way ? 0 : file_info_close_tmp_file(&dm->file_info);
}

// The task hears success as 1 rather than 0; other results are passed on unchanged and also become
// the status, unless the manager is closing.
void dm_notify_file_create_result(void *owner, FILE_INFO *, int32_t result)
{
    DATA_MANAGER *dm = static_cast<DATA_MANAGER *>(owner);
    if (dm->task != nullptr)
        pt_notify_file_creating_result_event(dm->task, result == 0 ? 1 : result);
    if (result != 0 && !dm->closing)
        dm->status = static_cast<uint32_t>(result);
}

void dm_notify_file_close_result(void *owner, FILE_INFO *fi, int32_t)
{
    DATA_MANAGER *dm = static_cast<DATA_MANAGER *>(owner);
    // Finishing comes before the closing test, so a file completed while the manager closes is
    // still finished before its record is torn down. A released manager keeps its status.
    if (dm->finish_pending) {
        dm->finish_pending = 0;
        int ret = file_info_finish_file_keeping_cfg(fi, dm->kept_cfg);
        if (dm->status != DM_STATUS_RELEASED)
            dm->status = ret == 0 ? DM_STATUS_SUCCESS : static_cast<uint32_t>(ret);
    }
    if (!dm->closing) {
        tm_refresh_now();
        return;
    }
    // Reached only while closing. The record is torn down before the task hears of it, and nothing
    // here uses dm after that call.
    if (dm->kept_cfg[0] != '\0')
        ov_delete_file(dm->kept_cfg);
    unit_file_info(fi);
    if (dm->task != nullptr)
        pt_notify_file_closing_result_event(dm->task);
}

void dm_notify_file_block_check_result(void *owner, FILE_INFO *fi, const RANGE *block,
                                       int32_t passed)
{
    DATA_MANAGER *dm = static_cast<DATA_MANAGER *>(owner);
    if (fi->closing)
        return;
    if (!passed) {
        dm_check_block_failure(dm, block);
        return;
    }
    // A passed block needs no suspects any more, so its error entry is dropped. The origin's
    // ranges still matter later, as dm_erase_data_except_origin rebuilds received from them.
    correct_manager_erase_error_block(&dm->correct_manager, block);
    range_manager_erase_range(&dm->range_manager, block, dm->origin_resource);
}

void dm_notify_file_result(void *owner, FILE_INFO *, int32_t event)
{
    DATA_MANAGER *dm = static_cast<DATA_MANAGER *>(owner);
    // Events other than done are stored as the status unchanged, so their codes have to be valid
    // status values.
    if (event == FILE_INFO_EVENT_DONE)
        dm_notify_success(dm);
    else if (!dm->closing)
        dm->status = static_cast<uint32_t>(event);
}

void dm_get_buffer_list_from_cache(void *owner, FILE_INFO *fi, const RANGE *range, LIST *out)
{
    DATA_MANAGER *dm = static_cast<DATA_MANAGER *>(owner);
    if (!fi->closing && dm->vod_cache_mode && dm->task != nullptr)
        pt_dm_get_data_buffer_by_range(dm->task, range, out);
}

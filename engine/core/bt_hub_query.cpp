// The hub's file information of one sub-file (content id, group content id
// and block hashes, found by the torrent's info hash and the file's index):
// asked when the data manager starts the sub-file and again 120 s after a
// failure while the sub-file downloads. What the hub knows makes the file a
// candidate for acceleration. Engine thread only.
#include "asyn_frame.h"
#include "bt_task.h"
#include "bt_task_internal.h"
#include "ov_cid.h"
#include "ov_errors.h"
#include "ov_mem.h"
#include "p2sp_task.h"
#include "res_query.h"
#include "torrent_parser.h"

// One sub-file's query; its address is the query's user data and cancel key.
struct BT_QUERY_PARA {
    BT_TASK *task;
    uint32_t file_index;
};

namespace
{

enum : uint32_t {
    BT_INFO_FLAG = 1,
    CANCEL_BT_HUB = HUB_BT,
};

bool is_running(const GQ_TASK *head)
{
    return head->state == GQ_STATE_RUNNING || head->state == GQ_STATE_HELD;
}

bool downloading(BT_TASK *task, uint32_t file_index)
{
    uint32_t status = BFM_STATUS_WAITING;
    bdm_get_file_status(&task->data_manager, file_index, &status);
    return status == BFM_STATUS_DOWNLOADING;
}

void unlist(BT_TASK *task, BT_QUERY_PARA *para)
{
    for (LIST_ITERATOR it = list_begin(&task->hub_queries); it != list_end(&task->hub_queries);
         it = list_next(it)) {
        if (reinterpret_cast<BT_QUERY_PARA *>(it->data) == para) {
            list_erase(&task->hub_queries, it);
            break;
        }
    }
    ov_free(para);
}

// The listed para of a requester; null for one that is no longer listed.
BT_QUERY_PARA *listed_para(uintptr_t requester, BT_TASK **out)
{
    auto *para = reinterpret_cast<BT_QUERY_PARA *>(requester);
    if (para == nullptr)
        return nullptr;
    // The para is freed only after its query was cancelled, so a late answer
    // cannot name a freed one; the task is looked up all the same.
    BT_TASK *task = bt_live_task(para->task);
    if (task == nullptr)
        return nullptr;
    for (LIST_ITERATOR it = list_begin(&task->hub_queries); it != list_end(&task->hub_queries);
         it = list_next(it))
        if (reinterpret_cast<BT_QUERY_PARA *>(it->data) == para) {
            *out = task;
            return para;
        }
    return nullptr;
}

int32_t on_answer(uintptr_t requester, int32_t result, uint32_t hub_result, uint32_t has_info,
                  uint32_t size_lo, uint32_t size_hi, const uint8_t *cid, const uint8_t *gcid,
                  uint32_t gcid_level, const uint8_t *bcids, uint32_t bcid_length,
                  uint32_t block_size, uint32_t further);

int ask(BT_TASK *task, BT_QUERY_PARA *para, BT_TASK_FILE *file)
{
    ++task->hub_sequence;
    int ret = res_query_bt_info(reinterpret_cast<uintptr_t>(para), on_answer,
                                tp_get_file_info_hash(task->parser), para->file_index,
                                BT_INFO_FLAG, task->hub_sequence);
    file->hub_state = ret == 0 ? BT_QUERY_PENDING : BT_QUERY_FAILED;
    file->changed = 1;
    return ret;
}

int32_t on_retry_timer(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    BT_TASK *task = bt_live_task(reinterpret_cast<void *>(info->user_data));
    if (result == MSG_RESULT_CANCELLED || task == nullptr || task->hub_timer != msg_id)
        return 0;
    task->hub_timer = 0;
    if (!is_running(&task->head) || task->deleted)
        return 0;
    for (LIST_ITERATOR it = list_begin(&task->hub_queries); it != list_end(&task->hub_queries);
         it = list_next(it)) {
        auto *para = reinterpret_cast<BT_QUERY_PARA *>(it->data);
        BT_TASK_FILE *file = bt_task_file(task, para->file_index);
        if (file == nullptr || file->hub_state != BT_QUERY_FAILED ||
            !downloading(task, para->file_index))
            continue;
        int ret = ask(task, para, file);
        if (ret != 0) {
            dt_failure_exit(&task->head, static_cast<uint32_t>(ret));
            return 0;
        }
    }
    return 0;
}

// The hub's values go to the data manager; a refusal of the content id ends
// the handling quietly (the file closed meanwhile).
int take_information(BT_TASK *task, BT_TASK_FILE *file, uint64_t size, const uint8_t *cid,
                     const uint8_t *gcid, const uint8_t *bcids, uint32_t bcid_length,
                     uint32_t block_size, uint32_t further)
{
    BT_DATA_MANAGER *bdm = &task->data_manager;
    const uint32_t index = file->file_index;
    file->hub_value = further;
    file->hub_found = 1;
    if (bdm_set_cid(bdm, index, cid) != 0)
        return 0;
    if (gcid != nullptr && ov_is_cid_valid(gcid)) {
        int ret = bdm_set_gcid(bdm, index, gcid);
        if (ret != 0)
            return ret;
    }
    if (bcids == nullptr || bcid_length < CID_SIZE)
        return 0;
    // Hashes that do not cover the file block by block are left out; the
    // file is still found by its content id.
    int ret = bdm_set_hub_return_info(bdm, index, size, block_size, further, bcids,
                                      bcid_length / CID_SIZE);
    return ret == OV_ERR_INVALID_ARGUMENT ? 0 : ret;
}

int32_t on_answer(uintptr_t requester, int32_t result, uint32_t hub_result, uint32_t has_info,
                  uint32_t size_lo, uint32_t size_hi, const uint8_t *cid, const uint8_t *gcid,
                  uint32_t, const uint8_t *bcids, uint32_t bcid_length, uint32_t block_size,
                  uint32_t further)
{
    if (requester == 0)
        return OV_ERR_INVALID_ARGUMENT;
    BT_TASK *task = nullptr;
    BT_QUERY_PARA *para = listed_para(requester, &task);
    if (para == nullptr)
        return 0;
    BT_TASK_FILE *file = bt_task_file(task, para->file_index);
    if (file == nullptr || !downloading(task, para->file_index)) {
        if (file != nullptr) {
            file->hub_state = BT_QUERY_STOPPED;
            file->changed = 1;
        }
        unlist(task, para);
        return 0;
    }
    file->changed = 1;
    if (result != 0 || hub_result != 1) {
        file->hub_state = BT_QUERY_FAILED;
        file->hub_error = BT_HUB_ERR_QUERY_FAILED;
        if (task->hub_timer != 0)
            return 0;
        int ret = start_timer(on_retry_timer, 1, BT_HUB_REQUERY_MS, 0,
                              reinterpret_cast<uintptr_t>(task), &task->hub_timer);
        if (ret != 0) {
            task->hub_timer = 0;
            dt_failure_exit(&task->head, static_cast<uint32_t>(ret));
        }
        return 0;
    }
    unlist(task, para);
    file->hub_state = BT_QUERY_ANSWERED;
    const uint64_t size = (static_cast<uint64_t>(size_hi) << 32) | size_lo;
    int ret = 0;
    // An answer about another file (another size) is no answer.
    if (has_info == 1 && size != 0 && size == file->size && cid != nullptr &&
        ov_is_cid_valid(cid)) {
        ret = take_information(task, file, size, cid, gcid, bcids, bcid_length, block_size,
                               further);
    } else {
        file->hub_state = BT_QUERY_STOPPED;
        ret = bdm_shub_no_result(&task->data_manager, file->file_index);
    }
    if (ret != 0)
        dt_failure_exit(&task->head, static_cast<uint32_t>(ret));
    return 0;
}

} // namespace

int bt_query_hub_for_single_file(GQ_TASK *head, uint32_t file_index)
{
    BT_TASK *task = nullptr;
    BT_TASK_FILE *file = nullptr;
    int ret = bt_live_task_file(head, file_index, &task, &file);
    return ret != 0 ? ret : bt_start_query_hub_for_single_file(task, file);
}

int bt_start_query_hub_for_single_file(BT_TASK *task, BT_TASK_FILE *file)
{
    if (file->hub_state == BT_QUERY_PENDING || file->hub_state == BT_QUERY_FAILED)
        return 0;
    void *memory = nullptr;
    int ret = ov_malloc(sizeof(BT_QUERY_PARA), &memory);
    if (ret != 0)
        return ret;
    auto *para = static_cast<BT_QUERY_PARA *>(memory);
    para->task = task;
    para->file_index = file->file_index;
    ret = list_push(&task->hub_queries, reinterpret_cast<uintptr_t>(para));
    if (ret != 0) {
        ov_free(para);
        return ret;
    }
    // A query that could not be sent waits for the retry like a failed one.
    if (ask(task, para, file) != 0 && task->hub_timer == 0 &&
        start_timer(on_retry_timer, 1, BT_HUB_REQUERY_MS, 0, reinterpret_cast<uintptr_t>(task),
                    &task->hub_timer) != 0)
        task->hub_timer = 0;
    return 0;
}

void bt_stop_query_hub(BT_TASK *task)
{
    if (task->hub_timer != 0)
        cancel_timer(task->hub_timer);
    task->hub_timer = 0;
    uintptr_t para = 0;
    while (list_pop(&task->hub_queries, &para) == 0 && para != 0) {
        auto *p = reinterpret_cast<BT_QUERY_PARA *>(para);
        BT_TASK_FILE *file = bt_task_file(task, p->file_index);
        if (file != nullptr) {
            if (file->hub_state == BT_QUERY_PENDING)
                res_query_cancel(para, CANCEL_BT_HUB);
            file->hub_state = BT_QUERY_STOPPED;
            file->changed = 1;
        }
        ov_free(p);
        para = 0;
    }
}

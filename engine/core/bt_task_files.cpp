// The selected files of a BitTorrent task: their records, their refresh
// from the data manager each second, and the per-file user records that
// callers read on their own threads through a share board that never waits.
#include <algorithm>
#include <cstring>

#include "bt_task.h"
#include "bt_task_internal.h"
#include "ov_mem.h"
#include "ov_settings.h"
#include "ov_thread.h"
#include "tm_tables.h"
#include "torrent_parser.h"

namespace
{

enum : uint32_t { LAST_COPY_TRIES = 50 };

// The records a pool row points at: words 2 and 3 of the row hold the
// pointer, word 1 the record count.
static_assert(sizeof(BT_USER_FILES *) <= 2 * sizeof(uint32_t), "a pointer fits two row words");

BT_USER_FILES *row_user(const GQ_BT_FILE_POOL_ROW *row)
{
    BT_USER_FILES *user = nullptr;
    memcpy(&user, &row->words[2], sizeof user);
    return user;
}

// The record of file_index in the sorted array; null when not selected.
BT_FILE_INFO_FOR_USER *find_record(BT_USER_FILES *user, uint32_t file_index)
{
    BT_FILE_INFO_FOR_USER *end = user->records + user->count;
    BT_FILE_INFO_FOR_USER *it = std::lower_bound(
        user->records, end, file_index,
        [](const BT_FILE_INFO_FOR_USER &r, uint32_t index) { return r.file_index < index; });
    return it != end && it->file_index == file_index ? it : nullptr;
}

// A reader holds the board for the length of one record copy. A copy of a
// downloading file that finds it busy waits for the next update; a file's
// last copy (done or failed) has no next update, so it tries a little longer.
bool begin_write(BT_USER_FILES *user, bool last)
{
    const uint32_t tries = last ? uint32_t{LAST_COPY_TRIES} : 1u;
    for (uint32_t i = 0; i < tries; ++i) {
        if (cus_rws_begin_write_data(user->board, nullptr) == 0)
            return true;
        if (last)
            ov_sleep(1);
    }
    return false;
}

void publish(BT_TASK *task, BT_TASK_FILE *file)
{
    BT_USER_FILES *user = task->user;
    bool last = file->status == BFM_STATUS_SUCCESS || file->status == BFM_STATUS_FAILED;
    if (user == nullptr || !begin_write(user, last))
        return;
    BT_FILE_INFO_FOR_USER *record = find_record(user, file->file_index);
    if (record) {
        record->size = file->size;
        record->downloaded_bytes = file->downloaded_bytes;
        record->written_bytes = file->written_bytes;
        record->percent = file->percent;
        record->status = file->status;
        record->hub_state = file->hub_state;
        record->error_code = file->error_code;
        record->hub_found = file->hub_found;
        record->accelerate_state = file->accelerate_state;
    }
    cus_rws_end_write_data(user->board);
    if (file->status != BFM_STATUS_DOWNLOADING)
        file->changed = 0;
}

void refresh_one(BT_TASK *task, BT_TASK_FILE *file)
{
    BT_DATA_MANAGER *bdm = &task->data_manager;
    uint32_t status = BFM_STATUS_WAITING;
    bool ended = file->status == BFM_STATUS_SUCCESS || file->status == BFM_STATUS_FAILED;
    if (!ended)
        bdm_get_file_status(bdm, file->file_index, &status);
    if (!ended && status != BFM_STATUS_WAITING) {
        file->status = status;
        bdm_get_file_err_code(bdm, file->file_index, &file->error_code);
        file->percent = bdm_get_sub_file_percent(bdm, file->file_index);
        file->downloaded_bytes = bdm_get_sub_file_download_data_size(bdm, file->file_index);
        file->written_bytes = bdm_get_sub_file_writed_data_size(bdm, file->file_index);
        file->changed = 1;
    }
    if (!ended)
        bt_check_accelerate(task, file, status);
    if (file->changed)
        publish(task, file);
}

// Sub-files of this size or less are never accelerated.
uint64_t min_accelerate_size(void)
{
    int32_t kib = 0;
    settings_get_int_item("bt.min_bt_accelerate_file_size", &kib);
    return static_cast<uint64_t>(kib < 0 ? 0 : kib) * 1024;
}

} // namespace

int bt_user_files_create(BT_TASK *task, const uint32_t *indexes, uint32_t count)
{
    void *memory = nullptr;
    int ret = ov_malloc(sizeof(BT_USER_FILES), &memory);
    if (ret != 0)
        return ret;
    auto *user = static_cast<BT_USER_FILES *>(memory);
    *user = {};
    ret = ov_malloc(count * sizeof(BT_FILE_INFO_FOR_USER), &memory);
    if (ret != 0) {
        ov_free(user);
        return ret;
    }
    user->records = static_cast<BT_FILE_INFO_FOR_USER *>(memory);
    user->count = count;
    memset(user->records, 0, count * sizeof(BT_FILE_INFO_FOR_USER));
    for (uint32_t i = 0; i < count; ++i)
        user->records[i].file_index = indexes[i];
    std::sort(user->records, user->records + count,
              [](const BT_FILE_INFO_FOR_USER &a, const BT_FILE_INFO_FOR_USER &b) {
                  return a.file_index < b.file_index;
              });
    ret = init_customed_rw_sharebrd(user->records, &user->board);
    if (ret != 0) {
        ov_free(user->records);
        ov_free(user);
        return ret;
    }
    task->user = user;
    return 0;
}

// The task manager has released the pool row before this runs (under the
// pool's own board), so no reader can reach the records any more.
void bt_user_files_destroy(BT_TASK *task)
{
    BT_USER_FILES *user = task->user;
    if (user == nullptr)
        return;
    task->user = nullptr;
    uninit_customed_rw_sharebrd(user->board);
    ov_free(user->records);
    ov_free(user);
}

int bt_get_file_info_pool(GQ_TASK *head, GQ_BT_FILE_POOL_ROW *row)
{
    // Word 0, the task id, is the task manager's.
    BT_USER_FILES *user = bt_of(head)->user;
    row->words[1] = user ? user->count : 0;
    memcpy(&row->words[2], &user, sizeof user);
    return 0;
}

int bt_get_file_info(const GQ_BT_FILE_POOL_ROW *row, uint32_t file_index, void *out)
{
    BT_USER_FILES *user = row_user(row);
    if (user == nullptr || out == nullptr)
        return TP_ERR_BAD_FILE_INDEX;
    int ret = cus_rws_begin_read_data(user->board, nullptr);
    if (ret != 0)
        return ret;
    const BT_FILE_INFO_FOR_USER *record = find_record(user, file_index);
    if (record)
        memcpy(out, record, sizeof *record);
    cus_rws_end_read_data(user->board);
    return record ? 0 : TP_ERR_BAD_FILE_INDEX;
}

// One record per selected index, from the torrent; an index past the
// torrent's files or given twice is refused.
int bt_files_create(BT_TASK *task, const uint32_t *indexes, uint32_t count)
{
    uint32_t file_count = tp_get_seed_file_num(task->parser);
    if (count == 0 || count > file_count)
        return TP_ERR_BAD_FILE_INDEX;
    for (uint32_t i = 0; i < count; ++i) {
        GQM_TORRENT_FILE_INFO info;
        if (indexes[i] >= file_count || tp_get_file_info(task->parser, indexes[i], &info) != 0 ||
            bt_task_file(task, indexes[i]) != nullptr)
            return TP_ERR_BAD_FILE_INDEX;
        void *memory = nullptr;
        int ret = ov_malloc(sizeof(BT_TASK_FILE), &memory);
        if (ret != 0)
            return ret;
        auto *file = static_cast<BT_TASK_FILE *>(memory);
        *file = {};
        file->file_index = indexes[i];
        file->name = info.file_name;
        file->name_length = info.file_name_length;
        file->size = info.file_size;
        file->changed = 1;
        if (info.file_size <= min_accelerate_size())
            file->accelerate_state = BT_ACCEL_NEVER;
        const PAIR pair{indexes[i], reinterpret_cast<uintptr_t>(file)};
        ret = map_insert_node(&task->files, &pair);
        if (ret != 0) {
            ov_free(file);
            return ret;
        }
        task->head.file_size += info.file_size;
    }
    return 0;
}

BT_TASK_FILE *bt_task_file(BT_TASK *task, uint32_t file_index)
{
    uintptr_t value = 0;
    map_find_node(&task->files, file_index, &value);
    return reinterpret_cast<BT_TASK_FILE *>(value);
}

int bt_live_task_file(GQ_TASK *head, uint32_t file_index, BT_TASK **task, BT_TASK_FILE **file)
{
    *task = bt_live_task(head);
    if (*task == nullptr)
        return BT_TASK_ERR_NO_TASK;
    *file = bt_task_file(*task, file_index);
    return *file != nullptr ? 0 : TP_ERR_BAD_FILE_INDEX;
}

void bt_files_clear(BT_TASK *task)
{
    for (MAP_ITERATOR it = map_begin(&task->files); it != map_end(&task->files);
         it = map_next(&task->files, it))
        ov_free(reinterpret_cast<void *>(map_pair(it)->value));
    map_clear(&task->files);
}

void bt_refresh_files(BT_TASK *task)
{
    for (MAP_ITERATOR it = map_begin(&task->files); it != map_end(&task->files);
         it = map_next(&task->files, it))
        refresh_one(task, reinterpret_cast<BT_TASK_FILE *>(map_pair(it)->value));
}

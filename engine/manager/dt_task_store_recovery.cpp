// Keeping the task store sound: the consistency check against the task map,
// the periodic backup, recovery from it, and compaction into a fresh file.
#include "dt_task_store.h"

#include "dt_store_file.h"
#include "dt_task_index.h"
#include "ov_byte_order.h"
#include "ov_file.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_time.h"

using namespace dt_store;

namespace
{

// Copies the live records of the open store behind the header region of the
// file tmp; 0 at the end of the store.
int copy_live_records(int32_t tmp)
{
    // `from` passes every record while `to` moves on only behind a live one, which closes the
    // gaps. With records of 100, 60 and 80 bytes and the middle one dead, the third is read at
    // header + 160 and written at header + 100.
    uint64_t from = DT_STORE_HEADER_SIZE, to = DT_STORE_HEADER_SIZE;
    uint64_t size = store_size();
    uint8_t *record = nullptr;
    int ret =
        ov_malloc(DT_RECORD_HEAD_SIZE + DT_RECORD_MAX_CONTENT, reinterpret_cast<void **>(&record));
    while (ret == 0 && from + DT_RECORD_HEAD_SIZE <= size) {
        // The lock is looked at again before each record: once it is cleared the copy ends with an
        // error, and dt_clear_task_file_impl deletes the new file.
        if (!g_file_locked.load()) {
            ret = OV_ERR_GENERIC;
            break;
        }
        RECORD_HEAD head;
        ret = read_head_and_info(from, &head, nullptr);
        if (ret != 0)
            break;
        uint32_t n = DT_RECORD_HEAD_SIZE + head.length;
        if (head.valid == 1) {
            ret = read_walk(from, record, n);
            if (ret == 0)
                ret = write_fd(tmp, to, record, n);
            to += n;
        }
        from += n;
    }
    if (record != nullptr)
        ov_free(record);
    return ret;
}

} // namespace

// Store and map must agree: each valid record needs a task in the map that points back at this
// very offset, and the number of valid records must equal live_records. Two valid records with one
// task id fail, as the task's single store_offset can match only one of them.
int dt_check_task_file(uint32_t live_records)
{
    if (open_store() != 0)
        return OV_ERR_GENERIC;
    uint64_t size = store_size();
    uint64_t at = DT_STORE_HEADER_SIZE;
    uint32_t live = 0;
    while (at + 1 < size) {
        RECORD_HEAD head;
        DT_TASK_INFO info;
        int ret = read_head_and_info(at, &head, nullptr);
        if (ret != 0)
            return ret;
        if (head.valid == 1) {
            ret = read_head_and_info(at, &head, &info);
            if (ret != 0)
                return ret;
            DT_TASK *task = dt_get_task_from_map(info.task_id);
            if (task == nullptr)
                return GQM_ERR_NO_TASK;
            if (task->store_offset != at)
                return GQM_ERR_NO_RECORD;
            live++;
        }
        at += DT_RECORD_HEAD_SIZE + head.length;
    }
    return live == live_records ? 0 : GQM_ERR_NO_RECORD;
}

int dt_backup_file(void)
{
    if (g_file_locked.load())
        return 0;
    // The counter is compared before it is raised: were DT_STORE_BACKUP_EVERY 5, four calls would
    // see 0 to 3 and return, and the fifth would see 4 and go on. Calls that find the store locked
    // are not counted.
    if (g_store.backup_counter++ < DT_STORE_BACKUP_EVERY - 1)
        return 0;
    g_store.backup_counter = 0;
    dt_close_task_file(1);
    g_file_locked = 1;
    // The backup is replaced whole: copied beside it, then renamed over it.
    char bak[COMPANION_SIZE], tmp[COMPANION_SIZE];
    companion(bak, ".bak");
    companion(tmp, ".bak.tmp");
    int ret = ov_copy_file(dt_get_task_store_file_path(), tmp);
    if (ret == 0)
        ret = ov_replace_file(tmp, bak);
    if (ret != 0)
        ov_delete_file(tmp);
    g_file_locked = 0;
    return ret;
}

// Returns 1 only when the backup has become the store; a locked store, a missing backup and a
// failed replace all give 0.
int dt_recover_file(void)
{
    if (g_file_locked.load())
        return 0;
    dt_close_task_file(1);
    // The store that could not be loaded goes, as found, beside it first.
    keep_damaged_before_replace();
    char bak[COMPANION_SIZE];
    companion(bak, ".bak");
    if (!ov_file_exist(bak)) {
        if (ov_file_exist(dt_get_task_store_file_path()))
            ov_delete_file(dt_get_task_store_file_path());
        return 0;
    }
    // Both values describe the file that is about to be replaced, so neither may outlive it.
    g_store.append_pos = DT_STORE_HEADER_SIZE;
    g_store.running_cached = false;
    g_file_locked = 1;
    int ret = ov_replace_file(bak, dt_get_task_store_file_path());
    g_file_locked = 0;
    if (ret == 0)
        g_store.restored = true;
    return ret == 0 ? 1 : 0;
}

int32_t dt_is_task_file_need_clear_up(void)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    // The order test guards the subtraction: with now at 100 and the last access at 200 the
    // unsigned difference would wrap and pass for a very long idle time.
    return !g_store.open && !g_file_locked.load() && g_store.need_clear &&
           now >= g_store.last_access_ms && now - g_store.last_access_ms > DT_STORE_CLEAR_IDLE_MS;
}

int dt_clear_task_file_impl(void)
{
    g_file_locked = 1;
    char tmp_path[COMPANION_SIZE];
    companion(tmp_path, ".tmp");
    if (ov_file_exist(tmp_path))
        ov_delete_file(tmp_path);
    int32_t tmp = -1;
    int ret = open_private(tmp_path, &tmp);
    if (ret != 0) {
        g_file_locked = 0;
        return ret;
    }
    uint8_t header[DT_STORE_ORDER_IDS_OFFSET];
    uint32_t count = 0;
    // The fresh header goes in first; the store's own leading bytes and its order ids are then
    // laid over it.
    ret = write_new_header(tmp);
    if (ret == 0)
        ret = open_store();
    if (ret == 0)
        ret = read_at(0, header, sizeof(header));
    if (ret == 0) {
        count = ov_load_le32(header + DT_STORE_ORDER_COUNT_OFFSET);
        // The count comes from the file and sizes the buffer and the reads below, so it is bounded
        // before use.
        if (count > DT_ORDER_LIST_MAX)
            ret = DT_ERR_ORDER_COUNT;
    }
    if (ret == 0)
        ret = write_fd(tmp, 0, header, sizeof(header));
    uint8_t *ids = nullptr;
    if (ret == 0 && count > 0)
        ret = ov_malloc(4 * count, reinterpret_cast<void **>(&ids));
    if (ret == 0 && count > 0)
        ret = read_at(DT_STORE_ORDER_IDS_OFFSET, ids, 4 * count);
    if (ret == 0 && count > 0)
        ret = write_fd(tmp, DT_STORE_ORDER_IDS_OFFSET, ids, 4 * count);
    if (ids != nullptr)
        ov_free(ids);
    if (ret == 0)
        ret = copy_live_records(tmp);
    if (ret == 0 && !g_file_locked.load())
        ret = OV_ERR_GENERIC;
    // Synced before the rename, so that the store's name does not pass to a file whose data has
    // yet to reach the disk.
    if (ret == 0)
        ret = ov_sync_file(tmp);
    ov_close_ex(tmp);
    if (ret != 0) {
        ov_delete_file(tmp_path);
        g_file_locked = 0;
        return ret;
    }
    close_store();
    ret = ov_replace_file(tmp_path, dt_get_task_store_file_path());
    // Live records may have moved, so the cached append position and running state no longer hold.
    // After a failed replace need_clear stays set, and the compaction can come due again.
    g_store.append_pos = DT_STORE_HEADER_SIZE;
    g_store.running_cached = false;
    if (ret == 0)
        g_store.need_clear = false;
    g_file_locked = 0;
    if (ret == 0)
        ret = open_store();
    return ret;
}

// The task store file: the header region (counter, running list, order
// list) and the records, appended, disabled and rewritten part by part.
// Loading is in dt_task_store_load.cpp, the consistency check, backup,
// recovery and compaction in dt_task_store_recovery.cpp.
#include "dt_task_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dt_scheduler.h"
#include "dt_store_file.h"
#include "dt_task_index.h"
#include "ov_byte_order.h"
#include "ov_checksum.h"
#include "ov_file.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_thread.h"
#include "ov_time.h"

// Keeps every task as one checksummed record in a single file and changes it in two ways. Pieces
// of fixed size (the info, a sub-file, the live mark, the header lists) are overwritten in place;
// a new path, name, cid or user data goes through rewrite(), which appends a new version and then
// disables the old one. Readers first let check_current_record confirm that store_offset still
// leads to the task's live record, then find a part by the lengths in the stored info. All
// functions share g_store: the options set the folder, the lock loads the expected task count, and
// dt_create_task_file relies on both, so they run in that order.
std::atomic<uint8_t> g_file_locked{0};

using namespace dt_store;

namespace
{

// The variable parts of one record, in the order they are written. The pointers are borrowed from
// the task, a read buffer or scratch, so those must outlive build_record. A part of length 0 may
// have a null pointer.
struct RECORD_PARTS {
    const uint8_t *data[PART_COUNT];
    uint32_t length[PART_COUNT];
};

// The task's current record: offset at or past the header region, live,
// of the task's id. Its stored info goes to info when asked.
int check_current_record(const DT_TASK *task, DT_TASK_INFO *info)
{
    // Also catches 0, the offset of a task that was never written.
    if (task->store_offset < DT_STORE_HEADER_SIZE)
        return GQM_ERR_NO_RECORD;
    uint8_t bytes[RECORD_PREFIX];
    if (read_at(task->store_offset, bytes, sizeof(bytes)) != 0)
        return GQM_ERR_NO_RECORD;
    DT_TASK_INFO stored;
    dt_decode_task_info(bytes + DT_RECORD_HEAD_SIZE, &stored);
    // The first word is 1 while a record is live; disabling sets it to 0. Comparing the id keeps a
    // stale offset from reaching another task's record.
    if (ov_load_le16(bytes) != 1 || stored.task_id != task->info->task_id)
        return GQM_ERR_NO_RECORD;
    if (info != nullptr)
        *info = stored;
    return 0;
}

// Offset of part i of the record at offset, by the stored info.
uint64_t part_offset(uint32_t record, const DT_TASK_INFO *info, uint32_t i, uint32_t *length)
{
    uint32_t lengths[PART_COUNT];
    part_lengths(info, lengths);
    uint64_t at = (uint64_t)record + DT_RECORD_HEAD_SIZE + DT_TASK_INFO_SIZE;
    for (uint32_t k = 0; k < i; k++)
        at += lengths[k];
    *length = lengths[i];
    return at;
}

// Part i of the task's current record into out (capacity bytes, one kept for
// a terminating zero when text); null when absent, too long or unreadable.
const uint8_t *read_part(DT_TASK *task, uint32_t i, uint8_t *out, uint32_t capacity, bool text)
{
    if (open_store() != 0)
        return nullptr;
    DT_TASK_INFO stored;
    if (check_current_record(task, &stored) != 0)
        return nullptr;
    uint32_t length = 0;
    uint64_t at = part_offset(task->store_offset, &stored, i, &length);
    // With text set, a 512-byte buffer takes at most 511 bytes. A part that does not fit is
    // refused, not cut.
    if (length == 0 || length + (text ? 1 : 0) > capacity || read_at(at, out, length) != 0)
        return nullptr;
    if (text)
        out[length] = 0;
    return out;
}

// The variable part of a full record in memory. BitTorrent indexes and
// sub-files are encoded into scratch (freed by the caller).
int full_record_parts(const DT_TASK_INFO *info, RECORD_PARTS *parts, uint8_t **scratch)
{
    memset(parts, 0, sizeof(*parts));
    *scratch = nullptr;
    part_lengths(info, parts->length);
    if (dt_info_type(info) != DT_TYPE_BT) {
        // The cast holds only for a full record, where the info is the first member of the larger
        // struct. A compact info has nothing behind it.
        const DT_P2SP_TASK_INFO *p = reinterpret_cast<const DT_P2SP_TASK_INFO *>(info);
        parts->data[PART_PATH] = reinterpret_cast<const uint8_t *>(p->path);
        parts->data[PART_NAME] = reinterpret_cast<const uint8_t *>(p->name);
        parts->data[PART_URL] = reinterpret_cast<const uint8_t *>(p->url);
        parts->data[PART_REFERRER] = reinterpret_cast<const uint8_t *>(p->referrer);
        parts->data[PART_USER_DATA_P2SP] = p->user_data;
        parts->data[PART_CID] = p->cid;
        return 0;
    }
    const DT_BT_TASK_INFO *bt = reinterpret_cast<const DT_BT_TASK_INFO *>(info);
    parts->data[PART_PATH] = reinterpret_cast<const uint8_t *>(bt->path);
    parts->data[PART_NAME] = reinterpret_cast<const uint8_t *>(bt->name);
    parts->data[PART_SEED] = reinterpret_cast<const uint8_t *>(bt->seed_path);
    parts->data[PART_USER_DATA_BT] = bt->user_data;
    // For BitTorrent this word counts the selected files, and so gives the length of both arrays.
    uint32_t n = info->url_length;
    if (n == 0)
        return 0;
    if (bt->file_indexes == nullptr || bt->sub_files == nullptr)
        return DT_ERR_NO_INDEX_ARRAY;
    // One block serves both arrays: the 2-byte indexes first, the 24-byte sub-files behind them.
    // For 3 files that is 78 bytes, with the sub-files starting at byte 6.
    int ret = ov_malloc(n * (2 + DT_BT_SUB_FILE_SIZE), reinterpret_cast<void **>(scratch));
    if (ret != 0)
        return ret;
    uint8_t *sub = *scratch + 2 * n;
    for (uint32_t k = 0; k < n; k++) {
        ov_store_le16(*scratch + 2 * k, bt->file_indexes[k]);
        dt_encode_bt_sub_file(&bt->sub_files[k], sub + DT_BT_SUB_FILE_SIZE * k);
    }
    parts->data[PART_INDEXES] = *scratch;
    parts->data[PART_SUB_FILES] = sub;
    return 0;
}

// The limits a record must meet to be written.
int check_writable(const DT_TASK_INFO *info, const RECORD_PARTS *parts)
{
    // The URL limits are skipped for BitTorrent, whose two words hold a file count and the torrent
    // path length instead.
    if (dt_info_type(info) != DT_TYPE_BT &&
        (info->url_length > DT_MAX_URL_LENGTH || info->referrer_length > DT_MAX_URL_LENGTH))
        return GQM_ERR_BAD_LINK;
    if (info->user_data_length > DT_MAX_USER_DATA_LENGTH)
        return GQM_ERR_NO_ITEM;
    // Summed in 64 bits so that large part lengths cannot wrap past the limit. build_record
    // repeats the sum in 32 bits only after this check has passed.
    uint64_t length = DT_TASK_INFO_SIZE;
    for (uint32_t i = 0; i < PART_COUNT; i++) {
        // A length without data means the info and the strings disagree; build_record would
        // otherwise copy from null.
        if (parts->length[i] != 0 && parts->data[i] == nullptr)
            return GQM_ERR_BAD_RECORD;
        length += parts->length[i];
    }
    if (length <= DT_RECORD_MAX_CONTENT)
        return 0;
    if (dt_info_type(info) == DT_TYPE_BT)
        return DT_ERR_RECORD_TOO_LONG;
    return GQM_ERR_BAD_RECORD;
}

// The whole record (head, info, parts) in one heap buffer.
int build_record(const DT_TASK_INFO *info, const RECORD_PARTS *parts, uint8_t **out, uint32_t *size)
{
    int ret = check_writable(info, parts);
    if (ret != 0)
        return ret;
    uint32_t length = DT_TASK_INFO_SIZE;
    for (uint32_t l : parts->length)
        length += l;
    ret = ov_malloc(DT_RECORD_HEAD_SIZE + length, reinterpret_cast<void **>(out));
    if (ret != 0)
        return ret;
    uint8_t *p = *out + DT_RECORD_HEAD_SIZE;
    dt_encode_task_info(info, p);
    p += DT_TASK_INFO_SIZE;
    for (uint32_t i = 0; i < PART_COUNT; i++) {
        if (parts->length[i] != 0)
            memcpy(p, parts->data[i], parts->length[i]);
        p += parts->length[i];
    }
    // The checksum covers the info and the parts but not the head, so the live mark can be cleared
    // later without touching it.
    uint16_t crc = ov_add_crc16(0xFFFF, reinterpret_cast<const char *>(*out + DT_RECORD_HEAD_SIZE),
                                (int32_t)length);
    ov_store_le16(*out, 1);
    ov_store_le16(*out + 2, ov_inv_crc16(crc));
    // Content length without the head. For an info and 100 bytes of parts this is 172.
    ov_store_le32(*out + 4, length);
    *size = DT_RECORD_HEAD_SIZE + length;
    return 0;
}

// The whole record of a full info in one heap buffer.
int build_full_record(const DT_TASK_INFO *info, uint8_t **record, uint32_t *size)
{
    RECORD_PARTS parts;
    uint8_t *scratch = nullptr;
    int ret = full_record_parts(info, &parts, &scratch);
    if (ret == 0)
        ret = build_record(info, &parts, record, size);
    if (scratch != nullptr)
        ov_free(scratch);
    return ret;
}

// Appends a built record as the task's current one. A record the task had
// is disabled only once the new one is written: a kill between the two
// writes leaves two live versions, of which the load keeps the later, never
// none (the task would vanish from the list).
int append_record(DT_TASK *task, const uint8_t *record, uint32_t size)
{
    // Tasks in the map but nothing read: the store was reset under the list.
    if (g_store.append_pos == DT_STORE_HEADER_SIZE && dt_get_task_num_in_map() > 0)
        return GQM_ERR_STORE_SAVE;
    int ret = write_at(g_store.append_pos, record, size);
    // On failure neither append_pos nor store_offset has moved: the task keeps its old record and
    // the next append starts at the same place.
    if (ret != 0)
        return ret;
    // A replaced record adds one here and takes one off in dt_disable_task_in_file, so a rewrite
    // leaves the count unchanged.
    count_live_records(1);
    if (task->store_offset != 0)
        dt_disable_task_in_file(task);
    // Set only after the disabling above, which finds the old record through this offset.
    task->store_offset = g_store.append_pos;
    g_store.append_pos += size;
    // The record just written holds the whole info, so field changes that were still pending are
    // saved with it.
    task->change_bits = 0;
    return 0;
}

// Builds and appends the whole record of a task whose info is full.
int append_full_record(DT_TASK *task)
{
    uint8_t *record = nullptr;
    uint32_t size = 0;
    int ret = build_full_record(task->info, &record, &size);
    if (ret == 0) {
        ret = append_record(task, record, size);
        ov_free(record);
    }
    return ret;
}

// A new version of the task's record with part `which` replaced by data, for
// a compact record: the other parts come from the current record.
int rewrite_compact(DT_TASK *task, uint32_t which, const uint8_t *data, uint32_t length,
                    const DT_TASK_INFO *changed)
{
    DT_TASK_INFO stored;
    // The stored info, not the one in memory, tells how the old parts are laid out.
    int ret = check_current_record(task, &stored);
    if (ret != 0)
        return ret;
    uint32_t old_lengths[PART_COUNT];
    part_lengths(&stored, old_lengths);
    uint32_t content = 0;
    for (uint32_t l : old_lengths)
        content += l;
    uint8_t *old = nullptr;
    // The extra byte keeps the request above zero for a record without any parts.
    ret = ov_malloc(content + 1, reinterpret_cast<void **>(&old));
    if (ret != 0)
        return ret;
    ret = read_at((uint64_t)task->store_offset + DT_RECORD_HEAD_SIZE + DT_TASK_INFO_SIZE, old,
                  content);
    if (ret == 0) {
        RECORD_PARTS parts = {};
        uint32_t at = 0;
        part_lengths(changed, parts.length);
        for (uint32_t i = 0; i < PART_COUNT; i++) {
            parts.data[i] = old + at;
            at += old_lengths[i];
            // Parts that are kept must have the same length in both infos, or the new info would
            // describe bytes that are not there. If the stored name has 8 bytes and the info in
            // memory says 9, saving a cid fails here and the old record stays current.
            if (i != which && parts.length[i] != old_lengths[i])
                ret = GQM_ERR_BAD_RECORD;
        }
        // Replaces the pointer into the old content set by the loop. The old part may have had
        // another length; the parts behind it keep their own pointers and simply land at new
        // offsets.
        parts.data[which] = data;
        parts.length[which] = length;
        uint8_t *record = nullptr;
        uint32_t size = 0;
        if (ret == 0)
            ret = build_record(changed, &parts, &record, &size);
        if (ret == 0) {
            ret = append_record(task, record, size);
            ov_free(record);
        }
    }
    ov_free(old);
    return ret;
}

// The rewriters' common path. change() applies the new part to an info.
int rewrite(DT_TASK *task, uint32_t which, const uint8_t *data, uint32_t length,
            void (*change)(DT_TASK_INFO *, uint32_t), uint32_t change_arg)
{
    take_over();
    if (open_store() != 0)
        return OV_ERR_GENERIC;
    // For a full record, data and change() are not used: everything is rebuilt from memory. The
    // caller must have put the new value and its length or flag into the record before calling.
    if (dt_info_is_full(task->info))
        return append_full_record(task);
    // The change is made on a copy, so a failed write leaves the info in memory matching the
    // record that is still current.
    DT_TASK_INFO changed = *task->info;
    change(&changed, change_arg);
    // The stored info carries the full flag, as it does when a full record is written. The copy in
    // memory loses it again below, because it has no strings behind it.
    changed.flags |= DT_FLAG_FULL;
    int ret = rewrite_compact(task, which, data, length, &changed);
    if (ret == 0) {
        changed.flags &= (uint16_t)~DT_FLAG_FULL;
        *task->info = changed;
    }
    return ret;
}

void change_cid(DT_TASK_INFO *info, uint32_t)
{
    info->flags |= DT_FLAG_HAS_CID;
}

// The info keeps this length in one byte, so it must not exceed 255. The same holds for the name.
void change_path(DT_TASK_INFO *info, uint32_t length)
{
    info->path_length = (uint8_t)length;
}

// A saved name also marks the name as fixed.
void change_name(DT_TASK_INFO *info, uint32_t length)
{
    info->name_length = (uint8_t)length;
    info->flags |= DT_FLAG_NAME_FIXED;
}

void change_user_data(DT_TASK_INFO *info, uint32_t length)
{
    info->user_data_length = length;
    info->flags |= DT_FLAG_HAS_USER_DATA;
}

// The buffer must have room for the info's user_data_length bytes: length is only an output and is
// not read as a capacity.
int user_data_from_file(DT_TASK *task, uint32_t part, uint8_t *buffer, uint32_t *length)
{
    if (!(task->info->flags & DT_FLAG_HAS_USER_DATA))
        return GQM_ERR_NO_ITEM;
    if (open_store() != 0)
        return OV_ERR_GENERIC;
    DT_TASK_INFO stored;
    int ret = check_current_record(task, &stored);
    if (ret != 0)
        return ret;
    uint32_t n = 0;
    uint64_t at = part_offset(task->store_offset, &stored, part, &n);
    // A stored length other than the one in memory is an error, because the caller sized its
    // buffer by the latter.
    if (n != task->info->user_data_length || read_at(at, buffer, n) != 0)
        return GQM_ERR_STORE_READ;
    *length = n;
    return 0;
}

// The count of live records the lock file holds (see write_live_count).
void read_live_count(void)
{
    uint8_t bytes[8];
    uint32_t got = 0;
    // The count is stored twice, the second time with all bits inverted: 3 stands as 3 and
    // 0xFFFFFFFC. An empty or half-written lock file fails the test, and the count is then
    // unknown, which is not the same as zero.
    g_store.expected_known =
        ov_pread(g_store.lock_fd, reinterpret_cast<char *>(bytes), sizeof(bytes), 0, &got) == 0 &&
        got == sizeof(bytes) && ov_load_le32(bytes) == ~ov_load_le32(bytes + 4);
    g_store.expected_tasks = g_store.expected_known ? ov_load_le32(bytes) : 0;
    // Nothing known is written on the first chance.
    g_store.count_written = g_store.expected_known ? g_store.expected_tasks : ~0u;
}

// What stands at the store's path: DT_STORE_SET_ASIDE_NONE for a regular
// file with a task store's header, else why it cannot be one. *missing when
// nothing is there. Never opens anything but a regular file: a FIFO would
// block the read for ever.
uint32_t examine_store(bool *missing)
{
    struct stat st;
    *missing = false;
    if (stat(dt_get_task_store_file_path(), &st) != 0) {
        // A dangling link is no store either; only ENOENT of the path itself
        // is a missing store.
        struct stat link;
        *missing = lstat(dt_get_task_store_file_path(), &link) != 0;
        // Also returned when nothing is there, so callers must look at *missing before the reason.
        return DT_STORE_SET_ASIDE_NOT_REGULAR;
    }
    if (!S_ISREG(st.st_mode))
        return DT_STORE_SET_ASIDE_NOT_REGULAR;
    if ((uint64_t)st.st_size < DT_STORE_HEADER_SIZE)
        return DT_STORE_SET_ASIDE_SHORT_HEADER;
    uint8_t head[8];
    // The 16-bit word at offset 2 must be 1. The store may remain open after a failure here; the
    // caller closes it.
    if (open_store() != 0 || read_at(0, head, sizeof(head)) != 0 || ov_load_le16(head + 2) != 1)
        return DT_STORE_SET_ASIDE_BAD_HEADER;
    return DT_STORE_SET_ASIDE_NONE;
}

} // namespace

// Call this before locking or creating the store, since both build their paths from the folder.
// Clearing the first byte of the path makes dt_get_task_store_file_path build it again.
void dt_set_task_store_options(const char *folder, int32_t task_auto_start)
{
    snprintf(g_store.folder, sizeof(g_store.folder), "%s", folder != nullptr ? folder : "");
    g_store.path[0] = 0;
    g_store.auto_start = task_auto_start;
    // Backups are counted from the start of each manager run, and damage is
    // found (and told) once per run.
    g_store.backup_counter = 0;
    g_store.damaged_kept = false;
    g_store.set_aside = DT_STORE_SET_ASIDE_NONE;
    g_store.restored = false;
    g_store.drop = {};
    g_store.unknown_order_ids = 0;
    g_store.order_rebuilt = false;
    g_store.live_known = false;
    g_store.loaded_tasks = 0;
}

const char *dt_get_task_store_file_path(void)
{
    if (g_store.path[0] == 0)
        snprintf(g_store.path, sizeof(g_store.path), "%s/%s", g_store.folder,
                 DT_TASK_STORE_FILE_NAME);
    return g_store.path;
}

// Does nothing when the lock is already held. It does not wait: a lock held elsewhere gives
// DT_ERR_STORE_IN_USE at once.
int dt_lock_task_store(void)
{
    if (g_store.lock_fd >= 0)
        return 0;
    char path[PATH_BUFFER_SIZE];
    snprintf(path, sizeof(path), "%s/%s", g_store.folder, DT_TASK_STORE_LOCK_NAME);
    int32_t fd = -1;
    int ret = ov_open_ex(path, OV_OPEN_READ_WRITE | OV_OPEN_CREATE | OV_OPEN_PRIVATE, &fd);
    if (ret != 0)
        return ret;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A signal is no refusal, so the attempt is repeated.
        if (errno == EINTR)
            continue;
        // errno is taken before the close, which may change it.
        ret = errno == EWOULDBLOCK ? DT_ERR_STORE_IN_USE : errno;
        ov_close_ex(fd);
        return ret;
    }
    g_store.lock_fd = fd;
    // Read only once the lock is held, so another holder cannot be writing the count meanwhile.
    read_live_count();
    return 0;
}

void dt_unlock_task_store(void)
{
    // Must come before the close, as the count lives in the lock file.
    write_live_count();
    if (g_store.lock_fd < 0)
        return;
    ov_close_ex(g_store.lock_fd); // the close drops the lock
    g_store.lock_fd = -1;
}

// Ends with an accepted store, a restored backup or a fresh empty store. A restored backup goes
// through examine_store again like any other store, so a bad one is set aside in turn.
int dt_create_task_file(void)
{
    g_store.append_pos = DT_STORE_HEADER_SIZE;
    g_store.running_cached = false;
    char old[COMPANION_SIZE], bak[COMPANION_SIZE];
    companion(bak, ".bak");
    // Each turn either accepts the store or consumes the backup, so this ends.
    for (;;) {
        bool missing = false;
        uint32_t why = examine_store(&missing);
        if (why == DT_STORE_SET_ASIDE_NONE)
            return 0;
        // examine_store may have left the file open. It has to be closed before the path is
        // renamed or replaced, or later reads would still go to the old file.
        close_store();
        if (missing) {
            // Gone, although its backup or the count of its tasks says it
            // was there: the backup takes its place; a new store otherwise.
            if (g_store.set_aside == DT_STORE_SET_ASIDE_NONE &&
                (ov_file_exist(bak) || (g_store.expected_known && g_store.expected_tasks > 0)))
                g_store.set_aside = DT_STORE_SET_ASIDE_MISSING;
            // A path that is missing without any sign of an earlier store is a first start: no
            // recovery is tried.
            if (g_store.set_aside == DT_STORE_SET_ASIDE_NONE || dt_recover_file() != 1)
                break;
            continue;
        }
        // The first reason is kept for the whole run; a bad backup found on a later turn does not
        // replace it.
        if (g_store.set_aside == DT_STORE_SET_ASIDE_NONE)
            g_store.set_aside = why;
        // Has to precede the rename, which gives the .old name to the bad store and so loses
        // whatever had it before.
        keep_damaged_before_replace();
        companion(old, ".old");
        ov_delete_file(old);
        int ret = ov_rename_file(dt_get_task_store_file_path(), old);
        if (ret != 0)
            return ret;
        // Without a usable backup the path is now free, and the code below creates a new store
        // there.
        if (dt_recover_file() != 1)
            break;
    }
    if (open_store() != 0)
        return OV_ERR_GENERIC;
    g_store.unsynced = true;
    int ret = write_new_header(g_store.fd);
    if (ret != 0)
        close_store();
    return ret;
}

// A counter that cannot be read comes back as 0 with success; only a store that does not open is
// an error.
int dt_get_total_task_num_from_file(uint32_t *count)
{
    *count = 0;
    if (open_store() != 0)
        return OV_ERR_GENERIC;
    uint8_t bytes[4];
    if (read_at(DT_STORE_COUNTER_OFFSET, bytes, 4) == 0)
        *count = ov_load_le32(bytes);
    return 0;
}

int dt_save_total_task_num_to_file(uint32_t count)
{
    take_over();
    if (open_store() != 0)
        return OV_ERR_GENERIC;
    uint8_t bytes[4];
    // The value read is not used. The read makes an unreadable counter fail before anything is
    // written.
    int ret = read_at(DT_STORE_COUNTER_OFFSET, bytes, 4);
    if (ret != 0)
        return ret;
    ov_store_le32(bytes, count);
    return write_at(DT_STORE_COUNTER_OFFSET, bytes, 4);
}

// Returns the shared array in g_store, not a copy. A later read after a save refills it, so
// callers should not keep the pointer across one.
const uint32_t *dt_get_running_tasks_from_file(void)
{
    if (g_store.running_cached)
        return g_store.running;
    memset(g_store.running, 0, sizeof(g_store.running));
    uint8_t bytes[4 * DT_STORE_RUNNING_SLOTS];
    if (open_store() != 0 || read_at(DT_STORE_RUNNING_OFFSET, bytes, sizeof(bytes)) != 0)
        return nullptr;
    for (uint32_t i = 0; i < DT_STORE_RUNNING_SLOTS; i++)
        g_store.running[i] = ov_load_le32(bytes + 4 * i);
    g_store.running_cached = true;
    return g_store.running;
}

// ids must hold DT_STORE_RUNNING_SLOTS entries: the whole list is written, including free slots.
int dt_save_running_tasks_to_file(const uint32_t *ids)
{
    take_over();
    if (dt_get_running_tasks_from_file() == nullptr)
        return GQM_ERR_STORE_READ;
    uint8_t bytes[4 * DT_STORE_RUNNING_SLOTS];
    for (uint32_t i = 0; i < DT_STORE_RUNNING_SLOTS; i++)
        ov_store_le32(bytes + 4 * i, ids[i]);
    // Dropped before the write, so that even after a failed write the next reader takes the list
    // from the file.
    g_store.running_cached = false;
    return write_at(DT_STORE_RUNNING_OFFSET, bytes, sizeof(bytes));
}

// Zero stands for an empty list as well as for an unreadable one.
uint32_t dt_get_order_list_size_from_file(void)
{
    uint8_t bytes[4];
    if (open_store() != 0 || read_at(DT_STORE_ORDER_COUNT_OFFSET, bytes, 4) != 0)
        return 0;
    return ov_load_le32(bytes);
}

// The size is given in bytes, not ids: 3 ids are 12.
int dt_get_order_list_from_file(uint32_t *ids, uint32_t bytes)
{
    if (open_store() != 0)
        return OV_ERR_GENERIC;
    if (bytes > 4 * DT_ORDER_LIST_MAX)
        return DT_ERR_ORDER_COUNT;
    uint8_t *raw = reinterpret_cast<uint8_t *>(ids);
    int ret = read_at(DT_STORE_ORDER_IDS_OFFSET, raw, bytes);
    if (ret != 0)
        return ret;
    // Decoding in place works because each id is read from the same four bytes it is then stored
    // in.
    for (uint32_t i = 0; i < bytes / 4; i++)
        ids[i] = ov_load_le32(raw + 4 * i);
    return 0;
}

int dt_save_order_list_to_file(uint32_t count, const uint32_t *ids)
{
    take_over();
    if (open_store() != 0)
        return OV_ERR_GENERIC;
    if (count > DT_ORDER_LIST_MAX)
        return DT_ERR_ORDER_COUNT;
    uint8_t bytes[4];
    ov_store_le32(bytes, count);
    int ret = write_at(DT_STORE_ORDER_COUNT_OFFSET, bytes, 4);
    // With null ids only the count changes, and the ids in the file stay as they are.
    if (ret != 0 || ids == nullptr || count == 0)
        return ret;
    uint8_t *raw = nullptr;
    ret = ov_malloc(4 * count, reinterpret_cast<void **>(&raw));
    if (ret != 0)
        return ret;
    for (uint32_t i = 0; i < count; i++)
        ov_store_le32(raw + 4 * i, ids[i]);
    ret = write_at(DT_STORE_ORDER_IDS_OFFSET, raw, 4 * count);
    ov_free(raw);
    return ret;
}

// Builds the record exactly as it would be written but writes nothing, so the result can be
// compared with a stored head. The task's info must be full.
int dt_get_task_crc_value(const DT_TASK *task, uint16_t *crc, uint32_t *length)
{
    uint8_t *record = nullptr;
    uint32_t size = 0;
    int ret = build_full_record(task->info, &record, &size);
    if (ret == 0) {
        *crc = ov_load_le16(record + 2);
        *length = size - DT_RECORD_HEAD_SIZE;
        ov_free(record);
    }
    return ret;
}

int dt_add_task_to_file(DT_TASK *task)
{
    take_over();
    if (open_store() != 0)
        return OV_ERR_GENERIC;
    // A task that already has a record is not appended again; only its change bits are cleared.
    // The first write needs a full info.
    if (task->store_offset != 0) {
        task->change_bits = 0;
        return 0;
    }
    return append_full_record(task);
}

// Clears only the live mark; the rest of the record stays in the file. store_offset is left alone,
// and a second call fails in check_current_record, so the live count is not lowered twice.
int dt_disable_task_in_file(DT_TASK *task)
{
    take_over();
    if (open_store() != 0)
        return OV_ERR_GENERIC;
    int ret = check_current_record(task, nullptr);
    if (ret != 0)
        return ret;
    count_live_records(-1);
    uint8_t zero[2] = {};
    return write_at(task->store_offset, zero, 2);
}

// Overwrites the 72 bytes of the info in place and leaves the parts alone. Lengths in the info
// must therefore still match the stored parts; a change of name, path or user data has to go
// through its own save function.
int dt_save_task_to_file(DT_TASK *task)
{
    take_over();
    if (open_store() != 0)
        return OV_ERR_GENERIC;
    if (task->change_bits == 0)
        return 0;
    task->change_bits = 0;
    int ret = check_current_record(task, nullptr);
    if (ret != 0)
        return ret;
    uint8_t bytes[DT_TASK_INFO_SIZE];
    dt_encode_task_info(task->info, bytes);
    return write_at((uint64_t)task->store_offset + DT_RECORD_HEAD_SIZE, bytes, sizeof(bytes));
}

const char *dt_get_task_file_path_from_file(DT_TASK *task)
{
    // Each of these getters returns its own static buffer, valid until the same getter is called
    // again, for whichever task.
    static uint8_t buffer[512];
    return reinterpret_cast<const char *>(read_part(task, PART_PATH, buffer, sizeof(buffer), true));
}

const char *dt_get_task_file_name_from_file(DT_TASK *task)
{
    static uint8_t buffer[512];
    return reinterpret_cast<const char *>(read_part(task, PART_NAME, buffer, sizeof(buffer), true));
}

const char *dt_get_task_url_from_file(DT_TASK *task)
{
    static uint8_t buffer[1024];
    // In a BitTorrent record the URL length word is a file count, so there is no URL part to look
    // for.
    if (dt_get_task_type(task) == DT_TYPE_BT)
        return nullptr;
    return reinterpret_cast<const char *>(read_part(task, PART_URL, buffer, sizeof(buffer), true));
}

const char *dt_get_task_ref_url_from_file(DT_TASK *task)
{
    static uint8_t buffer[1024];
    if (dt_get_task_type(task) == DT_TYPE_BT || !(task->info->flags & DT_FLAG_HAS_REFERRER))
        return nullptr;
    return reinterpret_cast<const char *>(
        read_part(task, PART_REFERRER, buffer, sizeof(buffer), true));
}

const uint8_t *dt_get_task_tcid_from_file(DT_TASK *task)
{
    static uint8_t buffer[DT_CID_SIZE];
    if (dt_get_task_type(task) == DT_TYPE_BT || !(task->info->flags & DT_FLAG_HAS_CID))
        return nullptr;
    // Raw bytes without a terminating zero. Read as text, the 20 bytes would need 21 and be
    // refused.
    return read_part(task, PART_CID, buffer, sizeof(buffer), false);
}

const char *dt_get_task_seed_file_from_file(DT_TASK *task)
{
    static uint8_t buffer[1024];
    if (dt_get_task_type(task) != DT_TYPE_BT)
        return nullptr;
    return reinterpret_cast<const char *>(read_part(task, PART_SEED, buffer, sizeof(buffer), true));
}

namespace
{

// Offset of sub-file i of the task's current BitTorrent record, or 0.
uint64_t sub_file_offset(DT_TASK *task, uint32_t i)
{
    DT_TASK_INFO stored;
    if (dt_get_task_type(task) != DT_TYPE_BT || open_store() != 0 ||
        check_current_record(task, &stored) != 0 || i >= stored.url_length)
        return 0;
    uint32_t length = 0;
    return part_offset(task->store_offset, &stored, PART_SUB_FILES, &length) +
           (uint64_t)DT_BT_SUB_FILE_SIZE * i;
}

} // namespace

const DT_BT_SUB_FILE *dt_get_task_bt_sub_file_from_file(DT_TASK *task, uint32_t i)
{
    static DT_BT_SUB_FILE file;
    memset(&file, 0, sizeof(file));
    file.file_index = 0xFFFF;
    uint64_t at = sub_file_offset(task, i);
    uint8_t bytes[DT_BT_SUB_FILE_SIZE];
    if (at == 0 || read_at(at, bytes, sizeof(bytes)) != 0)
        return nullptr;
    dt_decode_bt_sub_file(bytes, &file);
    return &file;
}

// For a full record the result points into the record itself; for a compact one it is the static
// copy, which the next call overwrites. The full branch does not check the type, so the task must
// be a BitTorrent task.
const DT_BT_SUB_FILE *dt_get_task_bt_sub_file(DT_TASK *task, uint32_t i)
{
    if (!dt_info_is_full(task->info))
        return dt_get_task_bt_sub_file_from_file(task, i);
    const auto *full = reinterpret_cast<const DT_BT_TASK_INFO *>(task->info);
    return i < full->info.url_length ? &full->sub_files[i] : nullptr;
}

// Changes the file only: sub-files held in memory by a full record are not updated.
int dt_set_task_bt_sub_file_to_file(DT_TASK *task, uint32_t i, const DT_BT_SUB_FILE *file)
{
    take_over();
    uint64_t at = sub_file_offset(task, i);
    if (at == 0)
        return GQM_ERR_NO_RECORD;
    uint8_t bytes[DT_BT_SUB_FILE_SIZE];
    dt_encode_bt_sub_file(file, bytes);
    return write_at(at, bytes, sizeof(bytes));
}

// Returns a heap array that the caller gives back with
// dt_release_task_bt_need_dl_file_index_array. Null covers failure, another task type and an empty
// selection alike.
uint16_t *dt_get_task_bt_need_dl_file_index_array(DT_TASK *task)
{
    DT_TASK_INFO stored;
    if (dt_get_task_type(task) != DT_TYPE_BT || open_store() != 0 ||
        check_current_record(task, &stored) != 0 || stored.url_length == 0)
        return nullptr;
    uint32_t length = 0;
    uint64_t at = part_offset(task->store_offset, &stored, PART_INDEXES, &length);
    uint16_t *indexes = nullptr;
    if (ov_malloc(length, reinterpret_cast<void **>(&indexes)) != 0)
        return nullptr;
    uint8_t *raw = reinterpret_cast<uint8_t *>(indexes);
    if (read_at(at, raw, length) != 0) {
        ov_free(indexes);
        return nullptr;
    }
    for (uint32_t k = 0; k < length / 2; k++)
        indexes[k] = ov_load_le16(raw + 2 * k);
    return indexes;
}

void dt_release_task_bt_need_dl_file_index_array(uint16_t *indexes)
{
    if (indexes != nullptr)
        ov_free(indexes);
}

int dt_get_p2sp_task_user_data_from_file(DT_TASK *task, uint8_t *buffer, uint32_t *length)
{
    return user_data_from_file(task, PART_USER_DATA_P2SP, buffer, length);
}

int dt_get_bt_task_user_data_from_file(DT_TASK *task, uint8_t *buffer, uint32_t *length)
{
    return user_data_from_file(task, PART_USER_DATA_BT, buffer, length);
}

// cid must point to DT_CID_SIZE bytes, as no length is passed.
int dt_save_p2sp_task_tcid_to_file(DT_TASK *task, const uint8_t *cid)
{
    return rewrite(task, PART_CID, cid, DT_CID_SIZE, change_cid, 0);
}

int dt_save_p2sp_task_path_to_file(DT_TASK *task, const char *path, uint32_t length)
{
    return rewrite(task, PART_PATH, reinterpret_cast<const uint8_t *>(path), length, change_path,
                   length);
}

int dt_save_p2sp_task_name_to_file(DT_TASK *task, const char *name, uint32_t length)
{
    return rewrite(task, PART_NAME, reinterpret_cast<const uint8_t *>(name), length, change_name,
                   length);
}

int dt_save_bt_task_name_to_file(DT_TASK *task, const char *name, uint32_t length)
{
    // Path and name are the same parts in both record layouts, so the P2SP function serves here
    // too. User data has its own part number for each type and needs two functions.
    return dt_save_p2sp_task_name_to_file(task, name, length);
}

int dt_save_p2sp_task_user_data_to_file(DT_TASK *task, const uint8_t *data, uint32_t length)
{
    return rewrite(task, PART_USER_DATA_P2SP, data, length, change_user_data, length);
}

int dt_save_bt_task_user_data_to_file(DT_TASK *task, const uint8_t *data, uint32_t length)
{
    return rewrite(task, PART_USER_DATA_BT, data, length, change_user_data, length);
}

// Without force the store is closed only after it has been idle for longer than
// DT_STORE_IDLE_CLOSE_MS; otherwise the call returns 0 and leaves it open.
int dt_close_task_file(int32_t force)
{
    if (!g_store.open)
        return 0;
    if (!force) {
        uint32_t now = 0;
        ov_time_ms(&now);
        // A clock reading below the last access, as after the 32-bit milliseconds wrap, would make
        // the subtraction huge, so it counts as not idle.
        if (now < g_store.last_access_ms || now - g_store.last_access_ms <= DT_STORE_IDLE_CLOSE_MS)
            return 0;
    } else if (g_file_locked.load()) {
        g_file_locked = 0;
        ov_sleep(TAKE_OVER_SLEEP_MS);
    }
    int ret = ov_close_ex(g_store.fd);
    // Marked closed even when the close reports an error, so the old descriptor is not used again.
    g_store.open = false;
    drop_window();
    stamp();
    return ret;
}

int dt_sync_task_file(void)
{
    // A store that did not change since its last sync is on storage already:
    // a stop that rewrote nothing waits for no flush.
    int ret = g_store.open && g_store.unsynced ? ov_sync_file(g_store.fd) : 0;
    // After a failed sync, unsynced stays set and the next call tries again; the live count is not
    // written either.
    if (ret != 0) {
        note_write_error(ret);
    } else {
        if (g_store.open)
            g_store.unsynced = false;
        // Only what reached storage is counted.
        write_live_count();
    }
    return ret;
}

// The task store's file layer (see dt_store_file.h).
#include "dt_store_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dt_task_index.h"
#include "ov_byte_order.h"
#include "ov_file.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_thread.h"
#include "ov_time.h"

namespace dt_store
{

STORE_STATE g_store = {};

// The first failed write's reason since the manager started: read by the
// host's thread.
static std::atomic<int32_t> g_write_error{0};

void stamp(void)
{
    ov_time_ms(&g_store.last_access_ms);
}

// A writer that finds a long operation working on the files takes over.
void take_over(void)
{
    if (g_file_locked.load()) {
        g_file_locked = 0;
        ov_sleep(TAKE_OVER_SLEEP_MS);
    }
}

void drop_window(void)
{
    g_store.window_length = 0;
}

int open_store(void)
{
    stamp();
    if (g_store.open)
        return 0;
    int32_t fd = -1;
    if (ov_open_ex(dt_get_task_store_file_path(),
                   OV_OPEN_READ_WRITE | OV_OPEN_CREATE | OV_OPEN_PRIVATE, &fd) != 0)
        return OV_ERR_GENERIC;
    g_store.fd = fd;
    g_store.open = true;
    return 0;
}

void close_store(void)
{
    if (!g_store.open)
        return;
    ov_close_ex(g_store.fd);
    g_store.open = false;
    drop_window();
}

uint64_t store_size(void)
{
    uint64_t size = 0;
    ov_filesize(g_store.fd, &size);
    return size;
}

// Reads exactly n bytes at offset, or GQM_ERR_STORE_READ.
int read_at(uint64_t offset, void *out, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {
        uint32_t got = 0;
        if (ov_pread(g_store.fd, static_cast<char *>(out) + done, n - done, offset + done, &got) !=
                0 ||
            got == 0)
            return GQM_ERR_STORE_READ;
        done += got;
    }
    return 0;
}

// read_at through the read-ahead window, for the walks over the whole file.
int read_walk(uint64_t offset, void *out, uint32_t n)
{
    if (n > READ_AHEAD_SIZE)
        return read_at(offset, out, n);
    if (offset < g_store.window_offset ||
        offset + n > g_store.window_offset + g_store.window_length) {
        if (g_store.window == nullptr &&
            ov_malloc(READ_AHEAD_SIZE, reinterpret_cast<void **>(&g_store.window)) != 0)
            return read_at(offset, out, n);
        uint32_t got = 0;
        if (ov_pread(g_store.fd, reinterpret_cast<char *>(g_store.window), READ_AHEAD_SIZE, offset,
                     &got) != 0)
            got = 0;
        g_store.window_offset = offset;
        g_store.window_length = got;
        if (got < n)
            return GQM_ERR_STORE_READ;
    }
    memcpy(out, g_store.window + (offset - g_store.window_offset), n);
    return 0;
}

// Writes all n bytes at offset in one call, or GQM_ERR_STORE_WRITE. The store
// is not forced to storage on every write: a save pass writes many records.
int write_fd(int32_t fd, uint64_t offset, const void *data, uint32_t n)
{
    uint32_t done = 0;
    int ret = ov_setfilepos(fd, offset);
    if (ret == 0)
        ret = ov_write_no_sync(fd, static_cast<const char *>(data), n, &done);
    // A short write to a regular file means the disk filled.
    if (ret == 0 && done != n)
        ret = ENOSPC;
    if (ret == 0)
        return 0;
    note_write_error(ret);
    return GQM_ERR_STORE_WRITE;
}

void note_write_error(int32_t reason)
{
    int32_t none = 0;
    g_write_error.compare_exchange_strong(none, reason > 0 ? reason : EIO);
}

// Copies the bytes [from, end) of in to the same place in out: in the kernel
// where the file system can, else through a buffer.
static int copy_span(int32_t in, int32_t out, uint64_t from, uint64_t end)
{
    loff_t src = (loff_t)from, dst = (loff_t)from;
    while ((uint64_t)src < end) {
        ssize_t n = copy_file_range(in, &src, out, &dst, end - (uint64_t)src, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0)
            continue;
        if (n == 0)
            return EIO; // the file ended early
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return errno;
        char buffer[64 * 1024];
        for (uint64_t at = (uint64_t)src; at < end;) {
            uint32_t want = (uint32_t)std::min<uint64_t>(sizeof(buffer), end - at), got = 0,
                     put = 0;
            int ret = ov_pread(in, buffer, want, at, &got);
            if (ret == 0 && got == 0)
                ret = EIO;
            if (ret == 0)
                ret = ov_pwrite_no_sync(out, buffer, got, at, &put);
            if (ret == 0 && put != got)
                ret = ENOSPC;
            if (ret != 0)
                return ret;
            at += got;
        }
        return 0;
    }
    return 0;
}

// Copies the first size bytes of in to out (both at offset 0) by their data
// extents: a hole of in stays a hole of out, so that a sparse file of many
// gigabytes is copied in the time its data takes, not its length.
static int copy_extents(int32_t in, int32_t out, uint64_t size)
{
    if (ftruncate(out, (off_t)size) != 0)
        return errno;
    off_t at = 0;
    while ((uint64_t)at < size) {
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0)
            return errno == ENXIO ? 0 : errno; // only a hole is left
        if ((uint64_t)data >= size)
            return 0;
        off_t hole = lseek(in, data, SEEK_HOLE);
        if (hole < 0)
            return errno;
        uint64_t end = std::min<uint64_t>((uint64_t)hole, size);
        int ret = copy_span(in, out, (uint64_t)data, end);
        if (ret != 0)
            return ret;
        at = (off_t)end;
    }
    return 0;
}

// Copies the first size bytes of the file at fd to a new private file at path.
static int copy_to_new_file(int32_t fd, const char *path, uint64_t size)
{
    ov_delete_file(path);
    int32_t out = -1;
    int ret = open_private(path, &out);
    if (ret != 0)
        return ret;
    ret = copy_extents(fd, out, size);
    ov_close_ex(out);
    if (ret != 0)
        ov_delete_file(path);
    return ret;
}

// Regular files only: a FIFO or a device would never end.
static bool store_is_regular(uint64_t *size)
{
    struct stat st;
    if (stat(dt_get_task_store_file_path(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *size = (uint64_t)st.st_size;
    return true;
}

void keep_damaged_copy(void)
{
    uint64_t size = 0;
    if (g_store.damaged_kept || !store_is_regular(&size))
        return;
    int32_t in = -1;
    if (ov_open_ex(dt_get_task_store_file_path(), OV_OPEN_READ_ONLY, &in) != 0)
        return;
    char kept[COMPANION_SIZE];
    g_store.damaged_kept =
        copy_to_new_file(in, companion(kept, DT_TASK_STORE_DAMAGED_SUFFIX), size) == 0;
    ov_close_ex(in);
}

void keep_damaged_before_replace(void)
{
    uint64_t size = 0;
    if (g_store.damaged_kept || !store_is_regular(&size))
        return;
    // The store is about to be replaced, never written again: a second name
    // for it keeps it whole, holes and all, at once.
    char kept[COMPANION_SIZE];
    companion(kept, DT_TASK_STORE_DAMAGED_SUFFIX);
    ov_delete_file(kept);
    if (link(dt_get_task_store_file_path(), kept) == 0)
        g_store.damaged_kept = true;
    else
        keep_damaged_copy(); // a file system without hard links
}

int keep_damaged_and_cut(uint64_t keep)
{
    g_store.unsynced = true;
    uint64_t size = 0;
    if (g_store.damaged_kept || !store_is_regular(&size) || !g_store.open)
        return ov_ftruncate(g_store.fd, keep);
    // The damaged file itself goes aside, as it is, in one rename; only the
    // part worth keeping is copied back as the store.
    char kept[COMPANION_SIZE], fresh[COMPANION_SIZE];
    companion(kept, DT_TASK_STORE_DAMAGED_SUFFIX);
    companion(fresh, ".tmp");
    int ret = copy_to_new_file(g_store.fd, fresh, std::min(keep, size));
    if (ret == 0 && keep > size)
        ret = ov_truncate(fresh, keep);
    if (ret == 0)
        ret = ov_replace_file(dt_get_task_store_file_path(), kept);
    if (ret == 0)
        ret = ov_replace_file(fresh, dt_get_task_store_file_path());
    if (ret != 0) {
        ov_delete_file(fresh);
        if (!ov_file_exist(dt_get_task_store_file_path()))
            ov_rename_file(kept, dt_get_task_store_file_path());
        return ov_ftruncate(g_store.fd, keep);
    }
    g_store.damaged_kept = true;
    close_store();
    return open_store();
}

void count_live_records(int32_t delta)
{
    if (!g_store.live_known)
        return;
    g_store.live_tasks += (uint32_t)delta;
    if (delta < 0)
        write_live_count();
}

// The count and its complement: a lock file of other bytes says nothing.
void write_live_count(void)
{
    if (!g_store.live_known || g_store.lock_fd < 0 || g_store.live_tasks == g_store.count_written)
        return;
    uint8_t bytes[8];
    ov_store_le32(bytes, g_store.live_tasks);
    ov_store_le32(bytes + 4, ~g_store.live_tasks);
    uint32_t done = 0;
    if (ov_pwrite_no_sync(g_store.lock_fd, reinterpret_cast<const char *>(bytes), sizeof(bytes), 0,
                          &done) == 0 &&
        done == sizeof(bytes))
        g_store.count_written = g_store.live_tasks;
}

namespace
{

// Whether the store holds these n bytes at offset already.
bool holds(uint64_t offset, const void *data, uint32_t n)
{
    uint8_t held[SAME_CHECK_MAX];
    return n <= sizeof(held) && read_at(offset, held, n) == 0 && std::memcmp(held, data, n) == 0;
}

} // namespace

int write_at(uint64_t offset, const void *data, uint32_t n)
{
    if (holds(offset, data, n))
        return 0;
    drop_window();
    g_store.unsynced = true;
    return write_fd(g_store.fd, offset, data, n);
}

static void decode_head(const uint8_t *in, RECORD_HEAD *head)
{
    head->valid = ov_load_le16(in);
    head->crc = ov_load_le16(in + 2);
    head->length = ov_load_le32(in + 4);
}

static bool head_ok(const RECORD_HEAD *head)
{
    return (head->valid == 0 || head->valid == 1) && head->length <= DT_RECORD_MAX_CONTENT;
}

// Lengths of the variable part's pieces as the info gives them.
void part_lengths(const DT_TASK_INFO *info, uint32_t *length)
{
    length[PART_PATH] = info->path_length;
    length[PART_NAME] = info->name_length;
    if (dt_info_type(info) == DT_TYPE_BT) {
        length[PART_SEED] = info->referrer_length;
        length[PART_USER_DATA_BT] = info->user_data_length;
        length[PART_INDEXES] = 2u * info->url_length;
        length[PART_SUB_FILES] = DT_BT_SUB_FILE_SIZE * info->url_length;
    } else {
        length[PART_URL] = info->url_length;
        length[PART_REFERRER] = info->referrer_length;
        length[PART_USER_DATA_P2SP] = info->user_data_length;
        length[PART_CID] = (info->flags & DT_FLAG_HAS_CID) ? (uint32_t)DT_CID_SIZE : 0u;
    }
}

// The record's structure: every length within its limit and all of them
// adding up to the content length, an id of one of the three ranges, a known
// create type. The checksum is not looked at (in-place updates leave it stale).
bool record_structure_ok(uint32_t content_length, const DT_TASK_INFO *info)
{
    uint32_t id = info->task_id;
    if ((id & DT_ID_MASK) == 0 || (id & DT_VOD_ID_BIT && id & DT_INTERNAL_ID_BIT))
        return false;
    if (dt_info_type(info) > DT_TYPE_MAX || content_length < DT_TASK_INFO_SIZE)
        return false;
    if (info->user_data_length > DT_MAX_USER_DATA_LENGTH)
        return false;
    if (dt_info_type(info) == DT_TYPE_BT) {
        if (info->referrer_length > DT_MAX_SEED_PATH_LENGTH)
            return false;
    } else if (info->url_length > DT_MAX_URL_LENGTH || info->referrer_length > DT_MAX_URL_LENGTH) {
        return false;
    }
    uint32_t length[PART_COUNT];
    part_lengths(info, length);
    uint64_t sum = DT_TASK_INFO_SIZE;
    for (uint32_t l : length)
        sum += l;
    return sum == content_length;
}

// Head and info of the record at offset, through the walk window.
int read_head_and_info(uint64_t offset, RECORD_HEAD *head, DT_TASK_INFO *info)
{
    uint8_t bytes[RECORD_PREFIX];
    int ret = read_walk(offset, bytes, DT_RECORD_HEAD_SIZE);
    if (ret != 0)
        return ret;
    decode_head(bytes, head);
    if (!head_ok(head))
        return GQM_ERR_BAD_RECORD;
    if (info == nullptr)
        return 0;
    ret = read_walk(offset + DT_RECORD_HEAD_SIZE, bytes + DT_RECORD_HEAD_SIZE, DT_TASK_INFO_SIZE);
    if (ret != 0)
        return ret;
    dt_decode_task_info(bytes + DT_RECORD_HEAD_SIZE, info);
    return 0;
}

// The store's path plus a suffix, in buf (COMPANION_SIZE bytes).
const char *companion(char *buf, const char *suffix)
{
    snprintf(buf, COMPANION_SIZE, "%s%s", dt_get_task_store_file_path(), suffix);
    return buf;
}

// A fresh file of the header region plus one spare byte, at fd. Not forced
// to storage here: the sync that follows a record's first write (a pass's,
// or a rebuilt store's before its rename) takes the header with it, and until
// then the store holds nothing a power cut could take back.
int write_new_header(int32_t fd)
{
    uint8_t head[DT_STORE_ORDER_IDS_OFFSET] = {};
    ov_store_le16(head + 2, 1);
    int ret = write_fd(fd, 0, head, 8);
    if (ret != 0)
        return ret;
    uint64_t size = 0;
    ov_filesize(fd, &size);
    while (size < DT_STORE_NEW_SIZE) {
        ret = ov_enlarge_file_no_sync(fd, DT_STORE_NEW_SIZE, &size);
        if (ret != 0)
            return ret;
    }
    return write_fd(fd, 8, head + 8, sizeof(head) - 8);
}

int open_private(const char *path, int32_t *fd)
{
    return ov_open_ex(path, OV_OPEN_READ_WRITE | OV_OPEN_CREATE | OV_OPEN_PRIVATE, fd);
}

} // namespace dt_store

int32_t dt_get_task_store_write_error(void)
{
    return dt_store::g_write_error.load();
}

void dt_clear_task_store_write_error(void)
{
    dt_store::g_write_error = 0;
}

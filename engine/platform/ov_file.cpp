/*
 * Wraps the system's file calls in functions that return 0 or an error code and hand results back
 * through out parameters. Where the host has filled an operation slot, its function runs instead
 * of the system call and its result is returned as it is, except on close. Single transfers that
 * leave data in the page cache form the base; the syncing forms, the enlarge step and the full and
 * buffered writes are built on them. Syncing, write-back and truncation have no slot and go
 * straight to the system.
 */
#include "ov_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "ov_host_ops.h"
#include "ov_mem.h"
#include "ov_path.h"

static int open_flags(int32_t mode)
{
    int flags;
    // The access kind is compared without the create bit: mode 0x05 becomes 0x04, so write-only
    // plus O_CREAT. Read-only and write-only bits set together fall to the default, read-write.
    switch (mode & 0xFF & ~OV_OPEN_CREATE) {
    case OV_OPEN_WRITE_ONLY:
        flags = O_WRONLY;
        break;
    case OV_OPEN_READ_ONLY:
        flags = O_RDONLY;
        break;
    default:
        flags = O_RDWR;
        break;
    }
    if (mode & OV_OPEN_CREATE)
        flags |= O_CREAT;
    // Close-on-exec keeps engine files from staying open in a program started by exec.
    return flags | O_CLOEXEC;
}

static int open_once(const char *path, int flags, mode_t permissions, int *fd)
{
    do {
        *fd = open(path, flags, permissions);
    } while (*fd < 0 && errno == EINTR);
    return *fd < 0 ? errno : 0;
}

int ov_open_ex(const char *path, int32_t mode, int32_t *fd)
{
    if (!fd)
        return OV_ERR_INVALID_ARGUMENT;
    char normal[OV_MAX_PATH];
    int ret = ov_normalise_path(path, normal);
    if (ret != 0)
        return ret;
    // The host receives the normalised path and the engine's own mode bits. The handling of
    // descriptor 0 below does not apply to its result.
    if (auto host = ov_host<ov_host_open_file_fn>(OV_HOST_OPEN_FILE))
        return host(normal, mode, fd);
    int flags = open_flags(mode);
    // Matters only when the open creates the file; an existing file keeps its permissions, and the
    // process umask can remove bits from these.
    mode_t permissions = (mode & OV_OPEN_PRIVATE) ? 0600 : 0644;
    int got = -1;
    ret = open_once(normal, flags, permissions, &got);
    if (ret != 0)
        return ret;
    // Descriptor 0 means "none" throughout the engine: keep it open so the
    // system hands out another one, and try once more.
    if (got == 0) {
        ret = open_once(normal, flags, permissions, &got);
        if (ret != 0)
            return ret;
        // With the first descriptor still holding 0, this happens only if 0 was closed elsewhere
        // between the two opens.
        if (got == 0)
            return OV_ERR_FD_ZERO_TWICE;
    }
    *fd = got;
    return 0;
}

int ov_close_ex(int32_t fd)
{
    if (auto host = ov_host<ov_host_close_file_fn>(OV_HOST_CLOSE_FILE)) {
        host(fd);
        return 0;
    }
    // Not repeated after EINTR: Linux has already released the number by then, and a second close
    // could hit a file that another thread has just opened.
    close(fd);
    return 0;
}

int ov_read(int32_t fd, char *buf, uint32_t size, uint32_t *len)
{
    if (auto host = ov_host<ov_host_read_fn>(OV_HOST_READ))
        return host(fd, buf, size, len);
    // A result of 0 with *len at 0 means end of file when size is not 0. On an error *len is not
    // written.
    ssize_t n;
    do {
        n = read(fd, buf, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno;
    *len = static_cast<uint32_t>(n);
    return 0;
}

int ov_write_no_sync(int32_t fd, const char *data, uint32_t size, uint32_t *len)
{
    if (auto host = ov_host<ov_host_write_fn>(OV_HOST_WRITE))
        return host(fd, data, size, len);
    ssize_t n;
    do {
        n = write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno;
    *len = static_cast<uint32_t>(n);
    return 0;
}

int ov_sync_file(int32_t fd)
{
    return fsync(fd) == 0 ? 0 : errno;
}

int ov_start_writeback(int32_t fd, uint64_t offset, uint64_t length)
{
    // A length of 0 means up to the end of the file. This call does not store file metadata such
    // as a new size, so it cannot replace ov_sync_file.
    return sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                           SYNC_FILE_RANGE_WRITE) == 0
               ? 0
               : errno;
}

int ov_write(int32_t fd, const char *data, uint32_t size, uint32_t *len)
{
    int ret = ov_write_no_sync(fd, data, size, len);
    // Whatever did reach the file must be on storage before the caller (the
    // file reactor's completion) goes on.
    ov_sync_file(fd);
    return ret;
}

int ov_pread(int32_t fd, char *buf, uint32_t size, uint64_t offset, uint32_t *len)
{
    // Null pointers are accepted only for a transfer of 0 bytes, which is why len is tested again
    // before the result is stored. A positioned read does not move the descriptor's file position.
    if (size != 0 && (!buf || !len))
        return OV_ERR_INVALID_ARGUMENT;
    if (auto host = ov_host<ov_host_pread_fn>(OV_HOST_PREAD))
        return host(fd, buf, size, offset, len);
    ssize_t n;
    do {
        n = pread(fd, buf, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno;
    if (len)
        *len = static_cast<uint32_t>(n);
    return 0;
}

int ov_pwrite_no_sync(int32_t fd, const char *data, uint32_t size, uint64_t offset, uint32_t *len)
{
    if (size != 0 && (!data || !len))
        return OV_ERR_INVALID_ARGUMENT;
    if (auto host = ov_host<ov_host_pwrite_fn>(OV_HOST_PWRITE))
        return host(fd, data, size, offset, len);
    ssize_t n;
    do {
        n = pwrite(fd, data, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno;
    if (len)
        *len = static_cast<uint32_t>(n);
    return 0;
}

int ov_pwrite(int32_t fd, const char *data, uint32_t size, uint64_t offset, uint32_t *len)
{
    int ret = ov_pwrite_no_sync(fd, data, size, offset, len);
    // A short write counts as success and is synced too; the caller goes on from offset + *len.
    if (ret == 0)
        ov_sync_file(fd);
    return ret;
}

namespace
{

enum : uint32_t { PIECES_PER_CALL = 64 }; // well below any system's IOV_MAX

// The host's write gets one buffer: a run of several pieces is copied into one.
int pwrite_run_through_host(ov_host_pwrite_fn host, int32_t fd, const struct iovec *iov,
                            uint32_t count, uint64_t offset, uint32_t *len)
{
    // A single piece needs no joining and goes out from the caller's memory.
    if (count == 1)
        return host(fd, static_cast<const char *>(iov[0].iov_base),
                    static_cast<uint32_t>(iov[0].iov_len), offset, len);
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += iov[i].iov_len;
    void *memory = nullptr;
    int ret = ov_malloc(static_cast<uint32_t>(total), &memory);
    if (ret != 0)
        return ret;
    // The joined copy lives only for the host call and is freed whether or not that succeeds, so
    // the host must be done with the bytes when it returns.
    char *joined = static_cast<char *>(memory);
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        memcpy(joined + at, iov[i].iov_base, iov[i].iov_len);
        at += iov[i].iov_len;
    }
    ret = host(fd, joined, static_cast<uint32_t>(total), offset, len);
    ov_free(joined);
    return ret;
}

// Keeps the first `most` bytes of the vector; answers how many of its
// buffers hold them.
uint32_t keep_first_bytes(struct iovec *iov, uint32_t count, size_t most)
{
    uint32_t kept = 0;
    // With lengths 40000, 40000 and 10000 and a limit of 65536, the first stays whole, the second
    // is cut to 25536 and the answer is 2. The vector is changed in place.
    while (kept < count && most != 0) {
        iov[kept].iov_len = std::min(iov[kept].iov_len, most);
        most -= iov[kept].iov_len;
        ++kept;
    }
    return kept;
}

} // namespace

int ov_pwrite_pieces_no_sync(int32_t fd, const OV_FILE_PIECES *list, uint64_t skip, uint32_t *len)
{
    if (list == nullptr || list->pieces == nullptr || len == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    const OV_FILE_PIECE *pieces = list->pieces;
    uint32_t count = list->count;
    uint32_t i = 0;
    // With pieces of 100 and 50 bytes and a skip of 120, the first is passed and 20 bytes are
    // skipped in the second. The >= sends a skip that ends on a boundary to the next piece and
    // steps over empty pieces.
    while (i < count && skip >= pieces[i].length)
        skip -= pieces[i++].length;
    // A skip at or past the total is an error, not an empty write, so a caller must stop once all
    // bytes are written.
    if (i == count)
        return OV_ERR_INVALID_ARGUMENT;
    struct iovec iov[PIECES_PER_CALL];
    uint32_t n = 0;
    uint64_t offset = pieces[i].offset + skip;
    iov[n++] = {const_cast<char *>(pieces[i].data) + skip, pieces[i].length - skip};
    // The run ends before the first piece that does not join, or at 64 buffers. Only the first
    // offset reaches the system, so joined pieces must really be adjacent in the file; that is not
    // checked here.
    for (uint32_t j = i + 1; j < count && pieces[j].joins && n < PIECES_PER_CALL; ++j)
        iov[n++] = {const_cast<char *>(pieces[j].data), pieces[j].length};
    if (auto host = ov_host<ov_host_pwrite_fn>(OV_HOST_PWRITE))
        return pwrite_run_through_host(host, fd, iov, n, offset, len);
    // Applied after the host branch, so only the system call is limited. What is cut off here is
    // left for a later call with a larger skip.
    n = keep_first_bytes(iov, n, OV_WRITE_CALL_BYTES);
    ssize_t written;
    do {
        written = pwritev(fd, iov, static_cast<int>(n), static_cast<off_t>(offset));
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        return errno;
    *len = static_cast<uint32_t>(written);
    return 0;
}

int ov_setfilepos(int32_t fd, uint64_t offset)
{
    if (auto host = ov_host<ov_host_set_file_pos_fn>(OV_HOST_SET_FILE_POS))
        return host(fd, offset);
    return lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int ov_filesize(int32_t fd, uint64_t *size)
{
    if (auto host = ov_host<ov_host_file_size_fn>(OV_HOST_FILE_SIZE))
        return host(fd, size);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    *size = static_cast<uint64_t>(st.st_size);
    return 0;
}

namespace
{

int enlarge(int32_t fd, uint64_t target, uint64_t *current, bool sync)
{
    if (auto host = ov_host<ov_host_enlarge_file_fn>(OV_HOST_ENLARGE_FILE))
        return host(fd, target, current);
    // From 0 towards 2500000 the steps end at 1048576, 2097152 and 2500000. Call this only while
    // *current is below target: when they are equal, the zero byte would land on the file's
    // existing last byte.
    uint64_t next = *current + OV_ENLARGE_STEP;
    if (next > target)
        next = target;
    // Without this case next - 1 would wrap to the largest offset.
    if (next == 0) {
        *current = 0;
        return 0;
    }
    const char zero = 0;
    uint32_t written = 0;
    // One byte at the new end is enough to set the size; the gap before it reads as zeros.
    // *current moves only after success, so a failed step can be repeated.
    int ret = sync ? ov_pwrite(fd, &zero, 1, next - 1, &written)
                   : ov_pwrite_no_sync(fd, &zero, 1, next - 1, &written);
    if (ret != 0)
        return ret;
    *current = next;
    return 0;
}

} // namespace

int ov_enlarge_file(int32_t fd, uint64_t target, uint64_t *current)
{
    return enlarge(fd, target, current, true);
}

int ov_enlarge_file_no_sync(int32_t fd, uint64_t target, uint64_t *current)
{
    return enlarge(fd, target, current, false);
}

int ov_ftruncate(int32_t fd, uint64_t length)
{
    int ret;
    do {
        // A length beyond the present end extends the file with zeros.
        ret = ftruncate(fd, static_cast<off_t>(length));
    } while (ret != 0 && errno == EINTR);
    return ret != 0 ? errno : 0;
}

int ov_truncate(const char *path, uint64_t length)
{
    char normal[OV_MAX_PATH];
    if (ov_normalise_path(path, normal) != 0)
        return -1;
    return truncate(normal, static_cast<off_t>(length)) == 0 ? 0 : -1;
}

int ov_write_fully(int32_t fd, const char *data, uint32_t size)
{
    while (size != 0) {
        uint32_t written = 0;
        // Each round continues after what was accepted: if 4096 of 10000 bytes go out, 5904
        // remain. On an error the earlier rounds stay in the file, and their count is not
        // reported.
        int ret = ov_write_no_sync(fd, data, size, &written);
        if (ret != 0)
            return ret;
        // Without this test a write that accepts nothing would keep the loop running for ever.
        if (written == 0)
            return ENOSPC;
        data += written;
        size -= written;
    }
    return 0;
}

int ov_write_save_to_buffer(int32_t fd, char *buf, uint32_t capacity, uint32_t *used,
                            const char *data, uint32_t size)
{
    // *used must not exceed capacity on entry, and the sum is widened so it cannot wrap. With a
    // capacity of 100 and 80 used, 20 more bytes still fit and stay buffered, while 30 more first
    // write out the 80. Bytes left after the last call are the caller's to write.
    if (static_cast<uint64_t>(*used) + size > capacity) {
        if (*used != 0) {
            // Older bytes go out before the new data to keep the file in order. If this fails,
            // *used keeps its value and the new data is not taken.
            int ret = ov_write_fully(fd, buf, *used);
            ov_sync_file(fd);
            if (ret != 0)
                return ret;
            *used = 0;
        }
        // Reached with the buffer empty. Data this large could never fit, so it bypasses the
        // buffer.
        if (size > capacity) {
            int ret = ov_write_fully(fd, data, size);
            ov_sync_file(fd);
            return ret;
        }
    }
    memcpy(buf + *used, data, size);
    *used += size;
    return 0;
}

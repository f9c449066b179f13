/*
 * Checks whether a place on disk can take a file: free space, the volume's file-size limit, write
 * access to a folder and the characters of a name. The volume queries normalise the path first and
 * hand back that step's error unchanged. The combined space check asks about the size limit before
 * it looks at free space, so a file too big for the volume is reported as such even when the disk
 * is also full.
 */
#include "ov_disk.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "ov_file.h"
#include "ov_path.h"

// File-system type number of FAT volumes.
enum : long { FAT_FS_TYPE = 0x4D44 };

int ov_get_free_disk(const char *path, uint32_t *kib)
{
    char normal[OV_MAX_PATH];
    int ret = ov_normalise_path(path, normal);
    if (ret != 0)
        return ret;
    if (!kib)
        return OV_ERR_INVALID_ARGUMENT;
    struct statvfs st;
    do {
        ret = statvfs(normal, &st);
    } while (ret != 0 && errno == EINTR);
    if (ret != 0)
        return errno;
    // 64-bit product, then KiB: a large volume must not wrap.
    unsigned __int128 bytes = static_cast<unsigned __int128>(st.f_bavail) * st.f_frsize;
    // Rounds down: three free blocks of 512 bytes are 1536 bytes and count as 1 KiB.
    unsigned __int128 kb = bytes / 1024;
    *kib = kb > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kb);
    return 0;
}

int ov_is_support_create_big_file(const char *path, int32_t *flag)
{
    char normal[OV_MAX_PATH];
    int ret = ov_normalise_path(path, normal);
    if (ret != 0)
        return ret;
    struct statfs st;
    if (statfs(normal, &st) != 0)
        return errno;
    *flag = st.f_type == FAT_FS_TYPE ? 0 : 1;
    return 0;
}

int ov_check_enough_free_disk(const char *path, uint32_t needed_kb)
{
    // A failed volume query does not refuse the file; the free-space check below still decides.
    if (needed_kb > OV_FAT_MAX_FILE_KB) {
        int32_t big = 1;
        if (ov_is_support_create_big_file(path, &big) == 0 && !big)
            return OV_ERR_VOLUME_TOO_SMALL_FILES;
    }
    uint32_t free_kb = 0;
    int ret = ov_get_free_disk(path, &free_kb);
    if (ret != 0)
        return ret;
    // The sum is taken in 64 bits so that a need close to UINT32_MAX cannot wrap to a small
    // number. Needing 5000 KiB takes 15240 KiB free.
    if (free_kb < OV_DISK_RESERVE_KB ||
        free_kb < static_cast<uint64_t>(needed_kb) + OV_DISK_RESERVE_KB)
        return OV_ERR_DISK_FULL;
    return 0;
}

int ov_test_path_writable(const char *folder)
{
    if (!folder || !*folder)
        return -1;
    // A fixed probe name would delete a user's file of that name: take a
    // number that nobody uses (O_EXCL) and try a few.
    std::random_device seed;
    std::minstd_rand pick(seed());
    int ret = EEXIST;
    // Only a name already in use leads to another try; any other error ends the loop and is
    // returned. Sixteen collisions in a row return EEXIST.
    for (int attempt = 0; attempt < 16 && ret == EEXIST; ++attempt) {
        char probe[OV_MAX_PATH];
        // The folder is joined without a separator, so it must end in a slash: "/data" would probe
        // "/datagqm_test_5" beside the folder, not inside it.
        int n =
            snprintf(probe, sizeof probe, "%sgqm_test_%u", folder, static_cast<unsigned>(pick()));
        if (n < 0 || static_cast<size_t>(n) >= sizeof probe)
            return OV_ERR_INVALID_ARGUMENT;
        int fd = open(probe, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            ret = errno;
            continue;
        }
        close(fd);
        unlink(probe);
        ret = 0;
    }
    return ret;
}

static bool is_forbidden(char c)
{
    // strchr also finds the terminating zero of its list, so '\0' has to be ruled out first.
    return c != '\0' && strchr("<>/\\|:\"*?\t\r\n", c) != nullptr;
}

bool ov_is_file_name_valid(const char *name)
{
    if (!name || !*name)
        return false;
    for (const char *p = name; *p; ++p) {
        if (is_forbidden(*p))
            return false;
    }
    return true;
}

const char *ov_filter_valid_file_name(const char *name)
{
    // Per thread: the result stays valid until the same thread calls again.
    static thread_local char filtered[OV_FILE_NAME_FILTER_MAX + 1];
    if (!name || !*name)
        return nullptr;
    // The cut counts bytes and keeps the index within the buffer, with one byte left for the zero.
    // "a:b?.txt" comes out as "a-b-.txt".
    size_t len = strnlen(name, OV_FILE_NAME_FILTER_MAX);
    for (size_t i = 0; i < len; ++i)
        filtered[i] = is_forbidden(name[i]) ? '-' : name[i];
    filtered[len] = '\0';
    return filtered;
}

/*
 * Puts paths into one form and carries out file and folder operations on them. The public
 * operations first normalise the path into a local buffer of OV_MAX_PATH bytes. Several then ask
 * ov_host for a replacement function and, if there is one, return its answer instead of making the
 * system call. Folder creation works upwards from the deepest folder, while the two tree removals
 * work downwards through open folder descriptors. Error styles differ between functions: some
 * return errno or an engine code, others -1 or a depth number, so check each one before relying on
 * its value.
 */
#include "ov_path.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ov_file.h"
#include "ov_host_ops.h"

int ov_format_filepath(const char *src, char *dst, uint32_t capacity, uint32_t *len)
{
    if (!src || !dst || !len)
        return OV_ERR_INVALID_ARGUMENT;
    // strnlen stops at the limit, so an overlong source is refused without being read to its end.
    size_t src_len = strnlen(src, OV_MAX_PATH);
    if (src_len == 0 || src_len >= OV_MAX_PATH)
        return OV_ERR_INVALID_ARGUMENT;
    uint32_t out = 0;
    for (size_t i = 0; i < src_len; ++i) {
        bool sep = src[i] == '/' || src[i] == '\\';
        // Compares with what was written last, not with the source, so mixed runs collapse too:
        // dir\/sub//x becomes dir/sub/x. A single separator at the start or end is kept.
        if (sep && out > 0 && dst[out - 1] == '/')
            continue;
        // Keeps one byte for the terminating zero, so capacity 4 holds three characters. On this
        // error dst has no terminating zero and *len is not set.
        if (out + 1 >= capacity)
            return OV_ERR_BUFFER_SHORT;
        dst[out++] = sep ? '/' : src[i];
    }
    dst[out] = '\0';
    *len = out;
    return 0;
}

static int copy_out(const char *scratch, uint32_t scratch_len, char *dst, uint32_t capacity,
                    uint32_t *len)
{
    // The + 1 counts the terminating zero, which the copy takes along.
    if (scratch_len + 1 > capacity)
        return OV_ERR_PATH_TOO_LONG;
    memcpy(dst, scratch, scratch_len + 1);
    *len = scratch_len;
    return 0;
}

int ov_format_dirpath(const char *src, char *dst, uint32_t capacity, uint32_t *len)
{
    int ret = ov_format_filepath(src, dst, capacity, len);
    // *len is at least 1 here because ov_format_filepath refuses an empty path, so the index
    // cannot go below 0.
    if (ret != 0 || dst[*len - 1] == '/')
        return ret;
    // Room is needed for the slash and the terminating zero: "logs" has length 4 and needs
    // capacity 6.
    if (*len + 2 > capacity)
        return OV_ERR_NO_ROOM_FOR_SLASH;
    dst[(*len)++] = '/';
    dst[*len] = '\0';
    return 0;
}

typedef int (*format_fn)(const char *, char *, uint32_t, uint32_t *);

// Formats through a scratch buffer of the engine's path size, then copies.
static int format_conv(format_fn format, const char *src, char *dst, uint32_t capacity,
                       uint32_t *len)
{
    if (!dst || !len)
        return OV_ERR_INVALID_ARGUMENT;
    // Working in a scratch buffer leaves dst untouched when formatting fails or the result does
    // not fit.
    char scratch[OV_MAX_PATH];
    uint32_t n = 0;
    int ret = format(src, scratch, sizeof scratch, &n);
    return ret != 0 ? ret : copy_out(scratch, n, dst, capacity, len);
}

int ov_format_conv_filepath(const char *src, char *dst, uint32_t capacity, uint32_t *len)
{
    return format_conv(ov_format_filepath, src, dst, capacity, len);
}

int ov_format_conv_dirpath(const char *src, char *dst, uint32_t capacity, uint32_t *len)
{
    return format_conv(ov_format_dirpath, src, dst, capacity, len);
}

// normal must have room for OV_MAX_PATH bytes, as no capacity is passed in.
int ov_normalise_path(const char *path, char *normal)
{
    uint32_t len = 0;
    return ov_format_filepath(path, normal, OV_MAX_PATH, &len);
}

static bool normal_path(const char *path, char *buf)
{
    return ov_normalise_path(path, buf) == 0;
}

int ov_file_exist(const char *path)
{
    char normal[OV_MAX_PATH];
    if (!normal_path(path, normal))
        return 0;
    if (auto host = ov_host<ov_host_file_exists_fn>(OV_HOST_FILE_EXISTS))
        return host(normal);
    // F_OK asks only whether something is there, so a folder counts as well. access follows
    // symbolic links, so a link whose target is gone counts as missing.
    return access(normal, F_OK) == 0;
}

int ov_dir_exist(const char *path)
{
    char normal[OV_MAX_PATH];
    if (!normal_path(path, normal))
        return 0;
    if (auto host = ov_host<ov_host_file_exists_fn>(OV_HOST_FILE_EXISTS))
        return host(normal);
    struct stat st;
    return stat(normal, &st) == 0 && S_ISDIR(st.st_mode);
}

int ov_rename_file(const char *from, const char *to)
{
    char old_path[OV_MAX_PATH], new_path[OV_MAX_PATH];
    if (!normal_path(from, old_path) || !normal_path(to, new_path))
        return OV_ERR_INVALID_ARGUMENT;
    // The system's rename would silently replace an existing target, so one is refused here with
    // -1. Use ov_replace_file where replacing is wanted.
    if (ov_file_exist(new_path))
        return -1;
    return ov_replace_file(old_path, new_path);
}

int ov_replace_file(const char *from, const char *to)
{
    char old_path[OV_MAX_PATH], new_path[OV_MAX_PATH];
    if (!normal_path(from, old_path) || !normal_path(to, new_path))
        return OV_ERR_INVALID_ARGUMENT;
    if (auto host = ov_host<ov_host_rename_fn>(OV_HOST_RENAME))
        return host(old_path, new_path);
    // An existing target file is replaced in one step. Moving between file systems is not possible
    // this way and returns EXDEV.
    return rename(old_path, new_path) == 0 ? 0 : errno;
}

int ov_delete_file(const char *path)
{
    char normal[OV_MAX_PATH];
    if (!normal_path(path, normal))
        return OV_ERR_INVALID_ARGUMENT;
    if (auto host = ov_host<ov_host_path_fn>(OV_HOST_DELETE_FILE))
        return host(normal);
    // unlink removes a symbolic link itself and leaves its target alone.
    return unlink(normal) == 0 ? 0 : errno;
}

static int copy_data(int in, int out)
{
    char piece[1024];
    for (;;) {
        ssize_t n;
        do {
            n = read(in, piece, sizeof piece);
        } while (n < 0 && errno == EINTR);
        // A read of 0 bytes is the end of the file. Shorter reads than asked for are normal, so
        // only the n bytes received are written.
        if (n <= 0)
            return n == 0 ? 0 : -1;
        if (ov_write_fully(out, piece, static_cast<uint32_t>(n)) != 0)
            return -1;
    }
}

int ov_copy_file(const char *from, const char *to)
{
    char src[OV_MAX_PATH], dst[OV_MAX_PATH];
    // Copying a file onto itself must be refused: opening the target truncates it, which would
    // empty the source before it is read.
    if (!normal_path(from, src) || !normal_path(to, dst) || strcmp(src, dst) == 0)
        return -1;
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    // The source's mode supplies the permission bits for a newly created target, less those the
    // umask removes; an existing target keeps its own.
    struct stat st;
    if (fstat(in, &st) != 0) {
        close(in);
        return -1;
    }
    // Truncate: a longer old target must not keep a stale tail.
    int out = open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        close(in);
        return -1;
    }
    // When this fails midway, the partly written target stays on disk.
    int ret = copy_data(in, out);
    close(in);
    close(out);
    return ret;
}

// Creates the folder at the first len bytes of path (a zero stands at
// path[len] meanwhile), creating missing parents on the way back up.
static int make_dirs(char *path, size_t len)
{
    if (len == 0)
        return 0; // the root
    // All levels of the recursion share this one buffer, so each puts back the character it
    // replaced before returning.
    char saved = path[len];
    path[len] = '\0';
    // Tries the deepest folder first and climbs only on ENOENT. For /a/b/c with only /a present,
    // the first mkdir fails, the recursive call creates /a/b, and the second mkdir below creates
    // /a/b/c. EEXIST counts as success; create_tree checks afterwards that the result is a folder.
    int ret = mkdir(path, 0777) == 0 || errno == EEXIST ? 0 : errno;
    if (ret == ENOENT) {
        size_t parent = len;
        while (parent > 0 && path[parent - 1] != '/')
            --parent;
        // No slash is left, so the path is relative and its first folder could not be created in
        // the working directory.
        if (parent == 0) {
            ret = OV_ERR_RELATIVE_ROOT_MISSING;
        } else {
            path[len] = saved;
            // parent is the position just after a slash; passing parent - 1 leaves that slash out.
            ret = make_dirs(path, parent - 1);
            path[len] = '\0';
            if (ret == 0)
                ret = mkdir(path, 0777) == 0 || errno == EEXIST ? 0 : errno;
        }
    }
    path[len] = saved;
    return ret;
}

static int make_dir_path(const char *path, char *normal)
{
    uint32_t len = 0;
    return ov_format_dirpath(path, normal, OV_MAX_PATH, &len);
}

// Creates the folder (normalised, ending with "/") and its parents.
static int create_tree(char *normal)
{
    // ov_format_dirpath guarantees the final slash, so the subtraction cannot wrap. The root gives
    // 0, for which nothing is created or checked.
    size_t len = strlen(normal) - 1; // drop the final "/"
    int ret = make_dirs(normal, len);
    if (ret != 0)
        return ret;
    // mkdir answers EEXIST for a file too: only a folder is success.
    struct stat st;
    if (len > 0) {
        normal[len] = '\0';
        ret = stat(normal, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        normal[len] = '/';
    }
    return ret;
}

int ov_mkdir(const char *path)
{
    char normal[OV_MAX_PATH];
    int ret = make_dir_path(path, normal);
    if (ret != 0)
        return ret;
    if (auto host = ov_host<ov_host_path_fn>(OV_HOST_MKDIR))
        return host(normal);
    return create_tree(normal);
}

int ov_ensure_path_exist(const char *path)
{
    char normal[OV_MAX_PATH];
    int ret = make_dir_path(path, normal);
    if (ret != 0)
        return ret;
    // An existing folder needs no further work, and no mkdir is attempted on its path.
    if (ov_dir_exist(normal))
        return 0;
    return create_tree(normal);
}

int ov_rmdir(const char *path)
{
    char normal[OV_MAX_PATH];
    if (!normal_path(path, normal))
        return -1;
    if (auto host = ov_host<ov_host_path_fn>(OV_HOST_RMDIR))
        return host(normal);
    return rmdir(normal) == 0 ? 0 : -1;
}

// Opens the folder name inside parent without following a symbolic link.
static DIR *open_dir_at(int parent, const char *name)
{
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // fdopendir takes over the descriptor, so closedir closes it later; only when it fails must fd
    // be closed here.
    DIR *dir = fdopendir(fd);
    if (!dir)
        close(fd);
    return dir;
}

static bool is_dot_entry(const char *name)
{
    // Following these entries would walk the same folder again or climb out into its parent.
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Normalises a path that names a node to remove: a final "/" is dropped so
// that a symbolic link to a folder is not resolved by it.
static bool normal_node_path(const char *path, char *buf)
{
    if (!normal_path(path, buf))
        return false;
    size_t len = strlen(buf);
    // The length test keeps the root "/" from becoming an empty path.
    if (len > 1 && buf[len - 1] == '/')
        buf[len - 1] = '\0';
    return true;
}

// path_len: the length of the folder's path, to keep entry paths within
// the engine's path limit.
static int recursive_rmdir_at(int parent, const char *name, size_t path_len)
{
    // The result tells how deep the failure lies: 1 for this folder itself, 2 for an entry in it,
    // and one more for each level above. A file that cannot be deleted in top/a/b gives 2 in b, 3
    // in a and 4 in top.
    DIR *dir = open_dir_at(parent, name);
    if (!dir)
        return 1;
    int ret = 0;
    while (struct dirent *entry = readdir(dir)) {
        if (is_dot_entry(entry->d_name))
            continue;
        // The 1 stands for the slash between the folder and the entry.
        size_t child_len = path_len + 1 + strlen(entry->d_name);
        struct stat st;
        // AT_SYMLINK_NOFOLLOW describes a link itself, so a link to a folder is unlinked below and
        // the folder behind it is not entered.
        if (child_len >= OV_MAX_PATH ||
            fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ret = 2;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            int below = recursive_rmdir_at(dirfd(dir), entry->d_name, child_len);
            if (below != 0) {
                ret = below + 1;
                break;
            }
        } else if (unlinkat(dirfd(dir), entry->d_name, 0) != 0) {
            ret = 2;
            break;
        }
    }
    closedir(dir);
    // Only an empty folder can be removed, so this comes after its entries and is skipped if one
    // of them failed.
    if (ret == 0 && unlinkat(parent, name, AT_REMOVEDIR) != 0)
        ret = 1;
    return ret;
}

int ov_recursive_rmdir(const char *path)
{
    char normal[OV_MAX_PATH];
    if (!normal_node_path(path, normal))
        return 1;
    // AT_FDCWD makes a relative path start at the working directory; an absolute path ignores it.
    return recursive_rmdir_at(AT_FDCWD, normal, strlen(normal));
}

static int delete_tree_at(int parent, const char *name)
{
    struct stat st;
    if (fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // Unlike recursive_rmdir_at, which fails on anything but a folder, this also removes a plain
    // file or a link given as the starting point.
    if (!S_ISDIR(st.st_mode))
        return unlinkat(parent, name, 0) == 0 ? 0 : errno;
    DIR *dir = open_dir_at(parent, name);
    if (!dir)
        return errno;
    int ret = 0;
    while (struct dirent *entry = readdir(dir)) {
        if (!is_dot_entry(entry->d_name))
            ret = delete_tree_at(dirfd(dir), entry->d_name);
    }
    closedir(dir);
    if (ret != 0)
        return ret;
    return unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

int ov_delete_dir(const char *path)
{
    char normal[OV_MAX_PATH];
    if (!normal_node_path(path, normal))
        return OV_ERR_INVALID_ARGUMENT;
    return delete_tree_at(AT_FDCWD, normal);
}

int ov_get_file_size_and_modified_time(const char *path, uint64_t *size, uint32_t *mtime)
{
    char normal[OV_MAX_PATH];
    if (!normal_path(path, normal))
        return -1;
    if (auto host = ov_host<ov_host_size_and_mtime_fn>(OV_HOST_SIZE_AND_MTIME))
        return host(normal, size, mtime);
    struct stat st;
    if (stat(normal, &st) != 0)
        return -1;
    // Either output may be null when the caller wants only the other value. The time is cut to 32
    // bits of seconds.
    if (size)
        *size = static_cast<uint64_t>(st.st_size);
    if (mtime)
        *mtime = static_cast<uint32_t>(st.st_mtime);
    return 0;
}

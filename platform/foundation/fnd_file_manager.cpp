/*
 * Keeps the application's home path behind g_home_mutex and wraps POSIX and std::filesystem calls
 * for file work. The folder functions derive their paths from homeDirectory on each call and
 * create nothing on disk. writeFileAtomically goes through a temporary file, whereas createFile
 * and appendToFile change the target in place; all three write through write_all.
 */
#include "fnd_file_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace fnd
{

static std::mutex g_home_mutex;
static std::string g_home;

void setHomeDirectory(const std::string &path)
{
    std::lock_guard<std::mutex> lock(g_home_mutex);
    g_home = path;
}

std::string homeDirectory()
{
    std::lock_guard<std::mutex> lock(g_home_mutex);
    // An empty path means unset. The default is worked out once and kept, so a later change of
    // HOME has no effect until setHomeDirectory is given an empty path.
    if (g_home.empty()) {
        const char *home = getenv("HOME");
        g_home = std::string(home && *home ? home : "/tmp") + "/.local/share/nimbra";
    }
    return g_home;
}

std::string documentsDirectory()
{
    return appendPathComponent(homeDirectory(), "Documents");
}
std::string libraryDirectory()
{
    return appendPathComponent(homeDirectory(), "Library");
}
std::string cachesDirectory()
{
    return appendPathComponent(libraryDirectory(), "Caches");
}

std::string appendPathComponent(const std::string &path, const std::string &name)
{
    if (path.empty())
        return name;
    if (name.empty())
        return path;
    bool slash_end = path.back() == '/';
    bool slash_start = name.front() == '/';
    // Both sides bring a slash, so one is dropped: "a/" and "/b" give "a/b".
    if (slash_end && slash_start)
        return path + name.substr(1);
    if (slash_end || slash_start)
        return path + name;
    return path + "/" + name;
}

std::string deletingLastPathComponent(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return "";
    // A slash at the very front is the root and is kept: "/a" gives "/", while "a/b" gives "a".
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool fileExists(const std::string &path, bool *is_directory)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (is_directory)
        *is_directory = S_ISDIR(st.st_mode);
    return true;
}

int64_t fileSize(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return st.st_size;
}

bool createDirectories(const std::string &path)
{
    if (path.empty())
        return false;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    bool dir = false;
    // The state on disk decides, not ec, so a folder that already existed or that another process
    // made meanwhile counts as success.
    return fileExists(path, &dir) && dir;
}

static bool write_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool createFile(const std::string &path, const std::string &contents, unsigned mode)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, contents.data(), contents.size());
    // close stands first in the test so that the descriptor is released even after a failed write;
    // it can also report a late write error.
    return close(fd) == 0 && ok;
}

bool writeFileAtomically(const std::string &path, const std::string &contents, unsigned mode,
                         WriteDurability durability)
{
    const bool stored = durability == WriteDurability::Stored;
    std::string dir = deletingLastPathComponent(path);
    // The temporary file must be in the same folder because rename cannot cross file systems.
    std::string tmpl = path + ".tmpXXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC); // created 0600
    if (fd < 0)
        return false;
    // fchmod sets the exact mode, which the umask does not reduce as it does for open in
    // createFile. For Stored, the data is synced before the rename, or a power loss could leave
    // the new name on incomplete contents.
    bool ok =
        fchmod(fd, mode) == 0 && write_all(fd, contents.data(), contents.size()) &&
        (!stored || fsync(fd) == 0);
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = rename(tmpl.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(tmpl.c_str());
        return false;
    }
    if (!stored)
        return true;
    // The rename itself reaches storage with the folder.
    int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

bool readWholeFile(const std::string &path, std::string *out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Collected apart from out, so a read that fails halfway leaves the caller's text as it was.
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    *out = std::move(data);
    return true;
}

bool appendToFile(const std::string &path, const char *data, size_t len)
{
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, data, len);
    return close(fd) == 0 && ok;
}

bool moveItem(const std::string &from, const std::string &to)
{
    if (rename(from.c_str(), to.c_str()) == 0)
        return true;
    // Only a move across file systems falls back to copying. The source is removed only after a
    // copy without error.
    if (errno != EXDEV)
        return false;
    std::error_code ec;
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::overwrite_existing |
                              std::filesystem::copy_options::recursive,
                          ec);
    return !ec && removeItem(from);
}

bool removeItem(const std::string &path)
{
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !fileExists(path);
}

} // namespace fnd

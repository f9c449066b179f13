/*
 * Keeps one process-wide file path and appends stack traces to the file it names. The trace text
 * is built first, then the path is copied out under g_lock, and the file work runs with the lock
 * released. Until a path is set, g_path is empty and a trace returns -1.
 */
#include "ov_urgent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <mutex>
#include <string>

#include "ov_file.h"

static const char URGENT_NAME[] = "de_urgent_file.txt";
enum : int { MAX_FRAMES = 20 };

static std::mutex g_lock;
// sizeof URGENT_NAME counts its terminating zero, so the longest allowed folder still fits
// exactly.
static char g_path[OV_URGENT_DIR_MAX + sizeof URGENT_NAME];

int set_urgent_file_path(const char *path)
{
    if (!path)
        return OV_ERR_INVALID_ARGUMENT;
    const char *slash = strrchr(path, '/');
    const char *dir = slash ? path : "./";
    // The + 1 keeps the slash: "/var/log/x" has its last one at offset 8, so 9 characters,
    // "/var/log/", are kept.
    size_t dir_len = slash ? static_cast<size_t>(slash - path) + 1 : 2;
    if (dir_len > OV_URGENT_DIR_MAX)
        return OV_ERR_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> hold(g_lock);
    memcpy(g_path, dir, dir_len);
    memcpy(g_path + dir_len, URGENT_NAME, sizeof URGENT_NAME);
    return 0;
}

int get_urgent_file_path(char *buf, uint32_t capacity)
{
    std::lock_guard<std::mutex> hold(g_lock);
    size_t len = strlen(g_path);
    if (!buf || len + 1 > capacity)
        return OV_ERR_INVALID_ARGUMENT;
    memcpy(buf, g_path, len + 1);
    return 0;
}

// Appends text to the end of the urgent file.
static int append_to_urgent_file(const std::string &text)
{
    char path[sizeof g_path];
    if (get_urgent_file_path(path, sizeof path) != 0 || path[0] == '\0')
        return -1;
    int32_t fd = -1;
    int ret = ov_open_ex(path, OV_OPEN_READ_WRITE | OV_OPEN_CREATE, &fd);
    if (ret != 0)
        return ret;
    uint64_t size = 0;
    ret = ov_filesize(fd, &size);
    // Moving to the current end keeps the traces already in the file.
    if (ret == 0)
        ret = ov_setfilepos(fd, size);
    if (ret == 0) {
        ret = ov_write_fully(fd, text.data(), static_cast<uint32_t>(text.size()));
        // The results of the sync and the close are dropped; ret reports the size, position or
        // write step.
        ov_sync_file(fd);
    }
    ov_close_ex(fd);
    return ret;
}

int print_strace_to_file(void)
{
    void *frames[MAX_FRAMES];
    int count = backtrace(frames, MAX_FRAMES);
    char **symbols = backtrace_symbols(frames, count);
    std::string text = "***************print_strace start ********************\n";
    for (int i = 1; i < count; ++i) {
        // backtrace_symbols returns null when it cannot allocate; raw addresses are written then.
        if (symbols) {
            text += symbols[i];
        } else {
            char addr[32];
            snprintf(addr, sizeof addr, "[%p]", frames[i]);
            text += addr;
        }
        text += '\n';
    }
    // The strings share one block with the array, so a single free releases both.
    free(symbols);
    text += "***************print_strace end!********************\n\n";
    return append_to_urgent_file(text);
}

int ov_log_init(void)
{
    return 0;
}

int ov_log_uninit(void)
{
    return 0;
}

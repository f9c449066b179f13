#include "em_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "em_main.h"
#include "ov_file.h"
#include "ov_list.h"
#include "ov_mem.h"
#include "ov_string.h"
#include "ov_thread.h"

namespace
{

enum : uint32_t {
    ITEMS_PER_SLAB = 16,
    READ_CHUNK = 511,
    LINE_BUFFER = 1024,
    WRITE_BUFFER = 2048,
    PATH_SIZE = 1024,
};

struct ITEM {
    char key[EM_SETTINGS_TEXT_SIZE];
    char value[EM_SETTINGS_TEXT_SIZE];
};

struct SETTINGS {
    TASK_LOCK lock = PTHREAD_MUTEX_INITIALIZER;
    bool ready;        // under the lock
    uint32_t holds;    // under the lock: saves are put off while non-zero
    bool save_put_off; // under the lock
    // Under the lock: a put-off save, or the last save, changed a value the
    // file held, so the next save forces the file to storage.
    bool flush_wanted;
    SLAB *pool;
    LIST items; // ITEM pointers in file order, then in order of addition
    // Under the lock: the first so many items are in the file (loaded, or
    // written by a save); those added since are not.
    uint32_t in_file;
};

SETTINGS g_settings;
void (*g_before_rename)(void);

// Copies at most 255 bytes of text (or len bytes when shorter), optionally trimmed.
void copy_text(char *out, const char *text, uint32_t len, bool trim)
{
    if (len > EM_SETTINGS_TEXT_SIZE - 1)
        len = EM_SETTINGS_TEXT_SIZE - 1;
    std::memcpy(out, text, len);
    out[len] = '\0';
    if (trim) {
        ov_trim_prefix_lws(out);
        ov_trim_postfix_lws(out);
    }
}

// The item of the key and whether the file holds it.
ITEM *find_item(const char *key, bool *in_file)
{
    LIST *items = &g_settings.items;
    uint32_t index = 0;
    for (LIST_ITERATOR it = list_begin(items); it != list_end(items); it = list_next(it)) {
        ITEM *item = reinterpret_cast<ITEM *>(it->data);
        if (std::strcmp(item->key, key) == 0) {
            *in_file = index < g_settings.in_file;
            return item;
        }
        ++index;
    }
    return nullptr;
}

int append_item(const char *key, uint32_t key_len, const char *value, uint32_t value_len)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_settings.pool, &mem);
    if (ret != 0)
        return ret;
    ITEM *item = static_cast<ITEM *>(mem);
    copy_text(item->key, key, key_len, true);
    copy_text(item->value, value, value_len, true);
    ret = list_push(&g_settings.items, reinterpret_cast<uintptr_t>(item));
    if (ret != 0)
        mpool_free_slip(g_settings.pool, item);
    return ret;
}

void free_items(void)
{
    g_settings.in_file = 0;
    uintptr_t value = 0;
    while (list_pop(&g_settings.items, &value) == 0 && value)
        mpool_free_slip(g_settings.pool, reinterpret_cast<void *>(value));
}

int file_path(const char *name, char *path)
{
    const char *folder = em_get_system_path();
    if (!folder[0])
        return GQM_ERR_NO_FOLDER;
    int n = std::snprintf(path, PATH_SIZE, "%s/%s", folder, name);
    if (n <= 0)
        return EM_SETTINGS_ERR_EMPTY_PATH;
    return n < static_cast<int>(PATH_SIZE) ? 0 : OV_ERR_INVALID_ARGUMENT;
}

// One line (without its newline): split at the first '='; no '=' skips it.
int load_line(const char *line, uint32_t len)
{
    const char *eq = static_cast<const char *>(std::memchr(line, '=', len));
    if (!eq)
        return 0;
    uint32_t key_len = static_cast<uint32_t>(eq - line);
    return append_item(line, key_len, eq + 1, len - key_len - 1);
}

// Reads the file in chunks; complete lines are loaded, a last line without
// newline is dropped. A foreign line longer than the line buffer is skipped.
int load_fd(int32_t fd)
{
    char line[LINE_BUFFER];
    uint32_t used = 0;
    bool skipping = false;
    for (;;) {
        uint32_t got = 0;
        int ret =
            ov_read(fd, line + used, std::min<uint32_t>(READ_CHUNK, LINE_BUFFER - used), &got);
        if (ret != 0 || got == 0)
            return ret;
        used += got;
        uint32_t start = 0;
        while (const char *nl =
                   static_cast<const char *>(std::memchr(line + start, '\n', used - start))) {
            uint32_t end = static_cast<uint32_t>(nl - line);
            if (!skipping && (ret = load_line(line + start, end - start)) != 0)
                return ret;
            skipping = false;
            start = end + 1;
        }
        std::memmove(line, line + start, used - start);
        used -= start;
        if (used == LINE_BUFFER) {
            used = 0;
            skipping = true;
        }
    }
}

// How far a save carries the file. A save of items the file did not hold is
// left to the page cache: a crash of the process still finds the old or the
// new file whole, and what a power loss takes back is items the file never
// had, as if they had not been set (a fresh data folder's first save, which
// would otherwise wait for every other file the folder's start made to reach
// storage). A changed value the file held is forced to storage before the
// rename: a power loss must not take it back to a value of its own choosing.
enum SAVE_KIND { SAVE_ADDED, SAVE_CHANGED };

// Lock held. Writes every item to a temporary file created 0600 and renames
// it over the settings file, forcing it to storage first when a value the
// file held changed.
int save_locked(SAVE_KIND kind)
{
    if (!g_settings.ready)
        return 0;
    g_settings.flush_wanted = g_settings.flush_wanted || kind == SAVE_CHANGED;
    if (g_settings.holds != 0) {
        g_settings.save_put_off = true;
        return 0;
    }
    const bool flush = g_settings.flush_wanted;
    g_settings.save_put_off = false;
    g_settings.flush_wanted = false;
    if (list_size(&g_settings.items) == 0)
        return EM_SETTINGS_ERR_EMPTY_LIST;
    char path[PATH_SIZE];
    char tmp[PATH_SIZE + 4];
    int ret = file_path(EM_SETTINGS_FILE_NAME, path);
    if (ret != 0)
        return ret;
    std::snprintf(tmp, sizeof(tmp), "%s.tmp", path);
    int fd = ::open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    char buffer[WRITE_BUFFER];
    uint32_t used = 0;
    LIST *items = &g_settings.items;
    for (LIST_ITERATOR it = list_begin(items); ret == 0 && it != list_end(items);
         it = list_next(it)) {
        const ITEM *item = reinterpret_cast<const ITEM *>(it->data);
        char line[2 * EM_SETTINGS_TEXT_SIZE + 2];
        int n = std::snprintf(line, sizeof(line), "%s=%s\n", item->key, item->value);
        ret = ov_write_save_to_buffer(fd, buffer, sizeof(buffer), &used, line,
                                      static_cast<uint32_t>(n));
    }
    if (ret == 0 && used)
        ret = ov_write_fully(fd, buffer, used);
    if (ret == 0 && flush)
        ret = ov_sync_file(fd);
    ::close(fd);
    if (ret == 0 && g_before_rename)
        g_before_rename();
    if (ret == 0 && ::rename(tmp, path) != 0)
        ret = errno;
    if (ret != 0)
        ::unlink(tmp);
    else
        g_settings.in_file = list_size(items);
    return ret;
}

int check_args(const void *key, const void *value)
{
    if (!key)
        return SETTINGS_ERR_NULL_KEY;
    return value ? 0 : SETTINGS_ERR_NULL_VALUE;
}

// What a call does with an item.
enum USE { USE_READ, USE_SET, USE_NOTE };

// Reads the item into out, or writes value into it; an item not there yet
// is added with value. A change is saved at once. An item that a read adds
// with its default, or a note adds, is no change: it goes into the file with
// the next save a change makes, since the next run adds it again, the same.
int use_item(const char *key, const char *value, char *out, USE use)
{
    int ret = check_args(key, value);
    if (ret != 0)
        return ret;
    ov_task_lock(&g_settings.lock);
    bool in_file = false;
    ITEM *item = g_settings.ready ? find_item(key, &in_file) : nullptr;
    if (!g_settings.ready) {
        ret = OV_ERR_GENERIC;
    } else if (item && use == USE_READ) {
        ov_strncpy(out, item->value, EM_SETTINGS_TEXT_SIZE);
    } else if (!item) {
        ret = append_item(key, ov_strlen(key), value, ov_strlen(value));
        if (ret == 0 && use == USE_SET)
            ret = save_locked(SAVE_ADDED);
    } else {
        char text[EM_SETTINGS_TEXT_SIZE];
        copy_text(text, value, ov_strlen(value), false);
        // Setting the value the item holds changes nothing on disk: no
        // forced rewrite of the whole file for it.
        if (std::strcmp(text, item->value) != 0) {
            std::memcpy(item->value, text, sizeof(text));
            ret = save_locked(in_file ? SAVE_CHANGED : SAVE_ADDED);
        }
    }
    ov_task_unlock(&g_settings.lock);
    return ret;
}

} // namespace

int em_settings_initialize(void)
{
    ov_task_lock(&g_settings.lock);
    int ret = 0;
    if (!g_settings.ready) {
        ret = mpool_create_slab(sizeof(ITEM), ITEMS_PER_SLAB, 0, &g_settings.pool);
        if (ret == 0) {
            list_init(&g_settings.items);
            g_settings.ready = true;
        }
    }
    ov_task_unlock(&g_settings.lock);
    return ret != 0 ? ret : em_settings_config_load(EM_SETTINGS_FILE_NAME);
}

int em_settings_uninitialize(void)
{
    ov_task_lock(&g_settings.lock);
    int ret = 0;
    if (g_settings.ready) {
        // A stop saves whatever change was put off; every other change is on
        // disk already, and defaults alone are no reason to write: the next
        // start adds them again, the same. Rewriting the file at every exit
        // would only cost its write.
        g_settings.holds = 0;
        if (g_settings.save_put_off)
            ret = save_locked(SAVE_ADDED);
        free_items();
        mpool_destory_slab(g_settings.pool);
        g_settings.pool = nullptr;
        g_settings.ready = false;
    }
    ov_task_unlock(&g_settings.lock);
    return ret;
}

int em_settings_config_load(const char *file_name)
{
    char path[PATH_SIZE];
    ov_task_lock(&g_settings.lock);
    int ret = g_settings.ready ? 0 : OV_ERR_GENERIC;
    if (ret == 0) {
        free_items();
        ret = file_path(file_name, path);
    }
    int32_t fd = -1;
    if (ret == 0)
        ret = ov_open_ex(path, OV_OPEN_READ_ONLY, &fd);
    if (ret == ENOENT) {
        ret = 0; // a first start: the first save creates the file
    } else if (ret == 0) {
        ret = load_fd(fd);
        ov_close_ex(fd);
    }
    if (g_settings.ready)
        g_settings.in_file = list_size(&g_settings.items);
    ov_task_unlock(&g_settings.lock);
    return ret;
}

int em_settings_config_save(void)
{
    ov_task_lock(&g_settings.lock);
    int ret = save_locked(SAVE_CHANGED);
    ov_task_unlock(&g_settings.lock);
    return ret;
}

int em_settings_get_str_item(const char *key, char *value)
{
    return use_item(key, value, value, USE_READ);
}

int em_settings_set_str_item(const char *key, const char *value)
{
    return use_item(key, value, nullptr, USE_SET);
}

int em_settings_get_int_item(const char *key, int32_t *value)
{
    int ret = check_args(key, value);
    if (ret != 0)
        return ret;
    char text[EM_SETTINGS_TEXT_SIZE];
    std::snprintf(text, sizeof(text), "%d", *value);
    ret = em_settings_get_str_item(key, text);
    if (ret == 0)
        *value = static_cast<int32_t>(std::strtol(text, nullptr, 10));
    return ret;
}

int em_settings_set_int_item(const char *key, int32_t value)
{
    char text[EM_SETTINGS_TEXT_SIZE];
    std::snprintf(text, sizeof(text), "%d", value);
    return em_settings_set_str_item(key, text);
}

int em_settings_note_int_item(const char *key, int32_t value)
{
    char text[EM_SETTINGS_TEXT_SIZE];
    std::snprintf(text, sizeof(text), "%d", value);
    return use_item(key, text, nullptr, USE_NOTE);
}

int em_settings_get_bool_item(const char *key, int32_t *value)
{
    int ret = check_args(key, value);
    if (ret != 0)
        return ret;
    int32_t number = *value ? 1 : 0;
    ret = em_settings_get_int_item(key, &number);
    if (ret == 0)
        *value = number ? 1 : 0;
    return ret;
}

int em_settings_set_bool_item(const char *key, int32_t value)
{
    return em_settings_set_int_item(key, value ? 1 : 0);
}

void em_settings_hold(void)
{
    ov_task_lock(&g_settings.lock);
    ++g_settings.holds;
    ov_task_unlock(&g_settings.lock);
}

int em_settings_release(void)
{
    ov_task_lock(&g_settings.lock);
    int ret = 0;
    if (g_settings.holds != 0 && --g_settings.holds == 0 && g_settings.save_put_off)
        ret = save_locked(SAVE_ADDED);
    ov_task_unlock(&g_settings.lock);
    return ret;
}

void em_settings_set_before_rename_hook(void (*hook)(void))
{
    g_before_rename = hook;
}

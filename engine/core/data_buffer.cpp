#include "data_buffer.h"

#include <cstring>
#include <deque>

#include "file_info_hasher.h"
#include "ov_errors.h"
#include "ov_mem.h"
#include "ov_settings.h"

// Defaults sized for this platform's memory, the settings keeping their
// meaning: buffers up to one receive of a 256 KiB block (16 units), a ceiling
// that lets a task receive on while 2 MiB batches are being written, and
// freed buffers kept up to that ceiling so that steady downloading reuses
// them instead of asking the system each time.
enum : uint32_t {
    DEFAULT_MIN_CLASS = 1,
    DEFAULT_MAX_CLASS = 16,
    DEFAULT_CACHE_LIMIT = 16777216,
    DEFAULT_CEILING = 16777216,
};

static DATA_BUFFER_POOL g_pool = {
    nullptr,          0, DEFAULT_CEILING, DEFAULT_CACHE_LIMIT, DATA_BUFFER_UNIT, DEFAULT_MIN_CLASS,
    DEFAULT_MAX_CLASS};

// A buffer freed while the hash worker may still read it (its jobs are not
// all done) goes back to the pool once the ticket of the last job queued at
// the time is done; until then it counts as allocated.
struct DEFERRED_BUFFER {
    char *buffer;
    uint32_t length;
    uint64_t ticket;
};
static std::deque<DEFERRED_BUFFER> g_deferred;

static uint32_t class_count(void)
{
    return g_pool.max_class - g_pool.min_class + 1;
}

// A size that is not positive keeps the default.
static uint32_t read_size(const char *key, uint32_t fallback)
{
    int32_t value = static_cast<int32_t>(fallback);
    settings_get_int_item(key, &value);
    return value > 0 ? static_cast<uint32_t>(value) : fallback;
}

// The classes are fixed while a pool exists: its free lists are sized by them.
int get_data_buffer_cfg_parameter(void)
{
    if (g_pool.free_lists != nullptr)
        return 0;
    uint32_t min_class = read_size("data_buffer.min_block", DEFAULT_MIN_CLASS);
    uint32_t max_class = read_size("data_buffer.max_block", DEFAULT_MAX_CLASS);
    // Classes above 4096 units would overflow the 32-bit byte counts.
    if (max_class < min_class || max_class > 4096) {
        min_class = DEFAULT_MIN_CLASS;
        max_class = DEFAULT_MAX_CLASS;
    }
    g_pool.min_class = min_class;
    g_pool.max_class = max_class;
    g_pool.cache_limit = read_size("data_buffer.max_cache_buffer_size", DEFAULT_CACHE_LIMIT);
    g_pool.ceiling = read_size("data_buffer.max_alloc_buffer_size", DEFAULT_CEILING);
    g_pool.unit = DATA_BUFFER_UNIT;
    return 0;
}

int initialize_data_buffer_pool(void)
{
    if (g_pool.free_lists != nullptr)
        return 0;
    void *lists = nullptr;
    int ret = ov_malloc(class_count() * sizeof(char *), &lists);
    if (ret != 0)
        return ret;
    std::memset(lists, 0, class_count() * sizeof(char *));
    g_pool.free_lists = static_cast<char **>(lists);
    g_pool.allocated = 0;
    return 0;
}

static void give_back(uint32_t length, char *buffer);
static void release_deferred(bool wait);
static void make_room_for(uint32_t c);

int unintialize_data_buffer_pool(void)
{
    if (g_pool.free_lists == nullptr)
        return 0;
    release_deferred(true);
    for (uint32_t i = 0; i < class_count(); ++i) {
        while (char *buffer = g_pool.free_lists[i]) {
            std::memcpy(&g_pool.free_lists[i], buffer, sizeof(char *));
            ov_free(buffer);
        }
    }
    ov_free(g_pool.free_lists);
    g_pool.free_lists = nullptr;
    g_pool.allocated = 0;
    return 0;
}

int dm_data_buffer_init(void)
{
    get_data_buffer_cfg_parameter();
    return initialize_data_buffer_pool();
}

int dm_data_buffer_unint(void)
{
    return unintialize_data_buffer_pool();
}

// The class of a length, or 0 when it lies outside the pool's classes.
static uint32_t class_of(uint32_t length)
{
    uint32_t c = length / DATA_BUFFER_UNIT + (length % DATA_BUFFER_UNIT != 0);
    return c >= g_pool.min_class && c <= g_pool.max_class ? c : 0;
}

int dm_get_buffer_from_data_buffer(uint32_t *length, char **buffer)
{
    if (length == nullptr || buffer == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    if (g_pool.free_lists == nullptr)
        return OV_ERR_GENERIC;
    uint32_t c = class_of(*length);
    if (c == 0)
        return DATA_BUFFER_ERR_BAD_LENGTH;
    release_deferred(false);
    char **head = &g_pool.free_lists[c - g_pool.min_class];
    uint32_t size = c * DATA_BUFFER_UNIT;
    if (*head == nullptr && g_pool.allocated >= g_pool.ceiling && !g_deferred.empty()) {
        // The memory is only waiting for the hash worker: wait for the
        // oldest rather than refuse.
        fih_wait(g_deferred.front().ticket);
        release_deferred(false);
    }
    if (*head == nullptr && g_pool.allocated >= g_pool.ceiling)
        make_room_for(c);
    if (*head != nullptr) {
        *buffer = *head;
        std::memcpy(head, *buffer, sizeof(char *));
    } else {
        if (g_pool.allocated >= g_pool.ceiling)
            return DATA_BUFFER_ERR_POOL_FULL;
        void *mem = nullptr;
        int ret = ov_malloc(size, &mem);
        if (ret != 0)
            return ret;
        // A receive fills the buffer at once; kept by the pool, it is mapped
        // this once for the whole download.
        ov_populate_mem(mem, size);
        g_pool.allocated += size;
        *buffer = static_cast<char *>(mem);
    }
    *length = size;
    return 0;
}

int dm_free_buffer_to_data_buffer(uint32_t length, char **buffer)
{
    if (buffer == nullptr || *buffer == nullptr)
        return OV_ERR_INVALID_ARGUMENT;
    if (g_pool.free_lists == nullptr)
        return OV_ERR_GENERIC;
    if (class_of(length) == 0)
        return DATA_BUFFER_ERR_BAD_LENGTH;
    uint64_t queued = fih_last_queued();
    if (fih_last_done() < queued) {
        g_deferred.push_back(DEFERRED_BUFFER{*buffer, length, queued});
    } else {
        release_deferred(false);
        give_back(length, *buffer);
    }
    *buffer = nullptr;
    return 0;
}

// To the class's free list while the memory besides it is under the cache
// limit, else to the system. A pool at its ceiling so keeps the buffer: the
// next receive takes it back at once, where giving it to the system and
// asking again would map, fault in and clear its pages each time (and stop
// the other threads to flush their address translations); another class
// makes room when it needs to.
static void give_back(uint32_t length, char *buffer)
{
    uint32_t c = class_of(length);
    uint32_t size = c * DATA_BUFFER_UNIT;
    if (g_pool.allocated - size < g_pool.cache_limit) {
        char **head = &g_pool.free_lists[c - g_pool.min_class];
        std::memcpy(buffer, head, sizeof(char *));
        *head = buffer;
    } else {
        ov_free(buffer);
        g_pool.allocated = g_pool.allocated > size ? g_pool.allocated - size : 0;
    }
}

// Frees cached buffers of the other classes until a buffer of class c fits
// under the ceiling.
static void make_room_for(uint32_t c)
{
    for (uint32_t i = 0; i < class_count() && g_pool.allocated >= g_pool.ceiling; ++i) {
        if (i == c - g_pool.min_class)
            continue;
        uint32_t size = (i + g_pool.min_class) * DATA_BUFFER_UNIT;
        while (char *buffer = g_pool.free_lists[i]) {
            if (g_pool.allocated < g_pool.ceiling)
                break;
            std::memcpy(&g_pool.free_lists[i], buffer, sizeof(char *));
            ov_free(buffer);
            g_pool.allocated = g_pool.allocated > size ? g_pool.allocated - size : 0;
        }
    }
}

// Gives back the deferred buffers the hash worker is done with, or, waiting
// for it, all of them.
static void release_deferred(bool wait)
{
    while (!g_deferred.empty()) {
        DEFERRED_BUFFER d = g_deferred.front();
        if (fih_last_done() < d.ticket) {
            if (!wait)
                return;
            fih_wait(d.ticket);
        }
        g_deferred.pop_front();
        give_back(d.length, d.buffer);
    }
}

const DATA_BUFFER_POOL *dm_data_buffer_pool(void)
{
    return &g_pool;
}

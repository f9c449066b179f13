/*
 * Keeps settings as key and value texts in one linked list, with items taken from a slab pool.
 * Integer and boolean calls turn their numbers into text and join the string calls, which check
 * the arguments and then meet in access_item, where the lock is held around search, copy and
 * addition. A set pool pointer marks the store as initialised. settings_initialize must come
 * first; neither it nor settings_uninitialize takes the lock, so neither may overlap another call.
 */
#include "ov_settings.h"

#include <cstring>

#include "ov_errors.h"
#include "ov_format.h"
#include "ov_list.h"
#include "ov_mem.h"
#include "ov_number.h"
#include "ov_string.h"
#include "ov_thread.h"

namespace
{

enum : uint32_t { SETTINGS_POOL_BATCH = 128 };

struct SETTINGS_ITEM {
    char key[SETTINGS_TEXT_SIZE];
    char value[SETTINGS_TEXT_SIZE];
};

SLAB *g_item_pool;
TASK_LOCK g_lock;
LIST g_items; // in the order they were added

// Copies at most 255 characters of source and terminates.
void copy_cut(char *target, const char *source)
{
    uint32_t length = static_cast<uint32_t>(strnlen(source, SETTINGS_TEXT_SIZE - 1));
    std::memcpy(target, source, length);
    target[length] = '\0';
}

// The stored form of a key or of a new item's value: trimmed, then cut.
void normalise(char *target, const char *source)
{
    // Leading blanks are skipped before the cut, so they use up none of the 255 characters; the
    // tail is trimmed after it, which also catches a blank the cut left last.
    copy_cut(target, source + std::strspn(source, " \t\r\n"));
    ov_trim_postfix_lws(target);
}

// Linear search by exact text: the caller holds the lock and passes a key already normalised.
SETTINGS_ITEM *find_item(const char *key)
{
    for (LIST_ITERATOR it = list_begin(&g_items); it != list_end(&g_items); it = list_next(it)) {
        SETTINGS_ITEM *item = reinterpret_cast<SETTINGS_ITEM *>(it->data);
        if (std::strcmp(item->key, key) == 0)
            return item;
    }
    return nullptr;
}

// Adds an item; the store is unchanged on failure.
int add_item(const char *key, const char *value)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_item_pool, &mem);
    if (ret != 0)
        return ret;
    SETTINGS_ITEM *item = static_cast<SETTINGS_ITEM *>(mem);
    // access_item has normalised the key already; the value is still as the caller gave it.
    copy_cut(item->key, key);
    normalise(item->value, value);
    ret = list_push(&g_items, reinterpret_cast<uintptr_t>(item));
    if (ret != 0)
        mpool_free_slip(g_item_pool, item);
    return ret;
}

int check_args(const char *key, const void *value)
{
    if (!key)
        return SETTINGS_ERR_NULL_KEY;
    if (!value)
        return SETTINGS_ERR_NULL_VALUE;
    // Tested before any locking, since the lock exists only while the store does.
    return g_item_pool ? 0 : OV_ERR_GENERIC;
}

// Under the lock, a present item is read into read_into or written from
// write_from (cut, not trimmed); an absent one is added with the text given.
int access_item(const char *key, char *read_into, const char *write_from)
{
    char stored_key[SETTINGS_TEXT_SIZE];
    normalise(stored_key, key);
    int ret = ov_task_lock(&g_lock);
    if (ret != 0)
        return ret;
    // Search and addition share one hold of the lock, so two threads asking for the same absent
    // key cannot both add it. Exactly one of read_into and write_from is set, and it picks the
    // direction.
    SETTINGS_ITEM *item = find_item(stored_key);
    if (!item)
        ret = add_item(stored_key, read_into ? read_into : write_from);
    else if (read_into)
        copy_cut(read_into, item->value);
    else
        copy_cut(item->value, write_from);
    ov_task_unlock(&g_lock);
    return ret;
}

// Reads key with the caller's int as default, through the text form.
int get_number(const char *key, int32_t *value)
{
    char text[SETTINGS_TEXT_SIZE];
    // With *value 7 and no such key, "7" is stored, stays in the buffer and reads back as 7; a
    // stored "12" replaces it and gives 12.
    ov_snprintf(text, sizeof text, "%d", *value);
    int ret = settings_get_str_item(key, text);
    if (ret == 0)
        *value = ov_atoi(text);
    return ret;
}

} // namespace

int settings_initialize(void)
{
    if (g_item_pool)
        return 0;
    int ret = ov_init_task_lock(&g_lock);
    if (ret != 0)
        return ret;
    ret = mpool_create_slab_once(&g_item_pool, sizeof(SETTINGS_ITEM), SETTINGS_POOL_BATCH);
    // Undoing the lock lets a later call start over from nothing.
    if (ret != 0) {
        ov_uninit_task_lock(&g_lock);
        return ret;
    }
    list_init(&g_items);
    return 0;
}

int settings_uninitialize(void)
{
    if (!g_item_pool)
        return 0;
    uintptr_t item = 0;
    // Items go back to the pool before it is destroyed.
    while (list_size(&g_items) > 0 && list_pop(&g_items, &item) == 0)
        mpool_free_slip(g_item_pool, reinterpret_cast<void *>(item));
    mpool_destory_slab_once(&g_item_pool);
    ov_uninit_task_lock(&g_lock);
    return 0;
}

int settings_get_str_item(const char *key, char *value)
{
    int ret = check_args(key, value);
    return ret != 0 ? ret : access_item(key, value, nullptr);
}

int settings_get_int_item(const char *key, int32_t *value)
{
    int ret = check_args(key, value);
    return ret != 0 ? ret : get_number(key, value);
}

int settings_get_bool_item(const char *key, int32_t *value)
{
    int ret = check_args(key, value);
    if (ret != 0)
        return ret;
    // A default of -5 is recorded as "1". A stored "7" reads as 1, but the store keeps "7".
    int32_t number = *value != 0 ? 1 : 0;
    ret = get_number(key, &number);
    if (ret == 0)
        *value = number != 0 ? 1 : 0;
    return ret;
}

int settings_set_str_item(const char *key, const char *value)
{
    int ret = check_args(key, value);
    return ret != 0 ? ret : access_item(key, nullptr, value);
}

int settings_set_int_item(const char *key, int32_t value)
{
    char text[SETTINGS_TEXT_SIZE];
    ov_snprintf(text, sizeof text, "%d", value);
    return settings_set_str_item(key, text);
}

int settings_set_bool_item(const char *key, int32_t value)
{
    return settings_set_str_item(key, value != 0 ? "1" : "0");
}

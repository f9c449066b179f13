// Bencode values: the per-instance pools, creation, building, lookup, the
// write operations and release.
#include <new>

#include "bencode.h"
#include "bencode_internal.h"
#include "ov_number.h"
#include "ov_string.h"

// Creates, looks up, writes out and releases bencode values, drawing each from one of four slabs
// chosen by its kind. bc_value_create binds the kind's read, write and release functions into the
// value, so lists and dictionaries reach their children through those pointers without knowing
// their kinds. A value also records its pools, which is where its release returns it, so the two
// instances can share this code without mixing memory. The slabs must be set up before the first
// value is created and torn down only after the last one is released. Writing goes through bc_put,
// which holds the capacity limit.
BC_POOLS g_bc_core_pools;
BC_POOLS g_bc_manager_pools;

enum : uint32_t { BC_OBJECTS_PER_SLAB = 50 };

static void bc_pools_uninit(BC_POOLS *pools)
{
    mpool_destory_slab_once(&pools->int_slab);
    mpool_destory_slab_once(&pools->str_slab);
    mpool_destory_slab_once(&pools->list_slab);
    mpool_destory_slab_once(&pools->dict_slab);
}

// Stops at the first slab that fails and hands the whole set to bc_pools_uninit, including slabs
// whose create call was skipped, so a failed start keeps nothing half built.
static int bc_pools_init(BC_POOLS *pools)
{
    int ret = mpool_create_slab_once(&pools->int_slab, sizeof(BC_INT_VALUE), BC_OBJECTS_PER_SLAB);
    if (ret == 0)
        ret = mpool_create_slab_once(&pools->str_slab, sizeof(BC_STR_VALUE), BC_OBJECTS_PER_SLAB);
    if (ret == 0)
        ret = mpool_create_slab_once(&pools->list_slab, sizeof(BC_LIST_VALUE), BC_OBJECTS_PER_SLAB);
    if (ret == 0)
        ret = mpool_create_slab_once(&pools->dict_slab, sizeof(BC_DICT_VALUE), BC_OBJECTS_PER_SLAB);
    if (ret != 0)
        bc_pools_uninit(pools);
    return ret;
}

// Must succeed before bc_parser_create's parsers read anything and before the int, string and
// dictionary constructors below are used, since those draw from the core pools.
int init_bc_slabs(void)
{
    return bc_pools_init(&g_bc_core_pools);
}

void uninit_bc_slabs(void)
{
    bc_pools_uninit(&g_bc_core_pools);
}

// The same setup for the second set of pools, which em_bc_parser_create gives to its parsers.
int em_init_bc_slabs(void)
{
    return bc_pools_init(&g_bc_manager_pools);
}

void em_uninit_bc_slabs(void)
{
    bc_pools_uninit(&g_bc_manager_pools);
}

// Dictionary keys are ordered as zero-terminated byte strings.
static int32_t bc_map_compare_fun(uintptr_t a, uintptr_t b)
{
    return ov_strcmp(reinterpret_cast<const BC_STR_VALUE *>(a)->value,
                     reinterpret_cast<const BC_STR_VALUE *>(b)->value);
}

// What differs between kinds. The slab is a pointer to a member, not to a slab, so one table
// serves both instances: pools->*slab picks the right slab from whichever set is given.
struct BC_KIND {
    SLAB *BC_POOLS::*slab;
    bc_from_str_fn from_str;
    bc_to_str_fn to_str;
    bc_uninit_fn uninit;
};

// Indexed directly by the type number, so the rows must stay in the numeric order of BC_INT,
// BC_STR, BC_LIST and BC_DICT.
static const BC_KIND bc_kinds[] = {
    {&BC_POOLS::int_slab, bc_int_from_str, bc_int_to_str, bc_int_uninit},
    {&BC_POOLS::str_slab, bc_str_from_str, bc_str_to_str, bc_str_uninit},
    {&BC_POOLS::list_slab, bc_list_from_str, bc_list_to_str, bc_list_uninit},
    {&BC_POOLS::dict_slab, bc_dict_from_str, bc_dict_to_str, bc_dict_uninit},
};

// The type is not range-checked, so callers must pass one of the four kinds. On failure *value is
// left untouched. On success the value can be released at once, which bc_read_value relies on when
// from_str fails half way.
int bc_value_create(BC_POOLS *pools, uint32_t type, BC_VALUE **value)
{
    const BC_KIND &kind = bc_kinds[type];
    void *object = nullptr;
    int ret = mpool_get_slip(pools->*kind.slab, &object);
    if (ret != 0)
        return ret;
    BC_VALUE *v; // value-initialised: every payload starts zeroed
    // Construction comes before the common fields are set, because value-initialising the object
    // would wipe them. Lists and maps also need their own init before anything walks them.
    switch (type) {
    case BC_INT:
        v = new (object) BC_INT_VALUE();
        break;
    case BC_STR:
        v = new (object) BC_STR_VALUE();
        break;
    case BC_LIST:
        v = new (object) BC_LIST_VALUE();
        list_init(&static_cast<BC_LIST_VALUE *>(v)->list);
        break;
    default:
        v = new (object) BC_DICT_VALUE();
        map_init(&static_cast<BC_DICT_VALUE *>(v)->map, bc_map_compare_fun);
        break;
    }
    v->type = type;
    v->from_str = kind.from_str;
    v->to_str = kind.to_str;
    v->uninit = kind.uninit;
    v->pools = pools;
    *value = v;
    return 0;
}

// Has to be the last step of a release: it finds the slab through the value's own pools and type,
// and the object is gone afterwards.
static void bc_value_free(BC_VALUE *value)
{
    mpool_free_slip(value->pools->*bc_kinds[value->type].slab, value);
}

int bc_int_uninit(BC_VALUE *value)
{
    bc_value_free(value);
    return 0;
}

int bc_str_uninit(BC_VALUE *value)
{
    ov_free(static_cast<BC_STR_VALUE *>(value)->value);
    bc_value_free(value);
    return 0;
}

// Releases the children recursively, so the stack use follows the nesting depth; the reader bounds
// that depth with BC_MAX_DEPTH.
int bc_list_uninit(BC_VALUE *value)
{
    LIST *list = &static_cast<BC_LIST_VALUE *>(value)->list;
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
        BC_VALUE *child = reinterpret_cast<BC_VALUE *>(it->data);
        child->uninit(child);
    }
    // Only after the loop, since the nodes hold the pointers to the children.
    list_clear(list);
    bc_value_free(value);
    return 0;
}

// The dictionary owns its keys as well as its values: keys are string values of their own, so both
// halves of a pair are released before the nodes are cleared.
int bc_dict_uninit(BC_VALUE *value)
{
    MAP *map = &static_cast<BC_DICT_VALUE *>(value)->map;
    for (MAP_ITERATOR it = map_begin(map); it != map_end(map); it = map_next(map, it)) {
        BC_VALUE *key = reinterpret_cast<BC_VALUE *>(map_pair(it)->key);
        BC_VALUE *child = reinterpret_cast<BC_VALUE *>(map_pair(it)->value);
        key->uninit(key);
        child->uninit(child);
    }
    map_clear(map);
    bc_value_free(value);
    return 0;
}

uint32_t bc_get_type(const BC_VALUE *value)
{
    return value->type;
}

// Hands out the stored pointer, not a copy, so the result lives only as long as the dictionary and
// must not be released by the caller. *value is cleared first, so a refused argument leaves null
// there.
int bc_dict_get_value(BC_VALUE *dict, const char *key, BC_VALUE **value)
{
    *value = nullptr;
    if (!dict || dict->type != BC_DICT || !key)
        return OV_ERR_INVALID_ARGUMENT;
    // A stack key that borrows the caller's text. The comparison reads only the value pointer, so
    // the length can stay 0 and no slab is touched.
    BC_STR_VALUE probe{};
    probe.value = const_cast<char *>(key);
    uintptr_t found = 0;
    int ret = map_find_node(&static_cast<BC_DICT_VALUE *>(dict)->map,
                            reinterpret_cast<uintptr_t>(&probe), &found);
    *value = reinterpret_cast<BC_VALUE *>(found);
    return ret;
}

int bc_int_create_with_value(uint64_t number, BC_VALUE **value)
{
    int ret = bc_value_create(&g_bc_core_pools, BC_INT, value);
    if (ret == 0)
        static_cast<BC_INT_VALUE *>(*value)->value = number;
    return ret;
}

// Copies the bytes and closes the copy with a zero byte.
static int bc_str_copy(BC_POOLS *pools, const char *bytes, uint32_t length, BC_VALUE **value)
{
    // UINT32_MAX is refused because length + 1 would wrap to 0 and the copy would run past the
    // allocation.
    if (length == UINT32_MAX || (!bytes && length))
        return OV_ERR_INVALID_ARGUMENT;
    char *copy = nullptr;
    int ret = ov_malloc(length + 1, reinterpret_cast<void **>(&copy));
    if (ret != 0)
        return ret;
    // The bytes are allocated before the value, so a failure here has only the copy to undo.
    ret = bc_value_create(pools, BC_STR, value);
    if (ret != 0) {
        ov_free(copy);
        return ret;
    }
    ov_memcpy(copy, bytes, length);
    copy[length] = 0;
    static_cast<BC_STR_VALUE *>(*value)->value = copy;
    static_cast<BC_STR_VALUE *>(*value)->length = length;
    return 0;
}

int bc_str_create_with_value(const char *bytes, uint32_t length, BC_VALUE **value)
{
    return bc_str_copy(&g_bc_core_pools, bytes, length, value);
}

int bc_dict_create(BC_VALUE **value)
{
    return bc_value_create(&g_bc_core_pools, BC_DICT, value);
}

// Takes ownership of value only on success. On failure, a refused insert included, just the key
// copy is released and the caller still has to release value.
int bc_dict_set_value(BC_VALUE *dict, const char *key, BC_VALUE *value)
{
    if (!dict || dict->type != BC_DICT || !key || !value)
        return OV_ERR_INVALID_ARGUMENT;
    BC_VALUE *key_value = nullptr;
    // The key comes from the dictionary's own pools, so it is returned there when the dictionary
    // is released.
    int ret = bc_str_copy(dict->pools, key, ov_strlen(key), &key_value);
    if (ret != 0)
        return ret;
    PAIR pair = {reinterpret_cast<uintptr_t>(key_value), reinterpret_cast<uintptr_t>(value)};
    ret = map_insert_node(&static_cast<BC_DICT_VALUE *>(dict)->map, &pair);
    if (ret != 0)
        key_value->uninit(key_value);
    return ret;
}

// Appends bytes at *used, refusing anything that would pass capacity.
static int bc_put(char *buffer, uint32_t capacity, uint32_t *used, const char *bytes,
                  uint32_t length)
{
    // Subtracting avoids the overflow that *used + length could have, and needs *used to be at
    // most capacity. With capacity 10 and 8 used, 3 bytes are refused because 3 > 2, and *used
    // stays 8.
    if (length > capacity - *used)
        return OV_ERR_INVALID_ARGUMENT;
    ov_memcpy(buffer + *used, bytes, length);
    *used += length;
    return 0;
}

static int bc_put_number(char *buffer, uint32_t capacity, uint32_t *used, uint64_t number)
{
    char digits[OV_MAX_DIGITS];
    uint32_t count = ov_u64_digits(number, 10, digits);
    return bc_put(buffer, capacity, used, digits, count);
}

// Writes a child value after what is already in the buffer.
static int bc_put_value(char *buffer, uint32_t capacity, uint32_t *used, BC_VALUE *value)
{
    // The child resets its counter to 0, so it gets a separate one. After "l" *used is 1; a child
    // 7 writes "i7e", reports 3, and *used becomes 4.
    uint32_t written = 0;
    int ret = value->to_str(value, buffer + *used, capacity - *used, &written);
    *used += written;
    return ret;
}

// Writes 42 as "i42e" and sets *written to 4. No zero byte is added, so the caller must go by
// *written.
int bc_int_to_str(BC_VALUE *value, char *buffer, uint32_t capacity, uint32_t *written)
{
    *written = 0;
    int ret = bc_put(buffer, capacity, written, "i", 1);
    if (ret == 0)
        ret = bc_put_number(buffer, capacity, written, static_cast<BC_INT_VALUE *>(value)->value);
    if (ret == 0)
        ret = bc_put(buffer, capacity, written, "e", 1);
    return ret;
}

int bc_str_to_str(BC_VALUE *value, char *buffer, uint32_t capacity, uint32_t *written)
{
    *written = 0;
    BC_STR_VALUE *str = static_cast<BC_STR_VALUE *>(value);
    // A string whose content the reader skipped cannot be written back.
    if (!str->value)
        return OV_ERR_INVALID_ARGUMENT;
    int ret = bc_put_number(buffer, capacity, written, str->length);
    if (ret == 0)
        ret = bc_put(buffer, capacity, written, ":", 1);
    // Copies by length rather than up to a zero byte, so binary content survives. "spam" becomes
    // "4:spam", 6 bytes.
    if (ret == 0)
        ret = bc_put(buffer, capacity, written, str->value, str->length);
    return ret;
}

// The loop stops at the first child that does not fit. *written then still counts the partial
// output, which is not valid bencode without its closing letter.
int bc_list_to_str(BC_VALUE *value, char *buffer, uint32_t capacity, uint32_t *written)
{
    *written = 0;
    LIST *list = &static_cast<BC_LIST_VALUE *>(value)->list;
    int ret = bc_put(buffer, capacity, written, "l", 1);
    for (LIST_ITERATOR it = list_begin(list); ret == 0 && it != list_end(list); it = list_next(it))
        ret = bc_put_value(buffer, capacity, written, reinterpret_cast<BC_VALUE *>(it->data));
    if (ret == 0)
        ret = bc_put(buffer, capacity, written, "e", 1);
    return ret;
}

// Pairs go out in the map's order, not in the order they were added. A dictionary holding only a =
// 1 becomes "d1:ai1ee", 8 bytes.
int bc_dict_to_str(BC_VALUE *value, char *buffer, uint32_t capacity, uint32_t *written)
{
    *written = 0;
    MAP *map = &static_cast<BC_DICT_VALUE *>(value)->map;
    int ret = bc_put(buffer, capacity, written, "d", 1);
    for (MAP_ITERATOR it = map_begin(map); ret == 0 && it != map_end(map); it = map_next(map, it)) {
        ret = bc_put_value(buffer, capacity, written,
                           reinterpret_cast<BC_VALUE *>(map_pair(it)->key));
        if (ret == 0)
            ret = bc_put_value(buffer, capacity, written,
                               reinterpret_cast<BC_VALUE *>(map_pair(it)->value));
    }
    if (ret == 0)
        ret = bc_put(buffer, capacity, written, "e", 1);
    return ret;
}

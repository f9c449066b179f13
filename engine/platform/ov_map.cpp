/*
 * Keeps key/value pairs in a set whose stored words are pointers to PAIR records from a shared
 * pool. Insertion and lookup take the global lock, which installs the map's comparator, and the
 * set then reaches it through compare_pairs. Finding a value and erasing by key both build on
 * map_find_iterator and treat the end position as an absent key. map_alloctor_init must have run,
 * or map_lock refuses with OV_ERR_GENERIC.
 */
#include "ov_map.h"

#include "ov_errors.h"
#include "ov_mem.h"
#include "ov_thread.h"

enum : uint32_t { MAP_POOL_BATCH = 1024 };

static SLAB *g_pair_pool;
static TASK_LOCK g_map_lock;
// Tells whether g_map_lock is initialised; if creating the pool fails after the lock was made, a
// second init call retries only the pool.
static bool g_map_lock_ready;
// The key comparator of the map whose operation holds g_map_lock.
static ov_comparator g_key_comparator;

int map_alloctor_init(void)
{
    if (!g_map_lock_ready) {
        int ret = ov_init_task_lock(&g_map_lock);
        if (ret != 0)
            return ret;
        g_map_lock_ready = true;
    }
    return mpool_create_slab_once(&g_pair_pool, sizeof(PAIR), MAP_POOL_BATCH);
}

void map_alloctor_uninit(void)
{
    if (g_map_lock_ready) {
        ov_uninit_task_lock(&g_map_lock);
        g_map_lock_ready = false;
    }
    mpool_destory_slab_once(&g_pair_pool);
}

// Valid only while g_map_lock is held, since another map may install its own comparator once the
// lock is released.
static int32_t compare_pairs(uintptr_t a, uintptr_t b)
{
    return g_key_comparator(reinterpret_cast<const PAIR *>(a)->key,
                            reinterpret_cast<const PAIR *>(b)->key);
}

// Takes the map lock and installs the map's key comparator for the set.
static int map_lock(MAP *map)
{
    if (!g_map_lock_ready)
        return OV_ERR_GENERIC;
    int ret = ov_task_lock(&g_map_lock);
    if (ret == 0)
        g_key_comparator = map->key_comparator;
    return ret;
}

static void map_unlock(void)
{
    ov_task_unlock(&g_map_lock);
}

int map_init(MAP *map, ov_comparator key_comparator)
{
    map->key_comparator = key_comparator;
    return set_init(&map->set, compare_pairs);
}

uint32_t map_size(const MAP *map)
{
    return map ? map->set.size : 0;
}

int map_insert_node(MAP *map, const PAIR *pair)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_pair_pool, &mem);
    if (ret != 0)
        return ret;
    // The record is filled before the lock is taken, which keeps allocation and copying out of the
    // locked section.
    PAIR *own = static_cast<PAIR *>(mem);
    *own = *pair;
    ret = map_lock(map);
    if (ret == 0) {
        ret = set_insert_node(&map->set, reinterpret_cast<uintptr_t>(own));
        map_unlock();
    }
    // Covers a failed lock as well as a refused insertion such as a duplicate key: the set did not
    // take the record, so it goes back to the pool.
    if (ret != 0)
        mpool_free_slip(g_pair_pool, own);
    return ret;
}

int map_find_iterator(MAP *map, uintptr_t key, MAP_ITERATOR *node)
{
    // A temporary pair on the stack is enough, because compare_pairs reads only the key and the
    // search does not keep it.
    PAIR probe = {key, 0};
    int ret = map_lock(map);
    if (ret != 0)
        return ret;
    ret = set_find_iterator(&map->set, reinterpret_cast<uintptr_t>(&probe), node);
    map_unlock();
    return ret;
}

int map_find_node(MAP *map, uintptr_t key, uintptr_t *value)
{
    *value = 0;
    MAP_ITERATOR node;
    int ret = map_find_iterator(map, key, &node);
    if (ret != 0)
        return ret;
    // A stored 0 and an absent key give the same result; map_find_iterator tells them apart.
    if (node != map_end(map))
        *value = map_pair(node)->value;
    return 0;
}

int map_erase_iterator(MAP *map, MAP_ITERATOR node)
{
    if (node == map_end(map))
        return OV_ERR_END_POSITION;
    mpool_free_slip(g_pair_pool, map_pair(node));
    return set_erase_iterator(&map->set, node);
}

int map_erase_node(MAP *map, uintptr_t key)
{
    MAP_ITERATOR node;
    int ret = map_find_iterator(map, key, &node);
    if (ret != 0)
        return ret;
    if (node == map_end(map))
        return OV_ERR_NOT_FOUND;
    return map_erase_iterator(map, node);
}

// Called by set_clear_with for the stored words, so the records are released along with the set's
// nodes.
static void free_pair(uintptr_t pair)
{
    mpool_free_slip(g_pair_pool, reinterpret_cast<PAIR *>(pair));
}

int map_clear(MAP *map)
{
    return set_clear_with(&map->set, free_pair);
}

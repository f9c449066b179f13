// MAP: an ordered map of untyped key/value words, kept as a SET of PAIR
// records. Every map's set compares pairs through one function that calls the
// process-wide current key comparator; each operation that compares keys
// installs its map's comparator there and compares under the process-wide map
// lock, so maps of different threads never compare at the same time.
#pragma once

#include <cstdint>

#include "ov_set.h"

struct PAIR {
    uintptr_t key;
    uintptr_t value;
};

struct MAP {
    SET set; // values are PAIR pointers owned by the map
    ov_comparator key_comparator;
};
typedef SET_ITERATOR MAP_ITERATOR;

// The pair pool and the map lock; created by gq_os_init.
int map_alloctor_init(void);
void map_alloctor_uninit(void);

int map_init(MAP *map, ov_comparator key_comparator);
uint32_t map_size(const MAP *map);
// Copies the caller's pair into one of the map's own; a stored key gives
// OV_ERR_DUPLICATE and changes nothing.
int map_insert_node(MAP *map, const PAIR *pair);
// The value stored under key, or 0 when absent (still success).
int map_find_node(MAP *map, uintptr_t key, uintptr_t *value);
int map_find_iterator(MAP *map, uintptr_t key, MAP_ITERATOR *node);
int map_erase_node(MAP *map, uintptr_t key);
int map_erase_iterator(MAP *map, MAP_ITERATOR node);
// Frees every pair and node; the values themselves are the caller's.
int map_clear(MAP *map);

// Iteration: for (it = map_begin(m); it != map_end(m); it = map_next(m, it)).
inline MAP_ITERATOR map_begin(MAP *map)
{
    return set_begin(&map->set);
}
inline MAP_ITERATOR map_end(MAP *map)
{
    return set_end(&map->set);
}
inline MAP_ITERATOR map_next(MAP *map, MAP_ITERATOR it)
{
    return successor(&map->set, it);
}
inline PAIR *map_pair(MAP_ITERATOR it)
{
    return reinterpret_cast<PAIR *>(it->data);
}

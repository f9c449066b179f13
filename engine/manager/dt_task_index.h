// The manager's task list state: the task map, the five eigenvalue indexes
// and the file-name index, the order list, the record cache and the task id
// counter. Manager thread only (or the loader thread while the list is
// locked for loading).
#pragma once

#include <cstdint>

#include "dt_task_record.h"
#include "ov_list.h"
#include "ov_map.h"

enum : uint32_t {
    DT_ORDER_LIST_MAX = 65535,
    DT_ID_MASK = 0x3FFFFFFF,
    DT_INTERNAL_ID_BIT = 0x40000000,
    DT_VOD_ID_BIT = 0x80000000,
    DT_DEFAULT_MAX_CACHE = 8,
    DT_DEFAULT_MAX_RUNNING = 3,
    DT_MAX_RUNNING_LIMIT = 16,
};

// Sets up the map, the indexes and the lists (empty), the counter 0 and the
// cache limit.
int dt_init_task_list_state(uint32_t max_cache_num);
// Empties everything: tasks and infos of the map are freed.
void dt_uninit_task_list_state(void);

// Task map, in key order (ids above 0x80000000 compare with the top bit cleared).
int dt_add_task_to_map(DT_TASK *task);
DT_TASK *dt_get_task_from_map(uint32_t task_id);
int dt_remove_task_from_map(DT_TASK *task);
void dt_clear_task_map(void);
uint32_t dt_get_task_num_in_map(void);
MAP *dt_get_task_map(void);
// Calls f(task) for every task of the map, in map order; f must neither add
// nor remove tasks.
template <typename F> void dt_for_each_task(F f)
{
    MAP *map = dt_get_task_map();
    for (MAP_ITERATOR it = map_begin(map); it != map_end(map); it = map_next(map, it))
        f(reinterpret_cast<DT_TASK *>(map_pair(it)->value));
}
uint32_t dt_get_listed_vod_count(void);
void dt_set_listed_vod_count(uint32_t count);

// The running limit (system.max_running_tasks).
uint32_t dt_get_max_running_task_num(void);
void dt_set_max_running_task_num(uint32_t count);

// Task id counter.
uint32_t dt_get_task_counter(void);
void dt_set_task_counter(uint32_t counter);
int dt_create_task_id(int32_t internal, uint32_t *id);
// Listed VOD ids: 0x80000000 + the counter, up to GQM_VOD_ID_BASE; past it
// GQM_ERR_ID_RANGE, with the counter not advanced and *id 0.
int dt_create_vod_task_id(uint32_t *id);
int dt_decrease_task_id(void);
int dt_decrease_vod_task_id(void);
uint32_t dt_get_max_task_id(void);

// Eigenvalue indexes by create type; other types do nothing.
int dt_add_task_eigenvalue(uint32_t type, const uint8_t *eigenvalue, uint32_t task_id);
int dt_remove_task_eigenvalue(uint32_t type, const uint8_t *eigenvalue);
int32_t dt_is_task_exist(uint32_t type, const uint8_t *eigenvalue, uint32_t *task_id);
int dt_add_file_name_eigenvalue(uint32_t value, uint32_t task_id);
int dt_remove_file_name_eigenvalue(uint32_t value);
int32_t dt_is_file_exist(uint32_t value);
void dt_clear_eigenvalue(void);
// Low 16 bits the CRC-16 of folder then name, high 16 the name's URL hash.
int dt_generate_file_name_eigenvalue(const char *path, uint32_t path_length, const char *name,
                                     uint32_t name_length, uint32_t *out);

// Order list (oldest first) and its changed flag.
int dt_add_task_to_order_list(DT_TASK *task);
int dt_remove_task_from_order_list(DT_TASK *task);
int dt_remove_oldest_task_from_order_list(void);
void dt_clear_order_list(void);
LIST *dt_get_order_list(void);
bool dt_is_order_list_changed(void);
void dt_set_order_list_changed(bool changed);

// Record cache of full records, oldest first.
int dt_add_task_info_to_cache(DT_TASK_INFO *record);
int dt_remove_task_info_from_cache(DT_TASK_INFO *record);
void dt_clear_cache(void);
uint32_t dt_get_cache_size(void);

// Task store primitives.
#include "lx_task_store.h"

#include <cstring>

#include "ov_errors.h"
#include "ov_mem.h"

// Stores each task record under its id in a map and, through the same pointer, in a list that
// keeps the order. Adding and removing must change both containers together, or one would be left
// with a freed or unreachable record. A successful add passes ownership to the store, which frees
// the record on removal or clearing. Ids are cast to uintptr_t as map keys, so a narrower pointer
// type would cut them and could make two ids equal.
static_assert(sizeof(uintptr_t) >= sizeof(uint64_t), "task ids are map keys");

namespace
{

int32_t compare_id(uintptr_t a, uintptr_t b)
{
    // Subtracting would not do: 1 and 4294967297 differ by 2 to the power of 32, which becomes 0
    // in 32 bits and would make them look equal.
    return a < b ? -1 : (a > b ? 1 : 0);
}

int insert_task(LX_TASK_STORE *store, LX_TASK *task, bool front)
{
    PAIR pair = {(uintptr_t)task->info.task_id, (uintptr_t)task};
    // The map goes first because it is the one that refuses a duplicate id, before the list has
    // been touched.
    int ret = map_insert_node(&store->tasks, &pair);
    if (ret != 0)
        return ret;
    ret = list_insert(&store->order, (uintptr_t)task,
                      front ? list_begin(&store->order) : list_end(&store->order));
    // Undoing the map entry keeps both containers in step and leaves the record with the caller.
    if (ret != 0)
        map_erase_node(&store->tasks, (uintptr_t)task->info.task_id);
    return ret;
}

void unlink_from_list(LX_TASK_STORE *store, LX_TASK *task)
{
    for (LIST_ITERATOR it = list_begin(&store->order); it != list_end(&store->order);
         it = list_next(it)) {
        if (it->data == (uintptr_t)task) {
            list_erase(&store->order, it);
            // The walk must stop here, since the erased node can no longer be used to step on.
            return;
        }
    }
}

} // namespace

void lx_store_init(LX_TASK_STORE *store)
{
    map_init(&store->tasks, compare_id);
    list_init(&store->order);
}

void lx_store_clear(LX_TASK_STORE *store)
{
    // Records are freed through the map alone. The list holds the same pointers, so freeing from
    // it as well would release them twice.
    for (MAP_ITERATOR it = map_begin(&store->tasks); it != map_end(&store->tasks);
         it = map_next(&store->tasks, it))
        lx_task_free(reinterpret_cast<LX_TASK *>(map_pair(it)->value));
    map_clear(&store->tasks);
    list_clear(&store->order);
}

int lx_task_new(LX_TASK **task)
{
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(LX_TASK), &mem);
    if (ret != 0)
        return ret;
    memset(mem, 0, sizeof(LX_TASK));
    *task = static_cast<LX_TASK *>(mem);
    // The map is set up after the memset, which would otherwise wipe it.
    map_init(&(*task)->sub_files, compare_id);
    return 0;
}

void lx_task_clear_sub_files(LX_TASK *task)
{
    for (MAP_ITERATOR it = map_begin(&task->sub_files); it != map_end(&task->sub_files);
         it = map_next(&task->sub_files, it))
        ov_free(reinterpret_cast<void *>(map_pair(it)->value));
    map_clear(&task->sub_files);
}

void lx_task_free(LX_TASK *task)
{
    if (!task)
        return;
    lx_task_clear_sub_files(task);
    ov_free(task);
}

int lx_store_add(LX_TASK_STORE *store, LX_TASK *task)
{
    return insert_task(store, task, false);
}

int lx_store_add_front(LX_TASK_STORE *store, LX_TASK *task)
{
    return insert_task(store, task, true);
}

LX_TASK *lx_store_find(LX_TASK_STORE *store, uint64_t task_id)
{
    // The initial 0 becomes the null pointer that callers test for when the id is not stored.
    uintptr_t value = 0;
    map_find_node(&store->tasks, (uintptr_t)task_id, &value);
    return reinterpret_cast<LX_TASK *>(value);
}

uint32_t lx_store_size(const LX_TASK_STORE *store)
{
    return map_size(&store->tasks);
}

int lx_store_remove(LX_TASK_STORE *store, uint64_t id)
{
    LX_TASK *task = lx_store_find(store, id);
    if (task) {
        map_erase_node(&store->tasks, (uintptr_t)id);
        // The list is searched by the record's address, so the entry is taken out before that
        // memory is released.
        unlink_from_list(store, task);
        lx_task_free(task);
        return 0;
    }
    for (MAP_ITERATOR it = map_begin(&store->tasks); it != map_end(&store->tasks);
         it = map_next(&store->tasks, it)) {
        LX_TASK *bt = reinterpret_cast<LX_TASK *>(map_pair(it)->value);
        // Every record from lx_task_new has an initialised sub-file map, so this lookup needs no
        // test of the task type.
        VAVERI_BT_SUB_FILE_INFO *file = lx_task_find_sub_file(bt, id);
        if (file) {
            map_erase_node(&bt->sub_files, (uintptr_t)id);
            ov_free(file);
            return 0;
        }
    }
    return GQM_ERR_NO_TASK;
}

int lx_task_add_sub_file(LX_TASK *task, VAVERI_BT_SUB_FILE_INFO *file)
{
    // The key is a copy of file_id, so the id must not change while the record is in the map.
    PAIR pair = {(uintptr_t)file->file_id, (uintptr_t)file};
    return map_insert_node(&task->sub_files, &pair);
}

VAVERI_BT_SUB_FILE_INFO *lx_task_find_sub_file(LX_TASK *task, uint64_t file_id)
{
    uintptr_t value = 0;
    map_find_node(&task->sub_files, (uintptr_t)file_id, &value);
    return reinterpret_cast<VAVERI_BT_SUB_FILE_INFO *>(value);
}

// Task list state: map, indexes, order list, record cache and id counter.
#include "dt_task_index.h"

#include <cstring>

#include "dt_task_store.h"
#include "gqm_api.h"
#include "ov_checksum.h"

namespace
{

enum : uint32_t { INDEX_COUNT = 5 };

// Manager thread only: every other thread reaches the list through a call
// posted to the manager thread.
struct TASK_LIST_STATE {
    // Id to DT_TASK pointer. This map is where tasks are owned: dt_clear_task_map releases each
    // task and its record, while the order list and the indexes only refer to them.
    MAP task_map;
    // The keys are addresses of eigenvalue bytes inside the task records, not copies. A record may
    // go away or be replaced only after its entry is removed or moved to other bytes.
    MAP eigenvalue_index[INDEX_COUNT];
    MAP file_name_index;
    // Oldest task first: new tasks are pushed at the end, and searches for a task to drop start at
    // the beginning.
    LIST order_list;
    bool order_list_changed;
    LIST cache;
    uint32_t max_cache_num;
    // The last number given out, without the internal or VOD bit. Plain, internal and listed VOD
    // tasks all draw from it.
    uint32_t counter;
    uint32_t listed_vod_count;
    uint32_t max_running;
};

TASK_LIST_STATE g_list;

// Ids of listed VOD tasks sort among the ordinary ones by their counter value.
int32_t compare_task_id(uintptr_t a, uintptr_t b)
{
    uint32_t x = (uint32_t)a, y = (uint32_t)b;
    // With the bit cleared, number 5 and number 5 with the VOD bit compare as equal, so to the map
    // they are the same key.
    if (x > DT_VOD_ID_BIT)
        x &= ~DT_VOD_ID_BIT;
    if (y > DT_VOD_ID_BIT)
        y &= ~DT_VOD_ID_BIT;
    // The unsigned difference read as signed has the right sign only while the two numbers are
    // less than 2^31 apart.
    return (int32_t)(x - y);
}

// Compares the bytes behind the two addresses, so a lookup may pass a temporary buffer and still
// find the entry keyed by a record's own bytes.
int32_t compare_eigenvalue(uintptr_t a, uintptr_t b)
{
    return memcmp(reinterpret_cast<const uint8_t *>(a), reinterpret_cast<const uint8_t *>(b),
                  DT_EIGENVALUE_SIZE);
}

// A true order of the values: the difference of two values more than 2^31
// apart would give the wrong sign, and a tree ordered by it loses keys.
int32_t compare_u32(uintptr_t a, uintptr_t b)
{
    uint32_t x = (uint32_t)a, y = (uint32_t)b;
    // For 1 and 0xFFFFFFFF a subtraction would wrap to 2 and claim that 1 is the larger; the
    // comparisons give -1.
    return x < y ? -1 : x > y ? 1 : 0;
}

// The index of a create type, or null for types without one.
MAP *eigenvalue_index(uint32_t type)
{
    // Types that share an index exclude each other's duplicates, so types may share one only if
    // their eigenvalues are built in the same way.
    switch (type) {
    case DT_TYPE_URL:
    case DT_TYPE_ED2K:
        return &g_list.eigenvalue_index[0];
    case DT_TYPE_CID:
    case DT_TYPE_LAN:
        return &g_list.eigenvalue_index[1];
    case DT_TYPE_GCID:
        return &g_list.eigenvalue_index[2];
    case DT_TYPE_BT:
    case DT_TYPE_MAGNET: // one index: a torrent and a magnet link of one info hash meet
        return &g_list.eigenvalue_index[3];
    case DT_TYPE_FILE:
        return &g_list.eigenvalue_index[4];
    default:
        return nullptr;
    }
}

// The first task of the order list (oldest end) in the given state, or the end.
LIST_ITERATOR find_in_order_list(uint32_t state)
{
    for (LIST_ITERATOR it = list_begin(&g_list.order_list); it != list_end(&g_list.order_list);
         it = list_next(it))
        if (dt_get_task_state(reinterpret_cast<DT_TASK *>(it->data)) == state)
            return it;
    return list_end(&g_list.order_list);
}

// Pushes one record out of a full cache (see dt_add_task_info_to_cache).
int push_out_of_cache(LIST_ITERATOR node)
{
    DT_TASK_INFO *record = reinterpret_cast<DT_TASK_INFO *>(node->data);
    DT_TASK *task = dt_get_task_from_map(record->task_id);
    // Unsaved changes are written while the full record still exists; the compact copy made below
    // holds just the common DT_TASK_INFO part.
    if (task != nullptr && task->change_bits != 0)
        dt_save_task_to_file(task);
    DT_TASK_INFO *compact = nullptr;
    int ret = dt_task_info_malloc(&compact);
    if (ret != 0)
        return ret;
    *compact = *record;
    // Without this flag readers no longer cast the record to its larger type, and fetch paths and
    // file indexes from the store instead.
    compact->flags &= (uint16_t)~DT_FLAG_FULL;
    if (task != nullptr) {
        uint32_t type = dt_info_type(record);
        // The index key points into the record about to be released, so the entry is moved to the
        // same bytes in the compact copy. The old entry goes first because both keys have equal
        // content and would collide.
        dt_remove_task_eigenvalue(type, record->eigenvalue);
        ret = dt_add_task_eigenvalue(type, compact->eigenvalue, record->task_id);
        if (ret != 0) {
            // The old key is put back and the task keeps its full record, so a failed move leaves
            // the task as it was.
            dt_add_task_eigenvalue(type, record->eigenvalue, record->task_id);
            dt_task_info_free(compact);
            return ret;
        }
        task->info = compact;
    } else {
        dt_task_info_free(compact);
    }
    // Comes last: the type, the id and the eigenvalue are read from this record up to here, and
    // the task must already point to the compact copy.
    dt_uninit_task_info(record);
    return 0;
}

} // namespace

int dt_init_task_list_state(uint32_t max_cache_num)
{
    // Overwrites whatever the state held without releasing it, so a repeated init has to follow
    // dt_uninit_task_list_state.
    memset(&g_list, 0, sizeof(g_list));
    map_init(&g_list.task_map, compare_task_id);
    for (MAP &index : g_list.eigenvalue_index)
        map_init(&index, compare_eigenvalue);
    map_init(&g_list.file_name_index, compare_u32);
    list_init(&g_list.order_list);
    list_init(&g_list.cache);
    g_list.max_cache_num = max_cache_num;
    g_list.max_running = DT_DEFAULT_MAX_RUNNING;
    return 0;
}

void dt_uninit_task_list_state(void)
{
    // The order list and the indexes point into tasks and records, so they are emptied before
    // dt_clear_task_map releases what they point to.
    dt_clear_order_list();
    dt_clear_eigenvalue();
    dt_clear_task_map();
    dt_clear_cache();
}

int dt_add_task_to_map(DT_TASK *task)
{
    PAIR pair = {task->info->task_id, reinterpret_cast<uintptr_t>(task)};
    int ret = map_insert_node(&g_list.task_map, &pair);
    if (ret == 0 && dt_is_vod_task(task))
        g_list.listed_vod_count++;
    return ret;
}

DT_TASK *dt_get_task_from_map(uint32_t task_id)
{
    // Starts at 0 so that an id that isn't found comes back as a null task.
    uintptr_t value = 0;
    map_find_node(&g_list.task_map, task_id, &value);
    return reinterpret_cast<DT_TASK *>(value);
}

int dt_remove_task_from_map(DT_TASK *task)
{
    // The key is read from task->info, so the record must still be there. The task itself is not
    // released; that stays with the caller.
    int ret = map_erase_node(&g_list.task_map, task->info->task_id);
    if (ret == 0 && dt_is_vod_task(task) && g_list.listed_vod_count > 0)
        g_list.listed_vod_count--;
    return ret;
}

void dt_clear_task_map(void)
{
    MAP *map = &g_list.task_map;
    for (MAP_ITERATOR it = map_begin(map); it != map_end(map); it = map_next(map, it)) {
        DT_TASK *task = reinterpret_cast<DT_TASK *>(map_pair(it)->value);
        // The record goes before the task, which holds the pointer to it. The map nodes stay until
        // map_clear, because the loop still walks them.
        dt_uninit_task_info(task->info);
        dt_uninit_task(task);
    }
    map_clear(map);
    g_list.listed_vod_count = 0;
}

uint32_t dt_get_task_num_in_map(void)
{
    return map_size(&g_list.task_map);
}

MAP *dt_get_task_map(void)
{
    // Inserting or erasing through this pointer bypasses listed_vod_count, which only the add,
    // remove and clear functions here keep in step.
    return &g_list.task_map;
}

uint32_t dt_get_listed_vod_count(void)
{
    return g_list.listed_vod_count;
}

void dt_set_listed_vod_count(uint32_t count)
{
    g_list.listed_vod_count = count;
}

uint32_t dt_get_max_running_task_num(void)
{
    return g_list.max_running;
}

void dt_set_max_running_task_num(uint32_t count)
{
    g_list.max_running = count;
}

uint32_t dt_get_task_counter(void)
{
    return g_list.counter;
}

void dt_set_task_counter(uint32_t counter)
{
    g_list.counter = counter;
}

uint32_t dt_get_max_task_id(void)
{
    uint32_t largest = 0;
    MAP *map = &g_list.task_map;
    for (MAP_ITERATOR it = map_begin(map); it != map_end(map); it = map_next(map, it)) {
        // The range bits are masked off, so an internal or VOD task counts by its number alone.
        // The last key of the map would not do, as internal ids keep their bit when sorted. An
        // empty map gives 0.
        uint32_t id = (uint32_t)map_pair(it)->key & DT_ID_MASK;
        if (id > largest)
            largest = id;
    }
    return largest;
}

// Whether a task of any range (plain, internal, listed VOD) has this number.
static bool task_number_in_use(uint32_t number)
{
    return dt_get_task_from_map(number) != nullptr ||
           dt_get_task_from_map(number | DT_INTERNAL_ID_BIT) != nullptr ||
           dt_get_task_from_map(number | DT_VOD_ID_BIT) != nullptr;
}

int dt_create_task_id(int32_t internal, uint32_t *id)
{
    uint32_t largest = dt_get_max_task_id();
    // Lifts a counter that lags behind the list: with counter 7 and largest number 9, the next id
    // is 10. When the largest is already the end of the range the counter is left alone; raising
    // it would send every later create back to 1 to repeat the walk.
    if (largest != DT_ID_MASK && g_list.counter < largest)
        g_list.counter = largest;
    // Past the end of the range (or a damaged counter) the numbers wrap to 1
    // and walk past those in use: a new task never gets id 0 nor an id that
    // names another task. Each try skips one task, so the walk is bounded.
    uint32_t number = g_list.counter;
    // With 3 tasks at most 4 numbers are tried.
    uint32_t tries = dt_get_task_num_in_map() + 1;
    do {
        number = number >= DT_ID_MASK ? 1 : number + 1;
    } while (task_number_in_use(number) && --tries > 0);
    // The loop also ends when the tries run out, so the last number has to be tested again.
    if (task_number_in_use(number)) {
        *id = 0;
        return GQM_ERR_ID_RANGE;
    }
    g_list.counter = number;
    dt_save_total_task_num_to_file(g_list.counter);
    *id = g_list.counter + (internal ? (uint32_t)DT_INTERNAL_ID_BIT : 0u);
    return 0;
}

int dt_create_vod_task_id(uint32_t *id)
{
    int ret = dt_create_task_id(0, id);
    *id += DT_VOD_ID_BIT;
    // Listed VOD ids stay below the play-only ones: the counter value is
    // given back rather than an id that names a play-only task.
    if (ret == 0 && *id > GQM_VOD_ID_BASE) {
        // Must run before another id is taken, since it steps the shared counter back by one.
        dt_decrease_task_id();
        *id = 0;
        ret = GQM_ERR_ID_RANGE;
    }
    return ret;
}

int dt_decrease_task_id(void)
{
    // Keeps the counter from wrapping below 0. Giving a number back has an effect only once its
    // task has left the map: with task 9 still there, a counter set back to 8 is lifted to 9 again
    // by dt_create_task_id.
    if (g_list.counter == 0)
        return GQM_ERR_NO_TASK;
    g_list.counter--;
    return dt_save_total_task_num_to_file(g_list.counter);
}

int dt_decrease_vod_task_id(void)
{
    return dt_decrease_task_id();
}

int dt_add_task_eigenvalue(uint32_t type, const uint8_t *eigenvalue, uint32_t task_id)
{
    MAP *index = eigenvalue_index(type);
    if (index == nullptr)
        return 0;
    // Stores the address, so the caller must pass the record's own eigenvalue, not a local buffer.
    // Types without an index report success with nothing stored.
    PAIR pair = {reinterpret_cast<uintptr_t>(eigenvalue), task_id};
    return map_insert_node(index, &pair);
}

int dt_remove_task_eigenvalue(uint32_t type, const uint8_t *eigenvalue)
{
    MAP *index = eigenvalue_index(type);
    if (index == nullptr)
        return 0;
    // The entry is found by content: equal bytes at another address remove it too, whichever task
    // it names.
    return map_erase_node(index, reinterpret_cast<uintptr_t>(eigenvalue));
}

int32_t dt_is_task_exist(uint32_t type, const uint8_t *eigenvalue, uint32_t *task_id)
{
    MAP *index = eigenvalue_index(type);
    MAP_ITERATOR it;
    if (index == nullptr ||
        map_find_iterator(index, reinterpret_cast<uintptr_t>(eigenvalue), &it) != 0 ||
        it == map_end(index))
        return 0;
    // Written only on a match; otherwise the caller's variable keeps its value.
    if (task_id != nullptr)
        *task_id = (uint32_t)map_pair(it)->value;
    return 1;
}

int dt_add_file_name_eigenvalue(uint32_t value, uint32_t task_id)
{
    PAIR pair = {value, task_id};
    return map_insert_node(&g_list.file_name_index, &pair);
}

int dt_remove_file_name_eigenvalue(uint32_t value)
{
    return map_erase_node(&g_list.file_name_index, value);
}

int32_t dt_is_file_exist(uint32_t value)
{
    MAP_ITERATOR it;
    // Only the 32-bit value is compared, so two different names that happen to share it count as
    // the same file.
    return map_find_iterator(&g_list.file_name_index, value, &it) == 0 &&
           it != map_end(&g_list.file_name_index);
}

void dt_clear_eigenvalue(void)
{
    for (MAP &index : g_list.eigenvalue_index)
        map_clear(&index);
    map_clear(&g_list.file_name_index);
}

int dt_generate_file_name_eigenvalue(const char *path, uint32_t path_length, const char *name,
                                     uint32_t name_length, uint32_t *out)
{
    // The checksum runs on from path into name, so the low half covers both, while the hash in the
    // high half covers the name alone. Hash 0x12345678 and checksum 0xABCD give 0x5678ABCD. A path
    // with and without its trailing slash gives different values, so callers must use one form.
    uint16_t crc = ov_add_crc16(0xFFFF, path, (int32_t)path_length);
    crc = ov_inv_crc16(ov_add_crc16(crc, name, (int32_t)name_length));
    uint32_t hash = 0;
    int ret = ov_get_url_hash_value(name, name_length, &hash);
    if (ret != 0)
        return ret;
    *out = ((hash & 0xFFFF) << 16) | crc;
    return 0;
}

int dt_add_task_to_order_list(DT_TASK *task)
{
    if (list_size(&g_list.order_list) >= DT_ORDER_LIST_MAX) {
        // A full list makes room by giving up its oldest failed task, then its oldest paused one,
        // then its oldest waiting one. Running and finished tasks are not chosen; if there are no
        // others, the new task is refused.
        LIST_ITERATOR victim = find_in_order_list(DT_STATE_FAILED);
        if (victim == list_end(&g_list.order_list))
            victim = find_in_order_list(DT_STATE_PAUSED);
        if (victim == list_end(&g_list.order_list))
            victim = find_in_order_list(DT_STATE_WAITING);
        if (victim == list_end(&g_list.order_list))
            return GQM_ERR_NO_ROOM;
        // The state is set before the erase because the task is reached through the list node.
        dt_set_task_state(reinterpret_cast<DT_TASK *>(victim->data), DT_STATE_DELETED);
        list_erase(&g_list.order_list, victim);
    }
    int ret = list_push(&g_list.order_list, reinterpret_cast<uintptr_t>(task));
    if (ret == 0)
        g_list.order_list_changed = true;
    return ret;
}

int dt_remove_task_from_order_list(DT_TASK *task)
{
    for (LIST_ITERATOR it = list_begin(&g_list.order_list); it != list_end(&g_list.order_list);
         it = list_next(it)) {
        if (it->data == reinterpret_cast<uintptr_t>(task)) {
            list_erase(&g_list.order_list, it);
            g_list.order_list_changed = true;
            return 0;
        }
    }
    return GQM_ERR_NO_RECORD;
}

int dt_remove_oldest_task_from_order_list(void)
{
    uintptr_t value = 0;
    int ret = list_pop(&g_list.order_list, &value);
    if (ret == 0 && value != 0)
        g_list.order_list_changed = true;
    return ret;
}

void dt_clear_order_list(void)
{
    list_clear(&g_list.order_list);
    g_list.order_list_changed = true;
}

LIST *dt_get_order_list(void)
{
    // Changes made directly through this pointer do not raise order_list_changed; the caller has
    // to do that.
    return &g_list.order_list;
}

bool dt_is_order_list_changed(void)
{
    return g_list.order_list_changed;
}

void dt_set_order_list_changed(bool changed)
{
    g_list.order_list_changed = changed;
}

int dt_add_task_info_to_cache(DT_TASK_INFO *record)
{
    // A limit of 0 refuses every record, as an empty cache then counts as full and has nothing to
    // push out.
    if (list_size(&g_list.cache) >= g_list.max_cache_num) {
        LIST_ITERATOR it = list_begin(&g_list.cache);
        for (; it != list_end(&g_list.cache); it = list_next(it)) {
            DT_TASK_INFO *old = reinterpret_cast<DT_TASK_INFO *>(it->data);
            // The cache holds records rather than tasks, so the state is taken from the flag bits.
            // A record marked deleted may be pushed out even if its state bits still say running.
            bool running = ((old->flags & DT_FLAG_STATE_MASK) >> 4) == DT_STATE_RUNNING &&
                           !(old->flags & DT_FLAG_DELETED);
            if (!running)
                break;
        }
        // Every cached record belongs to a running task, so none can be made compact and the new
        // record is not taken in.
        if (it == list_end(&g_list.cache))
            return GQM_ERR_STORE_WRITE;
        int ret = push_out_of_cache(it);
        if (ret != 0)
            return ret;
    }
    return list_push(&g_list.cache, reinterpret_cast<uintptr_t>(record));
}

int dt_remove_task_info_from_cache(DT_TASK_INFO *record)
{
    for (LIST_ITERATOR it = list_begin(&g_list.cache); it != list_end(&g_list.cache);
         it = list_next(it)) {
        // Returns straight after the erase, so the iterator of the removed node is not advanced.
        // The record itself is not released here.
        if (it->data == reinterpret_cast<uintptr_t>(record))
            return list_erase(&g_list.cache, it);
    }
    return GQM_ERR_BAD_RECORD;
}

// The records belong to their tasks: only the list is emptied.
void dt_clear_cache(void)
{
    list_clear(&g_list.cache);
}

uint32_t dt_get_cache_size(void)
{
    return list_size(&g_list.cache);
}

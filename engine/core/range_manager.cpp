/*
 * Keeps a map from each resource's address to a heap-allocated list of the units it supplied. The
 * first record for a resource creates its list and later ones extend it; queries walk the map or
 * look up one entry. The manager owns the lists, so each path that drops an entry must release its
 * list before the map node goes. A list pointer handed out is valid only until its resource is
 * erased or the manager is torn down.
 */
#include "range_manager.h"

namespace
{

// Compared rather than subtracted, because the difference of two addresses may not fit the int32_t
// result.
int32_t compare_address(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

RANGE_LIST *list_of(MAP_ITERATOR it)
{
    return reinterpret_cast<RANGE_LIST *>(map_pair(it)->value);
}

void release_list(RANGE_LIST *list)
{
    range_list_clear(list);
    free_range_list(list);
}

} // namespace

int init_range_manager(RANGE_MANAGER *manager)
{
    return map_init(&manager->map, compare_address);
}

int unit_range_manager(RANGE_MANAGER *manager)
{
    // Only the lists are released during the walk; the nodes stay until map_clear, so the iterator
    // remains valid.
    for (MAP_ITERATOR it = map_begin(&manager->map); it != map_end(&manager->map);
         it = map_next(&manager->map, it))
        release_list(list_of(it));
    return map_clear(&manager->map);
}

int put_range_record(RANGE_MANAGER *manager, RESOURCE *resource, const RANGE *range)
{
    // The lookup's result is ignored on purpose: found stays 0 for a new resource, and that
    // selects the creating branch.
    uintptr_t found = 0;
    map_find_node(&manager->map, reinterpret_cast<uintptr_t>(resource), &found);
    RANGE_LIST *list = reinterpret_cast<RANGE_LIST *>(found);
    if (list == nullptr) {
        int ret = alloc_range_list(&list);
        if (ret != 0)
            return ret;
        range_list_init(list);
        PAIR pair = {reinterpret_cast<uintptr_t>(resource), reinterpret_cast<uintptr_t>(list)};
        ret = map_insert_node(&manager->map, &pair);
        // The map did not take the list, so it is freed here or it would leak.
        if (ret != 0) {
            free_range_list(list);
            return ret;
        }
    }
    return range_list_add_range(list, range, nullptr, nullptr);
}

int get_res_from_range(RANGE_MANAGER *manager, const RANGE *range, LIST *out)
{
    for (MAP_ITERATOR it = map_begin(&manager->map); it != map_end(&manager->map);
         it = map_next(&manager->map, it)) {
        if (range_list_is_relevant(list_of(it), range)) {
            int ret = list_push(out, map_pair(it)->key);
            if (ret != 0)
                return ret;
        }
    }
    return 0;
}

int range_is_all_from_res(RANGE_MANAGER *manager, RESOURCE *resource, const RANGE *range)
{
    RANGE_LIST *list = nullptr;
    get_range_from_res(manager, resource, &list);
    return list != nullptr && range_list_is_include(list, range);
}

int get_range_from_res(RANGE_MANAGER *manager, RESOURCE *resource, RANGE_LIST **out)
{
    uintptr_t found = 0;
    // For an unknown resource found stays 0 and out becomes null, so callers can test the pointer
    // alone, as range_is_all_from_res does.
    int ret = map_find_node(&manager->map, reinterpret_cast<uintptr_t>(resource), &found);
    *out = reinterpret_cast<RANGE_LIST *>(found);
    return ret;
}

// An unknown resource counts as success, so callers need not check first.
int range_manager_erase_resource(RANGE_MANAGER *manager, RESOURCE *resource)
{
    MAP_ITERATOR it = nullptr;
    if (map_find_iterator(&manager->map, reinterpret_cast<uintptr_t>(resource), &it) != 0 ||
        it == map_end(&manager->map))
        return 0;
    release_list(list_of(it));
    return map_erase_iterator(&manager->map, it);
}

int range_manager_erase_range(RANGE_MANAGER *manager, const RANGE *range, RESOURCE *kept)
{
    // Emptied entries are erased after the walk, which erasing would upset.
    LIST emptied;
    list_init(&emptied);
    int ret = 0;
    // The first error stops the walk, but entries already emptied are still erased below. The kept
    // resource is skipped before its list is touched.
    for (MAP_ITERATOR it = map_begin(&manager->map); ret == 0 && it != map_end(&manager->map);
         it = map_next(&manager->map, it)) {
        if (map_pair(it)->key == reinterpret_cast<uintptr_t>(kept))
            continue;
        ret = range_list_delete_range(list_of(it), range, nullptr, nullptr);
        if (ret == 0 && range_list_size(list_of(it)) == 0)
            ret = list_push(&emptied, map_pair(it)->key);
    }
    for (LIST_ITERATOR it = list_begin(&emptied); it != list_end(&emptied); it = list_next(it))
        range_manager_erase_resource(manager, reinterpret_cast<RESOURCE *>(it->data));
    list_clear(&emptied);
    return ret;
}

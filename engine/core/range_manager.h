// The range manager of a data manager: which units each resource supplied, so
// that failed blocks can be blamed on their suppliers and their data forgotten.
#pragma once

#include <cstdint>

#include "ov_list.h"
#include "ov_map.h"
#include "ov_range.h"

struct RESOURCE;

// Resource -> RANGE_LIST * of the units it supplied, ordered by address.
struct RANGE_MANAGER {
    MAP map;
};

int init_range_manager(RANGE_MANAGER *manager);
int unit_range_manager(RANGE_MANAGER *manager);
int put_range_record(RANGE_MANAGER *manager, RESOURCE *resource, const RANGE *range);
// Appends to out (RESOURCE *) every resource whose units overlap range.
int get_res_from_range(RANGE_MANAGER *manager, const RANGE *range, LIST *out);
// 1 when the resource supplied all of range.
int range_is_all_from_res(RANGE_MANAGER *manager, RESOURCE *resource, const RANGE *range);
// The resource's list (null when it supplied nothing); owned by the manager.
int get_range_from_res(RANGE_MANAGER *manager, RESOURCE *resource, RANGE_LIST **out);
int range_manager_erase_resource(RANGE_MANAGER *manager, RESOURCE *resource);
// Removes range from every resource's list but kept's; emptied entries go,
// except kept's.
int range_manager_erase_range(RANGE_MANAGER *manager, const RANGE *range, RESOURCE *kept);

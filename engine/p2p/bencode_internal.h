// What the bencode reader and the value code share inside the module.
#pragma once

#include <cstdint>

#include "bencode.h"

// One instance's four per-kind pools.
struct BC_POOLS {
    SLAB *int_slab;
    SLAB *str_slab;
    SLAB *list_slab;
    SLAB *dict_slab;
};

extern BC_POOLS g_bc_core_pools;
extern BC_POOLS g_bc_manager_pools;

// A fresh value of the kind from the instance's pool, with its operations
// bound and its payload empty.
int bc_value_create(BC_POOLS *pools, uint32_t type, BC_VALUE **value);

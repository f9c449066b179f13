// Engine memory: the locked heap allocator, object pools (SLAB) and whole
// pages from anonymous mappings. Host slots 12 and 13 replace the system
// heap and page mappings when filled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ov_errors.h"

struct SLAB {
    uint32_t object_size;
};

// The global memory lock is created by gq_os_init; before that (and after
// gq_os_uninit) ov_malloc and ov_free run unlocked.
int ov_mem_init(void);
void ov_mem_uninit(void);

int ov_malloc(uint32_t size, void **mem);
int ov_free(void *mem);

// Pools: the count and flags are accepted for compatibility and ignored; each
// object is a fresh heap block returned at once when freed.
int mpool_create_slab(uint32_t object_size, uint32_t count, uint32_t flags, SLAB **pool);
int mpool_get_slip(SLAB *pool, void **object);
int mpool_free_slip(SLAB *pool, void *object);
int mpool_destory_slab(SLAB *pool);

// A module's own pool, created once and destroyed once: creating does nothing
// when the pool exists already, destroying nothing when it is absent. Taking an
// object from an absent pool fails with OV_ERR_GENERIC (engine not started).
int mpool_create_slab_once(SLAB **pool, uint32_t object_size, uint32_t count);
void mpool_destory_slab_once(SLAB **pool);

int ov_get_extent_mem_from_os(uint32_t size, void **mem);
int ov_free_extent_mem_to_os(void *mem, uint32_t size);
int ov_get_mem_from_os(uint32_t size, void **mem);
int ov_free_mem_to_os(void *mem, uint32_t size);
// Maps the whole pages within [mem, mem + size) now, in one call, for memory
// about to be written in full: on a virtual machine each page first touched
// later costs a fault through the hypervisor, many times the price. Only a
// hint: where the system cannot do it (the answer is then its error, else 0),
// the pages come in as they are touched.
int ov_populate_mem(void *mem, uint32_t size);

// The data buffer pool: the memory that received data are stored in, shared
// by every task of the engine. Buffers come in size classes of whole 16 KiB
// units, under a global ceiling, and freed buffers are cached per class while
// little memory is in use. Engine thread only, no lock.
#pragma once

#include <cstdint>

enum : int {
    DATA_BUFFER_ERR_BAD_LENGTH = 6145, // a length outside the pool's classes
    DATA_BUFFER_ERR_POOL_FULL = 6146,  // the allocation ceiling is reached
};

enum : uint32_t { DATA_BUFFER_UNIT = 16384 };

struct DATA_BUFFER_POOL {
    char **free_lists;    // one per class, chained through each buffer's first word
    uint32_t allocated;   // bytes taken from the system and not returned, cached ones included
    uint32_t ceiling;     // data_buffer.max_alloc_buffer_size
    uint32_t cache_limit; // data_buffer.max_cache_buffer_size
    uint32_t unit;
    uint32_t min_class;
    uint32_t max_class;
};

// Reads the pool's settings into the pool record.
int get_data_buffer_cfg_parameter(void);
int initialize_data_buffer_pool(void);
// Frees every cached buffer and the free lists.
int unintialize_data_buffer_pool(void);
// Settings and pool in one step, and its undoing.
int dm_data_buffer_init(void);
int dm_data_buffer_unint(void);

// length: in the bytes wanted, out the buffer's size (whole units).
int dm_get_buffer_from_data_buffer(uint32_t *length, char **buffer);
// length is the size the buffer was given with; the caller's pointer is cleared.
int dm_free_buffer_to_data_buffer(uint32_t length, char **buffer);

// The pool's record, for tests and statistics.
const DATA_BUFFER_POOL *dm_data_buffer_pool(void);

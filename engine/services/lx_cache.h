// The per-user task cache "<system>/<user id>.lxt" that stands in for the
// task list while the network is down: a little-endian header (total space,
// available space, count, 1024 reserved bytes) and the task records in list
// order, each 3692 bytes and 32 unread bytes. Sub-files are not cached.
#pragma once

#include <cstdint>

#include "lx_task_store.h"

enum : uint32_t {
    LX_CACHE_HEADER_SIZE = 1044,
    LX_CACHE_RECORD_SIZE = 3724,
};

// The cache path of a user, in a buffer of at least 1024 bytes.
int lx_cache_path(const char *system_path, uint64_t user_id, char *path, uint32_t size);

// Writes the store's list with the manager's space values (1624 without a
// user; 102419 when the file cannot be written whole, which is then deleted).
int lx_save_task_list_info(uint64_t user_id, LX_TASK_STORE *store);
// Reads the user's file into the store and the manager's counters and space
// values. 107535 without a user, 107536 for a file without tasks; a header or
// record that cannot be read whole deletes the file (102414, 6151).
int lx_load_task_list_info(uint64_t user_id);

// The record's bytes in the file, field by field little-endian.
void lx_task_info_encode(const VAVERI_TASK_INFO *info, uint8_t *out);
void lx_task_info_decode(const uint8_t *in, VAVERI_TASK_INFO *info);

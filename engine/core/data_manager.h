// The P2SP data manager's operations that pipes reach through the common
// pipe function table.
#pragma once

#include <cstdint>

#include "pipe_interface.h"

struct DATA_MANAGER;
struct RESOURCE;

int init_data_manager_module(void);
int uninit_data_manager_module(void);

uint64_t dm_get_file_size(DATA_MANAGER *dm); // 0 while unknown
int dm_set_file_size(DATA_MANAGER *dm, uint64_t size);
int dm_get_data_buffer(DATA_MANAGER *dm, char **buffer, uint32_t *length);
int dm_free_data_buffer(DATA_MANAGER *dm, char **buffer, uint32_t length);
// Takes the buffer whatever it answers and clears the caller's pointer.
int dm_put_data(DATA_MANAGER *dm, const RANGE *range, char **buffer, uint32_t data_length,
                uint32_t buffer_length, RESOURCE *resource);
int dm_asyn_read_data_buffer(DATA_MANAGER *dm, RANGE_DATA_BUFFER *buffer,
                             pipe_read_data_callback callback, void *user);
int dm_notify_dispatch_data_finish(DATA_MANAGER *dm, DATA_PIPE *pipe);
uint32_t dm_get_file_type(DATA_MANAGER *dm);
RANGE_LIST *dm_get_checked_range_list(DATA_MANAGER *dm);
// 1 while the data manager is in play-only (no-disk) mode.
uint32_t dm_vod_is_no_disk_mode(DATA_MANAGER *dm);
// The block storage mode of the task's file record (3: written in order).
uint32_t dm_get_file_write_mode(DATA_MANAGER *dm);
// The task recorded in the data manager; null when none.
void *dm_get_task_ptr(DATA_MANAGER *dm);

// The BitTorrent data manager's operations reached through the speed-up and
// BitTorrent pipe function tables.
#pragma once

#include <cstdint>

#include "pipe_interface.h"

struct BT_DATA_MANAGER;
struct RESOURCE;

uint64_t bdm_get_file_size(BT_DATA_MANAGER *bdm);
uint64_t bdm_get_sub_file_size(BT_DATA_MANAGER *bdm, uint32_t file_index);
int bdm_set_sub_file_size(BT_DATA_MANAGER *bdm, uint32_t file_index, uint64_t size);
int bdm_get_data_buffer(BT_DATA_MANAGER *bdm, char **buffer, uint32_t *length);
int bdm_free_data_buffer(BT_DATA_MANAGER *bdm, char **buffer, uint32_t length);
// Both take the buffer whatever they answer and clear the caller's pointer.
int bdm_speedup_pipe_put_data(BT_DATA_MANAGER *bdm, uint32_t file_index, const RANGE *range,
                              char **buffer, uint32_t data_length, uint32_t buffer_length,
                              RESOURCE *resource);
int bdm_bt_pipe_put_data(BT_DATA_MANAGER *bdm, const RANGE *range, char **buffer,
                         uint32_t data_length, uint32_t buffer_length, RESOURCE *resource);
int bdm_asyn_read_data_buffer(BT_DATA_MANAGER *bdm, RANGE_DATA_BUFFER *buffer,
                              pipe_read_data_callback callback, void *user, uint32_t file_index);
int bdm_notify_dispatch_data_finish(BT_DATA_MANAGER *bdm, DATA_PIPE *pipe);
uint32_t bdm_get_sub_file_type(BT_DATA_MANAGER *bdm, uint32_t file_index);
RANGE_LIST *bdm_get_check_range_list(BT_DATA_MANAGER *bdm, uint32_t file_index);
// 1 when the padding range overlaps what the task still needs.
int bdm_range_is_in_need_range(BT_DATA_MANAGER *bdm, const RANGE *range);
// The BitTorrent task the data manager belongs to; null when none.
void *bdm_get_task_ptr(BT_DATA_MANAGER *bdm);
// The task's range switch: the file layout in padding units.
BT_RANGE_SWITCH *bdm_get_range_switch(BT_DATA_MANAGER *bdm);

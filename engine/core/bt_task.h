// The BitTorrent download task.
#pragma once

#include <cstdint>

#include "gq_task.h"

struct TM_CREATE_CALL;

int init_bt_download_module(void);
int uninit_bt_download_module(void);

int bt_create_task(GQ_TASK **task);
// Sets *closing when it failed after opening files: the record then goes
// away only with the close event.
int bt_init_task(const TM_CREATE_CALL *record, GQ_TASK *task, uint32_t *closing);
int bt_start_task(GQ_TASK *task);
int bt_stop_task(GQ_TASK *task);
int bt_delete_task(GQ_TASK *task);
int bt_update_info(GQ_TASK *task);
int bt_get_file_info_pool(GQ_TASK *task, GQ_BT_FILE_POOL_ROW *row);
int bt_get_file_info(const GQ_BT_FILE_POOL_ROW *row, uint32_t file_index, void *out);
int tp_set_default_switch_mode(uint32_t mode);

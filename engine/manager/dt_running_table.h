// The running table: one slot per task of the list whose core task runs,
// refreshed once a second from the core engine's task snapshot. The
// application reads a slot's status on its own thread; the table's mutex is
// the only thing shared, and both sides hold it only to copy.
#pragma once

#include <cstdint>

#include "dt_task_record.h"
#include "gqm_api.h"
#include "ov_api_errors.h"
#include "ov_errors.h"

enum : int {
    DT_ERR_TABLE_FULL = 102408,
    DT_ERR_TABLE_BUSY = 102410,
};

enum : uint32_t {
    DT_RUNNING_SLOT_COUNT = 16,
    DT_DISK_FULL_CODE = 112, // failure code of a task stopped by a full disk
    DT_MIN_RUNNING_FREE_KIB = 10240,
    DT_REFRESH_SAVE_EVERY = 15, // the downloaded size reaches the store every 15th change
    DT_LOCK_TRIES = 3,
    DT_WRITE_BACK_TRIES = 11,
};

struct DT_RUNNING_SLOT {
    GQM_RUNNING_STATUS status; // what the application reads
    uint32_t task_id;          // 0: free slot
    uint32_t core_task;
    uint32_t counter; // refreshes that changed the downloaded size, 0 to 14
    DT_TASK *task;
};

void dt_init_running_table(void);

// Manager thread.
int dt_add_running_task(DT_TASK *task);
int dt_remove_running_task(DT_TASK *task);
// The whole table copied under the lock (tries of 1 ms); DT_ERR_TABLE_BUSY.
int dt_copy_running_table(DT_RUNNING_SLOT *out, uint32_t tries);
bool dt_is_running_task_full(void);
uint32_t dt_get_running_task_num(void);
uint32_t dt_get_running_vod_task_num(void);
void dt_increase_running_vod_task_num(void);
void dt_decrease_running_vod_task_num(void);
bool dt_is_running_list_changed(void);
void dt_set_running_list_changed(bool changed);
uint32_t dt_get_current_vod_task_id(void);
void dt_set_current_vod_task_id(uint32_t task_id);
// The refresh from the core engine's snapshot.
int dt_update_running_task(void);
int dt_update_bt_sub_file_info(DT_TASK *task);
void dt_bt_running_file_safe_delete(DT_TASK *task);
// The application's task state callback with the task's GQM_TASK_INFO.
int dt_notify_task_state_changed(DT_TASK *task);
// The GQM_TASK_INFO of a task, without folder and name.
void dt_fill_task_info(const DT_TASK *task, GQM_TASK_INFO *out);
// The task's folder has room for a running download: 0, OV_ERR_DISK_FULL,
// or the failure of the check itself (which never counts as a full disk).
int dt_check_running_task_disk(DT_TASK *task);

// Any thread.
int dt_get_running_task(uint32_t task_id, GQM_RUNNING_STATUS *out);
int dt_get_running_gq_task_id(uint32_t task_id, uint32_t *core_task);

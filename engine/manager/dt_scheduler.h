// The task list scheduler: the once-a-second pass (progress in, finished
// and stopped tasks out, waiting and restartable failed tasks started under
// the running limit, changes saved), the loader thread with its recovery
// from the backup, and the delete worker that takes core tasks down off the
// manager thread. Manager thread only, except where it says otherwise.
#pragma once

#include <atomic>
#include <cstdint>

#include "dt_task_record.h"
#include "gqm_api.h"
#include "ov_api_errors.h"

// 1 while the task list is loaded (or rebuilt): task calls answer
// GQM_ERR_BUSY and the pass does nothing; clearing it stops a loader.
extern std::atomic<uint8_t> g_task_locked;
// Clears g_task_locked and wakes those waiting for it. Any thread.
void dt_open_task_list(void);
// Waits up to ms milliseconds while g_task_locked is set; true once it is
// clear. Any thread but the loader's.
bool dt_wait_task_list_open(uint32_t ms);

// Requests for the next pass (any thread may ask for a waiting scan: the
// store's loader sets states too).
void dt_have_task_waitting(void);
void dt_have_dead_task(void);
void dt_have_task_waiting_stop(void);
void dt_have_task_failed(void);
// Posts an immediate pass unless one is pending (-1 then).
int dt_post_next(void);

bool dt_can_failed_task_restart(DT_TASK *task);
int dt_start_next_task(void);
int dt_clear_dead_task(void);
int dt_stop_tasks(void);
int dt_stop_over_running_task(void);
// Makes room for a task the player needs now: the running task started
// last is stopped and goes back to waiting.
int dt_stop_the_latest_task(void);
int dt_load_running_tasks(void);
int dt_save_running_tasks(bool clear_loaded);
// Drops a task from the stored running list, so that a task paused before
// the list was taken up (the core not started yet) is not brought back
// waiting by the next start.
int dt_forget_stored_running_task(uint32_t task_id);
int dt_save_order_list(void);
int dt_save_tasks(void);

// A create that arrived while the list loads: its id is drawn at once, the
// task made by the first pass after the load.
int dt_create_urgent_task(const GQM_CREATE_TASK *create, uint32_t *task_id);

// The core task is stopped already; the worker deletes it. Draining waits
// until every queued delete is done (before the core engine stops).
void dt_asyn_delete_task(uint32_t core_task);
void dt_drain_delete_worker(void);

// The running-list save and the waiting scan, for tests of the scheduler state.
bool dt_is_running_list_loaded(void);

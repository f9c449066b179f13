// The three tables that callers read on their own threads: the task
// snapshots (behind the default share board), the offline-acceleration rows
// and the BitTorrent file-info pool (a board each). The engine thread writes
// them; the tables and boards live as long as the process, so a reader that
// races with a stop reads empty rows, never freed memory.
#pragma once

#include <cstdint>

#include "gq_task.h"
#include "ov_list.h"

// Engine thread, at start and stop of the task manager.
void tm_tables_init(void);
void tm_tables_uninit(void);
// A task's own update before its snapshot row is written.
typedef int (*tm_update_fn)(GQ_TASK *task);
// A task whose snapshot row shows for the first time that it succeeded or
// failed; called once the board is released.
typedef void (*tm_ended_fn)(uint32_t task_id);
// Rewrites the snapshot and offline-acceleration rows from the task list
// (GQ_TASK pointers), updating the running tasks first; a board that a
// reader holds is skipped this time (and its endings told the next time).
void tm_tables_refresh(LIST *tasks, tm_update_fn update, tm_ended_fn ended);
// Zeroes the task's snapshot and offline-acceleration rows.
void tm_tables_clear_task(uint32_t task_id);
// The first free file-info row for a new BitTorrent task; its pool row is
// handed to the task. Frees the row of a deleted one.
int tm_bt_pool_take(uint32_t task_id, GQ_BT_FILE_POOL_ROW **row);
// A BitTorrent task whose files came later (from a magnet link) fills its
// row again.
int tm_bt_pool_refresh(GQ_TASK *task);
void tm_bt_pool_release(uint32_t task_id);

// Caller's thread. 0, or TM_ERR_NO_SUCH_TASK when no row has the id.
int tm_read_task_info(uint32_t task_id, GQ_TASK_INFO *out);
int tm_read_vaveri_info(uint32_t task_id, GQ_VAVERI_INFO *out);
int tm_read_bt_file_info(uint32_t task_id, uint32_t file_index, void *out);

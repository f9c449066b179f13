// Moving every task to the current download folder (system.download_path),
// as the application asks when it sets its folders anew. A task's files go
// with its record: those still in the old folder are moved, those already in
// the new one (the application moved its folders itself) stay, and only the
// record is rewritten. A move that fails is undone and the task keeps its
// folder. With no task at all, only the engine's own temporary files are
// removed from the download folder. Manager thread only.
#pragma once

#include <cstdint>

#include "dt_task_record.h"

// Every task moved; 0, or the first failure of a move (the other tasks are
// moved all the same). BitTorrent tasks, tasks that run or are being read,
// and tasks whose name would collide in the new folder keep their folder.
int dt_correct_all_tasks_path(void);
// One task to download_folder: 0 when moved or already there; else why not.
int dt_correct_task_path(DT_TASK *task, const char *download_folder);

// A move asked for while the list loads waits for the first pass after it.
void dt_set_need_correct_path(bool need);
void dt_correct_path_if_needed(void);

// The offline client's store of the user's tasks: a map by task id and a list
// in the order the service listed them, holding the same records; each BT
// task owns a map of its sub-files by sub-file id. Manager thread only.
#pragma once

#include <cstdint>

#include "ov_list.h"
#include "ov_map.h"
#include "vaveri_records.h"

struct LX_TASK {
    VAVERI_TASK_INFO info;
    MAP sub_files; // sub-file id -> VAVERI_BT_SUB_FILE_INFO *, owned
};

struct LX_TASK_STORE {
    MAP tasks;  // task id -> LX_TASK *
    LIST order; // LX_TASK *, list order
};

void lx_store_init(LX_TASK_STORE *store);
// Frees every record and its sub-files.
void lx_store_clear(LX_TASK_STORE *store);

// A zeroed record with an empty sub-file map; lx_task_free releases it.
int lx_task_new(LX_TASK **task);
void lx_task_free(LX_TASK *task);

// Adds at the end (or, for a task created here, at the front) of the list.
// A record whose id is already stored gives OV_ERR_DUPLICATE and stays the
// caller's.
int lx_store_add(LX_TASK_STORE *store, LX_TASK *task);
int lx_store_add_front(LX_TASK_STORE *store, LX_TASK *task);
LX_TASK *lx_store_find(LX_TASK_STORE *store, uint64_t task_id);
uint32_t lx_store_size(const LX_TASK_STORE *store);
// Removes a task with its sub-files; an id that is no task is looked for as
// a sub-file of any BT task, and only that sub-file is removed. 102434 when
// neither exists.
int lx_store_remove(LX_TASK_STORE *store, uint64_t id);

// Sub-files: a stored id gives OV_ERR_DUPLICATE (the record stays the caller's).
int lx_task_add_sub_file(LX_TASK *task, VAVERI_BT_SUB_FILE_INFO *file);
VAVERI_BT_SUB_FILE_INFO *lx_task_find_sub_file(LX_TASK *task, uint64_t file_id);
void lx_task_clear_sub_files(LX_TASK *task);

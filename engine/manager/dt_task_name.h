// A task's folder, file name and content id: read from the full record or
// the store, and changed in memory, in the indexes and in the store at once.
// Manager thread only.
#pragma once

#include <cstdint>

#include "dt_task_record.h"

// The full record's string, else the store's (a buffer valid until the next
// such read); null when there is none.
const char *dt_get_task_file_path(DT_TASK *task);
const char *dt_get_task_file_name(DT_TASK *task);

// The task's final file (folder, a '/' when the folder lacks one, name)
// into path; GQM_ERR_NO_FOLDER when the folder or the name is unknown or the
// path does not fit.
int dt_get_task_final_file(DT_TASK *task, char *path, uint32_t size);

// Moves the task's record to another folder (not for BitTorrent tasks, whose
// files lie in a tree of their own): its file-name eigenvalue with the new
// folder must be free (DT_ERR_FILE_NAME_TAKEN); the index, the record and
// the store follow. On failure the task keeps its old folder.
int dt_set_task_path(DT_TASK *task, const char *path, uint32_t length);

// Renames the task: its file-name eigenvalue (with its folder) must be free;
// the index, the record and the store follow.
int dt_set_task_name(DT_TASK *task, const char *name, uint32_t length);
// The name the core engine chose for a running non-BitTorrent task (without
// a final ".zorp"), kept and marked as confirmed.
int dt_get_task_file_name_from_gq(DT_TASK *task);
// The content id the core engine found for a running URL task, kept.
int dt_get_task_tcid_from_gq(DT_TASK *task);
int dt_set_p2sp_task_tcid(DT_TASK *task, const uint8_t *cid);

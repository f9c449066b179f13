// Read-only queries of the task store, and lookups by link, content id or
// info hash.
#pragma once

#include <cstdint>

#include "em_detect.h"
#include "vaveri_records.h"

// Ids of tasks whose state is in mask (0: any), in list order. Without ids
// the count becomes the number of matches; with ids at most *count are
// written and the count becomes the number written.
int lx_get_task_ids_by_state(uint32_t mask, uint64_t *ids, uint32_t *count);
// A task, or a sub-file of a BT task reported as a task record of type 6.
int lx_get_task_info(uint64_t task_id, VAVERI_TASK_INFO *out);
int lx_get_bt_sub_file_ids(uint64_t task_id, uint32_t mask, uint64_t *ids, uint32_t *count);
int lx_get_bt_sub_file_info(uint64_t task_id, uint64_t file_id, VAVERI_BT_SUB_FILE_INFO *out);
// The first task (in id order, expired and deleted ones skipped) that the key
// names; 102448 on an empty store, 107532 without a match.
int lx_get_task_id_by_eigenvalue(const VAVERI_EIGENVALUE *key, uint64_t *task_id);

// The detected-link check: when a current task (not expired or deleted) was
// created from the link (a magnet link: a BT task whose source holds its
// info hash), the link's status becomes 2 and 0 is returned; -1 when none
// was. 102439 for a torrent link or a "galvor://" link that does not decode;
// a magnet link that does not parse gives the parser's error.
int lx_get_downloadable_url_status_in_vaveri(EM_DOWNLOADABLE_URL *link);
// The link that a "galvor://" link wraps (a trailing "/" dropped) into inner
// (1024 bytes); false when it does not decode.
bool lx_unwrap_galvor(const char *link, char *inner);

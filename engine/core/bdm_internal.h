// What the BitTorrent data manager's files share.
#pragma once

#include "bt_data_manager.h"

// The handlers the sub-file manager and the piece checker report to.
extern const BFM_EVENTS g_bdm_file_events;
extern const BT_CHECKER_EVENTS g_bdm_checker_events;

// Copies the next piece-edge unit into its sub-file (one at a time).
void bdm_start_read_tmp_file_range(BT_DATA_MANAGER *bdm);
// The copy under way no longer reaches the data manager.
void bdm_detach_tmp_copy(BT_DATA_MANAGER *bdm);
// One BDM_CLOSING_ part of a stopping data manager has closed; the last one
// tells the task.
void bdm_part_closed(BT_DATA_MANAGER *bdm, uint32_t part);

// What the sub-file manager's files share.
#pragma once

#include "bt_file_manager.h"

enum : uint32_t { BT_FILE_UNIT = 16384 };

// The record of a file index, or null.
BFM_SUB_FILE *bfm_sub(BT_FILE_MANAGER *fm, uint32_t file_index);
int bfm_start_single_file_info(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub);
// Tells the owner and closes the file object (its close result follows).
void bfm_stop_sub_file(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub);
// Failed with code: reported, then stopped.
void bfm_fail_sub_file(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub, int32_t code);
// All data written and verified: the content id is checked, then the
// sub-file is reported and closed under its final name.
void bfm_handle_file_success(BT_FILE_MANAGER *fm, BFM_SUB_FILE *sub);
// Once every sub-file is closed during a stop: records freed, owner told.
void bfm_nofity_file_close_success(BT_FILE_MANAGER *fm);

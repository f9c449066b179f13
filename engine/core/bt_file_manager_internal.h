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
// The file at a sub-file's final name (its bytes at offset in the torrent,
// size long) passes the piece hashes: every piece of it alone, and every
// piece shared with neighbours whose final files are there whole; one piece
// at least. Reads the disk on the calling thread.
bool bfm_final_file_passes(BT_FILE_MANAGER *fm, uint64_t offset, uint64_t size);
// Once every sub-file is closed during a stop: records freed, owner told.
void bfm_nofity_file_close_success(BT_FILE_MANAGER *fm);

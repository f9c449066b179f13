// The BitTorrent range switch: the three ways a BitTorrent task counts its
// bytes, and the conversions between them.
// - BT range: bytes of the torrent's files laid end to end in torrent order
//   (64-bit start and length); pieces and peer requests use it.
// - Padding range: 16384-byte units of the padding space, where every file
//   starts on a unit boundary (a file is padded up to its next unit; a file of
//   size 0 takes no unit). The dispatcher, the pipes and the task's received
//   and needed ranges use it. The padding exists only in this numbering.
// - File range: units inside one file (unit 0 is the file's first); the
//   sub-files and their file objects use it.
// Files are found by binary search: conversions run for every block received.
// A failed conversion answers a non-zero code.
//
// Beside it: the task's received and needed padding ranges (brdi_).
#pragma once

#include <cstdint>

#include "bt_errors.h"
#include "ov_list.h"
#include "ov_range.h"

struct TORRENT_PARSER;

enum : uint32_t { BT_UNIT_SIZE = 16384 };

struct BT_RANGE {
    uint64_t pos;
    uint64_t length;
};

struct BRS_FILE {
    uint32_t file_index;
    uint64_t offset; // of the file's first byte in the torrent
    uint64_t size;
    uint32_t padding_start; // first unit in the padding space
    uint32_t padding_bytes; // from the file's end to its last unit's end
    uint32_t unit_count;
    uint32_t selected;
};

struct BT_RANGE_SWITCH {
    BRS_FILE *files; // in torrent order; the entry of file i is files[i]
    uint32_t file_count;
    uint32_t piece_length;
    uint32_t last_piece_length;
    uint32_t piece_count;
    uint64_t total_size;
};

// The part of a BT range that lies in one file.
struct BRS_READ_RANGE_INFO {
    uint32_t file_index;
    uint64_t read_length; // bytes of the units covered (a short last unit counted short)
    uint32_t start_unit;  // in the file
    uint32_t unit_count;
    uint64_t file_offset;   // of the first wanted byte, in the file
    uint64_t wanted_length; // in this file
    uint32_t not_selected;
};

// The part of a padding range that lies in one file (start in the padding space).
struct BRS_PADDING_FILE_PART {
    uint32_t file_index;
    RANGE range;
};

int brs_init_module(void);
int brs_uninit_module(void);

// selected: the indices of the files the task downloads (count of them).
int brs_init_struct(BT_RANGE_SWITCH *rs, TORRENT_PARSER *parser, const uint32_t *selected,
                    uint32_t count);
int brs_uninit_struct(BT_RANGE_SWITCH *rs);

int brs_file_range_to_padding_range(BT_RANGE_SWITCH *rs, uint32_t file_index, const RANGE *range,
                                    RANGE *out);
// Not clipped to the file; a start before the file fails.
int brs_padding_range_to_file_range(BT_RANGE_SWITCH *rs, uint32_t file_index, const RANGE *range,
                                    RANGE *out);
// Fails when the range reaches into a following file.
int brs_padding_range_to_sub_file_range(BT_RANGE_SWITCH *rs, const RANGE *range,
                                        uint32_t *file_index, RANGE *out);
int brs_padding_range_to_bt_range(BT_RANGE_SWITCH *rs, const RANGE *range, BT_RANGE *out);
// The units the bytes wholly cover (a file's short last unit counts when the
// bytes reach the file's end).
int brs_bt_range_to_padding_range(BT_RANGE_SWITCH *rs, const BT_RANGE *range, RANGE *out);
// Every unit the bytes touch.
int brs_bt_range_to_extra_padding_range(BT_RANGE_SWITCH *rs, const BT_RANGE *range, RANGE *out);
int brs_piece_to_bt_range(BT_RANGE_SWITCH *rs, uint32_t piece, BT_RANGE *out);
int brs_piece_to_extra_padding_range(BT_RANGE_SWITCH *rs, uint32_t piece, RANGE *out);
// The pieces the range's bytes touch.
int brs_range_to_extra_piece(BT_RANGE_SWITCH *rs, const RANGE *range, uint32_t *first,
                             uint32_t *last);
// The range cut at file boundaries: a list of BRS_PADDING_FILE_PART *.
int brs_get_padding_range_file_index_list(BT_RANGE_SWITCH *rs, const RANGE *range, LIST *out);
int brs_release_padding_range_file_index_list(LIST *list);
// The range split per file: a list of BRS_READ_RANGE_INFO *, files of size 0 skipped.
int brs_bt_range_to_read_range_info_list(BT_RANGE_SWITCH *rs, const BT_RANGE *range, LIST *out);
int brs_release_read_range_info_list(LIST *list);
int brs_release_read_range_info(BRS_READ_RANGE_INFO *info);

int brs_get_padding_range_from_file_index(BT_RANGE_SWITCH *rs, uint32_t file_index, RANGE *out);
int brs_get_file_p2sp_pos(BT_RANGE_SWITCH *rs, uint32_t file_index, uint32_t *padding_start);
int brs_get_file_size(BT_RANGE_SWITCH *rs, uint32_t file_index, uint64_t *size);
int brs_get_piece_range_from_file_index(BT_RANGE_SWITCH *rs, uint32_t file_index, uint32_t *first,
                                        uint32_t *last);
int brs_get_inner_piece_range_from_file_index(BT_RANGE_SWITCH *rs, uint32_t file_index,
                                              uint32_t *first, uint32_t *last);
int brs_sub_file_exact_range_to_bt_range(BT_RANGE_SWITCH *rs, uint32_t file_index, uint64_t offset,
                                         uint64_t length, BT_RANGE *out);
uint32_t brs_get_piece_num(BT_RANGE_SWITCH *rs);
uint32_t brs_get_piece_size(BT_RANGE_SWITCH *rs);
// The byte length of a piece (the last one shorter); 0 past the last piece.
uint32_t brs_get_piece_length(BT_RANGE_SWITCH *rs, uint32_t piece);

// The task's received and needed padding ranges.
struct BT_RANGE_DOWNLOAD_INFO {
    RANGE_LIST received;
    RANGE_LIST needed;
};

int brdi_init_stuct(BT_RANGE_DOWNLOAD_INFO *info);
int brdi_uninit_stuct(BT_RANGE_DOWNLOAD_INFO *info);
RANGE_LIST *brdi_get_recved_range_list(BT_RANGE_DOWNLOAD_INFO *info);
RANGE_LIST *brdi_get_need_download_range_list(BT_RANGE_DOWNLOAD_INFO *info);
int brdi_add_recved_range(BT_RANGE_DOWNLOAD_INFO *info, const RANGE *range);
int brdi_del_recved_range(BT_RANGE_DOWNLOAD_INFO *info, const RANGE *range);
int brdi_add_cur_need_download_range_list(BT_RANGE_DOWNLOAD_INFO *info, const RANGE *range);
int brdi_del_cur_need_download_range_list(BT_RANGE_DOWNLOAD_INFO *info, const RANGE *range);
// 1 when the range lies wholly in the received ranges.
int brdi_is_padding_range_resv(BT_RANGE_DOWNLOAD_INFO *info, const RANGE *range);
// Keeps of the received ranges only the units that are also needed.
int brdi_adjust_resv_range_list(BT_RANGE_DOWNLOAD_INFO *info);

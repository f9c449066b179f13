// The media index parser: from the first bytes of a media file (the head),
// which byte ranges a player seeks in first (the index of a RealMedia or ASF
// file near its end, the metadata tag of an FLV file at its start) and the
// media's bit rate. A pure function of the head, the file size and the kind;
// the VOD data manager calls it on the engine thread while a file downloads.
//
// The head is untrusted: every read stays inside it, and a read must end
// strictly before the head's last byte (a structure that ends exactly at the
// end of the head counts as cut short).
#pragma once

#include <cstdint>

#include "ov_range.h"

// Kinds, as the VOD data manager picks them from the file name and the first
// bytes; any other value is an unknown format.
enum : int {
    IP_KIND_RMVB = 1,
    IP_KIND_WMV = 2,
    IP_KIND_FLV = 4,
};

enum : int {
    IP_ERR_NOT_ASF = -1,           // no ASF Header Object at the start (also a short raw read)
    IP_ERR_BAD_FORMAT = -2,        // unknown RealMedia chunk, no "PROP", malformed structure
    IP_ERR_HEAD_SHORT = -4,        // the head ended inside a structure
    IP_ERR_NEED_MORE_HEAD = 18547, // the FLV metadata tag reaches past the head
};

enum : uint32_t {
    IP_UNKNOWN_BIT_RATE = 0x200000, // bits per second assumed for unknown formats
};

// Adds the index ranges (units of the file, clipped to file_size) to
// index_ranges and writes the bit rate (bits per second). On any failure
// neither output changes.
int ip_get_index_range_list_by_file_head(const uint8_t *head, uint32_t head_len, uint64_t file_size,
                                         int kind, RANGE_LIST *index_ranges, uint32_t *bit_rate);

// The parsers by kind, with the same contract.
int ip_get_index_range_list_rmvb_by_file_head(const uint8_t *head, uint32_t head_len,
                                              uint64_t file_size, RANGE_LIST *index_ranges,
                                              uint32_t *bit_rate);
int ip_get_index_range_list_wmv_by_file_head(const uint8_t *head, uint32_t head_len,
                                             uint64_t file_size, RANGE_LIST *index_ranges,
                                             uint32_t *bit_rate);
int ip_get_index_range_list_flv_by_file_head(const uint8_t *head, uint32_t head_len,
                                             uint64_t file_size, RANGE_LIST *index_ranges,
                                             uint32_t *bit_rate);
int ip_get_index_range_list_unknown_by_file_head(const uint8_t *head, uint32_t head_len,
                                                 uint64_t file_size, RANGE_LIST *index_ranges,
                                                 uint32_t *bit_rate);

// The member record as bytes (the saved login's node data: 1904 bytes,
// little-endian, in the field order of tagGQM_MEMBER_INFO) and the values
// derived from a level and a growth: the title, the growth thresholds and
// the days to the next level.
#pragma once

#include <cstdint>

#include "member_info.h"

enum : uint32_t {
    MEMBER_LEVEL_MAX = 55,
    MEMBER_THRESHOLD_BEYOND = 99999999, // the growth threshold past the last level
    MEMBER_SECRET_OFFSET = 1179,        // the saved login's password check area
    MEMBER_SECRET_SIZE = 65,            // inside the tail of the picture path
};

void member_encode_record(const tagGQM_MEMBER_INFO *info, uint8_t out[MEMBER_RECORD_SIZE]);
// Fewer than 1904 bytes leave the missing fields zero; every text comes
// out zero-terminated within its field.
void member_decode_record(const uint8_t *data, uint32_t length, tagGQM_MEMBER_INFO *info);

// The title of a level, "" for level 0.
const char *member_level_title(uint32_t level);
// T(k) for k from 1 to 55; MEMBER_THRESHOLD_BEYOND past 55.
uint32_t member_growth_threshold(uint32_t k);
// Days until the growth reaches the next threshold at the daily growth of
// the membership rank.
uint32_t member_update_days(uint32_t growth, uint32_t vip_rank);

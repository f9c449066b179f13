// The BitTorrent range switch: conversions between the torrent's padding
// units, one file's units and piece ranges. A failed conversion answers a
// non-zero code.
#pragma once

#include <cstdint>

#include "ov_range.h"

struct BT_RANGE_SWITCH;

int brs_padding_range_to_file_range(BT_RANGE_SWITCH *rs, uint32_t file_index, const RANGE *range,
                                    RANGE *out);
int brs_file_range_to_padding_range(BT_RANGE_SWITCH *rs, uint32_t file_index, const RANGE *range,
                                    RANGE *out);
int brs_padding_range_to_bt_range(BT_RANGE_SWITCH *rs, const RANGE *range, RANGE *out);
int brs_bt_range_to_padding_range(BT_RANGE_SWITCH *rs, const RANGE *range, RANGE *out);

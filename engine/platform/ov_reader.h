// A little-endian message reader on a byte cursor that keeps its first
// failure: a reply is read field by field and checked once at the end, and
// every read after a failure gives 0 and moves nothing.
#pragma once

#include <cstdint>

struct OV_READER {
    char *at;
    int32_t left;
    int ret; // the first failure (OV_ERR_BUFFER_SHORT for a short field), else 0
};

// Lengths above INT32_MAX are treated as INT32_MAX; null data is a failed reader.
void ov_reader_init(OV_READER *r, const void *data, uint32_t length);
uint8_t ov_reader_u8(OV_READER *r);
uint16_t ov_reader_u16(OV_READER *r);
uint32_t ov_reader_u32(OV_READER *r);
uint64_t ov_reader_u64(OV_READER *r);
// Steps over length bytes and answers where they start; null when short.
const char *ov_reader_span(OV_READER *r, uint32_t length);

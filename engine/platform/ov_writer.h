// A little-endian message writer on a byte cursor that keeps its first
// failure: a command is written field by field and checked once at the end,
// and every write after a failure does nothing.
#pragma once

#include <cstdint>

struct OV_WRITER {
    char *at;
    int32_t left;
    int ret; // the first failure, 0 while every write fitted
};

// Sizes above INT32_MAX are treated as INT32_MAX (the cursor's count is signed).
void ov_writer_init(OV_WRITER *w, char *buf, uint32_t size);
void ov_writer_u8(OV_WRITER *w, uint8_t v);
void ov_writer_u16(OV_WRITER *w, uint16_t v);
void ov_writer_u32(OV_WRITER *w, uint32_t v);
void ov_writer_u64(OV_WRITER *w, uint64_t v);
// Raw bytes; a length of 0 writes nothing.
void ov_writer_bytes(OV_WRITER *w, const void *data, uint32_t length);
// Length-prefixed: a u32 count, then the bytes without a terminating zero.
void ov_writer_lp(OV_WRITER *w, const void *data, uint32_t length);

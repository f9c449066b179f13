// Shared by the media index parsers: the bounded reader over the head and the
// span-to-range step.
#pragma once

#include <cstdint>

#include "ov_range.h"

// A platform byte cursor over the head plus its start, for positions. Every
// read of n bytes needs n < left: it must end strictly before the last byte.
struct IP_BUFFER_READER {
    char *data;
    char *at;
    int32_t left;
};

// Heads above 2 GiB are read only up to there (a head is a few units).
void ip_buffer_reader_init(IP_BUFFER_READER *reader, const uint8_t *head, uint32_t head_len);
uint64_t ip_buffer_position(const IP_BUFFER_READER *reader);

// Raw bytes: -1 (and nothing read) when they do not fit.
int ip_std_buffer_read(IP_BUFFER_READER *reader, void *dst, uint64_t count);
// Integers: IP_ERR_HEAD_SHORT (and nothing read) when they do not fit.
int buffer_read_uint8(IP_BUFFER_READER *reader, uint8_t *value);
int buffer_read_uint16_be(IP_BUFFER_READER *reader, uint16_t *value);
int buffer_read_uint24_be(IP_BUFFER_READER *reader, uint32_t *value);
int buffer_read_uint32_be(IP_BUFFER_READER *reader, uint32_t *value);
int buffer_read_uint64_be(IP_BUFFER_READER *reader, uint64_t *value);
int buffer_read_uint16_le(IP_BUFFER_READER *reader, uint16_t *value);
int buffer_read_uint32_le(IP_BUFFER_READER *reader, uint32_t *value);
int buffer_read_uint64_le(IP_BUFFER_READER *reader, uint64_t *value);
int skip_bytes(IP_BUFFER_READER *reader, uint64_t count);

// Adds the units of bytes [start, end) of the file, clipped to file_size;
// nothing when the span is empty.
int ip_add_byte_span(RANGE_LIST *list, uint64_t start, uint64_t end, uint64_t file_size);

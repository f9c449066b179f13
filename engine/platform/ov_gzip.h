// gzip framing and zlib buffers. zlib does the deflate work; the engine's own
// parts are the gzip header and trailer and the buffer handling. Decoding of
// outside data is bounded: output beyond the decode limit is refused, and the
// gzip trailer (CRC-32 and length) must match what was decoded.
#pragma once

#include <cstdint>

#include "ov_errors.h"

enum : int {
    OV_ERR_NO_DECOMPRESSOR = 19463, // host slot 14 holds no uncompress function
};

enum : uint32_t {
    OV_GZ_HEADER_SIZE = 10,
    OV_GZ_TRAILER_SIZE = 8,
    OV_GZ_OVERHEAD = OV_GZ_HEADER_SIZE + OV_GZ_TRAILER_SIZE,
    OV_DEFAULT_DECODE_LIMIT = 64u * 1024 * 1024,
    OV_ZLIB_MIN_OUTPUT = 184320, // smallest output buffer of ov_zlib_uncompress
};

// The most bytes that one decode may produce (a setting; 64 MiB by default,
// 0 restores the default).
void ov_set_decode_limit(uint32_t bytes);
uint32_t ov_get_decode_limit(void);

// zlib stream through host slot 14. On success *out is an ov_malloc buffer
// (16 x length bytes, at least 184,320, at most the decode limit or 184,320)
// that the caller frees with ov_free; on failure the host's result.
int ov_zlib_uncompress(const char *src, uint32_t length, char **out, uint32_t *out_len);

// One gzip member of data into output (capacity at least length + 18, else
// -1); -1 when the deflate stream does not end within the room.
int ov_gz_encode_buffer(const char *data, uint32_t length, char *output, uint32_t capacity,
                        uint32_t *out_len);
// gzip form of data into output only when it is shorter than data and fits
// *capacity (then 0 and *capacity = its length); otherwise -1 and *capacity 0.
int ov_zip_data(const char *data, uint32_t length, char *output, uint32_t *capacity);

// Length of the gzip header at the start of data, or -1 when data ends
// inside it.
int ov_gz_header_length(const char *data, uint32_t length);

// Decodes one gzip member into *buffer from its start. *buffer must come from
// ov_malloc (or be null with *capacity 0): when full it is replaced by one
// twice as large, up to the decode limit. 0 with *out_len; -1 for a bad
// header, no memory, output beyond the limit or a trailer that does not
// match; other zlib results unchanged.
int ov_gz_decode_buffer(const char *data, uint32_t length, char **buffer, uint32_t *capacity,
                        uint32_t *out_len);
// Decodes the gzip file into output (created or truncated); -1 on any failure.
int ov_gz_uncompress_file(const char *gz_path, const char *out_path);
// Decodes the gzip file in place through a unique temporary file beside it;
// -1 on failure, when path is left as it was (except when the final rename
// fails: the decoded data then stays in the temporary file).
int ov_unzip_file(const char *path);

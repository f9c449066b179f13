// Decoding of chunked reply bodies for the HTTP data pipe. The pipe reads
// chunk-size lines with short reads-as-available and chunk data straight
// into its data buffers; this decoder turns the bytes of the short reads (and
// the body bytes that came with the reply head) into chunk data, holding a
// size line split across reads, and never writes past the room it is given.
#pragma once

#include <cstdint>

enum : uint32_t {
    HTTP_CHUNK_PHASE_SIZE_LINE = 0,
    HTTP_CHUNK_PHASE_DATA = 1,
    HTTP_CHUNK_PHASE_LAST = 2, // the zero-size last chunk came: the body is complete
};

enum : uint32_t {
    // A size line ends in "\r\n" within this many characters (extensions
    // included); longer lines are refused.
    HTTP_CHUNK_LINE_MAX = 11,
    // Size-line reads ask for this much, less while a partial line is held.
    HTTP_CHUNK_LINE_READ = 8,
};

struct HTTP_CHUNK_STATE {
    uint32_t phase;
    uint64_t chunk_size;
    uint64_t chunk_received;
    char line[HTTP_CHUNK_LINE_MAX + 1]; // partial size line
    uint32_t line_len;
    // The line end after a chunk's data: 0 none due, 1 due, 2 its '\r' seen,
    // 3 an optional one before the first size line.
    uint32_t data_end;
};

void http_chunk_init(HTTP_CHUNK_STATE *state);

// The length of the next read: a short size-line read in the size-line
// phase, the rest of the chunk in the data phase (the caller cuts it to its
// room), 0 once the last chunk came.
uint64_t http_chunk_next_read(const HTTP_CHUNK_STATE *state);

// Decodes in[0, len): chunk data goes to out (at most room bytes). Stops
// early when out is full while chunk data comes next, or right after the
// last chunk's line (and its final line end, when present); *consumed tells
// how much of the input was taken, the rest is the caller's to keep. 0, or
// HTTP_PIPE_ERR_BAD_CHUNK (http_pipe.h) for a malformed size line or data end.
int http_chunk_decode(HTTP_CHUNK_STATE *state, const char *in, uint32_t len, uint32_t *consumed,
                      char *out, uint32_t room, uint32_t *written);

// Accounts for chunk data the caller read straight into its buffer (at most
// the rest of the chunk); the phase returns to size lines at the chunk's end.
int http_chunk_data_read(HTTP_CHUNK_STATE *state, uint64_t bytes);

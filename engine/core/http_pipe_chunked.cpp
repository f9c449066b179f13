/*
 * Turns a chunked reply body into plain data one step at a time, keeping its place in an
 * HTTP_CHUNK_STATE so that a size line or chunk may be split anywhere between calls. The state
 * must be initialised before each reply. Held bytes and size-line reads pass through the decoder,
 * while chunk data read straight into the caller's buffer is only counted. Both routes advance the
 * same counter, so each data byte must be reported through just one of them.
 */
#include "http_pipe_chunked.h"
#include "http_pipe.h"

#include <cstring>

#include "ov_url_code.h"

namespace
{

// Expects a character that ov_is_hex_char accepted; whatever is not a digit or a-f is taken as
// A-F.
uint32_t hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<uint32_t>(c - 'a' + 10);
    return static_cast<uint32_t>(c - 'A' + 10);
}

// A complete size line (ending in "\r\n"): hexadecimal digits, then blanks or
// a ';' extension. The line limit keeps the value below 2^36.
int parse_size_line(HTTP_CHUNK_STATE *state)
{
    const char *line = state->line;
    // For a one-byte line this wraps, but the length test below fails before end is used as an
    // index. "1a\r\n" gives end 2 and size 26.
    uint32_t end = state->line_len - 2; // before "\r\n"
    if (state->line_len < 3 || line[end] != '\r')
        return HTTP_PIPE_ERR_BAD_CHUNK;
    uint32_t i = 0;
    uint64_t size = 0;
    while (i < end && ov_is_hex_char(line[i]))
        size = size * 16 + hex_value(line[i++]);
    if (i == 0)
        return HTTP_PIPE_ERR_BAD_CHUNK;
    while (i < end && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i < end && line[i] != ';')
        return HTTP_PIPE_ERR_BAD_CHUNK;
    // The last phase counts its line end bytes in line_len, so it must start from 0 there too.
    state->line_len = 0;
    state->chunk_size = size;
    state->chunk_received = 0;
    state->phase = size == 0 ? HTTP_CHUNK_PHASE_LAST : HTTP_CHUNK_PHASE_DATA;
    return 0;
}

// One byte of the size-line phase: the line end that closes the previous
// chunk's data first, then the size line itself.
int take_line_byte(HTTP_CHUNK_STATE *state, char c)
{
    if (state->data_end == 3) {
        // One line end before the first size line is skipped.
        state->data_end = c == '\r' ? 2 : 0;
        if (c == '\r' || c == '\n')
            return 0;
    }
    // A bare '\n' also closes the data; after '\r' only '\n' will do.
    if (state->data_end != 0) {
        if (c == '\n') {
            state->data_end = 0;
            return 0;
        }
        if (c == '\r' && state->data_end == 1) {
            state->data_end = 2;
            return 0;
        }
        return HTTP_PIPE_ERR_BAD_CHUNK;
    }
    state->line[state->line_len++] = c;
    if (c == '\n')
        return parse_size_line(state);
    // The eleventh byte must be the '\n', so a held partial line has at most 10 bytes and the next
    // read length is never 0.
    return state->line_len >= HTTP_CHUNK_LINE_MAX ? HTTP_PIPE_ERR_BAD_CHUNK : 0;
}

} // namespace

void http_chunk_init(HTTP_CHUNK_STATE *state)
{
    std::memset(state, 0, sizeof(*state));
    state->data_end = 3;
}

uint64_t http_chunk_next_read(const HTTP_CHUNK_STATE *state)
{
    switch (state->phase) {
    case HTTP_CHUNK_PHASE_SIZE_LINE:
        return state->line_len == 0 ? HTTP_CHUNK_LINE_READ : HTTP_CHUNK_LINE_MAX - state->line_len;
    case HTTP_CHUNK_PHASE_DATA:
        return state->chunk_size - state->chunk_received;
    default:
        return 0;
    }
}

int http_chunk_data_read(HTTP_CHUNK_STATE *state, uint64_t bytes)
{
    // chunk_received never passes chunk_size, so the subtraction cannot wrap.
    if (state->phase != HTTP_CHUNK_PHASE_DATA || bytes > state->chunk_size - state->chunk_received)
        return HTTP_PIPE_ERR_BAD_CHUNK;
    state->chunk_received += bytes;
    if (state->chunk_received == state->chunk_size) {
        state->phase = HTTP_CHUNK_PHASE_SIZE_LINE;
        state->data_end = 1;
    }
    return 0;
}

int http_chunk_decode(HTTP_CHUNK_STATE *state, const char *in, uint32_t len, uint32_t *consumed,
                      char *out, uint32_t room, uint32_t *written)
{
    uint32_t pos = 0;
    uint32_t filled = 0;
    int ret = 0;
    // With room 3, "5\r\nhello" stops at 6 bytes consumed and 3 written; the next call resumes at
    // "lo". Size lines are still consumed when room is 0.
    while (pos < len && ret == 0) {
        if (state->phase == HTTP_CHUNK_PHASE_SIZE_LINE) {
            ret = take_line_byte(state, in[pos++]);
        } else if (state->phase == HTTP_CHUNK_PHASE_DATA) {
            uint64_t want = state->chunk_size - state->chunk_received;
            uint32_t take = len - pos;
            if (take > room - filled)
                take = room - filled;
            if (take > want)
                take = static_cast<uint32_t>(want);
            if (take == 0)
                break; // out is full
            std::memcpy(out + filled, in + pos, take);
            filled += take;
            pos += take;
            ret = http_chunk_data_read(state, take);
        } else {
            // After the last chunk only its final line end is taken (line_len
            // counts its bytes; 2 once it is settled).
            if (state->line_len >= 2)
                break;
            if (state->line_len == 0 && in[pos] == '\r') {
                state->line_len = 1;
                ++pos;
                continue;
            }
            // Any other byte stays unconsumed, yet still settles the phase.
            if (in[pos] == '\n')
                ++pos;
            state->line_len = 2;
        }
    }
    *consumed = pos;
    *written = filled;
    return ret;
}

/*
 * Runs the chunked-body decoder on strings in memory, without a socket. A helper drives
 * http_chunk_decode through a body with input pieces and output space as small as one byte, so a
 * split can fall inside a size line, a line end or the data. Well-formed bodies must give the same
 * bytes for each split, and malformed ones the same error code. The last test steps the state by
 * hand to cover the read-size and direct-read calls too.
 */
#include <gtest/gtest.h>

#include <string>

#include "http_pipe.h"
#include "http_pipe_chunked.h"

namespace
{

// The phase tells a body decoded to its last chunk from one that merely ran out of input, since
// both leave ret at 0.
struct DECODED {
    int ret;
    std::string data;
    uint32_t phase;
};

// Feeds the body in pieces of `piece` bytes into outputs of `room` bytes,
// keeping unconsumed input for the next call as the pipe does.
DECODED decode(const std::string &body, size_t piece, uint32_t room)
{
    HTTP_CHUNK_STATE state;
    http_chunk_init(&state);
    DECODED result = {0, "", 0};
    std::string held;
    size_t pos = 0;
    while (result.ret == 0 && state.phase != HTTP_CHUNK_PHASE_LAST) {
        if (held.empty()) {
            if (pos >= body.size())
                break;
            held = body.substr(pos, piece);
            pos += held.size();
        }
        std::string out(room, '\0');
        uint32_t consumed = 0;
        uint32_t written = 0;
        result.ret = http_chunk_decode(&state, held.data(), static_cast<uint32_t>(held.size()),
                                       &consumed, out.data(), room, &written);
        EXPECT_LE(written, room);
        result.data.append(out, 0, written);
        held.erase(0, consumed);
        if (consumed == 0 && written == 0 && state.phase != HTTP_CHUNK_PHASE_LAST)
            break; // no progress: malformed state would loop
    }
    result.phase = state.phase;
    return result;
}

TEST(HttpChunked, SplitsAndRoomsDecodeToTheSameBytes)
{
    // Sizes are hexadecimal: 1a is 26, the length of the alphabet. The extension after it and the
    // blanks after the 3 must be skipped.
    const std::string body = "5\r\nhello\r\n1a;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n"
                             "3  \r\n123\r\n0\r\n\r\n";
    const std::string want = "helloabcdefghijklmnopqrstuvwxyz123";
    for (size_t piece : {1u, 2u, 3u, 7u, 8u, 11u, 4096u}) {
        for (uint32_t room : {1u, 5u, 16u, 4096u}) {
            DECODED d = decode(body, piece, room);
            EXPECT_EQ(d.ret, 0) << piece << " " << room;
            EXPECT_EQ(d.data, want) << piece << " " << room;
            EXPECT_EQ(d.phase, HTTP_CHUNK_PHASE_LAST);
        }
    }
}

TEST(HttpChunked, MalformedBodies)
{
    struct {
        const char *body;
        const char *why;
    } cases[] = {
        {"123456789A\r\nx", "size line longer than 11 characters"},
        {"zz\r\n", "no hexadecimal digit"},
        {"5x\r\nhello", "junk after the size"},
        {"5\nhello", "size line without carriage return"},
        {"2\r\nabX\r\n0\r\n\r\n", "chunk longer than its size"},
        {"\r\n\r\n", "empty size line"},
    };
    for (const auto &c : cases) {
        // A piece of 1 spreads the error over many calls, while 64 hands over each body whole.
        for (size_t piece : {1u, 8u, 64u})
            EXPECT_EQ(decode(c.body, piece, 64).ret, HTTP_PIPE_ERR_BAD_CHUNK) << c.why;
    }
}

TEST(HttpChunked, LongestSizeLineAndLeadingLineEnd)
{
    // Nine digits and the line end fill the 11 characters exactly.
    HTTP_CHUNK_STATE state;
    http_chunk_init(&state);
    // The leading line end, as follows a previous chunk's data, does not count towards the 11
    // characters.
    const std::string line = "\r\n00000000A\r\n";
    char out[4];
    uint32_t consumed = 0;
    uint32_t written = 0;
    ASSERT_EQ(http_chunk_decode(&state, line.data(), static_cast<uint32_t>(line.size()), &consumed,
                                out, sizeof(out), &written),
              0);
    EXPECT_EQ(consumed, line.size());
    EXPECT_EQ(state.phase, HTTP_CHUNK_PHASE_DATA);
    EXPECT_EQ(http_chunk_next_read(&state), 10u);
    // Data read straight into the caller's buffer, then the next line.
    EXPECT_EQ(http_chunk_data_read(&state, 11), HTTP_PIPE_ERR_BAD_CHUNK);
    // The refused read of 11 left the 10 outstanding bytes as they were, so reading exactly 10
    // still ends the chunk.
    EXPECT_EQ(http_chunk_data_read(&state, 10), 0);
    EXPECT_EQ(state.phase, HTTP_CHUNK_PHASE_SIZE_LINE);
    EXPECT_EQ(http_chunk_next_read(&state), HTTP_CHUNK_LINE_READ);
    const std::string last = "\r\n0\r\n\r\nHTTP/1.1";
    ASSERT_EQ(http_chunk_decode(&state, last.data(), static_cast<uint32_t>(last.size()), &consumed,
                                out, sizeof(out), &written),
              0);
    // Two bytes end the previous data, three are the zero size line and two the closing empty
    // line.
    EXPECT_EQ(consumed, 7u); // the next reply is left alone
    EXPECT_EQ(http_chunk_next_read(&state), 0u);
}

} // namespace

// Where an HTTP pipe's request piece ends: about a second of data at the
// pipe's speed, within bounds, and always on a boundary of the largest hash
// block, so that the data of one block come from one reply.
#include <gtest/gtest.h>

#include "file_info.h"
#include "http_pipe_internal.h"

namespace
{

constexpr uint64_t MiB = 1ull << 20;

TEST(HttpPipePiece, EndsOnABlockBoundaryAboutASecondAhead)
{
    const struct {
        uint64_t start;
        uint32_t speed;
        uint64_t end;
    } cases[] = {
        {0, 0, 4 * MiB},               // speed unknown: a short piece
        {3 * MiB + 16384, 0, 6 * MiB}, // ... ending on a boundary
        {0, 8 * MiB, 8 * MiB},         // a second at the pipe's speed
        {5 * MiB, 8 * MiB, 12 * MiB},  // 13 MiB rounded down to a boundary
        {0, 100000, 4 * MiB},          // a least piece on a slow connection
        {1 * MiB, 100000, 4 * MiB},    // from mid-block: down to a boundary
        {0, 600 * MiB, 16 * MiB},      // fast pipe: HTTP_REQUEST_PIECE at most
        {(1ull << 32) + 16384, 600 * MiB, (1ull << 32) + 16 * MiB}, // beyond 4 GiB
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start);
        uint64_t end = http_request_piece_end(c.start, c.speed);
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(end % FILE_INFO_MAX_BLOCK_SIZE, 0u);
        EXPECT_GT(end, c.start);
        EXPECT_LE(end - c.start, uint64_t{HTTP_REQUEST_PIECE});
    }
}

} // namespace

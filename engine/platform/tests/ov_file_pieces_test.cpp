// Gathered writes: pieces at their own offsets, joined pieces in one system
// call up to the most a call takes, and a write resumed from any byte after a
// short one.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ov_file.h"
#include "ov_host_ops.h"
#include "temp_dir.h"

namespace
{

uint32_t g_most_per_call;                           // 0: no limit
std::vector<std::pair<uint64_t, uint32_t>> g_calls; // offset, length asked

int short_pwrite(int32_t fd, const char *data, uint32_t size, uint64_t offset, uint32_t *len)
{
    g_calls.push_back({offset, size});
    uint32_t n = g_most_per_call != 0 && size > g_most_per_call ? g_most_per_call : size;
    ssize_t done = pwrite(fd, data, n, static_cast<off_t>(offset));
    if (done < 0)
        return errno;
    *len = static_cast<uint32_t>(done);
    return 0;
}

} // namespace

TEST(OvFilePieces, PiecesLandAtTheirOffsetsWhateverTheCallsWrite)
{
    // "abcd" and "ef" joined at 0, "XYZ" alone at 10, "12" joined after it.
    const OV_FILE_PIECE pieces[] = {
        {"abcd", 4, 0, 0}, {"ef", 2, 1, 4}, {"XYZ", 3, 0, 10}, {"12", 2, 1, 13}};
    const OV_FILE_PIECES list = {pieces, 4};
    const std::string expected = std::string("abcdef") + std::string(4, '\0') + "XYZ12";
    struct {
        bool host;     // through the host's write (one buffer a call)
        uint32_t most; // bytes the host writes a call at most
        std::vector<std::pair<uint64_t, uint32_t>> calls;
    } cases[] = {
        {false, 0, {}},                                // the system's gathered write
        {true, 0, {{0, 6}, {10, 5}}},                  // one call per joined run
        {true, 4, {{0, 6}, {4, 2}, {10, 5}, {14, 1}}}, // short calls resume mid-piece
        {true,
         1,
         {{0, 6},
          {1, 5},
          {2, 4},
          {3, 3},
          {4, 2},
          {5, 1},
          {10, 5},
          {11, 4},
          {12, 3},
          {13, 2},
          {14, 1}}},
    };
    for (const auto &c : cases) {
        TempDir dir;
        int32_t fd = -1;
        ASSERT_EQ(ov_open_ex(dir.file("f").c_str(), OV_OPEN_CREATE, &fd), 0);
        g_calls.clear();
        g_most_per_call = c.most;
        if (c.host)
            set_customed_interface(OV_HOST_PWRITE, reinterpret_cast<ov_host_fn>(short_pwrite));
        uint64_t done = 0;
        while (done < 11) {
            uint32_t n = 0;
            ASSERT_EQ(ov_pwrite_pieces_no_sync(fd, &list, done, &n), 0);
            ASSERT_GT(n, 0u);
            done += n;
        }
        EXPECT_EQ(done, 11u);
        EXPECT_EQ(g_calls, c.calls) << c.most;
        ov_host_reset();
        ov_close_ex(fd);
        EXPECT_EQ(read_whole_file(dir.file("f")), expected) << c.host << " " << c.most;
    }
}

TEST(OvFilePieces, ALongRunGoesOutInSystemCallsOfTheMostACallTakes)
{
    // Joined pieces of 1.5 and 1 calls' worth at 0: the second call takes the
    // end of the first piece and the start of the second.
    const uint32_t most = OV_WRITE_CALL_BYTES;
    const std::string a(most + most / 2, 'a');
    const std::string b(most, 'b');
    const OV_FILE_PIECE pieces[] = {{a.data(), static_cast<uint32_t>(a.size()), 0, 0},
                                    {b.data(), static_cast<uint32_t>(b.size()), 1, a.size()}};
    const OV_FILE_PIECES list = {pieces, 2};
    TempDir dir;
    int32_t fd = -1;
    ASSERT_EQ(ov_open_ex(dir.file("f").c_str(), OV_OPEN_CREATE, &fd), 0);
    std::vector<uint32_t> written;
    uint64_t done = 0;
    while (done < a.size() + b.size()) {
        uint32_t n = 0;
        ASSERT_EQ(ov_pwrite_pieces_no_sync(fd, &list, done, &n), 0);
        ASSERT_GT(n, 0u);
        written.push_back(n);
        done += n;
    }
    EXPECT_EQ(written, (std::vector<uint32_t>{most, most, most / 2}));
    ov_close_ex(fd);
    EXPECT_EQ(read_whole_file(dir.file("f")), a + b);
}

TEST(OvFilePieces, NothingLeftToWriteIsRefused)
{
    const OV_FILE_PIECE pieces[] = {{"ab", 2, 0, 0}};
    const OV_FILE_PIECES list = {pieces, 1};
    uint32_t n = 0;
    EXPECT_EQ(ov_pwrite_pieces_no_sync(-1, &list, 2, &n), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_pwrite_pieces_no_sync(-1, nullptr, 0, &n), OV_ERR_INVALID_ARGUMENT);
}

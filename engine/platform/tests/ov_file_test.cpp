/*
 * Checks the file calls on real files in a temporary folder: opening with its modes and path
 * rules, plain and positioned reads and writes, resizing, and buffered appending. Results are
 * mostly confirmed by reading the file back outside the descriptor under test. Failures are
 * expected as plain errno values from the system or as the library's own code for bad arguments.
 * One test fills the host's write slot to show that writes are handed over to it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "ov_file.h"
#include "ov_host_ops.h"
#include "temp_dir.h"

class OvFile : public ::testing::Test
{
  protected:
    // A host function left in its slot would also serve the tests that run later in the same
    // process.
    void TearDown() override { ov_host_reset(); }

    // EXPECT is used because ASSERT cannot return from a function with a result; after a failure
    // the caller gets the -1 and goes on.
    int32_t open_file(const std::string &path, int32_t mode)
    {
        int32_t fd = -1;
        EXPECT_EQ(ov_open_ex(path.c_str(), mode, &fd), 0);
        return fd;
    }

    TempDir dir;
};

TEST_F(OvFile, OpenRefusesBadArgumentsAndPathLength)
{
    int32_t fd = -1;
    EXPECT_EQ(ov_open_ex(nullptr, OV_OPEN_CREATE, &fd), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_open_ex("", OV_OPEN_CREATE, &fd), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_open_ex(dir.file("x").c_str(), OV_OPEN_CREATE, nullptr), OV_ERR_INVALID_ARGUMENT);
    std::string prefix = dir.path() + "/";
    std::string longest = prefix + std::string(2047 - prefix.size(), 'a');
    // 2,047 bytes reach the system (whose name limit answers); 2,048 do not.
    EXPECT_EQ(ov_open_ex(longest.c_str(), OV_OPEN_CREATE, &fd), ENAMETOOLONG);
    EXPECT_EQ(ov_open_ex((longest + "a").c_str(), OV_OPEN_CREATE, &fd), OV_ERR_INVALID_ARGUMENT);
    // None of the refused opens may change the output descriptor.
    EXPECT_EQ(fd, -1);
}

TEST_F(OvFile, OpenModesAndNormalisedPath)
{
    // In the path this reads "//sub\\..//f". Backslashes have to count as separators and doubled
    // ones collapse, which leaves "sub/../f", that is "f" in the test folder. The folder sub is
    // created so that the ".." step has something to resolve through.
    std::string doubled = dir.path() + "//sub\\\\..//f";
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    int32_t fd = open_file(doubled, OV_OPEN_WRITE_ONLY | OV_OPEN_CREATE);
    uint32_t n = 0;
    char c;
    EXPECT_EQ(ov_write(fd, "hello", 5, &n), 0);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(ov_read(fd, &c, 1, &n), EBADF);
    ov_close_ex(fd);
    EXPECT_EQ(read_whole_file(dir.file("f")), "hello");

    fd = open_file(dir.file("f"), OV_OPEN_READ_ONLY);
    EXPECT_EQ(ov_write(fd, "x", 1, &n), EBADF);
    char buf[8] = {};
    EXPECT_EQ(ov_read(fd, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(buf, n), "hello");
    ov_close_ex(fd);

    EXPECT_EQ(ov_open_ex(dir.file("missing").c_str(), OV_OPEN_READ_WRITE, &fd), ENOENT);
}

TEST_F(OvFile, PrivateCreateIsOwnerOnly)
{
    struct {
        int32_t mode;
        mode_t expected; // before the process mask
    } cases[] = {{OV_OPEN_CREATE | OV_OPEN_WRITE_ONLY | OV_OPEN_PRIVATE, 0600},
                 {OV_OPEN_CREATE | OV_OPEN_WRITE_ONLY, 0644}};
    // The process mask can only be read by setting it, so it is set to 0 and put back at once.
    mode_t mask = umask(0);
    umask(mask);
    for (const auto &c : cases) {
        // The mode in the name gives each case a new file, since permissions apply only when a
        // file is created.
        std::string path = dir.file("perm" + std::to_string(c.mode));
        ov_close_ex(open_file(path, c.mode));
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The process mask may remove more bits: 0644 under a mask of 077 becomes 0600.
        EXPECT_EQ(st.st_mode & 0777, c.expected & ~mask) << c.mode;
    }
}

TEST_F(OvFile, DescriptorZeroIsNeverHandedOut)
{
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    // The system hands out the lowest free number, so the next open would get 0.
    close(0);
    int32_t fd = open_file(dir.file("z"), OV_OPEN_CREATE);
    EXPECT_GT(fd, 0);
    EXPECT_NE(fcntl(0, F_GETFD), -1); // the first descriptor stays taken
    ov_close_ex(fd);
    // Puts the original standard input back in place of whatever now holds descriptor 0.
    dup2(saved, 0);
    close(saved);
}

static int g_host_write_calls;
// Writes nothing, reports half the size and returns an unusual code, so the caller can see that
// both values come through unchanged.
static int host_write(int32_t, const char *, uint32_t size, uint32_t *len)
{
    ++g_host_write_calls;
    *len = size / 2;
    return 77;
}

TEST_F(OvFile, WritesGoToHostSlotWhenFilled)
{
    int32_t fd = open_file(dir.file("h"), OV_OPEN_CREATE);
    ASSERT_EQ(set_customed_interface(OV_HOST_WRITE, reinterpret_cast<ov_host_fn>(host_write)), 0);
    g_host_write_calls = 0;
    uint32_t n = 0;
    EXPECT_EQ(ov_write(fd, "abcd", 4, &n), 77);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(ov_write_no_sync(fd, "abcd", 4, &n), 77);
    EXPECT_EQ(g_host_write_calls, 2);
    ov_close_ex(fd);
    EXPECT_EQ(read_whole_file(dir.file("h")), "");
}

TEST_F(OvFile, PositionedIoAndArguments)
{
    int32_t fd = open_file(dir.file("p"), OV_OPEN_CREATE);
    uint32_t n = 0;
    // Writing 3 bytes at offset 5 of an empty file gives size 8, and bytes 0 to 4 read as zeros.
    EXPECT_EQ(ov_pwrite(fd, "xyz", 3, 5, &n), 0);
    EXPECT_EQ(n, 3u);
    uint64_t size = 0;
    EXPECT_EQ(ov_filesize(fd, &size), 0);
    EXPECT_EQ(size, 8u);
    char buf[4] = {};
    EXPECT_EQ(ov_pread(fd, buf, 4, 4, &n), 0);
    // The length is given because the text starts with a zero byte, which would otherwise end it
    // at once.
    EXPECT_EQ(std::string(buf, n), std::string("\0xyz", 4));
    EXPECT_EQ(ov_pread(fd, nullptr, 4, 0, &n), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_pwrite(fd, "a", 1, 0, nullptr), OV_ERR_INVALID_ARGUMENT);
    // A read of 0 bytes succeeds even with null pointers, unlike the two calls before it.
    EXPECT_EQ(ov_pread(fd, nullptr, 0, 0, nullptr), 0);
    // Two bytes remain after position 6, so a read of 4 returns 2 and no error.
    EXPECT_EQ(ov_setfilepos(fd, 6), 0);
    EXPECT_EQ(ov_read(fd, buf, 4, &n), 0);
    EXPECT_EQ(std::string(buf, n), "yz");
    EXPECT_EQ(ov_ftruncate(fd, 2), 0);
    EXPECT_EQ(ov_filesize(fd, &size), 0);
    EXPECT_EQ(size, 2u);
    ov_close_ex(fd);
    EXPECT_EQ(ov_truncate(dir.file("p").c_str(), 1), 0);
    EXPECT_EQ(read_whole_file(dir.file("p")).size(), 1u);
    // A missing file gives -1 here, not an errno value as in ov_open_ex.
    EXPECT_EQ(ov_truncate(dir.file("none").c_str(), 1), -1);
}

TEST_F(OvFile, EnlargeGrowsInSteps)
{
    int32_t fd = open_file(dir.file("e"), OV_OPEN_CREATE);
    // The target is 2.5 MiB and a call adds at most 1 MiB, so the size goes 1, 2 and 2.5 MiB. The
    // fourth call finds the target reached and changes nothing.
    const uint64_t target = 2 * 1048576 + 524288;
    uint64_t current = 0;
    const uint64_t steps[] = {1048576, 2 * 1048576, target, target};
    for (uint64_t expected : steps) {
        ASSERT_EQ(ov_enlarge_file(fd, target, &current), 0);
        EXPECT_EQ(current, expected);
        uint64_t size = 0;
        ov_filesize(fd, &size);
        EXPECT_EQ(size, expected);
    }
    ov_close_ex(fd);
}

TEST_F(OvFile, SaveToBufferFlushesWhenFull)
{
    int32_t fd = open_file(dir.file("b"), OV_OPEN_CREATE);
    char buf[8];
    uint32_t used = 0;
    // 3 + 5 bytes fill the buffer exactly and nothing is written yet. "ij" no longer fits, so the
    // 8 bytes go out first and used becomes 2. The last 10 bytes exceed the whole buffer: "ij" is
    // flushed and they go straight to the file, which keeps the order. Closing does not know about
    // buf, so a caller has to write out whatever used still counts.
    EXPECT_EQ(ov_write_save_to_buffer(fd, buf, sizeof buf, &used, "abc", 3), 0);
    EXPECT_EQ(ov_write_save_to_buffer(fd, buf, sizeof buf, &used, "defgh", 5), 0);
    EXPECT_EQ(used, 8u);
    EXPECT_EQ(read_whole_file(dir.file("b")), "");
    EXPECT_EQ(ov_write_save_to_buffer(fd, buf, sizeof buf, &used, "ij", 2), 0);
    EXPECT_EQ(read_whole_file(dir.file("b")), "abcdefgh");
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(ov_write_save_to_buffer(fd, buf, sizeof buf, &used, "0123456789", 10), 0);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(read_whole_file(dir.file("b")), "abcdefghij0123456789");
    ov_close_ex(fd);
}

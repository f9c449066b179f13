/*
 * Checks the input layer without a network: local files are opened by path, found again by that
 * path while open, and read, sought and closed through one handle. Marker URLs, which carry the
 * address and size of a record in memory, are packed and compared as text, and names that must not
 * open are tried as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "temp_dir.h"
#include "zeb_io.h"

TEST(ZebIo, LocalFileReadsSeeksAndIsRegisteredByName)
{
    TempDir dir;
    std::string path = dir.write("movie.bin", "0123456789abcdef");
    zeb_io *input = io_open(path.c_str());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(get_io_handle(path.c_str()), input);
    // The lookup needs the whole name; one extra character finds nothing.
    EXPECT_EQ(get_io_handle((path + "x").c_str()), nullptr);
    uint8_t buffer[8];
    EXPECT_EQ(io_read(buffer, 4, input), 4);
    EXPECT_EQ(memcmp(buffer, "0123", 4), 0);
    EXPECT_EQ(io_get_length(input), 16);
    EXPECT_EQ(io_get_file_read_pos(input), 4);
    EXPECT_EQ(io_seek(10, input), 10);
    // From offset 10 only six of the 16 bytes remain, so the read comes back short, and the next
    // one returns 0 for the end.
    EXPECT_EQ(io_read(buffer, 8, input), 6);
    EXPECT_EQ(memcmp(buffer, "abcdef", 6), 0);
    EXPECT_EQ(io_read(buffer, 8, input), 0);
    // A negative target is refused with -1, and the stored read result stays 0.
    EXPECT_EQ(io_seek(-1, input), -1);
    EXPECT_EQ(get_io_read_result(input), 0);
    EXPECT_EQ(io_get_rate(input), 16384);
    EXPECT_EQ(io_get_buffered_percents(input), 100);
    EXPECT_EQ(io_is_download_finished(input), 1);
    EXPECT_EQ(io_get_vod_task_id(input), 0u);
    EXPECT_EQ(io_set_real_read_size(input, 16384), 0);
    io_close(input);
    EXPECT_EQ(get_io_handle(path.c_str()), nullptr);
    EXPECT_EQ(io_open(dir.file("missing").c_str()), nullptr);
    EXPECT_EQ(io_get_rate(nullptr), 0);
    EXPECT_EQ(io_get_buffered_percents(nullptr), 0);
}

TEST(ZebIo, MarkerUrlCarriesTheRecordAddressAndSize)
{
    static uint8_t record[ZEB_MOVIE_INFO_SIZE];
    char url[200] = "";
    ASSERT_EQ(io_pack_user_data_to_url(url, sizeof(url), record, sizeof(record)), 1);
    std::string expected = std::string(ZEB_IO_MARKER_PREFIX) +
                           std::to_string(reinterpret_cast<uintptr_t>(record)) + "l/3360/";
    EXPECT_EQ(url, expected);
    // The buffer must leave room for the marker after its current text.
    char small[94] = "";
    EXPECT_EQ(io_pack_user_data_to_url(small, sizeof(small), record, sizeof(record)), 0);
    char named[200] = "base";
    // Text already in the buffer is kept and moves behind the marker, so "base" ends up last.
    ASSERT_EQ(io_pack_user_data_to_url(named, sizeof(named), record, sizeof(record)), 1);
    EXPECT_EQ(std::string(named), expected + "base");
}

// The first name is well formed but holds an address that no pack call supplied. The others lack
// the digits, overflow the number, lack the "l" or are simply too long.
TEST(ZebIo, MadeUpMarkerUrlsAndOverlongNamesOpenNothing)
{
    const std::string prefix = ZEB_IO_MARKER_PREFIX;
    for (const std::string &name :
         {prefix + "12345l/3360/", prefix + "l/3360/", prefix + "99999999999999999999999l/1/",
          prefix + "12345/3360/", std::string(2000, 'a')})
        EXPECT_EQ(io_open(name.c_str()), nullptr) << name;
}

// Preview pictures written as 24-bit BMP files.
#include "ov_byte_order.h"
#include "temp_dir.h"
#include "zeb_gmt_internal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace
{

// Saves generated RGBA pictures through the BMP writer into a temporary directory and checks the
// bytes or the absence of a file. Rgba gives its pixels values computed from their coordinates, so
// swapped channels, flipped rows or a wrong stride show up as wrong numbers. The remaining tests
// take the paths on which nothing may be written: bad arguments, a picture without pixels and a
// stop flag that is already set.
struct Rgba {
    std::vector<uint8_t> pixels;
    zeb_gmt_picture picture;
    Rgba(int w, int h) : pixels((size_t)w * h * 4)
    {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint8_t *p = &pixels[((size_t)y * w + x) * 4];
                p[0] = (uint8_t)x;
                p[1] = (uint8_t)y;
                p[2] = (uint8_t)(x ^ y);
                p[3] = 77;
            }
        // The picture borrows the vector's buffer, so it is valid only while this object lives and
        // the vector is not resized.
        picture = {pixels.data(), w, h};
    }
};

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(ZebGmtBmp, HeadersRowsPaddingAndPixelOrder)
{
    TempDir dir;
    Rgba pic(187, 100);
    std::string path = dir.file("p.bmp");
    ASSERT_EQ(zeb_gmt_save_picture(&pic.picture, path.c_str()), ZEB_GMT_OK);
    std::string data = read_whole_file(path);
    // A row is 187 * 3 = 561 bytes, padded to 564; 100 rows make 56400.
    ASSERT_EQ(data.size(), 54u + 56400u);
    const uint8_t *b = (const uint8_t *)data.data();
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(ov_load_le32(b + 2), 54u + 56400u);
    EXPECT_EQ(ov_load_le32(b + 6), 0u);
    EXPECT_EQ(ov_load_le32(b + 10), 54u);
    EXPECT_EQ(ov_load_le32(b + 14), 40u);
    EXPECT_EQ(ov_load_le32(b + 18), 187u);
    EXPECT_EQ(ov_load_le32(b + 22), 100u);
    EXPECT_EQ(ov_load_le16(b + 26), 1u);
    EXPECT_EQ(ov_load_le16(b + 28), 24u);
    EXPECT_EQ(ov_load_le32(b + 30), 0u);
    EXPECT_EQ(ov_load_le32(b + 34), 56400u);
    for (int off = 38; off < 54; off += 4)
        EXPECT_EQ(ov_load_le32(b + off), 0u) << off;
    // The first stored row is the picture's bottom row (y 99): 561 pixel
    // bytes B G R, then 3 zero bytes.
    const uint8_t *row0 = b + 54;
    EXPECT_EQ(row0[0], 99 ^ 0); // B = x ^ y
    EXPECT_EQ(row0[1], 99);     // G = y
    EXPECT_EQ(row0[2], 0);      // R = x
    const uint8_t *px = row0 + 3 * 186;
    EXPECT_EQ(px[0], 186 ^ 99);
    EXPECT_EQ(px[1], 99);
    EXPECT_EQ(px[2], 186);
    EXPECT_EQ(row0[561], 0);
    EXPECT_EQ(row0[563], 0);
    // The top row is stored last, behind 99 rows of 564 bytes. At x 5, y 0 blue is 5 ^ 0 = 5.
    const uint8_t *top = b + 54 + 564 * 99 + 3 * 5; // y 0, x 5
    EXPECT_EQ(top[0], 5);
    EXPECT_EQ(top[1], 0);
    EXPECT_EQ(top[2], 5);
}

TEST(ZebGmtBmp, BadArgumentsAndFailures)
{
    TempDir dir;
    Rgba pic(4, 2);
    EXPECT_EQ(zeb_gmt_save_picture(nullptr, dir.file("a.bmp").c_str()), ZEB_GMT_ERR_BAD_ARG);
    EXPECT_EQ(zeb_gmt_save_picture(&pic.picture, nullptr), ZEB_GMT_ERR_FILE);
    EXPECT_EQ(zeb_gmt_save_picture(&pic.picture, dir.file("no/such/dir/a.bmp").c_str()),
              ZEB_GMT_ERR_FILE);

    // A picture without pixels counts as success, but returns before the file is opened.
    zeb_gmt_picture empty = {nullptr, 4, 2};
    EXPECT_EQ(zeb_gmt_save_picture(&empty, dir.file("b.bmp").c_str()), ZEB_GMT_OK);
    EXPECT_FALSE(exists(dir.file("b.bmp")));

    // Sizes that would overflow the header's 32-bit fields are refused.
    for (zeb_gmt_picture bad :
         {zeb_gmt_picture{pic.pixels.data(), 0, 2}, zeb_gmt_picture{pic.pixels.data(), 4, -1},
          zeb_gmt_picture{pic.pixels.data(), 1 << 20, 1 << 20}}) {
        // The size check comes before the file is created, so a refusal leaves nothing on disk.
        EXPECT_EQ(zeb_gmt_save_picture(&bad, dir.file("c.bmp").c_str()), ZEB_GMT_ERR_BAD_ARG);
        EXPECT_FALSE(exists(dir.file("c.bmp")));
    }
}

TEST(ZebGmtBmp, StoppingWorkerCancelsTheSave)
{
    TempDir dir;
    Rgba pic(8, 8);
    // The flag is set before the call, so the save ends ahead of opening the file.
    std::atomic<int> stop{1};
    EXPECT_EQ(
        zeb_get_mediainfo_thumbnail_save_picture(&stop, &pic.picture, dir.file("d.bmp").c_str()),
        ZEB_GMT_ERR_CANCELLED);
    EXPECT_FALSE(exists(dir.file("d.bmp")));
}

} // namespace

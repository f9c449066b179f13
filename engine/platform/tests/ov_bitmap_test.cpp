/*
 * Exercises the bitmap functions: single-bit access in two bit orders, resizing, loading from
 * bytes, range checks, xor, equality, ordering and copying. A small owning wrapper lets each test
 * build bitmaps from literal bytes and compare the stored bytes afterwards. Many cases sit on an
 * edge, such as a bit count that does not fill its last byte.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ov_bitmap.h"
#include "ov_errors.h"

// Pairs bitmap_init with bitmap_uninit, so the bitmap is released even when a failed ASSERT leaves
// the test early.
struct Bitmap {
    BITMAP bm;
    explicit Bitmap(std::vector<uint8_t> bytes = {}, uint32_t bits = 0)
    {
        bitmap_init(&bm);
        if (!bytes.empty()) {
            // EXPECT is needed here because the ASSERT macros return from the function, which a
            // constructor cannot compile.
            EXPECT_EQ(bitmap_from_bits(&bm, bytes.data(), bytes.size(), bits), 0);
        }
    }
    ~Bitmap() { bitmap_uninit(&bm); }
    // Copies the whole storage, mem_size bytes, which after a shrinking resize is more than the
    // bit count needs.
    std::vector<uint8_t> bytes() const { return {bm.bits, bm.bits + bm.mem_size}; }
};

TEST(OvBitmap, BitOrdersAndBounds)
{
    Bitmap b;
    ASSERT_EQ(bitmap_init_with_bit_count(&b.bm, 9), 0);
    EXPECT_EQ(b.bm.mem_size, 2u);
    // Bit 8 opens the second byte. This order counts from the high bit, giving 0x80; the emule
    // order counts from the low bit and adds 0x01.
    EXPECT_EQ(bitmap_set(&b.bm, 8, true), 0);
    EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{0x00, 0x80}));
    EXPECT_EQ(bitmap_emule_set(&b.bm, 8, true), 0);
    EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{0x00, 0x81}));
    // Index 9 is refused although two bytes have room for it: the limit is the bit count. Setters
    // return an error, getters answer 0.
    EXPECT_EQ(bitmap_set(&b.bm, 9, true), OV_ERR_GENERIC);
    EXPECT_EQ(bitmap_emule_set(&b.bm, 9, true), OV_ERR_GENERIC);
    EXPECT_EQ(bitmap_at(&b.bm, 9), 0);
    EXPECT_EQ(bitmap_emule_at(&b.bm, 9), 0);
    ASSERT_EQ(bitmap_set(&b.bm, 0, true), 0);
    ASSERT_EQ(bitmap_emule_set(&b.bm, 3, true), 0);
    EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{0x88, 0x81}));
    EXPECT_EQ(bitmap_at(&b.bm, 0), 1);
    EXPECT_EQ(bitmap_at(&b.bm, 4), 1); // 0x08 is bit 4 in BitTorrent order
    EXPECT_EQ(bitmap_emule_at(&b.bm, 7), 1);
    ASSERT_EQ(bitmap_set(&b.bm, 8, false), 0);
    EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{0x88, 0x01}));

    // Resizing keeps the storage when it is large enough but clears the bits.
    uint8_t *before = b.bm.bits;
    ASSERT_EQ(bitmap_resize(&b.bm, 3), 0);
    EXPECT_EQ(b.bm.bits, before);
    EXPECT_EQ(b.bytes(), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(bitmap_bit_count(&b.bm), 3u);

    Bitmap empty;
    EXPECT_EQ(bitmap_set(&empty.bm, 0, true), OV_ERR_GENERIC);
    EXPECT_EQ(bitmap_at(&empty.bm, 0), 0);
    uint8_t two[2] = {1, 2};
    EXPECT_EQ(bitmap_from_bits(&empty.bm, two, 2, 17), OV_ERR_GENERIC);
    EXPECT_EQ(bitmap_from_bits(&empty.bm, two, 2, 16), 0);
    EXPECT_EQ(empty.bytes(), (std::vector<uint8_t>{1, 2}));
}

TEST(OvBitmap, RangeIsAllSet)
{
    // Both bounds are inclusive. 0x1F 0xF8 has exactly bits 3 to 12 set; 0xF0 drops bit 12 and
    // 0x0F drops bit 3. In the four-byte rows, 0xFE clears bit 23 inside the run.
    struct {
        std::vector<uint8_t> bytes;
        uint32_t first, last;
        int expected;
    } cases[] = {
        {{0x1F, 0xF8}, 3, 12, 1},
        {{0x1F, 0xF0}, 3, 12, 0},
        {{0x0F, 0xF8}, 3, 12, 0},
        {{0x1F, 0xF8}, 3, 3, 1},
        {{0x1F, 0xF8}, 2, 2, 0},
        {{0x3C, 0x00}, 2, 5, 1}, // a run inside one byte uses both masks
        {{0x3C, 0x00}, 2, 6, 0},
        {{0x1F, 0xF8}, 3, 16, 0}, // past the bit count
        {{0x1F, 0xF8}, 12, 3, 0}, // reversed bounds
        {{0x01, 0xFF, 0xFF, 0x80}, 7, 24, 1},
        {{0x01, 0xFF, 0xFE, 0x80}, 7, 24, 0},
    };
    for (const auto &c : cases) {
        Bitmap b(c.bytes, c.bytes.size() * 8);
        EXPECT_EQ(bitmap_range_is_all_set(&b.bm, c.first, c.last), c.expected)
            << c.first << ".." << c.last << " over " << int(c.bytes[0]) << "," << int(c.bytes[1]);
    }
}

TEST(OvBitmap, XorEqualCopyCompare)
{
    Bitmap a({0xF0, 0x0F}, 16), b({0xFF, 0x0F}, 16), other({0xFF}, 8);
    Bitmap out;
    ASSERT_EQ(bitmap_xor(&a.bm, &b.bm, &out.bm), 0);
    EXPECT_EQ(out.bytes(), (std::vector<uint8_t>{0x0F, 0x00}));
    EXPECT_EQ(bitmap_bit_count(&out.bm), 16u);
    Bitmap out2;
    EXPECT_EQ(bitmap_xor(&a.bm, &other.bm, &out2.bm), OV_ERR_INVALID_ARGUMENT);
    // The output may not be one of the operands.
    EXPECT_EQ(bitmap_xor(&a.bm, &b.bm, &a.bm), OV_ERR_INVALID_ARGUMENT);

    EXPECT_EQ(bitmap_is_equal(&a.bm, &b.bm, 0), 0);
    EXPECT_EQ(bitmap_is_equal(&a.bm, &b.bm, 8), 1); // first byte skipped
    EXPECT_EQ(bitmap_is_equal(&a.bm, &b.bm, 1), 1); // rounds up to a whole byte
    EXPECT_EQ(bitmap_is_equal(&a.bm, &other.bm, 16), 0);

    // Starts at a value no comparison here yields, so a call that fails to write it is noticed.
    int32_t result = 5;
    ASSERT_EQ(bitmap_compare(&a.bm, &b.bm, &result), 0);
    EXPECT_EQ(result, -1);
    ASSERT_EQ(bitmap_compare(&b.bm, &a.bm, &result), 0);
    EXPECT_EQ(result, 1); // bytes compare unsigned: 0xFF is above 0xF0
    EXPECT_EQ(bitmap_compare(&a.bm, &other.bm, &result), OV_ERR_INVALID_ARGUMENT);
    Bitmap empty;
    EXPECT_EQ(bitmap_compare(&empty.bm, &a.bm, &result), OV_ERR_INVALID_ARGUMENT);

    // The source comes first and the destination second.
    ASSERT_EQ(bitmap_copy(&b.bm, &a.bm), 0);
    ASSERT_EQ(bitmap_compare(&a.bm, &b.bm, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(bitmap_copy(&a.bm, &other.bm), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(bitmap_copy(&other.bm, &a.bm), 0); // a smaller source fits
}

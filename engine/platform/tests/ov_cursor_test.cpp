/*
 * Checks reading and writing of fixed-width values through a cursor, which is a pointer plus a
 * count of bytes left. Both are passed by address, and a successful call moves them together. One
 * test compares written bytes with a fixed sequence and reads them back; the other covers refused
 * calls, which must leave pointer and count as they were.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ov_cursor.h"
#include "ov_errors.h"

// Writes one value of every kind and checks the exact bytes, then reads them
// back through a second cursor.
TEST(OvCursor, KnownBytesBothOrders)
{
    const uint8_t golden[] = {
        0xA5,                                           // int8
        0x12, 0x34,                                     // int16 big-endian
        0x12, 0x34, 0x56, 0x78,                         // int32 big-endian
        0x34, 0x12,                                     // int16 little-endian
        0x78, 0x56, 0x34, 0x12,                         // int32 little-endian
        0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x81, // int64 little-endian
        'x',  'y',  'z',                                // raw
    };
    // Exactly the 24 bytes of the sequence, so the last write must bring the count to 0.
    char buf[sizeof golden];
    char *cur = buf;
    int32_t left = sizeof buf;
    ASSERT_EQ(ov_set_int8(&cur, &left, static_cast<int8_t>(0xA5)), 0);
    ASSERT_EQ(ov_set_int16_to_bg(&cur, &left, 0x1234), 0);
    ASSERT_EQ(ov_set_int32_to_bg(&cur, &left, 0x12345678), 0);
    ASSERT_EQ(ov_set_int16_to_lt(&cur, &left, 0x1234), 0);
    ASSERT_EQ(ov_set_int32_to_lt(&cur, &left, 0x12345678), 0);
    // The top bit is set, so a mistake in sign handling would show in the bytes or on reading
    // back.
    ASSERT_EQ(ov_set_int64_to_lt(&cur, &left, static_cast<int64_t>(0x8123456789ABCDEFull)), 0);
    ASSERT_EQ(ov_set_bytes(&cur, &left, "xyz", 3), 0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(cur, buf + sizeof buf);
    EXPECT_EQ(std::memcmp(buf, golden, sizeof golden), 0);

    // The bytes carry no type marks, so the reads must follow the order of the writes.
    cur = buf;
    left = sizeof buf;
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    char raw[3];
    ASSERT_EQ(ov_get_int8(&cur, &left, &i8), 0);
    EXPECT_EQ(i8, static_cast<int8_t>(0xA5));
    ASSERT_EQ(ov_get_int16_from_bg(&cur, &left, &i16), 0);
    EXPECT_EQ(i16, 0x1234);
    ASSERT_EQ(ov_get_int32_from_bg(&cur, &left, &i32), 0);
    EXPECT_EQ(i32, 0x12345678);
    ASSERT_EQ(ov_get_int16_from_lt(&cur, &left, &i16), 0);
    EXPECT_EQ(i16, 0x1234);
    ASSERT_EQ(ov_get_int32_from_lt(&cur, &left, &i32), 0);
    EXPECT_EQ(i32, 0x12345678);
    ASSERT_EQ(ov_get_int64_from_lt(&cur, &left, &i64), 0);
    EXPECT_EQ(static_cast<uint64_t>(i64), 0x8123456789ABCDEFull);
    ASSERT_EQ(ov_get_bytes(&cur, &left, raw, 3), 0);
    EXPECT_EQ(std::memcmp(raw, "xyz", 3), 0);
    EXPECT_EQ(left, 0);
}

TEST(OvCursor, ShortInputMovesNothing)
{
    char bytes[] = {0x01, 0x02, 0x03, 0x04};
    char *cur = bytes;
    int32_t left = 4;
    int32_t v = 0;
    // Four bytes left are just enough for a 32-bit value.
    ASSERT_EQ(ov_get_int32_from_bg(&cur, &left, &v), 0);
    EXPECT_EQ(v, 0x01020304);
    EXPECT_EQ(left, 0);

    // One byte too few for a 32-bit value; readers and writers alike must refuse.
    cur = bytes + 1;
    left = 3;
    EXPECT_EQ(ov_get_int32_from_bg(&cur, &left, &v), OV_ERR_BUFFER_SHORT);
    EXPECT_EQ(ov_set_int32_to_lt(&cur, &left, 7), OV_ERR_BUFFER_SHORT);
    EXPECT_EQ(cur, bytes + 1);
    EXPECT_EQ(left, 3);
    int64_t v64;
    EXPECT_EQ(ov_get_int64_from_lt(&cur, &left, &v64), OV_ERR_BUFFER_SHORT);
    char raw[8];
    EXPECT_EQ(ov_get_bytes(&cur, &left, raw, 4), OV_ERR_BUFFER_SHORT);

    // A count of 0 or below fails every width; raw length 0 reads nothing.
    for (int32_t none : {0, -5}) {
        // A negative count stays as it is and is not raised to 0.
        left = none;
        int8_t v8;
        EXPECT_EQ(ov_get_int8(&cur, &left, &v8), OV_ERR_BUFFER_SHORT);
        EXPECT_EQ(ov_get_bytes(&cur, &left, raw, 0), 0);
        EXPECT_EQ(left, none);
    }
    // With bytes available again, the errors below come from the length alone. Writing zero bytes
    // is an invalid argument, although reading zero bytes succeeds.
    left = 3;
    EXPECT_EQ(ov_set_bytes(&cur, &left, "a", 0), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_set_bytes(&cur, &left, "a", -1), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_get_bytes(&cur, &left, raw, -1), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(cur, bytes + 1);
    EXPECT_EQ(left, 3);
}

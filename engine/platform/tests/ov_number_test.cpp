/*
 * Checks the number helpers on fixed inputs: integers to text and back, hex, byte order, IPv4 text
 * and the seeded random source. Sizes passed to the text writers count the terminating zero, and
 * several cases sit at or just under the exact fit. Within a test the same buffer or output
 * variable serves several calls, so an expectation that it is unchanged leans on the call before
 * it.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>

#include "ov_errors.h"
#include "ov_number.h"

TEST(OvNumber, UnsignedToText)
{
    struct {
        uint64_t value;
        // The size claimed to the converter, smaller than the real 32 bytes of buf. It includes
        // the terminator: 12345 needs 6, and 255 in base 16 needs 3.
        uint32_t size;
        uint32_t base;
        int ret;
        const char *text;
    } cases[] = {
        {12345, 6, 10, 0, "12345"},
        {12345, 4, 10, OV_ERR_INVALID_ARGUMENT, ""}, // short buffer: no silent cut
        {0, 2, 10, 0, "0"},
        {0, 1, 10, OV_ERR_INVALID_ARGUMENT, ""},
        {255, 3, 16, 0, "FF"},
        {5, 4, 2, 0, "101"},
        {UINT64_MAX, 21, 10, 0, "18446744073709551615"},
        {0, 2, 1, 0, "0"},
        {3, 8, 1, OV_ERR_INVALID_ARGUMENT, ""},
    };
    for (const auto &c : cases) {
        char buf[32];
        // The fill holds no zero byte, so the empty text expected after a failure must come from a
        // terminator that the call itself writes.
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(ov_u64toa(c.value, buf, c.size, c.base), c.ret) << c.value << " " << c.size;
        EXPECT_STREQ(buf, c.text);
    }
    char buf[9] = "keep";
    EXPECT_EQ(ov_u64toa(1, buf, sizeof buf, 0), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_u64toa(1, buf, sizeof buf, 17), OV_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(buf, "keep"); // a bad base leaves the output untouched
    EXPECT_EQ(ov_u32toa(0xFFFFFFFF, buf, sizeof buf, 16), 0);
    EXPECT_STREQ(buf, "FFFFFFFF");
}

TEST(OvNumber, SignedToText)
{
    char buf[32];
    EXPECT_EQ(ov_i64toa(-5, buf, 2, 10), OV_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(ov_i64toa(-5, buf, 3, 10), 0);
    EXPECT_STREQ(buf, "-5");
    EXPECT_EQ(ov_i64toa(-123, buf, 4, 10), OV_ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(buf, "");
    // INT64_MIN has no positive counterpart in int64_t, so the digits cannot come from plain
    // signed negation.
    EXPECT_EQ(ov_i64toa(INT64_MIN, buf, sizeof buf, 10), 0);
    EXPECT_STREQ(buf, "-9223372036854775808");
    EXPECT_EQ(ov_i32toa(-255, buf, sizeof buf, 16), 0);
    EXPECT_STREQ(buf, "-FF");
    EXPECT_EQ(ov_i64toa(42, buf, sizeof buf, 10), 0);
    EXPECT_STREQ(buf, "42");
    // Unlike ov_u64toa, a short buffer here keeps the last digits: five bytes hold 1615 and the
    // terminator, and the result is the character count.
    EXPECT_EQ(ov_u64_to_str(UINT64_MAX, buf, 5), 4);
    EXPECT_STREQ(buf, "1615");
    EXPECT_EQ(ov_u32_to_str(77, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "77");
}

TEST(OvNumber, TextToNumber)
{
    uint64_t v = 99;
    EXPECT_EQ(ov_str_to_u64("12a", 3, &v), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(v, 99u);
    EXPECT_EQ(ov_str_to_u64("12a", 2, &v), 0);
    EXPECT_EQ(v, 12u);
    EXPECT_EQ(ov_str_to_u64("", 0, &v), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_str_to_u64(nullptr, 1, &v), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ov_str_to_u64("-1", 2, &v), OV_ERR_INVALID_ARGUMENT);
    // This is UINT64_MAX + 1, so the value is 0 and the return code does not reveal the overflow.
    EXPECT_EQ(ov_str_to_u64("18446744073709551616", 20, &v), 0); // wraps
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(ov_digit_bit_count(0), 1u);
    EXPECT_EQ(ov_digit_bit_count(9), 1u);
    EXPECT_EQ(ov_digit_bit_count(10), 2u);
    EXPECT_EQ(ov_digit_bit_count(UINT64_MAX), 20u);
    EXPECT_EQ(ov_atoi(" -17x"), -17);
    EXPECT_EQ(ov_abs(-3), 3);
}

TEST(OvNumber, Hex)
{
    char buf[8];
    EXPECT_EQ(char2hex(0xAB, buf, 2), -1);
    EXPECT_EQ(char2hex(0x0A, buf, 3), 0);
    EXPECT_STREQ(buf, "0A");
    const uint8_t bytes[] = {0x01, 0xFE, 0x7F};
    std::memset(buf, 'Z', sizeof buf);
    // No terminator is written here, so the fifth byte keeps its Z and the comparison goes by
    // length.
    EXPECT_EQ(str2hex(bytes, 3, buf, 5), 0); // two whole pairs fit
    EXPECT_EQ(std::string(buf, 5), "01FEZ");
    EXPECT_EQ(ov_hex_2_int('7'), 7);
    EXPECT_EQ(ov_hex_2_int('b'), 11);
    EXPECT_EQ(ov_hex_2_int('F'), 15);
    EXPECT_EQ(ov_hex_2_int('g'), 0);
}

TEST(OvNumber, ByteOrderAndAddresses)
{
    EXPECT_EQ(ov_htons(0x1234), htons(0x1234));
    EXPECT_EQ(ov_ntohl(ov_htonl(0x12345678)), 0x12345678u);
    uint8_t wire[4];
    uint32_t n = ov_htonl(0x0A000001);
    // Looking at the raw bytes proves the order; the round trip above would also pass if neither
    // function swapped.
    std::memcpy(wire, &n, 4);
    EXPECT_EQ(wire[0], 0x0A);

    uint32_t addr = 0;
    EXPECT_EQ(ov_inet_aton("192.168.1.20", &addr), 0);
    EXPECT_EQ(addr, ov_inet_addr("192.168.1.20"));
    EXPECT_EQ(ov_ntohl(addr), 0xC0A80114u);
    EXPECT_EQ(ov_inet_aton("192.168.1", &addr) == 0, true); // the system parser's short form
    EXPECT_EQ(ov_inet_aton("300.1.1.1", &addr), OV_ERR_INVALID_ADDRESS);
    EXPECT_EQ(ov_inet_aton("host", &addr), OV_ERR_INVALID_ADDRESS);
    EXPECT_EQ(ov_inet_addr("host"), 0xFFFFFFFFu);
    char text[16];
    EXPECT_EQ(ov_inet_ntoa(ov_htonl(0x7F000001), text, sizeof text), 0);
    EXPECT_STREQ(text, "127.0.0.1");
}

TEST(OvNumber, RandomIsSeeded)
{
    ov_srand(7);
    int a = ov_rand();
    ov_srand(7);
    EXPECT_EQ(ov_rand(), a);
}

/*
 * Checks a CRC-16, a URL hash and a 64-bit value combining a hash, a CRC and a length. Fixed
 * inputs pin known results, and the CRC is also compared with a bitwise model over random strings.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ov_checksum.h"
#include "ov_errors.h"

// Bit-by-bit CRC-16/X-25, independent of the table the engine uses.
static uint16_t reference_crc16(const std::string &s)
{
    uint16_t crc = 0xFFFF;
    for (unsigned char c : s) {
        crc ^= c;
        // Bits enter lowest first, hence the right shift and 0x8408, which is 0x1021 mirrored.
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408) : crc >> 1;
    }
    return crc ^ 0xFFFF;
}

TEST(OvChecksum, Crc16X25)
{
    EXPECT_EQ(ov_get_crc16("123456789", 9), 0x906E); // published check value
    EXPECT_EQ(ov_get_crc16("abc", 3), 0x9E25);
    EXPECT_EQ(ov_get_crc16("\x80", 1), 0x7470);
    EXPECT_EQ(ov_get_crc16("abc", 0), 0);
    EXPECT_EQ(ov_get_crc16("abc", -1), 0);

    // The fixed seed makes a failing string reproducible.
    std::mt19937 rng(5);
    for (int n = 1; n < 300; n += 7) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s.push_back(static_cast<char>(rng()));
        ASSERT_EQ(ov_get_crc16(s.data(), n), reference_crc16(s));
        // Split anywhere, the running register gives the same result.
        int cut = n / 3;
        // The caller supplies the 0xFFFF start and inverts once, after the last piece. With n = 1
        // the cut is 0, so an empty first piece must leave the register unchanged.
        uint16_t reg = ov_add_crc16(0xFFFF, s.data(), cut);
        reg = ov_add_crc16(reg, s.data() + cut, n - cut);
        ASSERT_EQ(ov_inv_crc16(reg), ov_get_crc16(s.data(), n));
    }
}

TEST(OvChecksum, UrlHashFoldsSignedBytes)
{
    // 0x6783 is a shift-by-4-and-add fold: 0x61, 0x672, 0x6783.
    struct {
        std::string text;
        uint32_t expected;
    } cases[] = {
        {"abc", 0x6783},
        {"\x80", 0x0FFFFF70}, // an unsigned fold would give 0x80
        {"http://example.org/\xe4\xb8\xad\xe6\x96\x87/file.bin", 0x0A00A33E},
    };
    for (const auto &c : cases) {
        uint32_t h = 0;
        ASSERT_EQ(ov_get_url_hash_value(c.text.data(), c.text.size(), &h), 0);
        EXPECT_EQ(h, c.expected) << c.text;
    }
    uint32_t h = 0;
    EXPECT_EQ(ov_get_url_hash_value(nullptr, 3, &h), OV_ERR_GENERIC);
    EXPECT_EQ(ov_get_url_hash_value("abc", 0, &h), OV_ERR_GENERIC);
}

TEST(OvChecksum, SizeCrcHash)
{
    // Fold from 0xFFFFFFFF over unsigned bytes, CRC, then the length.
    EXPECT_EQ(ov_generate_hash_from_size_crc_hashvalue("abc", 3), 0x57839E250003ull);
    // No bytes or no data gives 0, not a packed start value.
    EXPECT_EQ(ov_generate_hash_from_size_crc_hashvalue("abc", 0), 0u);
    EXPECT_EQ(ov_generate_hash_from_size_crc_hashvalue(nullptr, 3), 0u);
    // 70000 needs more than 16 bits, so only 70000 - 65536 = 4464 remains in the length field.
    std::string big(70000, 'q');
    EXPECT_EQ(ov_generate_hash_from_size_crc_hashvalue(big.data(), big.size()) & 0xFFFF,
              70000u & 0xFFFF);
}

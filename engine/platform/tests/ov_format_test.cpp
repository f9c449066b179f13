/*
 * Checks the library's own formatter against fixed texts, against a model built for comparison,
 * and through its file-writing form. Formats are described as lists of pieces, from which run
 * makes the call under test and expected works out the text that should result. The fixed cases
 * also test the model itself, so that the random test can lean on it. Overflow is the main
 * concern: cut texts, the returned count and the bytes past the buffer are all checked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "format_model.h"
#include "ov_file.h"
#include "ov_format.h"
#include "temp_dir.h"

using namespace format_model;

// The size includes the terminating zero and the result counts the characters stored. "abcdefghij"
// in 8 bytes gives "abcdefg" and 7, where the C library's snprintf would return 10.
TEST(OvFormat, Cases)
{
    struct {
        uint32_t size;
        const char *expect;
        int ret;
        std::vector<piece> pieces;
    } cases[] = {
        {8, "abcdefg", 7, {{STR, "abcdefghij", false, 0}}},
        {64, "18446744073709551615", 20, {{U64, "", false, UINT64_MAX}}},
        {64, "FF", 2, {{HEX, "", false, 255}}},
        {64, "%q", 2, {{LITERAL, "%q", false, 0}}},
        {64, "x=", 2, {{LITERAL, "x=", false, 0}, {STR, "", true, 0}}},
        // 32-bit %ld: the upper half of the word is not read.
        {64, "-1", 2, {{L32, "", false, 0xFFFFFFFFull}}},
        {64, "-9223372036854775808", 20, {{S64, "", false, 1ull << 63}}},
        // Lowest digits kept; a negative number keeps its sign.
        {4, "345", 3, {{U32, "", false, 12345}}},
        {4, "-45", 3, {{S32, "", false, static_cast<uint64_t>(-12345)}}},
        // One character left: a negative number prints nothing, the next
        // literal still fits.
        {3,
         "ab",
         2,
         {{LITERAL, "a", false, 0},
          {S32, "", false, static_cast<uint64_t>(-5)},
          {LITERAL, "b", false, 0}}},
        {1, "", 0, {{LITERAL, "abc", false, 0}}},
    };
    for (const auto &c : cases) {
        char buf[64];
        // The filler makes a missing terminating zero show up in the comparison.
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(run(c.pieces, buf, c.size), c.ret) << format_of(c.pieces);
        EXPECT_STREQ(buf, c.expect) << format_of(c.pieces);
        EXPECT_EQ(expected(c.pieces, c.size), c.expect) << "model disagrees";
    }
}

TEST(OvFormat, PercentSequences)
{
    char buf[32];
    // A second "%" prints the first and starts a conversion of its own.
    EXPECT_EQ(ov_snprintf(buf, sizeof buf, "%%d", 5), 2);
    // Standard C would print "%d" here, so a format with "%%" cannot be carried over from printf
    // unchanged.
    EXPECT_STREQ(buf, "%5");
    EXPECT_EQ(ov_snprintf(buf, sizeof buf, "100%"), 4);
    EXPECT_STREQ(buf, "100%");
    EXPECT_EQ(ov_snprintf(buf, sizeof buf, "%lu/%lld", 7u, -8ll), 4);
    EXPECT_STREQ(buf, "7/-8");
    buf[0] = 'Z';
    // With size 0 not even a terminating zero may be stored.
    EXPECT_EQ(ov_snprintf(buf, 0, "abc"), 0);
    EXPECT_EQ(buf[0], 'Z');
}

// Random formats of the supported conversions against glibc, at every buffer
// size from 0 to past the full text.
TEST(OvFormat, MatchesGlibcModel)
{
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    const kind kinds[] = {S32, L32, U32, LU32, HEX, HEX_UP, S64, U64, STR};
    const uint64_t edges[] = {0,          1,          9,          10,        0x7FFFFFFF,
                              0x80000000, 0xFFFFFFFF, 1ull << 63, UINT64_MAX};
    for (int round = 0; round < 3000; ++round) {
        std::vector<piece> pieces;
        int convs = 0;
        int count = 1 + static_cast<int>(rng() % 7);
        for (int i = 0; i < count; ++i) {
            // Once max_args conversions are drawn, the remaining pieces can only be literals.
            if (convs == max_args || rng() % 3 == 0) {
                pieces.push_back(
                    {LITERAL, literal_samples[rng() % std::size(literal_samples)], false, 0});
                continue;
            }
            piece p{kinds[rng() % std::size(kinds)], "", false, 0};
            // Half the values are edge cases. The others are shifted right by 0 to 63 bits, which
            // spreads them over short and long numbers; unshifted ones would nearly all be long.
            p.bits = rng() % 2 ? edges[rng() % std::size(edges)] : rng() >> (rng() % 64);
            if (p.k == STR) {
                p.null_string = rng() % 5 == 0;
                p.text = std::string(rng() % 12, static_cast<char>('a' + rng() % 26));
            }
            pieces.push_back(p);
            ++convs;
        }
        std::string full = expected(pieces, 256);
        // The last size is the first that holds the full text and its terminating zero; the
        // smaller ones all cut it. The text has to stay under 255 characters, because buf[size] is
        // read below.
        for (uint32_t size = 0; size <= full.size() + 1; ++size) {
            std::string want = expected(pieces, size);
            char buf[256];
            std::memset(buf, 'Z', sizeof buf);
            int ret = run(pieces, buf, size);
            ASSERT_EQ(ret, static_cast<int>(want.size())) << format_of(pieces) << " size " << size;
            if (size > 0) {
                ASSERT_EQ(std::string(buf), want) << format_of(pieces) << " size " << size;
            }
            // This is the first byte beyond the size given, so it must still hold the filler; at
            // size 0 it is the first byte of buf.
            ASSERT_EQ(buf[size], 'Z') << "wrote past the buffer";
        }
    }
}

TEST(OvFormat, FprintfWritesAtMost511Characters)
{
    TempDir dir;
    std::string path = dir.file("out.txt");
    int32_t fd = -1;
    ASSERT_EQ(ov_open_ex(path.c_str(), OV_OPEN_CREATE | OV_OPEN_WRITE_ONLY, &fd), 0);
    std::string long_text(600, 'x');
    // Success is 0, not a character count. The limit applies to each call, so the file ends up
    // with 3 + 511 characters, and the cut is not reported as an error.
    EXPECT_EQ(ov_fprintf(fd, "%d:", -3), 0);
    EXPECT_EQ(ov_fprintf(fd, "%s", long_text.c_str()), 0);
    ov_close_ex(fd);
    EXPECT_EQ(read_whole_file(path), "-3:" + std::string(511, 'x'));
}

/*
 * Checks the base64, base32 and base16 codecs against one table of published texts and then at
 * their edges. Base64 goes through two wrappers that own the buffers; the decoding one fills its
 * buffer with 0xAA beforehand, so a test can tell written bytes from untouched ones. Base32 and
 * base16 are called directly and take the output capacity as an argument, which the base64 decoder
 * does not, so its tests check separately how far it writes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ov_base_codec.h"

namespace
{

// RFC 4648 section 10.
struct Rfc4648 {
    const char *plain, *base64, *base32, *base16;
};
const Rfc4648 kVectors[] = {
    {"", "", "", ""},
    {"f", "Zg==", "MY======", "66"},
    {"fo", "Zm8=", "MZXQ====", "666F"},
    {"foo", "Zm9v", "MZXW6===", "666F6F"},
    {"foob", "Zm9vYg==", "MZXW6YQ=", "666F6F62"},
    {"fooba", "Zm9vYmE=", "MZXW6YTB", "666F6F6261"},
    {"foobar", "Zm9vYmFy", "MZXW6YTBOI======", "666F6F626172"},
};

std::string base64_encode(const std::string &plain)
{
    // Four characters for each started group of three bytes, plus the terminator: 4 bytes need 4 *
    // 2 + 1 = 9. If the encoder wrote no terminator, the "?" filling would show up in the returned
    // text.
    std::string out(4 * ((plain.size() + 2) / 3) + 1, '?');
    EXPECT_EQ(ov_base64_encode(reinterpret_cast<const uint8_t *>(plain.data()),
                               (int32_t)plain.size(), out.data()),
              0);
    return out.c_str();
}

struct Decoded {
    int rc;
    std::vector<uint8_t> out; // the whole output buffer, initially 0xAA
    uint32_t out_len;
};

Decoded base64_decode(const std::string &text)
{
    // The four bytes beyond the macro's size are a guard that must keep their 0xAA.
    Decoded d{0, std::vector<uint8_t>(OV_BASE64_DECODE_SIZE(text.size()) + 4, 0xAA), 0};
    d.rc = ov_base64_decode(text.c_str(), d.out.data(), &d.out_len);
    return d;
}

} // namespace

TEST(Base64, Rfc4648Vectors)
{
    for (const auto &v : kVectors) {
        EXPECT_EQ(base64_encode(v.plain), v.base64);
        Decoded d = base64_decode(v.base64);
        ASSERT_EQ(d.rc, 0);
        size_t n = strlen(v.plain);
        // "Zg==" reports 3 - 1 + 1 = 3 for one real byte, "Zm9v" reports 3 + 1 = 4 for three, and
        // the empty text reports 1.
        bool padded = strchr(v.base64, '=') != nullptr;
        // The reported length counts one more than the bytes produced, and a
        // group ending in "=" produces two bytes even when it ends in "==".
        EXPECT_EQ(d.out_len, strlen(v.base64) / 4 * 3 - (padded ? 1 : 0) + 1) << v.base64;
        EXPECT_EQ(std::string(d.out.begin(), d.out.begin() + n), v.plain);
        // A padded group is followed by written zeros, which callers use as
        // the text's terminator.
        if (padded) {
            EXPECT_EQ(d.out[n], 0) << v.base64;
        }
    }
}

TEST(Base64, WritesStayWithinThreeBytesPerGroup)
{
    for (const char *text : {"Zg==", "Zg", "Zm9vYg", "Zm9vYmFy", "Zm9vYmE"}) {
        Decoded d = base64_decode(text);
        ASSERT_EQ(d.rc, 0);
        // The limit is taken from the text as passed, so for "Zg" the two "=" that the decoder
        // supplies are not counted in the length.
        uint32_t limit = OV_BASE64_DECODE_SIZE(strlen(text));
        for (size_t i = limit; i < d.out.size(); ++i)
            EXPECT_EQ(d.out[i], 0xAA) << text << " wrote byte " << i;
    }
}

TEST(Base64, DecoderEdges)
{
    // Missing "=" are supplied; one trailing "/" is dropped.
    Decoded d = base64_decode("Zm9vYg");
    // Completed to "Zm9vYg==", the text has two groups and reports 6 - 1 + 1 = 6, although only
    // four bytes are real.
    EXPECT_EQ(d.out_len, 6u);
    EXPECT_EQ(std::string(d.out.begin(), d.out.begin() + 4), "foob");
    d = base64_decode("Zm9v/");
    EXPECT_EQ(d.out_len, 4u);
    EXPECT_EQ(std::string(d.out.begin(), d.out.begin() + 3), "foo");
    // Characters outside the alphabet count as 0.
    d = base64_decode("A*A*");
    EXPECT_EQ(d.rc, 0);
    EXPECT_EQ(d.out_len, 4u);
    EXPECT_EQ(d.out[0], 0);

    // 1023 characters are the longest accepted text. One supplied "=" makes 256 groups, hence 768
    // - 1 + 1 = 768; one character more is refused.
    std::string longest(1023, 'A'), too_long(1024, 'A');
    EXPECT_EQ(base64_decode(longest).rc, 0);
    EXPECT_EQ(base64_decode(longest).out_len, 256 * 3 - 1 + 1u);
    EXPECT_EQ(base64_decode(too_long).rc, -1);
    uint8_t out[4];
    EXPECT_EQ(ov_base64_decode(nullptr, out, nullptr), -1);
    // The length pointer is optional, unlike the text.
    EXPECT_EQ(ov_base64_decode("Zg==", out, nullptr), 0);
}

TEST(Base64, EncoderEdges)
{
    char out[8] = "xxxxxxx";
    // A negative length counts as empty: the call succeeds and writes just the terminator.
    EXPECT_EQ(ov_base64_encode(reinterpret_cast<const uint8_t *>("a"), -3, out), 0);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(ov_base64_encode(nullptr, 1, out), -1);
    EXPECT_EQ(ov_base64_encode(reinterpret_cast<const uint8_t *>("a"), 1, nullptr), -1);
    // The bits split into 62, 63 and 60, which reach the last two characters of the alphabet, "+"
    // and "/", and then "8".
    const uint8_t high[] = {0xfb, 0xff};
    EXPECT_EQ(ov_base64_encode(high, 2, out), 0);
    EXPECT_STREQ(out, "+/8=");
}

// The decoder takes no padding, so the RFC's texts lose their "=".
TEST(Base32, Rfc4648VectorsWithoutPadding)
{
    for (const auto &v : kVectors) {
        std::string text = v.base32;
        text.erase(text.find_first_of('=') == std::string::npos ? text.size()
                                                                : text.find_first_of('='));
        // Five bits per character, rounded down: "MY" gives 10 / 8 = 1 byte and "MZXW6YTBOI" gives
        // 50 / 8 = 6. The bits left over belong to no byte.
        uint32_t n = (uint32_t)text.size() * 5 / 8;
        ASSERT_EQ(n, strlen(v.plain)) << text;
        std::vector<uint8_t> out(n + 1, 0xAA);
        ASSERT_EQ(ov_decode_base32(text.c_str(), (uint32_t)text.size(), out.data(), n), 0);
        EXPECT_EQ(std::string(out.begin(), out.begin() + n), v.plain);
        // The byte after the declared capacity must stay untouched.
        EXPECT_EQ(out[n], 0xAA);
        for (char &c : text)
            c = (char)tolower(c);
        ASSERT_EQ(ov_decode_base32(text.c_str(), (uint32_t)text.size(), out.data(), n), 0);
        EXPECT_EQ(std::string(out.begin(), out.begin() + n), v.plain);
    }
    uint8_t out[8];
    EXPECT_EQ(ov_decode_base32("MY======", 8, out, sizeof(out)), -1);
    // "1" is not in the base32 alphabet. In the next call five characters need three bytes, so a
    // capacity of two is refused.
    EXPECT_EQ(ov_decode_base32("MZ1W", 4, out, sizeof(out)), -1);
    EXPECT_EQ(ov_decode_base32("MZXW6", 5, out, 2), -1);
}

TEST(Base16, Rfc4648VectorsAndEdges)
{
    for (const auto &v : kVectors) {
        uint32_t len = (uint32_t)strlen(v.base16);
        std::vector<uint8_t> out(len / 2 + 1, 0xAA);
        ASSERT_EQ(ov_decode_base16(v.base16, len, out.data(), len / 2), 0);
        EXPECT_EQ(std::string(out.begin(), out.begin() + len / 2), v.plain);
    }
    uint8_t out[4] = {};
    ASSERT_EQ(ov_decode_base16("0aFf", 4, out, 2), 0);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    ASSERT_EQ(ov_decode_base16("abc", 3, out, 2), 0); // odd: last byte high nibble only
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xC0);
    // Three digits need two bytes, as the half-filled last one counts in full.
    EXPECT_EQ(ov_decode_base16("abc", 3, out, 1), -1);
    // Only hexadecimal digits: the characters between "9" and "A" are refused.
    for (const char *bad : {"0G", "0:", "0@", "0=", "0g", "0 "})
        EXPECT_EQ(ov_decode_base16(bad, 2, out, 1), -1) << bad;
}

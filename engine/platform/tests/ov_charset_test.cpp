#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "hex.h"
#include "iconv_helper.h"
#include "ov_charset.h"

namespace
{

// code -> Unicode, from Python's codecs (the tables' pinned source).
struct Reference {
    std::map<uint16_t, uint16_t> gbk, big5;
};

const Reference &reference()
{
    static Reference ref = [] {
        Reference r;
        std::istringstream lines(command_output(std::string("/usr/bin/python3 ") +
                                                NIMBRA_TEST_DATA_DIR + "/charset_reference.py"));
        std::string name;
        unsigned code, unicode;
        while (lines >> name >> std::hex >> code >> unicode)
            (name == "gbk" ? r.gbk : r.big5)[code] = unicode;
        return r;
    }();
    return ref;
}

std::string utf8_of(uint16_t unicode)
{
    uint8_t buf[4] = {};
    int n = ov_unicode_to_uft8(unicode, buf);
    return n < 0 ? std::string() : std::string(reinterpret_cast<char *>(buf), n);
}

// Every code of a set maps to the pinned source's character, and every code
// the source decodes inside the set's range is in the set.
void check_set(const std::map<uint16_t, uint16_t> &source, int32_t (*in_set)(uint16_t),
               int32_t (*to_utf8)(const uint8_t *, uint8_t *), bool (*outside_range)(uint16_t),
               const std::map<uint16_t, bool> &no_char)
{
    ASSERT_GT(source.size(), 10000u) << "python reference did not run";
    int members = 0;
    for (uint32_t code = 0x8100; code <= 0xFFFF; ++code) {
        auto it = source.find(static_cast<uint16_t>(code));
        bool member = in_set(static_cast<uint16_t>(code)) != 0;
        members += member;
        if (!member) {
            EXPECT_TRUE(it == source.end() || outside_range(static_cast<uint16_t>(code)))
                << std::hex << code;
            continue;
        }
        uint8_t pair[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
        uint8_t out[4] = {};
        int n = to_utf8(pair, out);
        if (no_char.count(static_cast<uint16_t>(code)) || it == source.end()) {
            EXPECT_EQ(n, -1) << std::hex << code;
            EXPECT_TRUE(no_char.count(static_cast<uint16_t>(code))) << std::hex << code;
            continue;
        }
        ASSERT_GT(n, 0) << std::hex << code;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), utf8_of(it->second))
            << std::hex << code;
    }
    EXPECT_GT(members, 0);
}

bool gbk_outside(uint16_t)
{
    return false;
}

// cp950 also has the euro sign in the hole 0xA3C0..0xA3FE and the
// extension after 0xF9D5; both lie outside the BIG5 set.
bool big5_outside(uint16_t code)
{
    return code > 0xF9D5 || (code >= 0xA3C0 && code <= 0xA3FE);
}

} // namespace

TEST(OvCharset, GbkTableMatchesPinnedSource)
{
    std::map<uint16_t, bool> unassigned;
    for (uint16_t c = 0xD7FA; c <= 0xD7FE; ++c)
        unassigned[c] = true;
    check_set(reference().gbk, is_gbk_char, ov_gbk_2_utf8_char, gbk_outside, unassigned);
    EXPECT_EQ(ov_get_gbk_char_value(21795), 0xFE4F);
    EXPECT_EQ(ov_get_gbk_char_value(21796), 0xFFFF);
}

TEST(OvCharset, Big5TableMatchesPinnedSourceWithoutWithheldCodes)
{
    std::map<uint16_t, bool> withheld;
    for (uint16_t c : {0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE, 0xC7FD, 0xC7FE})
        withheld[c] = true;
    check_set(reference().big5, is_big5_char, ov_big5_2_utf8_char, big5_outside, withheld);
    EXPECT_EQ(ov_get_big5_char_value(0), 0xA140);
    EXPECT_EQ(ov_get_big5_char_value(13711), 0xF9D5);
    EXPECT_EQ(ov_get_big5_char_value(13712), 0xFFFF);
}

TEST(OvCharset, IndexEdges)
{
    EXPECT_EQ(ov_get_gbk_char_index(0xA1A0), -1);
    EXPECT_EQ(ov_get_gbk_char_index(0xA1A1), 6080);
    EXPECT_EQ(ov_get_gbk_char_index(0x8140), 0);
    EXPECT_EQ(ov_get_gbk_char_index(0x817F), -1);
    EXPECT_EQ(ov_get_gbk_char_index(0xAAA1), -1); // block 3 stops at trail 0xA0
    EXPECT_EQ(ov_get_gbk_char_index(0xFE50), -1);
    EXPECT_EQ(ov_get_big5_char_index(0xA3BF), 407);
    EXPECT_EQ(ov_get_big5_char_index(0xA440), 408);
    EXPECT_EQ(ov_get_big5_char_index(0xA3C0), -1);
    EXPECT_EQ(ov_get_big5_char_index(0xC840), -1);
    EXPECT_EQ(ov_get_big5_char_index(0xA180), -1);
    EXPECT_EQ(ov_get_gbk_type(0xB0A1), OV_GBK_KIND_COMMON_HANZI);
    EXPECT_EQ(ov_get_gbk_type(0x8140), OV_GBK_KIND_EXT_LOW);
    EXPECT_EQ(ov_get_gbk_type(0xF840), OV_GBK_KIND_EXT_HIGH);
    EXPECT_EQ(ov_get_gbk_type(0xA1A1), OV_GBK_KIND_COMMON_SYMBOL);
    EXPECT_EQ(ov_get_gbk_type(0xA840), OV_GBK_KIND_EXT_SYMBOL);
    EXPECT_EQ(ov_get_gbk_type(0xA1F0), OV_GBK_KIND_NONE);
}

// Every GBK character found again from its Unicode (the tables hold no
// character twice, so the ranged searches must agree with a full scan).
TEST(OvCharset, UnicodeToGbkRoundTrips)
{
    for (const auto &[code, unicode] : reference().gbk) {
        uint8_t pair[2] = {};
        std::string utf8 = utf8_of(unicode);
        ASSERT_EQ(ov_utf8_2_gbk_char(reinterpret_cast<const uint8_t *>(utf8.c_str()), pair), 2)
            << std::hex << code;
        EXPECT_EQ(pair[0] << 8 | pair[1], code);
    }
    EXPECT_EQ(ov_get_gbk_unicode_char_index(0x41), -1);
    EXPECT_EQ(ov_get_gbk_unicode_char_index(0xFFFF), -1);
}

TEST(OvCharset, SingleCharacterEdges)
{
    const uint8_t a15a[2] = {0xA1, 0x5A};
    uint8_t out[4];
    EXPECT_EQ(ov_big5_2_utf8_char(a15a, out), -1);
    EXPECT_EQ(ov_big5_2_gbk_char(a15a, out), -1);
    EXPECT_EQ(ov_unicode_to_uft8(0xFFE6, out), -1);
    EXPECT_EQ(ov_unicode_to_uft8(0xFFE5, out), 3);
    const uint8_t four_byte[] = {0xF0, 0x9F, 0x98, 0x80, 0};
    EXPECT_EQ(ov_uft8_to_unicode(four_byte), 0xFFFF);
    EXPECT_EQ(ov_utf8_2_gbk_char(four_byte, out), -1);
    const uint8_t lone_follower[] = {0x85, 0};
    EXPECT_EQ(ov_uft8_to_unicode(lone_follower), 0x85);
}

TEST(OvCharset, StringsAgreeWithIconv)
{
    const std::string utf8 = "下载 movie 电影 №3 — 《测试》.mp4";
    std::string gbk = iconv_convert("UTF-8", "GBK", utf8);
    char out[128];
    uint32_t size = sizeof out;
    ASSERT_EQ(ov_utf8_2_gbk(utf8.c_str(), utf8.size(), out, &size), 0);
    EXPECT_EQ(std::string(out, size), gbk);
    size = sizeof out;
    ASSERT_EQ(ov_gbk_2_utf8(gbk.c_str(), gbk.size(), out, &size), 0);
    EXPECT_EQ(std::string(out, size), utf8);

    const std::string trad = "繁體中文 電影下載";
    std::string big5 = iconv_convert("UTF-8", "CP950", trad);
    size = sizeof out;
    ASSERT_EQ(ov_big5_2_utf8(big5.c_str(), big5.size(), out, &size), 0);
    EXPECT_EQ(std::string(out, size), trad);
    size = sizeof out;
    ASSERT_EQ(ov_utf8_2_big5(trad.c_str(), trad.size(), out, &size), 0);
    EXPECT_EQ(std::string(out, size), big5);
    size = sizeof out;
    ASSERT_EQ(ov_big5_2_gbk(big5.c_str(), big5.size(), out, &size), 0);
    EXPECT_EQ(std::string(out, size), iconv_convert("UTF-8", "GBK", trad));
}

TEST(OvCharset, StringRoomAndCounting)
{
    const char *utf8 = "a中文b";
    uint32_t size = 0;
    EXPECT_EQ(ov_utf8_2_gbk_str(utf8, std::strlen(utf8), nullptr, &size), 4);
    EXPECT_EQ(size, 6u); // 2 per Chinese character, 1 per ASCII byte

    const char *gbk = "\xD6\xD0\xCE\xC4"; // two characters, six UTF-8 bytes
    char out[16];
    size = 6; // exactly the converted length leaves no spare byte
    EXPECT_EQ(ov_gbk_2_utf8(gbk, 4, out, &size), -1);
    EXPECT_EQ(size, 0u);
    size = 7;
    EXPECT_EQ(ov_gbk_2_utf8(gbk, 4, out, &size), 0);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(out, "中文");

    size = sizeof out;
    EXPECT_EQ(ov_gbk_2_utf8_str(gbk, 3, out, &size), -1); // length is not the string length
    EXPECT_EQ(ov_gbk_2_utf8_str("\xD6\xD0\xCE", 3, out, &size), -1); // lone lead byte
    EXPECT_EQ(ov_utf8_2_gbk_str("\xE4\xB8", 2, out, &size), -1);     // cut-short sequence
    size = sizeof out;
    EXPECT_EQ(ov_utf8_2_gbk_str("\xC3", 1, out, &size), 1); // a lead alone is copied
}

TEST(OvCharset, UnicodeUnitsToUtf8)
{
    const uint16_t units[] = {0x41, 0x4E2D, 0xE9, 0xFFF0, 0x42};
    uint32_t size = 0;
    EXPECT_EQ(ov_unicode_2_utf8(units, 5, nullptr, &size), 0);
    EXPECT_EQ(size, 6u); // stops at the unit above 0xFFE5
    char out[8];
    size = 7; // room for A and 中, then fewer than 4 bytes remain
    EXPECT_EQ(ov_unicode_2_utf8(units, 5, out, &size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(out, "A中");
    size = 0;
    EXPECT_EQ(ov_unicode_2_utf8(units, 5, out, &size), -1);
}

TEST(OvCharset, CodePageGuesses)
{
    struct Case {
        const char *text;
        int32_t page;
    } cases[] = {
        {"plain ascii.mp4", OV_CODE_PAGE_ASCII},
        {"", OV_CODE_PAGE_ASCII},
        {"中文下载测试", OV_CODE_PAGE_UTF8},
        {"\xD6\xD0\xCE\xC4\xCF\xC2\xD4\xD8\xB2\xE2\xCA\xD4", OV_CODE_PAGE_GBK},
        {"\xB5\xE7\xD3\xB0\xCF\xC2\xD4\xD8", OV_CODE_PAGE_GBK},                  // 电影下载
        {"\xA4\x40\xAD\xD3\xA4\xA4\xA4\xE5\xC0\xC9\xAE\xD7", OV_CODE_PAGE_BIG5}, // 一個中文檔案
        {"\xB9\x71\xBC\x76\xA4\x55\xB8\xFC", OV_CODE_PAGE_BIG5},                 // 電影下載
        {"\xD6\xD0\xCE\xC4\xD6", OV_CODE_PAGE_ASCII}, // GBK ending in a lone lead byte
        // Well-formed UTF-8 is UTF-8 even where a GBK reading gives common
        // hanzi ("caf茅", "sp 眉"), and with emoji, which the weighing does not know.
        {"caf\xC3\xA9", OV_CODE_PAGE_UTF8},
        {"sp \xC3\xBC.bin", OV_CODE_PAGE_UTF8},
        {"caf\xC3\xA9-na\xC3\xAFve.bin", OV_CODE_PAGE_UTF8},
        {"\xF0\x9F\x8E\xAC film.mp4", OV_CODE_PAGE_UTF8},
        // GBK whose pairs are not UTF-8 stays GBK; a cut sequence is neither.
        {"\xB5\xE7\xD3\xB0 caf\xC3\xA9", OV_CODE_PAGE_GBK},
        {"\xB5\xE7\xD3", OV_CODE_PAGE_ASCII},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ov_conjecture_code_page(c.text), c.page) << c.text;
}

TEST(OvCharset, AnyFormat)
{
    const char *gbk = "\xB5\xE7\xD3\xB0.avi";
    char out[64];
    uint32_t size = sizeof out;
    ASSERT_EQ(ov_any_format_to_utf8(gbk, std::strlen(gbk), out, &size), 0);
    EXPECT_EQ(std::string(out, size), "电影.avi");
    size = sizeof out;
    ASSERT_EQ(ov_any_format_to_gbk("电影.avi", std::strlen("电影.avi"), out, &size), 0);
    EXPECT_EQ(std::string(out, size), gbk);
    // Text already in the target is copied, cut to the output size.
    size = 3;
    ASSERT_EQ(ov_any_format_to_gbk(gbk, std::strlen(gbk), out, &size), 0);
    EXPECT_EQ(size, 3u);
    size = 0;
    ASSERT_EQ(ov_any_format_to_utf8("abc", 3, nullptr, &size), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(ov_any_format_to_utf8("abc", 0, out, &size), -1);
    EXPECT_EQ(ov_any_format_to_utf8(nullptr, 3, out, &size), -1);
}

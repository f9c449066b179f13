/*
 * Runs subtitle text through the charset detector and compares the name it reports, and the type
 * that name maps to, with tables of expected results. Samples are written in UTF-8 and re-encoded
 * with iconv where a case needs another charset. Each sample gets its own detector, so no state
 * carries over between cases.
 */
#include <gtest/gtest.h>

#include <string>

#include "charcheck.h"
#include "charset_sample_helper.h"

// Feeds the text in small blocks, as a file is read.
static std::string detect(const std::string &data)
{
    charcheck *check = charcheck_new();
    EXPECT_NE(check, nullptr);
    // Blocks of 64 bytes can cut a multibyte character in two, so the detector has to carry its
    // state from one call to the next. Empty text skips the loop and goes straight to the end
    // call.
    for (size_t at = 0; at < data.size(); at += 64)
        EXPECT_EQ(
            charcheck_handle_data(check, data.data() + at, std::min<size_t>(64, data.size() - at)),
            0);
    charcheck_data_end(check);
    // Copying into a std::string keeps the name usable after the detector is deleted.
    std::string name = charcheck_get_charset(check);
    charcheck_delete(check);
    return name;
}

static const std::string kChinese =
    "1\n00:00:01,000 --> 00:00:02,000\n你好，世界！這是一個中文字幕測試檔案。"
    "我們需要足夠多的文字來讓偵測器確定編碼。\n\n2\n00:00:03,000 --> 00:00:04,000\n"
    "第二行字幕，包含更多的漢字以便判斷字元集。電影很好看。\n";

static const std::string kJapanese = "こんにちは、世界。これは日本語の字幕ファイルのテストです。"
                                     "文字コードを判定するために十分な量の文章が必要です。";

TEST(Charcheck, DetectsSamples)
{
    struct {
        std::string data;
        const char *name;
        int type;
    } cases[] = {
        {encode(kChinese, "GBK"), "GB18030", CHARSET_TYPE_GB18030},
        {encode(kChinese, "BIG5"), "Big5", CHARSET_TYPE_BIG5},
        {kChinese, "UTF-8", CHARSET_TYPE_UTF8},
        {encode(kChinese, "UTF-16"), "UTF-16", CHARSET_TYPE_UTF16}, // with its byte-order mark
        {"\xFE\xFF" + encode(kChinese, "UTF-16BE"), "UTF-16", CHARSET_TYPE_UTF16},
        {encode(kJapanese, "SHIFT_JIS"), "Shift_JIS", CHARSET_TYPE_SHIFT_JIS},
        // A UTF-8 byte-order mark decides whatever follows.
        {"\xEF\xBB\xBF" + encode(kChinese, "GBK"), "UTF-8", CHARSET_TYPE_UTF8},
        {"1\n00:00:01,000 --> 00:00:02,000\nplain text\n", "", CHARSET_TYPE_OTHER},
        {"", "", CHARSET_TYPE_OTHER},
    };
    for (const auto &c : cases) {
        std::string name = detect(c.data);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(charcheck_get_charsettype(name.c_str()), c.type) << name;
    }
}

// The expected types are bare numbers, so the table checks values and not constant names. It also
// fixes letter case: "UTF-8" is 1 and "utf-8" is 0, though both spellings of GB18030 give 3.
TEST(Charcheck, TypesByExactName)
{
    struct {
        const char *name;
        int type;
    } cases[] = {
        {"GB18030", 3},     {"gb18030", 3},
        {"HZ-GB-2312", 3},  {"utf-8", 0},
        {"UTF-8", 1},       {"ISO-2022-KR", 4},
        {"EUC-JP", 6},      {"EUC-KR", 7},
        {"x-euc-tw", 8},    {"windows-1255", 9},
        {"ISO-8859-8", 10}, {"windows-1252", 11},
        {"KOI8-R", 0},      {"", 0},
        {nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(charcheck_get_charsettype(c.name), c.type) << (c.name ? c.name : "null");
}

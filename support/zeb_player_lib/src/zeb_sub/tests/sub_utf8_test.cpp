/*
 * Converts subtitle files from older character sets to UTF-8 and checks which file the caller is
 * told to read. The destination buffer works both ways: it goes in with the path for the copy and
 * comes out with the path to use, either that copy or the untouched source. The samples are kept
 * as UTF-8 and encoded when the test runs, so the same constants serve as the expected result. The
 * last test calls the underlying iconv_string directly.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "charset_sample_helper.h"
#include "sub_utf8.h"
#include "temp_dir.h"

namespace
{

// In traditional characters, which BIG5 can hold; the simplified text below is the one encoded as
// GBK.
const std::string kChineseSrt =
    "1\n00:00:01,000 --> 00:00:02,000\n你好，世界！這是一個中文字幕測試檔案。"
    "我們需要足夠多的文字來讓偵測器確定編碼。\n\n2\n00:00:03,000 --> 00:00:04,000\n"
    "第二行字幕，包含更多的漢字以便判斷字元集。電影很好看。\n";
const std::string kSimplified =
    "1\n00:00:01,000 --> 00:00:02,000\n你好，世界！这是一个中文字幕测试文件。"
    "我们需要足够多的文字来让检测器确定编码。\n\n2\n00:00:03,000 --> 00:00:04,000\n"
    "第二行字幕，包含更多的汉字以便判断字符集。电影很好看。\n";
const std::string kJapaneseSrt = "1\n00:00:01,000 --> 00:00:02,000\n"
                                 "こんにちは、世界。これは日本語の字幕ファイルのテストです。"
                                 "文字コードを判定するために十分な量の文章が必要です。\n";

struct converted {
    bool ok;
    std::string destination;
};

// Runs one conversion and returns the buffer as it was left, so on success destination is the path
// to read.
converted convert(const std::string &source, const std::string &destination)
{
    char dst[1024] = {};
    snprintf(dst, sizeof(dst), "%s", destination.c_str());
    bool ok = file_any_format_to_utf8(source.c_str(), dst);
    if (!ok) {
        // Looks at four bytes, not just the first: on failure the start of the buffer has to be
        // zeroed, not merely terminated.
        EXPECT_EQ(std::string(dst, 4), std::string(4, '\0'));
    }
    return {ok, dst};
}

} // namespace

// Success does not mean that a copy exists. UTF-8, SHIFT_JIS, CP1252 and empty files succeed with
// the source path in the destination. The Japanese text shows the difference: it is converted from
// ISO-2022-JP but left alone in SHIFT_JIS.
TEST(SubUtf8, LegacyCharsetsAreConvertedOthersUsedAsTheyAre)
{
    TempDir dir;
    struct {
        const char *name;
        std::string bytes;
        std::string utf8; // the expected copy; empty: used unconverted
    } cases[] = {
        {"gbk.srt", encode(kSimplified, "GBK"), kSimplified},
        {"big5.srt", encode(kChineseSrt, "BIG5"), kChineseSrt},
        {"utf16.srt", encode(kChineseSrt, "UTF-16"), kChineseSrt},
        {"iso2022.srt", encode(kJapaneseSrt, "ISO-2022-JP"), kJapaneseSrt},
        {"utf8.srt", kChineseSrt, ""},
        {"sjis.srt", encode(kJapaneseSrt, "SHIFT_JIS"), ""},
        {"latin.srt", encode("Ça c'est très bien, déjà vu à côté. Noël, où êtes-vous?\n", "CP1252"),
         ""},
        {"empty.srt", "", ""},
    };
    for (auto &c : cases) {
        // A sample that came out empty would test nothing, so only the file meant to be empty may
        // have no bytes.
        ASSERT_TRUE(c.name == std::string("empty.srt") || !c.bytes.empty()) << c.name;
        std::string source = dir.write(c.name, c.bytes);
        std::string copy = dir.file(std::string("utf8-") + c.name);
        converted r = convert(source, copy);
        ASSERT_TRUE(r.ok) << c.name;
        if (c.utf8.empty()) {
            EXPECT_EQ(r.destination, source) << c.name;
        } else {
            EXPECT_EQ(r.destination, copy) << c.name;
            EXPECT_EQ(read_whole_file(copy), c.utf8) << c.name;
        }
    }
}

TEST(SubUtf8, FailuresEmptyTheDestination)
{
    TempDir dir;
    EXPECT_FALSE(convert(dir.file("missing.srt"), dir.file("out.srt")).ok);
    // The limit is inclusive: one byte more than SUB_UTF8_MAX_FILE fails, exactly that size
    // passes.
    std::string big = dir.write("big.srt", std::string(SUB_UTF8_MAX_FILE + 1, 'a'));
    EXPECT_FALSE(convert(big, dir.file("out.srt")).ok);
    std::string edge = dir.write("edge.srt", std::string(SUB_UTF8_MAX_FILE, 'a'));
    EXPECT_TRUE(convert(edge, dir.file("out.srt")).ok);
    // The copy cannot be written.
    std::string gbk = dir.write("gbk.srt", encode(kSimplified, "GBK"));
    // Uses the GBK sample because it needs a copy; text used as it is would never write to the
    // destination.
    EXPECT_FALSE(convert(gbk, dir.file("no/such/folder/out.srt")).ok);
    // A multi-byte character cut off at the end (after the closing "\n").
    std::string cut = encode(kSimplified, "GBK");
    // The text ends in a two-byte full stop and a newline. Dropping two bytes removes the newline
    // and the second half of the full stop.
    cut.resize(cut.size() - 2);
    EXPECT_FALSE(convert(dir.write("cut.srt", cut), dir.file("out.srt")).ok);
}

TEST(SubUtf8, IconvStringSkipsInvalidBytesAndFailsOnCutSequences)
{
    std::string gbk = encode("中文", "GBK");
    // Each character takes two bytes in GBK, so the stray byte sits between two whole characters
    // and both must survive.
    std::string bad = gbk.substr(0, 2) + "\xFF" + gbk.substr(2);
    char out[64];
    // Holds the room in out before the call and the number of bytes written after it, so it is set
    // again before each call.
    size_t n = sizeof(out);
    ASSERT_EQ(iconv_string("GBK", "UTF-8", bad.data(), bad.size(), out, &n), 0);
    EXPECT_EQ(std::string(out, n), "中文");

    n = sizeof(out);
    // One whole character and the first byte of another. The call fails with EINVAL, yet the whole
    // character is still delivered.
    std::string cut = gbk.substr(0, 3);
    errno = 0;
    EXPECT_EQ(iconv_string("GBK", "UTF-8", cut.data(), cut.size(), out, &n), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(std::string(out, n), "中");

    // Output beyond the buffer is lost, not overrun.
    n = 4;
    // The two characters need six bytes in UTF-8. The return value is 0 even though only four fit.
    EXPECT_EQ(iconv_string("GBK", "UTF-8", gbk.data(), gbk.size(), out, &n), 0);
    EXPECT_EQ(n, 4u);

    n = sizeof(out);
    EXPECT_EQ(iconv_string("NO-SUCH-CHARSET", "UTF-8", "a", 1, out, &n), -1);
}

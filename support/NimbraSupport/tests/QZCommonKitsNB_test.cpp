// The common kits as tables: file types with icons and opening, size
// limits at their edges, time and date texts with the time zone pinned,
// versions, Base64 and MD5 against published vectors, hex, cookies and the
// URL hash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "QZCommonKitsNB.h"
#include "fnd_device.h"

using namespace QZCommonKitsNB;

namespace
{

// Changes only ASCII letters, so the bytes of multi-byte characters stay as they are.
std::string upper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

TEST(FileType, EverySuffixInAnyCaseGivesItsNumber)
{
    // The expected number for each suffix. The numbers 10, 12, 14 and 16 have no suffix here,
    // though they do have icons in the test further down.
    const std::vector<std::pair<int, std::vector<const char *>>> table = {
        {1, {"txt", "m3u"}},
        {2, {"html", "htm", "chm"}},
        {3, {"jpg", "png", "bmp", "gif", "jpeg"}},
        {4, {"tiff", "raw", "tga", "exif", "fpx", "svg", "psd", "cdr", "pcd", "dxf", "ufo", "eps"}},
        {5,
         {"aac", "ape", "gxf", "m4a", "m4r", "mp3", "ogg", "ac3", "mp1", "mp2", "mpa", "dts", "wav",
          "flac", "wma", "aiff", "au"}},
        {6, {"vqf"}},
        {7, {"mkv",  "rmvb", "3gp", "asf",  "divx", "dv",  "f4v",  "m1v",   "flv",   "m2p",
             "m2ts", "m2v",  "m4v", "moov", "mov",  "mp4", "mpeg", "mpeg1", "mpeg2", "mpeg4",
             "mpg",  "mpv",  "mt2", "mts",  "mxf",  "rm",  "tp",   "ts",    "vob",   "webm",
             "wm",   "wmv",  "oga", "m2t",  "mpe",  "dat", "mka",  "avi"}},
        {8, {"swf", "mpga"}},
        {9, {"pdf"}},
        {11, {"doc", "docx"}},
        {13, {"xls", "xlsx"}},
        {15, {"ppt", "pptx"}},
        {17, {"zip", "rar"}},
        {18, {"7z", "iso", "bz2", "tar", "gz"}},
        {19, {"ipa", "exe", "apk"}},
        {20, {"msi", "img"}},
    };
    for (const auto &[type, suffixes] : table) {
        for (const char *suffix : suffixes) {
            std::string name = std::string("file.") + suffix;
            EXPECT_EQ(getFileTypeFromName(name), type) << name;
            EXPECT_EQ(getFileTypeFromName(upper(name)), type) << upper(name);
        }
    }
}

TEST(FileType, NamesWithoutASuffixAndUnknownSuffixes)
{
    // The text after the last dot decides: "backup.tar.gz" counts as gz, and "x.mkv.part" is
    // unknown although mkv is not. 999 means there is no suffix at all (no name, no dot, or
    // nothing after the dot), while 0 means a suffix that is not in the table. The suffix must
    // match as a whole, so "2ts" does not pass for "m2ts".
    const struct {
        std::optional<std::string> name;
        int type;
    } cases[] = {
        {"Movie.MKV", 7},
        {"backup.tar.gz", 18},
        {"a.b.c.PDF", 9},
        {"notes", 999},
        {"ends with dot.", 999},
        {"", 999},
        {std::nullopt, 999},
        {".", 999},
        {"..", 999},
        {"clip.xyz", 0},
        {".mkv", 7},
        {"disk.img", 20},
        {"x.mkv.part", 0},
        {"x.m2ts", 7},
        {"x.2ts", 0},
        {"文件.MP4", 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(getFileTypeFromName(c.name), c.type) << c.name.value_or("(none)");
}

TEST(FileType, IconsAndInAppOpeningByNumber)
{
    const char *const icons[] = {"fileicon_txt", "fileicon_pic", "fileicon_music", "fileicon_mov",
                                 "fileicon_pdf", "fileicon_doc", "fileicon_xls",   "fileicon_ppt",
                                 "fileicon_zip", "fileicon_app"};
    for (int type = 1; type <= 20; ++type) {
        // Two neighbouring numbers share an icon: 7 and 8 both give (type - 1) / 2 = 3,
        // "fileicon_mov". Integer division does the pairing, so the order of the icons matters.
        EXPECT_EQ(imageNameForFileType(type), icons[(type - 1) / 2]) << type;
        // Only these six numbers open inside the app, all of them odd, so the even number of a
        // pair never opens even though it shows the same icon.
        bool opens = type == 1 || type == 3 || type == 9 || type == 11 || type == 13 || type == 15;
        EXPECT_EQ(openEnabledForFileType(type), opens) << type;
    }
    // Numbers outside 1 to 20 get the fallback icon and do not open. 0 and 999 are the two that
    // getFileTypeFromName itself returns for names it cannot place.
    for (int type : {0, 999, -1, 21, 100}) {
        EXPECT_EQ(imageNameForFileType(type), "fileicon_unknow") << type;
        EXPECT_FALSE(openEnabledForFileType(type)) << type;
    }
}

TEST(SizeLimits, ASizePassesStrictlyBelowTheModelsLimit)
{
    // The limits are 5125 * 1024, 10 * 1024 * 1024 and 15 * 1024 * 1024 bytes. A model that is
    // empty or not a tablet gets the largest one.
    const struct {
        const char *model;
        uint64_t limit;
    } models[] = {{"iPad1,1", 5248000},  {"iPad2,5", 10485760}, {"iPad2,1", 10485760},
                  {"iPad3,1", 15728640}, {"iPad4,1", 15728640}, {"x86_64", 15728640},
                  {"", 15728640}};
    for (const auto &m : models) {
        EXPECT_EQ(fileSizeLimitForModel(m.model), m.limit) << m.model;
        EXPECT_TRUE(openEnabledForFileSize(m.limit - 1, m.model)) << m.model;
        EXPECT_FALSE(openEnabledForFileSize(m.limit, m.model)) << m.model;
        // 2^32 would become 0 if the size were cut to 32 bits, and would then pass as an empty
        // file.
        EXPECT_FALSE(openEnabledForFileSize(uint64_t{1} << 32, m.model)) << m.model;
        EXPECT_TRUE(openEnabledForFileSize(0, m.model)) << m.model;
        // Uploading keeps the same limit as opening, with the same strict edge.
        EXPECT_EQ(uploadEnabledForFileSize(m.limit - 1, m.model), true);
        EXPECT_EQ(uploadEnabledForFileSize(m.limit, m.model), false);
    }
}

// Pins the process's time zone to UTC+8 for the test and restores it.
class PinnedZone : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const char *tz = std::getenv("TZ");
        // The text is copied because setenv may invalidate the pointer that getenv returned. The
        // optional keeps "not set" apart from "set to an empty text", so TearDown can restore
        // either.
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        // POSIX counts this offset westwards, so "CST-8" means eight hours ahead of UTC.
        setenv("TZ", "CST-8", 1);
        // Makes the C library read the changed variable. The same call is needed after the old
        // value is put back.
        tzset();
    }
    void TearDown() override
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

TEST_F(PinnedZone, RelativeDateTextsAtTheirEdges)
{
    const int64_t now = 1700000000; // 2023-11-15 06:13:20 in UTC+8
    // Each upper edge still belongs to the smaller unit: 3600 s is "within the hour", 3601 s is
    // one hour. Division rounds down, so 7199 / 3600 gives 1 and 2592000 / 604800 gives 4 weeks.
    // After 30 days the plain date follows, and a time that is now or in the future gives an empty
    // text.
    const struct {
        int64_t ago;
        const char *text;
    } cases[] = {
        {-1, ""},
        {0, ""},
        {1, "1小时内"},
        {3600, "1小时内"},
        {3601, "1小时前"},
        {7199, "1小时前"},
        {86400, "24小时前"},
        {86401, "1天前"},
        {604800, "7天前"},
        {604801, "1周前"},
        {2592000, "4周前"},
        // 2023-10-16 06:13:19 in UTC+8 (still the 15th in UTC).
        {2592001, "2023年10月16日"},
    };
    // The present time is passed in rather than read from the clock, so the edges hold to the
    // second. The values fit into the 32-bit argument.
    for (const auto &c : cases)
        EXPECT_EQ(dateStringFromUnixTime(static_cast<int32_t>(now - c.ago), now), c.text) << c.ago;
}

TEST(TimeTexts, ClockAndWaitTexts)
{
    EXPECT_EQ(formatTimeBySecond(0), "00:00:00");
    EXPECT_EQ(formatTimeBySecond(3661), "01:01:01");
    EXPECT_EQ(formatTimeBySecond(59), "00:00:59");
    // 360000 / 3600 = 100: the hours are not wrapped at a day and grow beyond two digits.
    EXPECT_EQ(formatTimeBySecond(360000), "100:00:00");
    // Only one unit is shown, rounded down, and the edge stays with the smaller unit: 60 is still
    // seconds, 61 and 119 are both one minute, 3600 is 60 minutes. Hours are the largest unit
    // here, so a day reads as 24 hours.
    const struct {
        uint32_t seconds;
        const char *text;
    } waits[] = {{0, "0秒"},     {45, "45秒"},     {60, "60秒"},    {61, "1分钟"},
                 {119, "1分钟"}, {3600, "60分钟"}, {3601, "1小时"}, {86400, "24小时"}};
    for (const auto &w : waits)
        EXPECT_EQ(getTimeStringFromSeconds(w.seconds), w.text) << w.seconds;
    std::string stamp = getTimeStamp();
    // The stamp depends on the clock, so only its form is checked. The search below finds nothing
    // in an empty text either, which is why emptiness is ruled out first.
    ASSERT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
}

TEST(Versions, DottedTextsPackIntoFourBytes)
{
    const struct {
        const char *text;
        uint32_t packed;
    } cases[] = {
        {"2.1.0.15", 0x0201000F},
        {"1.2.3.4", 0x01020304},
        {"255.255.255.255", 0xFFFFFFFF},
        {"1.2", 0x01020000}, // missing parts read as 0
        {"3", 0x03000000},
        {"", 0},
        {"2.256.0.0", 0x03000000},   // 256 spills into the part before it
        {"01.02.03.04", 0x01000203}, // the cursor moves by the value's digits
        {"10.20.30.40", 0x0A141E28},
        {"99999999999999999999999.1", 0xFFFF0901}, // parts held to an int, as atoi
    };
    for (const auto &c : cases)
        EXPECT_EQ(versionNumberWithString(c.text), c.packed) << c.text;
}

TEST(Base64, Rfc4648VectorsBothWays)
{
    // Lengths from 0 to 6 bytes show each form of the last group: two "=", one, or none. Both
    // decoders must agree on them.
    const std::pair<const char *, const char *> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto &[plain, coded] : vectors) {
        std::string p(plain);
        EXPECT_EQ(base64Encode(fnd::Data(p.begin(), p.end())), coded);
        EXPECT_EQ(base64Decode(std::string(coded)), p);
        EXPECT_EQ(base64DecodeFixed(std::string(coded)), p);
    }
}

TEST(Base64, LenientDecoding)
{
    // A byte needs two characters, as each carries six bits: "Zg" is enough for "f", while a lone
    // "Z" gives nothing. "=" closes a group and keeps its whole bytes, whereas a group cut off
    // without it is dropped entirely, even where it already holds two bytes, as in "YmF".
    const struct {
        const char *text;
        const char *plain;
    } cases[] = {
        {"Zm9v YmFy", "foobar"}, // a blank is skipped
        {"Zm9v\r\nYmFy", "foobar"},
        {"Zm9vYmF", "foo"}, // an unfinished group without "=" is dropped
        {"Zm8=Zm9v", "fo"}, // "=" ends the text
        {"Zg==ignored", "f"},
        {"=Zm9v", ""},            // in the first place: nothing more
        {"Z=m9v", ""},            // in the second place: nothing from one value
        {"Zm9v!Y*mFy", "foobar"}, // other characters are skipped
    };
    for (const auto &c : cases)
        EXPECT_EQ(base64Decode(std::string(c.text)), c.plain) << c.text;
    // No text in gives no text out, which callers can tell from the empty text that decodes to
    // itself.
    EXPECT_EQ(base64Decode(std::nullopt), std::nullopt);
    EXPECT_EQ(base64DecodeFixed(std::nullopt), std::nullopt);
    EXPECT_EQ(base64Decode(std::string("/w==")), std::nullopt) << "0xFF is not UTF-8";
}

TEST(Base64, FixedDecodingEndsAtZeroAndAt1023Bytes)
{
    // The length is given because the constructor would otherwise stop at the zero byte inside the
    // literal.
    std::string with_zero("ab\0cd", 5);
    EXPECT_EQ(base64DecodeFixed(base64Encode(fnd::Data(with_zero.begin(), with_zero.end()))), "ab");
    // Longer results are cut to 1023 bytes without any sign of failure, so this decoder suits
    // short texts only.
    std::string big(1500, 'x');
    EXPECT_EQ(base64DecodeFixed(base64Encode(fnd::Data(big.begin(), big.end()))),
              std::string(1023, 'x'));
    // These four bytes are not valid UTF-8. The fixed decoder then tries GB18030, while
    // base64Decode gives no text at all.
    std::string gb = "\xD6\xD0\xCE\xC4"; // "中文" in GB18030
    EXPECT_EQ(base64DecodeFixed(base64Encode(fnd::Data(gb.begin(), gb.end()))), "中文");
    EXPECT_EQ(base64Decode(base64Encode(fnd::Data(gb.begin(), gb.end()))), std::nullopt);
}

TEST(CString, Utf8ThenGb18030)
{
    EXPECT_EQ(stringByCString_NB("plain"), "plain");
    EXPECT_EQ(stringByCString_NB(""), "");
    // UTF-8 has to be tried first, because its bytes can often be read as GB18030 pairs as well
    // and would then turn into the wrong characters.
    EXPECT_EQ(stringByCString_NB("中文"), "中文");
    EXPECT_EQ(stringByCString_NB("\xD6\xD0\xCE\xC4"), "中文");
    EXPECT_EQ(stringByCString_NB("ab\x80"), std::nullopt);
    EXPECT_EQ(stringByCString_NB("\xFF"), std::nullopt);
    EXPECT_EQ(stringByCString_NB("\xD6"), std::nullopt) << "a cut double-byte character";
    EXPECT_EQ(stringByCString_NB(nullptr), std::nullopt);
}

TEST(Md5, Rfc1321VectorsAndTheMiddleSixteenDigits)
{
    const std::pair<const char *, const char *> vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &[text, digest] : vectors) {
        EXPECT_EQ(md5Encode(text), digest) << text;
        // Leaves out the first and last eight of the 32 digits: for "abc" that is
        // "3cd24fb0d6963f7d".
        EXPECT_EQ(md516Encode(text), std::string(digest).substr(8, 16)) << text;
    }
    // Texts that differ only after a zero byte thus get the same digest, so this function does not
    // suit binary data.
    EXPECT_EQ(md5Encode(std::string("abc\0def", 7)), md5Encode("abc")) << "cut at the zero byte";
}

TEST(Hex, BytesToTextAndBack)
{
    // 0x00 and 0x1f show that each byte gives two upper-case digits, with a leading zero where
    // needed.
    const uint8_t bytes[] = {0x00, 0x1f, 0xa0, 0xff};
    EXPECT_EQ(hexStringFromBytes(bytes, 4), "001FA0FF");
    EXPECT_EQ(hexStringFromBytes(bytes, 0), "");

    // The function is given no buffer size; 40 digits fill exactly 20 bytes, so the caller must
    // provide that many.
    uint8_t out[20];
    std::string digits = "00112233445566778899AABBCCDDEEFFaabbccdd";
    bytesFromHesString(digits.c_str(), out);
    EXPECT_EQ(hexStringFromBytes(out, 20), "00112233445566778899AABBCCDDEEFFAABBCCDD");

    uint8_t kept[20];
    // The filler 0x77 shows which bytes were left alone: 01 and 02 are written before the "zz",
    // and the bytes after them keep the filler.
    std::fill(std::begin(kept), std::end(kept), 0x77);
    bytesFromHesString("0102zz0000000000000000000000000000000000", kept);
    EXPECT_EQ(hexStringFromBytes(kept, 4), "01027777") << "stops at the first non-digit";
    std::fill(std::begin(kept), std::end(kept), 0x77);
    bytesFromHesString("0102", kept);
    EXPECT_EQ(kept[0], 0x77) << "shorter than 40 digits: nothing";
    // A null on either side must simply return; no check follows because there is nothing to look
    // at.
    bytesFromHesString(nullptr, kept);
    bytesFromHesString(digits.c_str(), nullptr);
}

TEST(Cookie, EntriesAsEncodedPairsEachEndingInASemicolon)
{
    EXPECT_EQ(nb_cookieEncodedWtihDictionary({}), "");
    EXPECT_EQ(nb_cookieEncodedWtihDictionary({{"a", "b"}}), "a=b;");
    // Values are percent-encoded, a blank as %20 and not as "+", and the last pair ends in a
    // semicolon too.
    EXPECT_EQ(nb_cookieEncodedWtihDictionary({{"sessionid", "x y"}, {"userid", "12"}}),
              "sessionid=x%20y;userid=12;");
}

TEST(UrlHash, EscapesAreDecodedBeforeHashing)
{
    EXPECT_EQ(urlHashFromString("abc"), 0xB0DA3E04565BF1E1ull);
    // "%62" is "b", so both spellings of the same address share one hash.
    EXPECT_EQ(urlHashFromString("a%62c"), 0xB0DA3E04565BF1E1ull);
    EXPECT_EQ(urlHashFromString("%FF"), mmhash_64(nullptr, 0)) << "not UTF-8: hashed as empty";
    EXPECT_EQ(urlHashFromString(""), mmhash_64(nullptr, 0));
    // Lengths of a whole block and of a block with a tail.
    EXPECT_NE(urlHashFromString("abcdefgh"), urlHashFromString("abcdefghi"));
}

TEST(Kits, ComparatorSearchAndScreenShape)
{
    std::vector<int> list = {5, 7, 9};
    // The comparator returns 0 for a match, not true. It is stored as a std::function of the exact
    // type because the template arguments below are spelled out.
    std::function<int(const int &, const int &)> cmp = [](const int &a, const int &b) {
        return a - b;
    };
    EXPECT_EQ((indexOfObject<int, int>(7, cmp, list)), 1u);
    EXPECT_EQ((indexOfObject<int, int>(8, cmp, list)), kNSNotFound);

    // The device description is shared by the whole process, so it is saved here and put back at
    // the end. The checks between are EXPECT and not ASSERT, so a failure does not skip the
    // restoring.
    fnd::DeviceInfo saved = fnd::deviceInfo();
    fnd::DeviceInfo tablet = saved;
    tablet.screenWidth = 1024;
    tablet.screenHeight = 768;
    fnd::setDeviceInfo(tablet);
    EXPECT_FALSE(fourInchScreen());
    // The width stays at 1024, so it is the height of 1136 alone that turns the answer.
    tablet.screenHeight = 1136;
    fnd::setDeviceInfo(tablet);
    EXPECT_TRUE(fourInchScreen());
    fnd::setDeviceInfo(saved);
}

// No engine is started for this test: these texts come back unchanged, unlike the torrent and link
// forms, which need a running one.
TEST(ResourceIdentity, AnythingButATorrentPathOrALinkIsItself)
{
    EXPECT_EQ(getEigenvalueByUrlOrPath(""), "");
    EXPECT_EQ(getEigenvalueByUrlOrPath("http://example.test/a.mkv"), "http://example.test/a.mkv");
    EXPECT_EQ(getEigenvalueByUrlOrPath("ftp://h/x"), "ftp://h/x");
}

} // namespace

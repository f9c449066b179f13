// The framework's Foundation and device extensions.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "QZFoundation.h"
#include "fnd_device.h"
#include "fnd_file_manager.h"
#include "temp_dir.h"

using namespace QZString;

TEST(QZFoundation, FileSizeTextUsesThousandUnitThresholds)
{
    // The rows sit on both sides of the unit changes. 1000 * 1024 - 1 is the last value shown in K
    // and rounds up to 1000.00; 1000 << 20 is the first in G, 1000 / 1024 = 0.98.
    const std::pair<uint64_t, const char *> cases[] = {
        {0, "0B"},
        {999, "999B"},
        {1000, "0.98K"},
        {1024, "1.00K"},
        {1000 * 1024 - 1, "1000.00K"},
        {1 << 20, "1.00M"},
        {1000ull << 20, "0.98G"},
        {5ull << 30, "5.00G"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(qz_stringWithFileSize(bytes), text) << bytes;
}

TEST(QZFoundation, EmptyStringAndHexValue)
{
    EXPECT_TRUE(qz_isEmptyString(std::nullopt));
    EXPECT_TRUE(qz_isEmptyString(std::string("")));
    EXPECT_TRUE(qz_isEmptyString(std::string(" \t\r\n ")));
    // U+00A0 is the two bytes C2 A0 in UTF-8, and neither is in the blank set.
    EXPECT_FALSE(qz_isEmptyString(std::string("\xC2\xA0"))) << "non-breaking space is text";
    EXPECT_FALSE(qz_isEmptyString(std::string(" a ")));

    EXPECT_EQ(qz_intValueFromHexString("0x1F"), 31);
    EXPECT_EQ(qz_intValueFromHexString("ff"), 255);
    EXPECT_EQ(qz_intValueFromHexString("1g"), 16) << "a bad digit counts as 0 in its place";
    EXPECT_EQ(qz_intValueFromHexString(""), 0);
    EXPECT_EQ(qz_intValueFromHexString("0x"), 0);
    // The result is not compared; the call matters in a run with an undefined-behaviour sanitizer,
    // which would report signed overflow.
    qz_intValueFromHexString(std::string(40, 'f')); // wraps, no overflow fault
}

TEST(QZFoundation, RegexJoinAndArrays)
{
    // With a group in the pattern only "42" returns; the next pattern has none, so the whole match
    // with its ";" does.
    EXPECT_EQ(qz_stringFromWithRegex("id=42;x", "id=(\\d+)"), "42");
    EXPECT_EQ(qz_stringFromWithRegex("id=42;x", "\\d+;"), "42;");
    EXPECT_EQ(qz_stringFromWithRegex("abc", "\\d"), std::nullopt);
    EXPECT_EQ(qz_stringFromWithRegex("abc", "(("), std::nullopt) << "a bad pattern is no match";
    EXPECT_EQ(qz_stringFromArrayWithDelimiter({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(qz_stringFromArrayWithDelimiter({}, ","), "");

    fnd::Array a{1, 2};
    EXPECT_EQ(QZArray::objectAtIndexIfNotBeyond(a, 1), fnd::Value(2));
    // Index 2 is the first one beyond a two-element array, the edge of the check.
    EXPECT_TRUE(QZArray::objectAtIndexIfNotBeyond(a, 2).isNull());
    QZArray::addObjectIfNotNil(a, fnd::Value());
    QZArray::addObjectIfNotNil(a, "x");
    // Two elements at the start plus "x"; the null value was not added.
    EXPECT_EQ(a.size(), 3u);
}

TEST(QZFoundation, PercentEncodingAndDecoding)
{
    // Reserved characters are all escaped and the four marks at the end stay. A space becomes %20
    // and not "+", which is why the decoder can leave "+" alone.
    EXPECT_EQ(qz_urlEncodedString("a b!*'();:@&=+$,/?%#[]~-._"),
              "a%20b%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D~-._");
    EXPECT_EQ(qz_urlEncodedString("中"), "%E4%B8%AD");
    EXPECT_EQ(qz_urlDecodedString("%E4%B8%AD"), "中");
    EXPECT_EQ(qz_urlDecodedString("a+b%20c"), "a+b c");
    EXPECT_EQ(qz_urlDecodedString("100%"), "100%") << "a short escape stays";
    EXPECT_EQ(qz_urlDecodedString("%4"), "%4");
    // The literal is split because "\01" would be read as a single octal escape. The length 2
    // keeps the leading zero byte, which would otherwise end the text at once.
    EXPECT_EQ(qz_urlDecodedString("%zz1"), std::string("\0"
                                                       "1",
                                                       2))
        << "bad digits count as 0";
    // The byte FF never occurs in UTF-8, so the decoded text is refused.
    EXPECT_EQ(qz_urlDecodedString("%FF"), std::nullopt) << "not UTF-8";
    EXPECT_EQ(qz_urlDecodedString(qz_urlEncodedString("x=中 &y")), "x=中 &y");

    EXPECT_EQ(qz_urlEncodedWtihDictionary({}), "");
    // The "&" inside the first value has to come out as %26, or it would read as the start of
    // another pair.
    EXPECT_EQ(qz_urlEncodedWtihDictionary({{"a b", "1&2"}, {"c", "中"}}),
              "a%20b=1%262&c=%E4%B8%AD");
}

TEST(QZFoundation, DeviceModelByExactMachineName)
{
    // The device info is shared by the whole process, so it is kept here and put back at the end.
    // The checks are EXPECT and not ASSERT, so a failing one does not skip the restore.
    fnd::DeviceInfo saved = fnd::deviceInfo();
    // "iPad2,5" and "iPad2" have different numbers and "iPad2,6" has none, which a prefix
    // comparison would get wrong.
    const std::pair<const char *, int> cases[] = {
        {"iPod1", 0},   {"iPhone1,2", 5}, {"iPad2,5", 13}, {"iPad2", 10},
        {"x86_64", 14}, {"i386", 14},     {"iPad2,6", 15}, {"aarch64", 15},
    };
    for (const auto &[machine, number] : cases) {
        fnd::DeviceInfo info = saved;
        info.machine = machine;
        fnd::setDeviceInfo(info);
        EXPECT_EQ(QZDevice::deviceModelName(), machine);
        EXPECT_EQ(QZDevice::deviceModel(), number) << machine;
    }
    fnd::DeviceInfo none = saved;
    none.machine = "";
    fnd::setDeviceInfo(none);
    EXPECT_EQ(QZDevice::deviceModelName(), "DEVICE_UNKNOWN");
    EXPECT_EQ(QZDevice::deviceModel(), 15);
    fnd::setDeviceInfo(saved);
}

TEST(QZFoundation, PathsAndFileCreation)
{
    TempDir dir;
    // The folder functions resolve against the home directory, so a scratch home makes their
    // results predictable.
    fnd::setHomeDirectory(dir.path());
    EXPECT_EQ(QZFileManager::pathInDocuments(), dir.path() + "/Documents");
    EXPECT_EQ(QZFileManager::pathInLibrary(std::string("a.db")), dir.path() + "/Library/a.db");
    EXPECT_EQ(QZFileManager::pathInLibraryCaches(std::string("x")),
              dir.path() + "/Library/Caches/x");

    std::string deep = dir.file("a/b/c/file.txt");
    // The same path fails without the flag and succeeds with it, so the missing folders are what
    // makes the difference.
    EXPECT_FALSE(QZFileManager::createFileAtPath(deep, "x", fnd::Value(), false));
    EXPECT_TRUE(QZFileManager::createFileAtPath(deep, "data", fnd::Value(), true));
    EXPECT_EQ(read_whole_file(deep), "data");
    fnd::Value attrs;
    // 0600 differs from the default 0644, so the check below cannot pass by the default alone.
    attrs.set("posixPermissions", 0600);
    std::string secret = dir.file("s/secret");
    EXPECT_TRUE(QZFileManager::createFileAtPath(secret, "", attrs, true));
    struct stat st;
    ASSERT_EQ(stat(secret.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(QZFoundation, DataAsTextAndJson)
{
    std::string t = "{\"a\":[1,\"中\"]}";
    fnd::Data d(t.begin(), t.end());
    EXPECT_EQ(QZData::string(d), t);
    EXPECT_EQ(QZData::jsonFormat(d)["a"][1].asString(), "中");
    // C3 opens a two-byte sequence whose second byte is absent.
    EXPECT_EQ(QZData::string(fnd::Data{0xC3}), std::nullopt);
    EXPECT_TRUE(QZData::jsonFormat(fnd::Data{'{'}).isNull());
    fnd::Data num{'4', '2'};
    // A bare number is accepted as a whole JSON document, with no array or dictionary around it.
    EXPECT_EQ(QZData::jsonFormat(num).asInt(), 42);
}

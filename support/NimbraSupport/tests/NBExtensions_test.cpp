// Text tests and size texts, bounds-safe list access, date parts, device
// model numbers and the dictionary getters, as tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "NBDictionary.h"
#include "NBExtensions.h"
#include "fnd_device.h"

namespace
{

// Two different questions: nullForString is true for an absent or zero-length text only, while
// isEmptyString also ignores surrounding white space unless its second argument is false.
TEST(NBStringTest, EmptyTexts)
{
    EXPECT_TRUE(NBString::nullForString(std::nullopt));
    EXPECT_TRUE(NBString::nullForString(std::string()));
    EXPECT_FALSE(NBString::nullForString(std::string(" ")));
    EXPECT_TRUE(NBString::isEmptyString(std::string(" ")));
    EXPECT_TRUE(NBString::isEmptyString(std::string("\n")));
    EXPECT_TRUE(NBString::isEmptyString(std::string(" \t\r\n ")));
    EXPECT_FALSE(NBString::isEmptyString(std::string(" x ")));
    EXPECT_FALSE(NBString::isEmptyString(std::string(" "), false));
    // An absent text is empty with or without trimming.
    EXPECT_TRUE(NBString::isEmptyString(std::nullopt, false));
}

// Bytes turn into K from 1000 on, though the divisor is 1024, so 1000 shows as 1.0K. The later
// units start at exact powers of 1024: 1048575 is still K and, at 1023.999, rounds up to 1024.0K.
TEST(NBStringTest, SizeTexts)
{
    const struct {
        uint64_t size;
        const char *text;
        const char *whole;
    } cases[] = {
        {0, "0B", "0B"},
        {999, "999B", "999B"},
        {1000, "1.0K", "1KB"}, // 0.9765625 K
        {1023, "1.0K", "1KB"},
        {1536, "1.5K", "2KB"},
        {1048575, "1024.0K", "1024KB"},
        {1048576, "1.0M", "1MB"},
        {1073741823, "1024.0M", "1024MB"},
        {1073741824, "1.0G", "1GB"},
        {(1ull << 40) - 1, "1024.0G", "1024GB"},
        {1ull << 40, "1.0T", "1TB"},
        {5ull << 40, "5.0T", "5TB"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(NBString::nb_stringWithFileSize(c.size), c.text) << c.size;
        // The whole-number form rounds and does not cut: 1536 is 1.5 K and gives 2KB.
        EXPECT_EQ(NBString::nb_NoDecimalsStrWithFileSize(c.size), c.whole) << c.size;
    }
}

TEST(NBStringTest, CharacterTests)
{
    // The test is a threshold on the character code, above U+00E0, and not a check of the script,
    // which is why an accented Latin letter counts too.
    EXPECT_TRUE(NBString::containChineseWord("下载"));
    EXPECT_TRUE(NBString::containChineseWord("caf\xC3\xA9")); // U+00E9
    EXPECT_FALSE(NBString::containChineseWord("\xC3\xA0"));   // U+00E0 itself is not above
    EXPECT_FALSE(NBString::containChineseWord("plain ascii"));
    // Beyond U+FFFF the text is judged by its UTF-16 halves, here D83D and DE00, both above the
    // threshold.
    EXPECT_TRUE(NBString::containChineseWord("\xF0\x9F\x98\x80")); // a surrogate pair
    EXPECT_TRUE(NBString::containCapitalWord("abC"));
    EXPECT_FALSE(NBString::containCapitalWord("abc\xC3\x89")); // capital É is not Latin A-Z
    EXPECT_TRUE(NBString::containBlankSpace("a b"));
    // Only the space character counts, not a tab or a line break.
    EXPECT_FALSE(NBString::containBlankSpace("a\tb\n"));
}

// legalStrURL wants a dot with text before the first and after the last part; an empty part in the
// middle, as in "a..b", passes. isLegalURL wants a scheme and a host.
TEST(NBStringTest, UrlShapes)
{
    const struct {
        const char *text;
        bool legal;
    } cases[] = {{"example.com", true}, {"a.b.c", true}, {"example", false}, {"example.", false},
                 {".com", false},       {"", false},     {"a..b", true}};
    for (const auto &c : cases)
        EXPECT_EQ(NBString::legalStrURL(c.text), c.legal) << c.text;
    EXPECT_TRUE(NBString::isLegalURL("http://example.test/a"));
    EXPECT_TRUE(NBString::isLegalURL("ftp://user@host:21"));
    EXPECT_FALSE(NBString::isLegalURL("example.test/a"));
    // The host between the second and third slash is empty; the mailto address below has none at
    // all.
    EXPECT_FALSE(NBString::isLegalURL("http:///path"));
    EXPECT_FALSE(NBString::isLegalURL("mailto:someone"));
}

TEST(NBStringTest, FilterRemovesLongerTextsFirstWhateverTheirPlace)
{
    // Removing "a" first would break up "ab" and leave its "b" behind. Longest first, "xaby ab a"
    // becomes "xy  a" and then "xy  ", with both spaces kept.
    for (const fnd::Array &order : {fnd::Array{"a", "ab"}, fnd::Array{"ab", "a"}})
        EXPECT_EQ(NBString::filterWebString("xaby ab a", fnd::Value(order)), "xy  ");
    // Entries that are not texts, here a number and a null, are skipped without spoiling the rest.
    fnd::Value mixed(fnd::Array{fnd::Value(5), "[www]", fnd::Value()});
    EXPECT_EQ(NBString::filterWebString("[www]film.mkv", mixed), "film.mkv");
    // A null in place of the list filters nothing.
    EXPECT_EQ(NBString::filterWebString("same", fnd::Value()), "same");
}

// An index past the end falls back to element 0, so callers get no sign of the overrun; only an
// empty list gives no value.
TEST(SafeArrayTest, BeyondTheEndGivesTheFirstElement)
{
    std::vector<int> three = {10, 20, 30};
    EXPECT_EQ(SafeArray::objAtIndex(three, 2), 30);
    EXPECT_EQ(SafeArray::objAtIndex(three, 3), 10);
    EXPECT_EQ(SafeArray::objAtIndex(three, 1000), 10);
    EXPECT_EQ(SafeArray::objAtIndex(std::vector<int>(), 0), std::nullopt);
    auto shared = std::make_shared<std::vector<int>>(three);
    EXPECT_EQ(SafeArray::objAtIndex(shared, 1), 20);
    // A null list pointer behaves like an empty list.
    EXPECT_EQ(SafeArray::objAtIndex(std::shared_ptr<std::vector<int>>(), 0), std::nullopt);
}

TEST(NBDateTest, PartsInTheDevicesTimeZone)
{
    const char *saved = std::getenv("TZ");
    // Copied, because the text getenv returns may change once setenv runs.
    std::string keep = saved ? saved : "";
    // POSIX counts zones westward, so "CST-8" is eight hours ahead of UTC.
    setenv("TZ", "CST-8", 1);
    tzset();
    // Year, month and day all differ between the two zones at this moment, so a getter that worked
    // in UTC would fail each check.
    const int64_t t = 1704038400; // 2023-12-31 16:00 UTC, 2024-01-01 00:00 in UTC+8
    EXPECT_EQ(NBDate::year(t), "2024");
    EXPECT_EQ(NBDate::month(t), "1");
    EXPECT_EQ(NBDate::day(t), "1");
    // An unset variable has to be removed again, since an empty TZ does not mean the same as none.
    if (saved)
        setenv("TZ", keep.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Names are matched exactly, not by prefix: iPad2,4 is 51, iPad2,5 to iPad2,7 are 53 and iPad2,8
// is unknown. 0 stands for names without a number, the simulators' included.
TEST(NBDeviceTest, ModelNumbersOfMachineNames)
{
    const struct {
        const char *machine;
        int model;
    } cases[] = {
        {"i386", 0},       {"x86_64", 0},     {"iPod1,1", 10},   {"iPod5,1", 14},
        {"iPod6,1", 0},    {"iPhone1,1", 30}, {"iPhone1,2", 31}, {"iPhone2,1", 32},
        {"iPhone3,3", 33}, {"iPhone4,1", 34}, {"iPhone5,2", 35}, {"iPhone6,1", 0},
        {"iPad1,1", 50},   {"iPad1,2", 50},   {"iPad2,1", 51},   {"iPad2,4", 51},
        {"iPad2,5", 53},   {"iPad2,7", 53},   {"iPad2,8", 0},    {"iPad3,1", 52},
        {"iPad3,3", 52},   {"iPad3,4", 54},   {"iPad3,6", 54},   {"iPad4,1", 0},
        {"aarch64", 0},    {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NBDevice::enumDeviceModelForMachine(c.machine), c.model) << c.machine;

    // The device record is shared by the whole process, so it is put back at the end for the tests
    // that follow.
    fnd::DeviceInfo saved = fnd::deviceInfo();
    fnd::DeviceInfo configured = saved;
    configured.machine = "iPad2,5";
    configured.systemVersion = "7.0.4";
    fnd::setDeviceInfo(configured);
    // The same 53 as in the table, now reached through the configured machine name.
    EXPECT_EQ(NBDevice::enumDeviceModel(), 53);
    EXPECT_TRUE(NBDevice::systemVersionBeyondSeven());
    EXPECT_TRUE(NBDevice::airPlayMirroringEnable());
    configured.machine = "iPad1,1";
    configured.systemVersion = "6.1";
    fnd::setDeviceInfo(configured);
    EXPECT_FALSE(NBDevice::systemVersionBeyondSeven());
    EXPECT_FALSE(NBDevice::airPlayMirroringEnable());
    fnd::setDeviceInfo(saved);
}

TEST(NBDictionaryTest, TypedGettersReadOnlyTheirKind)
{
    // One entry of each kind, so that a getter can be pointed at values it must refuse.
    fnd::Dictionary d = {{"text", "12"},
                         {"number", 12},
                         {"big", uint64_t{1} << 40},
                         {"ratio", 0.5},
                         {"null", fnd::Value()},
                         {"list", fnd::Array{1, 2}},
                         {"map", fnd::Dictionary{{"k", "v"}}},
                         {"bytes", fnd::Data{1, 2}},
                         {"yes", true}};
    EXPECT_TRUE(NBDictionary::objectForKeyNotNull(d, "null").isNull());
    EXPECT_TRUE(NBDictionary::contains(d, "null"));
    EXPECT_FALSE(NBDictionary::contains(d, "absent"));
    // A stored null counts as missing here and yields the default, although contains reports the
    // key.
    EXPECT_EQ(NBDictionary::objectForKey(d, "null", "dflt"), fnd::Value("dflt"));
    EXPECT_EQ(NBDictionary::objectForKey(d, "text", "dflt"), fnd::Value("12"));
    // The conversion goes one way: a number is rendered as text, but a text is not parsed into a
    // number.
    EXPECT_EQ(NBDictionary::stringForKey(d, "number"), "12");
    EXPECT_EQ(NBDictionary::stringForKey(d, "text"), "12");
    EXPECT_EQ(NBDictionary::stringForKey(d, "null"), std::nullopt);
    EXPECT_EQ(NBDictionary::integerForKey(d, "text"), 0) << "a text is not a number";
    EXPECT_EQ(NBDictionary::integerForKey(d, "absent"), 0);
    EXPECT_EQ(NBDictionary::integerForKey(d, "number"), 12);
    // 0.5, like the 2.25 and 1.5 below, is exact in binary, so plain equality holds.
    EXPECT_EQ(NBDictionary::doubleForKey(d, "ratio"), 0.5);
    EXPECT_EQ(NBDictionary::floatForKey(d, "ratio"), 0.5f);
    EXPECT_TRUE(NBDictionary::boolForKey(d, "yes"));
    EXPECT_FALSE(NBDictionary::boolForKey(d, "text"));
    EXPECT_TRUE(NBDictionary::arrayForKey(d, "list").isArray());
    // The wrong kind of container gives null, not an empty list.
    EXPECT_TRUE(NBDictionary::arrayForKey(d, "map").isNull());
    EXPECT_TRUE(NBDictionary::dictionaryForKey(d, "map").isDictionary());
    EXPECT_EQ(NBDictionary::dataForKey(d, "bytes"), fnd::Value(fnd::Data{1, 2}));
    EXPECT_TRUE(NBDictionary::numberForKey(d, "text").isNull());

    // The setters take the value before the key; reading back through the getters checks both
    // sides.
    NBDictionary::setInteger(d, -3, "i");
    NBDictionary::setBool(d, true, "b");
    NBDictionary::setDouble(d, 2.25, "d");
    NBDictionary::setFloat(d, 1.5f, "f");
    EXPECT_EQ(NBDictionary::integerForKey(d, "i"), -3);
    EXPECT_TRUE(NBDictionary::boolForKey(d, "b"));
    EXPECT_EQ(NBDictionary::doubleForKey(d, "d"), 2.25);
    EXPECT_EQ(NBDictionary::floatForKey(d, "f"), 1.5f);
}

} // namespace

// The browser's text rules: the address a typed text loads, the query URL
// of a search (the words kept whole whatever they hold), what the field
// shows, which typed texts are searches, the bubble's label, the row icons
// and the quick-link comparison of the add screen.
#include <gtest/gtest.h>

#include "NBDetectRecords.h"
#include "NBDetectScreenKit.h"
#include "fnd_user_defaults.h"

namespace
{

// Checks the browser's text functions with tables of inputs and expected results; no screen or
// network is involved. The functions that build search and icon addresses take their host names
// from the standard user defaults, which the fixture fills before each test. A test may therefore
// remove a key to see the function return nothing, and the next test finds it set again.
class DetectTexts : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fnd::UserDefaults::setStandardPath("");
        auto &defaults = fnd::UserDefaults::standard();
        // The index of the key is the engine number that searchURL() takes. Host 1 has a port, to
        // show that the port is carried into the address.
        defaults.setObject(kNBDetectSearchHostKeys[0], fnd::Value("blog.test"));
        defaults.setObject(kNBDetectSearchHostKeys[1], fnd::Value("web.test:8080"));
        defaults.setObject(kNBDetectSearchHostKeys[2], fnd::Value("web2.test"));
        defaults.setObject(kNBDetectFaviconHostKey, fnd::Value("icons.test"));
    }
    void TearDown() override { fnd::UserDefaults::setStandardPath(""); }
};

TEST_F(DetectTexts, TypedAddressesLoadWithASchemeAndSafeEscapes)
{
    struct Case {
        const char *typed, *loaded;
    } cases[] = {
        {"127.0.0.1:8080/list.html", "http://127.0.0.1:8080/list.html"},
        {"abc.com", "http://abc.com"},
        {"http://a.test/x?q=1&b=2#top", "http://a.test/x?q=1&b=2#top"},
        {"https://a.test/", "https://a.test/"},
        {"ftp://a.test/f", "ftp://a.test/f"},
        // Valid escapes stay as they are; a bare "%" and text a URL may not
        // hold are escaped once.
        {"http://a.test/s?wd=c%2B%2B", "http://a.test/s?wd=c%2B%2B"},
        {"http://a.test/100%", "http://a.test/100%25"},
        {"http://a.test/%zz", "http://a.test/%25zz"},
        {"a.test/中 文", "http://a.test/%E4%B8%AD%20%E6%96%87"},
        {"a.test/\"<x>\"", "http://a.test/%22%3Cx%3E%22"},
    };
    // A repeated pass is stable because the output holds only valid escapes: "100%" becomes
    // "100%25", and the second pass keeps that instead of making "100%2525".
    for (const Case &c : cases)
        EXPECT_EQ(NBDetect::loadableURL(c.typed), c.loaded) << c.typed;
    // Loading the loadable form again changes nothing.
    for (const Case &c : cases)
        EXPECT_EQ(NBDetect::loadableURL(c.loaded), c.loaded) << c.loaded;
}

TEST_F(DetectTexts, SearchWordsTravelAsOneQueryValueAndShowUnescaped)
{
    // Engine 0 carries the words in the path, the other two in a query value. A bare "&" would
    // begin another parameter, "#" would begin the fragment, and "+" is commonly read as a space,
    // so all three must be escaped.
    struct Case {
        int engine;
        const char *words, *url;
    } cases[] = {
        {0, "abc Tavimo下载分享", "http://blog.test/weibo/abc%20Tavimo%E4%B8%8B%E8%BD%BD%E5%88%86%E4%BA%AB"},
        {1, "", "http://web.test:8080/s?wd="},
        {1, "c++", "http://web.test:8080/s?wd=c%2B%2B"},
        {1, "a&b", "http://web.test:8080/s?wd=a%26b"},
        {2, "#1", "http://web2.test/search?q=%231"},
        {2, "50% off", "http://web2.test/search?q=50%25%20off"},
    };
    for (const Case &c : cases) {
        auto url = NBDetect::searchURL(c.engine, c.words);
        ASSERT_TRUE(url) << c.words;
        EXPECT_EQ(*url, c.url) << c.words;
        // The browser loads it unchanged, and its field shows the words.
        EXPECT_EQ(NBDetect::loadableURL(*url), *url);
        // Only the tail is compared, as the part before the words differs between engines. Sizes
        // are in bytes on both sides, so the Chinese row works too, and empty words compare an
        // empty tail.
        const std::string shown = NBDetect::displayText(*url);
        EXPECT_EQ(shown.substr(shown.size() - std::string(c.words).size()), c.words);
    }
    // Engines run from 0 to 2; a number on either side gives no address.
    EXPECT_FALSE(NBDetect::searchURL(3, "x"));
    EXPECT_FALSE(NBDetect::searchURL(-1, "x"));
    fnd::UserDefaults::standard().removeObjectForKey(kNBDetectSearchHostKeys[1]);
    EXPECT_FALSE(NBDetect::searchURL(1, "x")) << "an unset search site is off";
    // Text that is not UTF-8 once decoded shows as it is.
    EXPECT_EQ(NBDetect::displayText("http://a.test/%FF"), "http://a.test/%FF");
}

TEST_F(DetectTexts, WhatTheAddressBoxSearches)
{
    // A dot alone does not make an address: one letter before it ("a.com"), nothing on one side of
    // it ("abc.", ".com") or Chinese text before it still means a search.
    struct Case {
        const char *typed;
        bool search;
    } cases[] = {
        {"abc.com", false}, {"a.com", true},  {"hello", true},       {"abc.", true},
        {".com", true},     {"中文.com", true}, {"www.abc.com", false}, {"127.0.0.1:81/x", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NBDetect::typedTextIsSearch(c.typed), c.search) << c.typed;
}

TEST_F(DetectTexts, BubbleIconsFaviconsAndQuicklinkKeys)
{
    EXPECT_EQ(NBDetect::bubbleText(0), "");
    EXPECT_EQ(NBDetect::bubbleText(7), "7");
    // 99 is the last count shown in full; from 100 on the text stays the same.
    EXPECT_EQ(NBDetect::bubbleText(99), "99");
    EXPECT_EQ(NBDetect::bubbleText(100), "99+");
    EXPECT_EQ(NBDetect::bubbleText(150), "99+");

    // For ed2k, magnet and torrent links the kind decides and the type is ignored, so type 7 gives
    // two different icons. For kinds 0, 1 and 2 the type decides, and types 0, 21 and 999 fall
    // back to the unknown icon.
    struct Icon {
        int32_t kind, type;
        const char *name;
    } icons[] = {
        {DetectLinkEd2k, 7, "detect_urltype_ed2k"},
        {DetectLinkMagnet, 7, "detect_urltype_magnet"},
        {DetectLinkTorrent, 0, "walkbox_filetype_btfolder"},
        {0, 1, "walkbox_filetype_txt"},   {0, 4, "walkbox_filetype_pic"},
        {0, 8, "walkbox_filetype_mov"},   {1, 13, "walkbox_filetype_xls"},
        {2, 20, "walkbox_filetype_app"},  {0, 0, "walkbox_filetype_unknow"},
        {0, 21, "walkbox_filetype_unknow"}, {0, 999, "walkbox_filetype_unknow"},
    };
    for (const Icon &i : icons)
        EXPECT_EQ(NBDetect::resourceIconName(i.kind, i.type), i.name) << i.kind << " " << i.type;

    EXPECT_EQ(NBDetect::faviconServiceURL("http://u@site.test:81/a?b"),
              "https://icons.test/_/favicon?domain=site.test:81");
    EXPECT_EQ(NBDetect::siteFaviconURL("http://site.test/a"), "http://site.test/favicon.ico");
    fnd::UserDefaults::standard().removeObjectForKey(kNBDetectFaviconHostKey);
    EXPECT_FALSE(NBDetect::faviconServiceURL("http://site.test/"));

    EXPECT_EQ(NBDetect::quicklinkCompareKey("http://a.test/"), "a.test");
    EXPECT_EQ(NBDetect::quicklinkCompareKey("a.test"), "a.test");
    EXPECT_EQ(NBDetect::quicklinkCompareKey("http://a.test//"), "a.test/");
    EXPECT_EQ(NBDetect::quicklinkCompareKey("http://x/?u=http://y"), "x/?u=y");
    EXPECT_NE(NBDetect::quicklinkCompareKey("http://A.test/"), "a.test") << "case matters";
}

TEST_F(DetectTexts, ManualEntryCodes)
{
    // Code 802 is a blank title, 801 a blank address, 803 an address that does not look like one,
    // and 0 an entry that can be saved. White space around either text does not count, so " a.test
    // " passes.
    struct Case {
        const char *title, *url;
        int code;
    } cases[] = {
        {"", "a.test", 802},   {" \t\n", "a.test", 802}, {"T", "", 801},
        {"T", "  \n", 801},    {"T", "abc", 803},        {"T", "abc.", 803},
        {"T", " a.test ", 0},  {" 标题 ", "http://a.test/x", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NBDetect::manualEntryCode(c.title, c.url), c.code) << c.title << "|" << c.url;
}

} // namespace

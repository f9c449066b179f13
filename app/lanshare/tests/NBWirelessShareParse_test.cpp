// What the LAN share reads from a sharing computer: host information,
// listings (order, kinds, hostile documents) and play URLs.
#include <gtest/gtest.h>

#include "NBWirelessShareParse.h"

namespace
{

TEST(ShareHostInfo, FieldsInAnyOrderAndTheirEdges)
{
    struct Case {
        std::string text;
        std::optional<std::string> name;
        uint32_t files;
        bool password;
    };
    // The name is what stands between '&' and the next ';', and it is unset when there is no '&'.
    // A count that is no number reads as 0, one too large for 32 bits stops at UINT32_MAX, and a
    // password value of 5 counts as true just like 1.
    const Case cases[] = {
        {"version=1.0&HOME-PC;file_num=12;password=1;", "HOME-PC", 12, true},
        {"file_num=3;version=2&客厅电脑;password=0", "客厅电脑", 3, false},
        {"version=1.0&PC;file_num=7;password=0", "PC", 7, false},
        {"password=5;file_num=x;", std::nullopt, 0, true},
        {"version=1.0;file_num=99999999999;", std::nullopt, UINT32_MAX, false},
        {"nothing here", std::nullopt, 0, false},
    };
    for (const Case &c : cases) {
        auto host = hostInfoByDescription(c.text);
        // Text without a known field still gives a host with default values, so a missing host is
        // a failure; the check also guards the dereferences below.
        ASSERT_TRUE(host) << c.text;
        EXPECT_EQ(host->strHostName, c.name) << c.text;
        EXPECT_EQ(host->uFileNum, c.files) << c.text;
        EXPECT_EQ(host->bHasPassword, c.password) << c.text;
    }
    EXPECT_FALSE(hostInfoByDescription(""));
    EXPECT_FALSE(hostInfoByDescription("version=1&\xc3;")); // not UTF-8
    EXPECT_FALSE(hostInfoByDescription("\xff"
                                       "version=1&A;")); // ends before the first 0xFF
    // Only the first 1023 bytes count.
    std::string longer = std::string(1020, 'x') + "password=1;";
    // The cut at 1023 bytes keeps the 1020 fillers and only "pas" of the field's name, so no
    // password field is found. The host itself still exists.
    EXPECT_FALSE(hostInfoByDescription(longer)->bHasPassword);
}

// Flattens a listing to its names in order, with "?" for an entry that has none. It dereferences
// the list unchecked, so it suits only documents that parse.
std::vector<std::string> names(const NBWirelessShareFileList &list)
{
    std::vector<std::string> out;
    for (const auto &entry : *list)
        out.push_back(entry->strTaskName.value_or("?"));
    return out;
}

NBWirelessShareFileList parse(const std::string &xml, const std::atomic<bool> *cancel = nullptr)
{
    return NBWirelessShareParseListing(xml.data(), xml.size(), cancel);
}

TEST(ShareListing, SpecialFoldersFirstThenFoldersThenFilesByNameWithoutCase)
{
    auto list = parse(R"(<?xml version="1.0" encoding="UTF-8"?><share anything="1">
        <file name="x.txt" prop="1" cid="AB" size="18446744073709551615"
              url="http://10.0.0.2:5162/x.txt" pic="http://p"/>
        <dir name="b" prop="2"/><dir name="Z1" prop="1"/>
        <dir name="special" prop="3"/>
        <file name="B.mkv" prop="1" size="5" url="http://10.0.0.2:5162/d/B.mkv"/>
        <dir name="A" prop="2"><file name="nested.txt" prop="1"/></dir>
        <other name="ignored"/></share>)");
    ASSERT_TRUE(list);
    // Document order is x.txt, b, Z1, special, B.mkv, A. Comparing bytes would put Z1 before b;
    // ignoring case puts it after. The nested file and the unknown element do not appear.
    EXPECT_EQ(names(list), (std::vector<std::string>{"special", "A", "b", "Z1", "B.mkv", "x.txt"}));
    const auto &special = *(*list)[0];
    EXPECT_EQ(special.uFileProperty, LanEntrySpecialFolder);
    // The special folder points back to the very list that holds it, through a weak link, so the
    // list and its entry do not keep each other alive.
    EXPECT_EQ(special.marParentFilelist.lock(), list);
    EXPECT_EQ((*list)[3]->uFileProperty, LanEntryFile); // a "dir" of kind 1 stays among folders
    const auto &video = *(*list)[4];
    EXPECT_EQ(video.ullTaskSize, 5u);
    // The play URL is built from the file's URL by putting "tabletview:@" before the host and the
    // size, here 5, as the first path component.
    EXPECT_EQ(video.strVodURL, "http://tabletview:@10.0.0.2:5162/5/d/B.mkv");
    EXPECT_FALSE(video.strCid);
    EXPECT_TRUE(video.marParentFilelist.expired());
    const auto &text = *(*list)[5];
    EXPECT_EQ(text.strCid, "AB");
    EXPECT_EQ(text.ullTaskSize, UINT64_MAX);
    EXPECT_EQ(text.strThumbnailURL, "http://p");
    // Only the difference between a text and a video file is checked, so the type numbers
    // themselves may change.
    EXPECT_NE(text.iFileType, video.iFileType);
}

TEST(ShareListing, NoListForEmptyBrokenHostileOrCancelledDocuments)
{
    // A root without children and a root with only unknown elements both give no list, rather than
    // an empty one.
    EXPECT_FALSE(parse("<list/>"));
    EXPECT_FALSE(parse("<list><entry/></list>"));
    EXPECT_FALSE(parse("this is { not xml"));
    EXPECT_FALSE(parse("<list><file name=\"a\"/>")); // cut short
    EXPECT_FALSE(parse(""));
    // Entities are never expanded: a document type refuses the whole listing.
    EXPECT_FALSE(parse("<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                       "<l><file name=\"&b;\"/></l>"));
    EXPECT_FALSE(parse("<!DOCTYPE l SYSTEM \"file:///etc/passwd\"><l><file name=\"a\"/></l>"));
    // The predefined entity &amp; needs no document type and is still decoded, so refusing
    // document types does not harm ordinary names.
    EXPECT_EQ(names(parse("<l><file name=\"a&amp;b\"/></l>")), std::vector<std::string>{"a&b"});
    // The flag is set before parsing begins, and the document is well formed, so the flag alone
    // accounts for the missing list.
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(parse("<l><file name=\"a\"/></l>", &cancel));
}

TEST(ShareListing, PlayUrlAndNames)
{
    // The scheme is matched without case and written back in lower case, while the escaped %20 in
    // the path stays as it is. Another port or scheme gives no URL.
    EXPECT_EQ(convertToVodUrl("HTTP://10.1.2.3:5162/a%20b/c.mkv", 42),
              "http://tabletview:@10.1.2.3:5162/42/a%20b/c.mkv");
    EXPECT_FALSE(convertToVodUrl("http://10.1.2.3:8080/c.mkv", 1));
    EXPECT_FALSE(convertToVodUrl("ftp://10.1.2.3:5162/c.mkv", 1));
    for (const char *bad : {"", ".", "..", "../x", "a/b", "/"})
        EXPECT_FALSE(NBShareNameIsOneComponent(bad)) << bad;
    // The length of 3 keeps the NUL inside the name; without it the string would end after "a",
    // which is an acceptable name.
    EXPECT_FALSE(NBShareNameIsOneComponent(std::string("a\0b", 3)));
    // Dots are refused only when they make up the whole name, as "." or ".."; beside other
    // characters they pass, and so do blanks and non-ASCII text.
    for (const char *good : {"a.txt", "..a", "a..", "电影 1.mkv"})
        EXPECT_TRUE(NBShareNameIsOneComponent(good)) << good;
}

} // namespace

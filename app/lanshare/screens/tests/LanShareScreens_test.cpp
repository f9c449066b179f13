// The shared-file screen's tables: the image of each file type number; the
// sentences of the LAN share's layouts.
#include <gtest/gtest.h>

#include <string>

#include "NBLanShareScreens.h"
#include "WirelessShareFileViewController.h"
#include "ui_builder.h"
#include "ui_dump.h"

namespace
{

TEST(LanShareScreensTables, FileTypeImages)
{
    struct Type {
        int32_t type;
        const char *image;
    } types[] = {{1, "walkbox_filetype_txt"},    {2, "walkbox_filetype_txt"},
                 {7, "walkbox_filetype_mov"},    {12, "walkbox_filetype_doc"},
                 {19, "walkbox_filetype_app"},   {20, "walkbox_filetype_app"},
                 {0, "walkbox_filetype_unknow"}, {21, "walkbox_filetype_unknow"},
                 {999, "walkbox_filetype_unknow"}, {-1, "walkbox_filetype_unknow"}};
    for (const Type &t : types)
        EXPECT_EQ(WirelessShareFileViewController::imageNameForFileType(t.type), t.image) << t.type;
}

// The first line of text that holds an ASCII comma next to a Chinese
// character or full-width punctuation ("" when none does).
std::string asciiCommaBesideChinese(const std::string &text)
{
    // The code point that starts at i of UTF-8 text, and where the next starts.
    auto decode = [&](size_t i, size_t *next) {
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        char32_t c = byte(i);
        size_t length = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
        c &= length == 1 ? 0x7f : (0xff >> (length + 1));
        for (size_t k = 1; k < length && i + k < text.size(); k++)
            c = (c << 6) | (byte(i + k) & 0x3f);
        *next = i + length;
        return c;
    };
    const auto chinese = [](char32_t c) {
        return (c >= 0x3000 && c <= 0x9fff) || (c >= 0xff00 && c <= 0xffef);
    };
    char32_t before = 0;
    for (size_t i = 0, next = 0; i < text.size(); i = next) {
        const char32_t c = decode(i, &next);
        size_t after = next;
        if (c == U',' && (chinese(before) || (next < text.size() && chinese(decode(next, &after))))) {
            const size_t start = text.rfind('\n', i) + 1; // npos + 1 is 0
            return text.substr(start, text.find('\n', i) - start);
        }
        before = c;
    }
    return "";
}

// A sentence in Chinese joins its clauses with the full-width comma, in
// every layout of the LAN share (the guide, its how-to panel, the host
// list's states, the tiles, the password panel and the folder screens).
TEST(LanShareScreensTexts, ChineseClausesJoinWithTheFullWidthComma)
{
    NBRegisterLanShareScreens();
    for (const char *layout :
         {"WirelessShareGuideViewController", "WirelessShareGuideDetail",
          "WirelessShareHostViewController", "WirelessShareHostCell", "WirelessSharePassWordView",
          "WirelessShareFileViewController", "WirelessShareFileCell"}) {
        const ui::LayoutBuilders::Objects objects = ui::LayoutBuilders::load(layout, nullptr);
        EXPECT_FALSE(objects.empty()) << layout;
        for (const auto &object : objects)
            if (auto view = std::dynamic_pointer_cast<ui::View>(object))
                EXPECT_EQ(asciiCommaBesideChinese(ui::dumpViewTree(*view)), "") << layout;
    }
}

} // namespace

// What the application shows exists: every skin picture the launch
// configures and every picture the code names is in the resources folder in
// the format its reader asks for (the loading animations as animated GIFs),
// and every text the code draws has its glyphs in the pinned font.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "NBFrameworkSetup.h"
#include "QZCommonKits+QZUI.h"
#include "QZFramework.h"
#include "QZGifImageView.h"
#include "QZProtoCenter.h"
#include "temp_dir.h"
#include "ui_bundle.h"
#include "ui_font.h"
#include "ui_window.h"

namespace
{

namespace fs = std::filesystem;

// The source root comes from the NIMBRA_SOURCE_DIR macro at compile time, so the tests do not
// depend on the directory they run in. kSource has no trailing slash and kResources has one, so
// file names are appended straight to the latter.
const std::string kSource = NIMBRA_SOURCE_DIR;
const std::string kResources = kSource + "/app/resources/";

// The code of the application and of what it draws with, tests left out.
std::vector<fs::path> sourceFiles()
{
    // The walk's order is unspecified; callers collect their findings in sorted sets, so failure
    // lists do not depend on it.
    std::vector<fs::path> out;
    for (const char *root : {"app", "support", "platform/ui"})
        for (const auto &entry : fs::recursive_directory_iterator(kSource + "/" + root)) {
            const fs::path &p = entry.path();
            // The filter looks for the folder names anywhere in the full path, so a tests or demo
            // folder is left out at whatever depth it lies.
            if (entry.is_regular_file() && (p.extension() == ".cpp" || p.extension() == ".h") &&
                p.string().find("/tests/") == std::string::npos &&
                p.string().find("/demo/") == std::string::npos)
                out.push_back(p);
        }
    return out;
}

// Appends the code point c as one to four UTF-8 bytes, the length chosen by the bits it needs: 7,
// 11, 16 or more. The first byte's high bits give the length, and each later byte carries six bits
// under 0x80. For example 0x2302 takes the three-byte branch and becomes E2 8C 82.
void appendUtf8(std::string &out, unsigned long c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The string literals of a C++ source, their escapes decoded (comments and
// character literals skipped).
std::vector<std::string> stringLiterals(const std::string &code)
{
    std::vector<std::string> out;
    // Each branch consumes its whole construct and leaves i on its last character, so the loop's
    // own i++ steps past it. That keeps a quote inside a comment from opening a string, and two
    // slashes inside a string from starting a comment.
    for (size_t i = 0; i < code.size(); i++) {
        if (code.compare(i, 2, "//") == 0) {
            i = code.find('\n', i);
            if (i == std::string::npos)
                break;
        } else if (code.compare(i, 2, "/*") == 0) {
            i = code.find("*/", i + 2);
            if (i == std::string::npos)
                break;
            // find stopped at the star; this moves on to the closing slash, which must not be read
            // as the start of another comment.
            i++;
        } else if (code[i] == '\'') {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // literal. A double quote held in a character literal is passed over here too and
            // never opens a string.
            for (i++; i < code.size() && code[i] != '\''; i++)
                if (code[i] == '\\')
                    i++;
        } else if (code[i] == '"') {
            std::string text;
            for (i++; i < code.size() && code[i] != '"'; i++) {
                if (code[i] != '\\') {
                    text += code[i];
                    continue;
                }
                char e = code[++i];
                if (e == 'u' || e == 'U') {
                    size_t digits = e == 'u' ? 4 : 8;
                    // i stands on the u or U, so the digits start one further on; adding their
                    // count leaves i on the last of them.
                    appendUtf8(text, std::stoul(code.substr(i + 1, digits), nullptr, 16));
                    i += digits;
                } else if (e == 'x') {
                    // A hex escape has no fixed length, so it runs as far as hex digits follow. It
                    // gives one raw byte, not a code point: the JPEG signature in typeOf decodes
                    // to FF D8 FF, which is not valid UTF-8 and is dropped by the glyph test.
                    size_t end = i + 1;
                    while (end < code.size() &&
                           std::isxdigit(static_cast<unsigned char>(code[end])))
                        end++;
                    text +=
                        static_cast<char>(std::stoul(code.substr(i + 1, end - i - 1), nullptr, 16));
                    i = end - 1;
                } else {
                    // Only n and t are translated; another escaped character, such as a quote or a
                    // backslash, stands for itself.
                    text += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
            }
            out.push_back(text);
        }
    }
    return out;
}

// The type a file's first bytes show.
std::string typeOf(const std::string &path)
{
    // Eight bytes are enough for the longest signature compared, the PNG one. Each rfind with
    // position 0 tests only for a prefix.
    std::string head = read_whole_file(path).substr(0, 8);
    if (head.rfind("\x89PNG\r\n\x1a\n", 0) == 0)
        return "png";
    if (head.rfind("GIF87a", 0) == 0 || head.rfind("GIF89a", 0) == 0)
        return "gif";
    if (head.rfind("\xff\xd8\xff", 0) == 0)
        return "jpg";
    // An empty file is reported as missing as well.
    return head.empty() ? "missing" : "unknown";
}

TEST(Artwork, EverySkinPictureIsThereInTheFormatItsReaderAsksFor)
{
    // The configuration must run before the skin is read, since it fills in the picture names
    // checked below.
    configQZFramework(std::make_shared<ui::Window>(), std::make_shared<QZProtoCenter>());
    const QZFrameworkConfig &skin = QZFramework::getConfig();
    struct Picture {
        // A reference into the skin configuration, which therefore has to outlive the table.
        const std::optional<std::string> &name;
        const char *type;
    } pictures[] = {
        {skin.imgLoadingAnimateGray, "gif"},
        {skin.imgLoadingAnimateWhite, "gif"},
        {skin.imgAlertBK, "png"},
        {skin.imgTabBarBK, "png"},
        {skin.imgNaviBK, "png"},
        {skin.imgNaviBackBtnNormal, "png"},
        {skin.imgNaviBackBtnDown, "png"},
        {skin.imgNaviBtnNormal, "png"},
        {skin.imgNaviBtnDown, "png"},
        {skin.imgEGOHeaderDefaultArrow, "png"},
        {skin.imgEGOFooterDefaultArrow, "png"},
        {skin.imgTableAccessArrow, "png"},
        {skin.imgBtnGoTop, "png"},
        {skin.imgLabelBtnBK, "png"},
        {skin.imgSearchIcon, "png"},
        {skin.imgCheckButtonChecked, "png"},
        {skin.imgCheckButtonUnchecked, "png"},
    };
    for (const Picture &p : pictures) {
        // A picture the skin leaves unset is no failure; only names that are set must have a file.
        if (!p.name)
            continue;
        std::string path = kResources + *p.name + "." + p.type;
        EXPECT_EQ(typeOf(path), p.type) << path;
    }
    // The loading views' reader makes animations of them: more than one
    // picture each.
    ui::Bundle::setMainPath(kResources);
    for (const auto &view : {QZCommonKits::createGrayLoadingAniImageView(),
                             QZCommonKits::createWhiteLoadingAniImageView()}) {
        // An assertion rather than an expectation, because the next lines dereference the view.
        ASSERT_TRUE(view);
        EXPECT_GT(view->GIF_frames().size(), 1u);
        EXPECT_TRUE(view->getFrameAsImageAtIndex(0));
    }
}

TEST(Artwork, EveryPictureTheCodeNamesIsThere)
{
    // A name without a type is a PNG, as the image reader looks it up.
    const std::regex named(R"((?:imageNamed|Image::named)\(\s*"([^"]+)\"\s*\))");
    std::set<std::string> missing;
    size_t seen = 0;
    for (const fs::path &file : sourceFiles()) {
        // The text needs a variable of its own, because the regex iterators point into it
        // throughout the loop.
        std::string code = read_whole_file(file.string());
        for (auto m = std::sregex_iterator(code.begin(), code.end(), named);
             m != std::sregex_iterator(); ++m) {
            std::string name = (*m)[1];
            // A name such as "a.gif" is looked up as it stands and must hold GIF data, while "a"
            // becomes "a.png" and must hold PNG data. The extension has to be spelled as typeOf
            // returns it.
            bool typed = name.find('.') != std::string::npos;
            std::string type = typed ? name.substr(name.rfind('.') + 1) : "png";
            std::string path = kResources + name + (typed ? "" : ".png");
            seen++;
            if (typeOf(path) != type)
                missing.insert(name + " (" + file.filename().string() + ": " + typeOf(path) + ")");
        }
    }
    // Without this, a walk or pattern that matched nothing would leave the missing set empty and
    // the test would pass having checked nothing.
    EXPECT_GT(seen, 0u) << "the walk found the code's pictures";
    EXPECT_TRUE(missing.empty()) << [&] {
        std::string list;
        for (const auto &m : missing)
            list += m + "\n";
        return list;
    }();
}

TEST(Artwork, EveryTextTheCodeDrawsHasItsGlyphsInThePinnedFont)
{
    // Text in ASCII is in every font; what else the code holds is drawn
    // with the pinned family alone, and pango counts what it lacks.
    std::set<std::string> lacking;
    size_t seen = 0;
    for (const fs::path &file : sourceFiles())
        for (const std::string &text : stringLiterals(read_whole_file(file.string()))) {
            // Bytes that are no UTF-8 text (file signatures) are never drawn.
            if (std::all_of(text.begin(), text.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }) ||
                !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
                continue;
            seen++;
            if (ui::TextLayout(text, ui::Font::systemFont(17)).unknownGlyphCount() > 0)
                lacking.insert("\"" + text + "\" (" + file.filename().string() + ")");
        }
    EXPECT_GT(seen, 0u) << "the walk found the code's texts";
    // A control on the counter: if it returned zero for every text, the check below could not
    // fail.
    EXPECT_GT(ui::TextLayout("\u2302", ui::Font::systemFont(17)).unknownGlyphCount(), 0)
        << "a glyph the font lacks is seen";
    // The list is built only on failure, since the streamed message is not evaluated when the
    // expectation holds.
    EXPECT_TRUE(lacking.empty()) << [&] {
        std::string list;
        for (const auto &l : lacking)
            list += l + "\n";
        return list;
    }();
}

} // namespace

/*
 * Turns what is typed or stored as text into addresses the browser can load, search or compare,
 * and supplies the icon names, shared objects and small widgets that go with them.
 * typedTextIsSearch tells words from addresses; searchURL builds an address for words, while
 * loadableURL adds a missing scheme and escapes what a URL may not hold. Search and favicon hosts
 * come from user defaults at each call, and an unset host yields no address. The functions keep no
 * state of their own: quick links, reports and logic are reached through the support core, which
 * must already be set up because those accessors dereference it unchecked.
 */
#include "NBDetectScreenKit.h"

#include <cctype>

#include "NBDataManager.h"
#include "NBDetectRecords.h"
#include "NBExtensions.h"
#include "NBLogicCenter.h"
#include "NBScreenKit.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "QZFoundation.h"
#include "UIImage+QZUI.h"
#include "UIView+NB.h"
#include "fnd_user_defaults.h"

namespace NBDetect
{

namespace
{

bool isHex(char c)
{
    // The cast matters: passing a negative char, as UTF-8 bytes can be, to isxdigit is undefined.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Bytes a URL may hold as they are: the unreserved and reserved characters.
bool allowedInURL(unsigned char c)
{
    if (std::isalnum(c))
        return true;
    // '%' is not in this list, since whether it may stay depends on the two bytes after it, which
    // loadableURL checks.
    static const std::string kAllowed = "-._~:/?#[]@!$&'()*+,;=";
    return c < 0x80 && kAllowed.find(static_cast<char>(c)) != std::string::npos;
}

bool hasScheme(const std::string &text)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    for (size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!(std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'))))
            return false;
    }
    // "host:port/..." names no scheme: a scheme is never followed by digits
    // alone up to the path.
    size_t end = text.find_first_of("/?#", colon + 1);
    std::string rest = text.substr(colon + 1, end == std::string::npos ? end : end - colon - 1);
    bool digits = !rest.empty();
    for (char c : rest)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    return !digits;
}

// The authority of a URL ("host" or "host:port"), without user information.
std::string authorityOf(const std::string &url)
{
    // Text without "://" is read from its start, so a bare "a.com/x" gives "a.com".
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
    const size_t at = authority.rfind('@');
    return at == std::string::npos ? authority : authority.substr(at + 1);
}

// Gives an empty string both for an unset key and for a value that is not a string, so callers
// need only one test for "not configured".
std::string setting(const char *key)
{
    const fnd::Value value = fnd::UserDefaults::standard().objectForKey(key);
    return value.isString() ? value.asString() : std::string();
}

size_t characterCount(const std::string &text)
{
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): the two bytes C3 A9 count
    // as one.
    size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80;
    return count;
}

} // namespace

std::string addressWithScheme(const std::string &text)
{
    return hasScheme(text) ? text : "http://" + text;
}

std::string loadableURL(const std::string &text)
{
    const std::string address = addressWithScheme(text);
    static const char kHexDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(address.size());
    for (size_t i = 0; i < address.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        if (c == '%' && i + 2 < address.size() && isHex(address[i + 1]) && isHex(address[i + 2])) {
            out += address.substr(i, 3);
            i += 2;
        } else if (c != '%' && allowedInURL(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHexDigits[c >> 4];
            out += kHexDigits[c & 15];
        }
    }
    return out;
}

std::optional<std::string> searchURL(int32_t engine, const std::string &words)
{
    static const char *const kPrefixes[3] = {"/weibo/", "/s?wd=", "/search?q="};
    // The engine number indexes the prefixes and the host keys alike, so it must be checked before
    // either is read.
    if (engine < 0 || engine > 2)
        return std::nullopt;
    const std::string host = setting(kNBDetectSearchHostKeys[engine]);
    if (host.empty())
        return std::nullopt;
    return "http://" + host + kPrefixes[engine] + QZString::qz_urlEncodedString(words);
}

std::string displayText(const std::string &address)
{
    // Text that cannot be decoded is shown as it is.
    return QZString::qz_urlDecodedString(address).value_or(address);
}

bool typedTextIsSearch(const std::string &text)
{
    // Five characters or fewer are searched even when they look like an address: "qq.cn" is a
    // search.
    return NBString::containChineseWord(text) || characterCount(text) <= 5 ||
           !NBString::legalStrURL(text);
}

std::optional<std::string> searchEngineIcon(int32_t engine)
{
    static const char *const kIcons[3] = {"detect_weiso_img", "detect_baidu_img",
                                          "detect_google_img"};
    if (engine < 0 || engine > 2)
        return std::nullopt;
    return std::string(kIcons[engine]);
}

std::optional<std::string> faviconServiceURL(const std::string &url)
{
    const std::string host = setting(kNBDetectFaviconHostKey);
    if (host.empty())
        return std::nullopt;
    return "https://" + host + "/_/favicon?domain=" + authorityOf(url);
}

std::optional<std::string> siteFaviconURL(const std::string &url)
{
    const std::string host = authorityOf(url);
    if (host.empty())
        return std::nullopt;
    return "http://" + host + "/favicon.ico";
}

std::string bubbleText(size_t count)
{
    // Zero gives no text at all; 99 is still shown as "99", and 100 is the first count to become
    // "99+".
    if (count == 0)
        return "";
    return count >= 100 ? "99+" : std::to_string(count);
}

std::string resourceIconName(int32_t linkKind, int32_t fileType)
{
    // The link kind is decided first; the file type counts only for other kinds.
    switch (linkKind) {
    case DetectLinkEd2k:
        return "detect_urltype_ed2k";
    case DetectLinkMagnet:
        return "detect_urltype_magnet";
    case DetectLinkTorrent:
        return "walkbox_filetype_btfolder";
    default:
        break;
    }
    static const char *const kByPair[10] = {"txt", "pic", "music", "mov", "pdf",
                                            "doc", "xls", "ppt",   "rar", "app"};
    // Two neighbouring types share one icon: 7 and 8 both give index 3, "mov", and 20 gives index
    // 9, "app". The range check keeps the index within the ten names.
    if (fileType >= 1 && fileType <= 20)
        return std::string("walkbox_filetype_") + kByPair[(fileType - 1) / 2];
    return "walkbox_filetype_unknow";
}

std::string quicklinkCompareKey(const std::string &url)
{
    std::string key = url;
    for (size_t at; (at = key.find("http://")) != std::string::npos;)
        key.erase(at, 7);
    if (!key.empty() && key.back() == '/')
        key.pop_back();
    return key;
}

bool existUrlInQuicklinkList(const std::string &url)
{
    const std::string key = quicklinkCompareKey(url);
    // Keys are rebuilt for each link on every call. A link without a URL compares as empty text.
    for (const auto &link : *detectData().marDetectQuicklinkList)
        if (quicklinkCompareKey(link->strQuicklinkURL.value_or("")) == key)
            return true;
    return false;
}

std::string trimmed(const std::string &text)
{
    static const char *const kBlank = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string::npos)
        return "";
    // A non-blank character is known to exist here, so find_last_not_of cannot fail.
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// Returns 0 when the entry is acceptable. The title is tested first, so with both fields blank the
// answer is 802, not 801.
int manualEntryCode(const std::string &title, const std::string &url)
{
    if (trimmed(title).empty())
        return 802;
    const std::string address = trimmed(url);
    if (address.empty())
        return 801;
    return NBString::legalStrURL(address) ? 0 : 803;
}

NBDetectData &detectData()
{
    return *NBSupportCore::data().detectData;
}

NBReportData &reportData()
{
    return *NBSupportCore::data().reportData;
}

NBLogicDetect &detectLogic()
{
    return *NBSupportCore::shareSupportCore()->logicLayer->detectLogic;
}

NBLogicQuicklink &quicklinkLogic()
{
    return *NBSupportCore::shareSupportCore()->logicLayer->quicklinkLogic;
}

std::shared_ptr<NBUILayer> uiLayer()
{
    return NBCurrentUILayer();
}

// Null while there is no UI layer, so callers must test the result.
std::shared_ptr<RootViewController> rootScreen()
{
    auto layer = uiLayer();
    return layer ? layer->rootVC : nullptr;
}

void report(int32_t event)
{
    NBSendUsageEvent(event);
}

ui::ImagePtr stretchable(const std::string &name, double top, double left, double bottom,
                         double right)
{
    // A missing image gives null rather than a failure.
    auto image = qz_imageNamed(name);
    return image ? image->resizable({top, left, bottom, right}) : nullptr;
}

ui::LabelPtr label(const ui::Rect &frame, const std::string &text, double size,
                   const ui::Color &color)
{
    return NBView::label(frame, text, size, color);
}

ui::ButtonPtr button(const ui::Rect &frame, const std::string &title, std::function<void()> action)
{
    auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom, frame);
    b->setTitle(title);
    b->setTitleColor(ui::Color::white(68 / 255.0));
    b->titleLabel()->setFont(ui::Font::systemFont(16));
    // An empty action adds no handler, as calling an empty std::function would throw. The handler
    // holds its own copy of the action, so anything captured by reference must still exist when
    // the button is tapped.
    if (action)
        b->addHandler([action](ui::Control &) { action(); }, ui::ControlEventTouchUpInside);
    return b;
}

void skinCloseButton(ui::Button &button)
{
    button.setBackgroundImage(stretchable("detect_browser_close_btn", 15, 15, 15, 15));
    // Replaces the dark grey title colour that button() sets.
    button.setTitleColor(ui::Color::whiteColor());
}

} // namespace NBDetect

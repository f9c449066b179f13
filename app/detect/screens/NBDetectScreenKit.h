// What the in-app browser's screens share: the settings that name the
// outside sites they reach (search sites, the favicon service), the texts
// and URLs they make from what the user typed, the small rules of their
// rows and bubbles, and fronts of the records, logic objects and main
// screen they work with. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fnd_value.h"
#include "ui_button.h"
#include "ui_image.h"
#include "ui_label.h"

class NBDetectData;
class NBLogicDetect;
class NBLogicQuicklink;
class NBReportData;
class NBUILayer;
class RootViewController;

// User-defaults keys of the three search sites' hosts (engine 0, 1, 2) and
// of the favicon service's host. A host is as it appears in a URL ("host"
// or "host:port"); unset, that party is off: a search on it opens nothing
// and a site icon goes straight to the site's own "/favicon.ico".
inline constexpr const char *kNBDetectSearchHostKeys[3] = {
    "NBDetectMicroblogSearchHost", "NBDetectWebSearchHost", "NBDetectSecondWebSearchHost"};
inline constexpr const char *kNBDetectFaviconHostKey = "NBDetectFaviconHost";

// The search engines' numbers.
enum NBSearchEngine : int32_t {
    NBSearchEngineMicroblog = 0,
    NBSearchEngineWeb = 1,
    NBSearchEngineSecondWeb = 2,
};
// What engine 0's search puts after the words.
inline constexpr const char *kNBMicroblogSearchSuffix = "Tavimo下载分享";

// Alert tags of the browser's prompts.
enum NBDetectAlertTag : int {
    NBDetectAlertDownloadable = 135,
    NBDetectAlertCreated = 136,
};

namespace NBDetect
{

// ---- addresses and searches ----------------------------------------------------------------
// Typed text as an address: "http://" in front of text without a scheme;
// other schemes stay.
std::string addressWithScheme(const std::string &text);
// The address a page is loaded from: the address with its scheme, then every byte that a URL may
// not hold as %XX; valid "%XX" escapes already there are kept, never escaped again.
std::string loadableURL(const std::string &text);
// The query URL of engine for the words: "http://", the engine's host, its
// prefix ("/weibo/", "/s?wd=", "/search?q="), then the words as one UTF-8
// query value, every byte but letters, digits and "-._~" escaped, so that
// "&", "#", "+" and "%" stay part of the words. None when the engine's host
// is not set or the engine is not 0 to 2.
std::optional<std::string> searchURL(int32_t engine, const std::string &words);
// The text shown for an address: its escapes decoded as UTF-8, or the text
// itself when that fails.
std::string displayText(const std::string &address);
// True when typed text goes to a search rather than being opened: it holds
// a Chinese character, is at most 5 characters long, or is no legal URL.
bool typedTextIsSearch(const std::string &text);
// The icon of an engine (none outside 0 to 2).
std::optional<std::string> searchEngineIcon(int32_t engine);
// The favicon service's address for the host of url; none while the
// service is not set.
std::optional<std::string> faviconServiceURL(const std::string &url);
// "http://HOST/favicon.ico" for the host of url; none without a host.
std::optional<std::string> siteFaviconURL(const std::string &url);

// ---- rows and bubbles ----------------------------------------------------------------------
// The detection bubble's label: "" for none, "99+" from 100 on.
std::string bubbleText(size_t count);
// The detected-resource row's icon by link kind, then by file type number.
std::string resourceIconName(int32_t linkKind, int32_t fileType);
// The add screen's comparison form of a URL: every "http://" removed, then
// one trailing "/".
std::string quicklinkCompareKey(const std::string &url);
// Whether url is a quick link by that comparison.
bool existUrlInQuicklinkList(const std::string &url);
// The message code of a manual entry (white space trimmed first): 802 no
// title, 801 no URL, 803 no legal URL, 0 when it may be saved.
int manualEntryCode(const std::string &title, const std::string &url);
// Text with white space and line ends trimmed at both ends.
std::string trimmed(const std::string &text);

// ---- fronts --------------------------------------------------------------------------------
NBDetectData &detectData();
NBReportData &reportData();
NBLogicDetect &detectLogic();
NBLogicQuicklink &quicklinkLogic();
std::shared_ptr<NBUILayer> uiLayer();
std::shared_ptr<RootViewController> rootScreen();
// Raises a usage event after its inputs were left in the report record.
void report(int32_t event);

// Layout helpers: a named image stretchable with caps, a label in the
// system font on a clear background, a custom button running action on a
// touch-up inside.
ui::ImagePtr stretchable(const std::string &name, double top, double left, double bottom,
                         double right);
ui::LabelPtr label(const ui::Rect &frame, const std::string &text, double size,
                   const ui::Color &color = ui::Color::white(68 / 255.0));
ui::ButtonPtr button(const ui::Rect &frame, const std::string &title, std::function<void()> action);
// The browser's close button look: its dark stretched background, the
// title in white on it.
void skinCloseButton(ui::Button &button);

} // namespace NBDetect

// The LAN share's screens as the application sees them: one call registers
// the screens the main screen opens by layout name and the layouts they
// load, and a few helpers the screens share (the records, the logic, the
// main screen's panel, the texts of a failed listing). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "NBWirelessShareData.h"
#include "fnd_object.h"
#include "fnd_value.h"
#include "ui_button.h"
#include "ui_image.h"
#include "ui_label.h"
#include "ui_view.h"
#include "ui_view_controller.h"

class NBLogicWirelessShare;
class NBUILayer;
class RootViewController;

// Registers "WirelessShareHostViewController" and
// "WirelessShareGuideViewController" with NBScreens, and the layouts of
// every LAN share screen and view.
void NBRegisterLanShareScreens();

namespace NBLanShare
{

// The application's UI layer and its main screen; null before launch.
std::shared_ptr<NBUILayer> uiLayer();
std::shared_ptr<RootViewController> rootScreen();
NBWirelessShareData &shareData();
NBLogicWirelessShare &logic();
// Raises a usage event after its inputs were left in the report record.
void report(int32_t event);
// Leaves a folder's entries in the report record's user_data, where the
// usage statistics read the entry of events 42 and 43.
void setReportEntries(const NBWirelessShareFileList &entries);

// Closes the LAN share panel of the main screen.
void closePanel();
// Replaces the panel's whole stack, without animation, by a new host
// screen, which starts a search as it loads.
void replaceStackWithHostScreen(const ui::ViewController &from);
// The how-to panel over the main screen's view, usage event 39 with
// promoter.
void showHowTo(int32_t promoter);

// Adds panel (a whole-screen view) to view with its top at the screen's
// bottom and slides it up in 0.2 s; cover shows once it is in place.
void slideUp(ui::View &panel, const ui::ViewPtr &view, const ui::ViewPtr &cover);

// The words for a failure to reach the sharing computer or its file (1, 2,
// 404); none for other codes, which each request words in its own way.
std::optional<std::string> connectionFailureText(int64_t code);
// The message box text of a listing that failed with code (1, 2, 404,
// anything else); 403 is no message but the password panel.
std::string listingFailureText(int64_t code);
// The error code of a reply's parameter; 0 for success.
int64_t errorCode(const fnd::Value &parameter);
bool isUserCancel(const fnd::Value &parameter);

// A named image of the application stretchable with caps on every side.
ui::ImagePtr stretchable(const std::string &name, double caps);

// The screens' grey ink: secondary texts and button titles.
inline const ui::Color kInk = ui::Color::white(68 / 255.0);
// A label of the system font at size on a clear background.
ui::LabelPtr label(const ui::Rect &frame, const std::string &text, double size,
                   const ui::Color &color = kInk);
// A custom button whose title is in ink (white while pressed) at 16
// points; the caller gives it its action.
ui::ButtonPtr button(const ui::Rect &frame, const std::string &title);

// A folder's entries as an object, for the report record's user_data.
class ShareEntryList : public fnd::Object
{
  public:
    explicit ShareEntryList(NBWirelessShareFileList list) : entries(std::move(list)) {}
    NBWirelessShareFileList entries;
};

inline constexpr const char *kHadGetWirelessHost = "HadGetWirelessHost";

} // namespace NBLanShare

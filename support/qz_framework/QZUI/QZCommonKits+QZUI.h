// The kit's fronts of the widgets: message boxes and the progress box
// (nothing, nil or false when their service was not created), the loading
// animations, and device, version, address, link, table and tip utilities.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QZMessageBox.h"
#include "QZServices.h"
#include "ui_geometry.h"
#include "ui_table_view.h"
#include "ui_view_controller.h"

class QZGifImageView;

namespace QZCommonKits
{

using Delegate = std::shared_ptr<ui::AlertViewDelegate>;
using Buttons = std::vector<std::string>;

// Message boxes: title "提示" and the one button "确定" unless given; tag 0,
// no delegate, no offset and no time-out unless given.
void MessageBox(const QZText &message);
void MessageBox(const QZText &message, const QZText &title);
void MessageBox(const QZText &message, double timeOut);
void MessageBox(const QZText &message, ui::Point offset);
void MessageBox(const QZText &message, const QZText &title, ui::Point offset);
void MessageBox(const QZText &message, ui::Point offset, double timeOut);
void MessageBox(const QZText &message, const QZText &title, int tag, const Delegate &delegate);
void MessageBox(const QZText &message, const QZText &title, int tag, const Delegate &delegate,
                ui::Point offset);
void MessageBox(const QZText &message, const QZText &title, int tag, const Delegate &delegate,
                const Buttons &buttons);
void MessageBox(const QZText &message, const QZText &title, int tag, const Delegate &delegate,
                const Buttons &buttons, double timeOut);
void MessageBox(const QZText &message, const QZText &title, int tag, const Delegate &delegate,
                const Buttons &buttons, ui::Point offset);
void MessageBox(const QZText &message, const QZText &title, int tag, const Delegate &delegate,
                const Buttons &buttons, ui::Point offset, double timeOut);
void MessageBox(const QZText &title, const ui::ViewPtr &customView, int tag,
                const Delegate &delegate, const Buttons &buttons);
std::shared_ptr<QZAlertView> getCurrentMessageBox();
void killCurrentMessageBox();
void letCurrentMessageBoxResign();

// The progress box.
void showProcMsgBox(const std::string &text);
bool isProcMsgBoxShowing();
void hideProcMsgBox();
void letProcMsgBoxResign();

// The skin's grey or white loading animation (a "gif" resource of the main
// bundle), playing at speed rate 2; null when the skin names none or the
// file is missing.
std::shared_ptr<QZGifImageView> createGrayLoadingAniImageView();
std::shared_ptr<QZGifImageView> createWhiteLoadingAniImageView();

// Device and version queries.
bool deviceIsLowPerformance();
bool deviceIsRetina();
std::string getIOSVersion();
bool iosVersionBelow5();
std::string getAppVersion();
std::string getPeerid();

// Exactly four dot-separated decimal parts, each from 0 to 255.
bool isIpValid(const std::string &text);
// Opens the link; "http://" goes in front of a text that names no scheme.
// Answers whether it was opened.
bool stepInWebSite(const std::string &text);
// The user-defaults key of the store's host for review links; without a
// host nothing is opened.
inline constexpr const char *kAppStoreHostKey = "QZAppStoreHost";
void gotoAppstoreForRating(const std::string &appId);
ui::ViewControllerPtr getParentViewControllerOf(const ui::ViewController &controller);

// A white container under the host view's width and twice its height,
// holding the tip; null for no tip.
ui::ViewPtr appendImageTip(const ui::ViewPtr &tip, const ui::ViewPtr &hostView);
void removeImageTip(const ui::ViewPtr &tip);

// The content height: section headers (from the delegate) and rows.
double calcTableCellTotalHeight(ui::TableViewDataSource &dataSource,
                                ui::TableViewDelegate &delegate, ui::TableView &table);
// A short table gets the footer (with the bar shadow) under its last row;
// a full one loses its footer.
void checkToAppendFooterView(ui::TableViewDataSource &dataSource, ui::TableViewDelegate &delegate,
                             ui::TableView &table, const ui::ViewPtr &footerView);
ui::ViewPtr createDoubleHeightFooterForTableView(const ui::TableView &table);

// The flag's value, after which the flag is cleared; false for none.
bool judgeBoolForOnce(bool *flag);

} // namespace QZCommonKits

/*
 * Collects helpers for the framework's screens: message and progress boxes, loading animations,
 * device and version checks, text checks, and table tips and footers. The box functions hold no
 * box themselves but pass each call to a service that they fetch from QZFramework every time;
 * without a service, commands do nothing and queries answer null or false. The remaining helpers
 * keep no state between calls and work on what they are given or on the device, bundle and skin.
 */
#include "QZCommonKits+QZUI.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "QZFramework.h"
#include "QZGifImageView.h"
#include "QZModuleBase.h"
#include "UIView+QZUI.h"
#include "fnd_device.h"
#include "fnd_user_defaults.h"
#include "ui_application.h"
#include "ui_bundle.h"

namespace QZCommonKits
{

namespace
{

const char *const kDefaultTitle = "提示";
const char *const kDefaultButton = "确定";

// The text overloads of MessageBox all end here, so the service lookup and its null check are
// written once for them.
void show(const QZText &message, const QZText &title, int tag, const Delegate &delegate,
          const Buttons &buttons, ui::Point offset, double timeOut)
{
    if (auto service = QZFramework::getObj().messageBox())
        service->MessageBox(message, title, tag, delegate, buttons, offset, timeOut);
}

void showPlain(const QZText &message, const QZText &title, ui::Point offset, double timeOut)
{
    // Tag 0 and a null delegate: a caller of the plain forms is not told which button was pressed.
    show(message, title, 0, nullptr, {kDefaultButton}, offset, timeOut);
}

} // namespace

void MessageBox(const QZText &message)
{
    showPlain(message, kDefaultTitle, {0, 0}, 0);
}

void MessageBox(const QZText &message, const QZText &title)
{
    showPlain(message, title, {0, 0}, 0);
}

void MessageBox(const QZText &message, double timeOut)
{
    showPlain(message, kDefaultTitle, {0, 0}, timeOut);
}

void MessageBox(const QZText &message, ui::Point offset)
{
    showPlain(message, kDefaultTitle, offset, 0);
}

void MessageBox(const QZText &message, const QZText &title, ui::Point offset)
{
    showPlain(message, title, offset, 0);
}

void MessageBox(const QZText &message, ui::Point offset, double timeOut)
{
    showPlain(message, kDefaultTitle, offset, timeOut);
}

void MessageBox(const QZText &message, const QZText &title, int tag, const Delegate &delegate)
{
    show(message, title, tag, delegate, {kDefaultButton}, {0, 0}, 0);
}

void MessageBox(const QZText &message, const QZText &title, int tag, const Delegate &delegate,
                ui::Point offset)
{
    show(message, title, tag, delegate, {kDefaultButton}, offset, 0);
}

// The buttons go on exactly as given; the default one is not added to them.
void MessageBox(const QZText &message, const QZText &title, int tag, const Delegate &delegate,
                const Buttons &buttons)
{
    show(message, title, tag, delegate, buttons, {0, 0}, 0);
}

void MessageBox(const QZText &message, const QZText &title, int tag, const Delegate &delegate,
                const Buttons &buttons, double timeOut)
{
    show(message, title, tag, delegate, buttons, {0, 0}, timeOut);
}

void MessageBox(const QZText &message, const QZText &title, int tag, const Delegate &delegate,
                const Buttons &buttons, ui::Point offset)
{
    show(message, title, tag, delegate, buttons, offset, 0);
}

void MessageBox(const QZText &message, const QZText &title, int tag, const Delegate &delegate,
                const Buttons &buttons, ui::Point offset, double timeOut)
{
    show(message, title, tag, delegate, buttons, offset, timeOut);
}

// Calls the service directly because show() carries a text message only; this form has no offset
// and no time-out.
void MessageBox(const QZText &title, const ui::ViewPtr &customView, int tag,
                const Delegate &delegate, const Buttons &buttons)
{
    if (auto service = QZFramework::getObj().messageBox())
        service->MessageBox(title, customView, tag, delegate, buttons);
}

std::shared_ptr<QZAlertView> getCurrentMessageBox()
{
    auto service = QZFramework::getObj().messageBox();
    return service ? service->getCurrentMessageBox() : nullptr;
}

void killCurrentMessageBox()
{
    if (auto service = QZFramework::getObj().messageBox())
        service->killCurrentMessageBox();
}

void letCurrentMessageBoxResign()
{
    if (auto service = QZFramework::getObj().messageBox())
        service->letCurrentMessageBoxResign();
}

void showProcMsgBox(const std::string &text)
{
    if (auto service = QZFramework::getObj().procMsgBox())
        service->showProcMsgBox(text);
}

bool isProcMsgBoxShowing()
{
    auto service = QZFramework::getObj().procMsgBox();
    return service && service->isProcMsgBoxShowing();
}

void hideProcMsgBox()
{
    if (auto service = QZFramework::getObj().procMsgBox())
        service->hideProcMsgBox();
}

void letProcMsgBoxResign()
{
    if (auto service = QZFramework::getObj().procMsgBox())
        service->letProcMsgBoxResign();
}

// Answers null when the skin names no animation or the bundle has no such gif, so callers must
// check before use. The skin's name goes without its extension, which is passed separately.
static std::shared_ptr<QZGifImageView> loadingAnimation(const std::optional<std::string> &name)
{
    if (!name)
        return nullptr;
    std::string path = ui::Bundle::main().pathForResource(*name, "gif");
    auto view = path.empty() ? nullptr : QZGifImageView::initWithGIFFile(path);
    if (view)
        view->setFSpeedRate(2);
    return view;
}

std::shared_ptr<QZGifImageView> createGrayLoadingAniImageView()
{
    return loadingAnimation(QZFramework::getConfig().imgLoadingAnimateGray);
}

std::shared_ptr<QZGifImageView> createWhiteLoadingAniImageView()
{
    return loadingAnimation(QZFramework::getConfig().imgLoadingAnimateWhite);
}

bool deviceIsLowPerformance()
{
    if (fnd::deviceInfo().machine.starts_with("iPod"))
        return true;
    auto screen = ui::Screen::mainScreen();
    // Bounds are in points, so the scale turns them into pixels: 320 x 480 at scale 1 counts as
    // low performance, the same bounds at scale 2 give 640 x 960 and do not.
    double w = screen->bounds().width() * screen->scale();
    double h = screen->bounds().height() * screen->scale();
    return w <= 320 || h <= 480;
}

bool deviceIsRetina()
{
    return ui::Screen::mainScreen()->scale() > 1;
}

std::string getIOSVersion()
{
    return fnd::deviceInfo().systemVersion;
}

// The first character of the system version read as a number.
static bool versionBelow5()
{
    const std::string version = getIOSVersion();
    // An empty version, or one not starting with a digit, counts as 0 and so as below 5.
    int major = !version.empty() && std::isdigit(uint8_t(version[0])) ? version[0] - '0' : 0;
    return major < 5;
}

bool iosVersionBelow5()
{
    return versionBelow5();
}

std::string getAppVersion()
{
    fnd::Value value = ui::Bundle::main().infoValue("CFBundleVersion");
    // A missing entry or one that is not a string gives an empty version.
    return value.isString() ? value.asString() : "";
}

std::string getPeerid()
{
    return qz_get_peerid();
}

bool isIpValid(const std::string &text)
{
    int parts = 0;
    size_t start = 0;
    while (true) {
        // For the last part find gives npos, which min turns into the text's end. A trailing dot
        // leaves one more, empty part, which is refused below.
        size_t end = std::min(text.find('.', start), text.size());
        std::string_view part(text.data() + start, end - start);
        // At most three digits means at most 999, so the conversion cannot overflow and its result
        // needs no check.
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        int value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        if (value > 255 || ++parts > 4)
            return false;
        if (end == text.size())
            break;
        start = end + 1;
    }
    return parts == 4;
}

// A scheme is letters, digits, "+", "-" or "." after a first letter, then
// "://".
static bool namesScheme(const std::string &text)
{
    size_t colon = text.find("://");
    // An empty text leaves at the npos test, before text[0] is read. The cast matters because
    // isalpha is undefined for negative char values.
    if (colon == std::string::npos || colon == 0 || !std::isalpha(uint8_t(text[0])))
        return false;
    for (size_t i = 1; i < colon; i++) {
        char c = text[i];
        if (!std::isalnum(uint8_t(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool stepInWebSite(const std::string &text)
{
    return ui::Application::shared().openURL(namesScheme(text) ? text : "http://" + text);
}

void gotoAppstoreForRating(const std::string &appId)
{
    // The host comes from the user defaults, so it must have been stored there earlier; until then
    // the call opens nothing.
    std::string host = fnd::UserDefaults::standard().stringForKey(kAppStoreHostKey);
    if (host.empty())
        return;
    ui::Application::shared().openURL("itms-apps://" + host +
                                      "/WebObjects/MZStore.woa/wa/viewContentsUserReviews"
                                      "?type=Purple+Software&id=" +
                                      appId);
}

ui::ViewControllerPtr getParentViewControllerOf(const ui::ViewController &controller)
{
    // presentingViewController exists only from iOS 5 on; before that the presenter was reached
    // through parentViewController.
    return versionBelow5() ? controller.parentViewController()
                           : controller.presentingViewController();
}

ui::ViewPtr appendImageTip(const ui::ViewPtr &tip, const ui::ViewPtr &hostView)
{
    if (!tip)
        return nullptr;
    // Takes the tip out of an earlier container first, so repeated calls do not pile up white
    // covers.
    removeImageTip(tip);
    double w = hostView->frame().width(), h = hostView->frame().height();
    // Twice the host's height, so white continues below its lower edge: a host of 320 x 400 gets a
    // container of 320 x 800. The tip keeps its own frame.
    auto container = std::make_shared<ui::View>(ui::Rect(0, 0, w, h * 2));
    container->setBackgroundColor(ui::Color::whiteColor());
    container->addSubview(tip);
    hostView->addSubview(container);
    return container;
}

void removeImageTip(const ui::ViewPtr &tip)
{
    // Whatever holds the tip is taken for the container and removed with it, so use this only on a
    // tip placed by appendImageTip.
    auto container = tip ? tip->superview() : nullptr;
    if (!container)
        return;
    container->removeFromSuperview();
    tip->removeFromSuperview();
}

// Adds section headers and rows but no section footers. Two sections with a header of 20 and three
// rows of 44 give 2 x (20 + 132) = 304. The delegate is asked for every row, so the cost grows
// with the table.
double calcTableCellTotalHeight(ui::TableViewDataSource &dataSource,
                                ui::TableViewDelegate &delegate, ui::TableView &table)
{
    int sections = dataSource.numberOfSectionsInTableView(table);
    double total = 0;
    for (int s = 0; s < sections; s++) {
        total += delegate.heightForHeaderInSection(table, s);
        int rows = dataSource.numberOfRowsInSection(table, s);
        for (int r = 0; r < rows; r++)
            total += delegate.heightForRowAtIndexPath(table, {s, r});
    }
    return total;
}

void checkToAppendFooterView(ui::TableViewDataSource &dataSource, ui::TableViewDelegate &delegate,
                             ui::TableView &table, const ui::ViewPtr &footerView)
{
    // Strictly less: content that exactly fills the table gets no footer, and the other branch
    // also clears one set before. The footer view is dereferenced here, so it must not be null.
    if (calcTableCellTotalHeight(dataSource, delegate, table) < table.frame().height()) {
        qz_applyBarShadow(*footerView);
        ui::Rect f = table.frame();
        footerView->setFrame(ui::Rect(f.origin.x, f.origin.y, f.width(), 0));
        table.setTableFooterView(footerView);
    } else {
        table.setTableFooterView(nullptr);
    }
}

ui::ViewPtr createDoubleHeightFooterForTableView(const ui::TableView &table)
{
    ui::Rect b = table.bounds();
    auto footer = std::make_shared<ui::View>(b);
    // The table reckons with a footer of its own height, while the white view inside is twice as
    // high; with clipping on, the lower half would be cut off.
    footer->setClipsToBounds(false);
    auto white =
        std::make_shared<ui::View>(ui::Rect(b.origin.x, b.origin.y, b.width(), b.height() * 2));
    white->setBackgroundColor(ui::Color::whiteColor());
    footer->addSubview(white);
    return footer;
}

// Reads the flag and clears it, so a true flag answers true once and false afterwards until it is
// set again. A null pointer answers false. The read and the write are not atomic, so keep a flag
// to one thread.
bool judgeBoolForOnce(bool *flag)
{
    if (!flag)
        return false;
    bool value = *flag;
    *flag = false;
    return value;
}

} // namespace QZCommonKits

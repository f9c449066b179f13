/*
 * Registers the LAN share's layouts and screens, and gives those screens common access to the
 * share record, the logic and the main screen. Usage events take their inputs from the report
 * record: a caller leaves a promoter or a folder's entries there first and then raises the event,
 * and ReportEntries picks the entry out of the list it is handed. The remaining helpers word
 * errors and build controls.
 */
#include "NBLanShareScreens.h"

#include "NBLogicCenter.h"
#include "NBLogicReport.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBScreens.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "UIView+NB.h"
#include "UIView+QZUI.h"
#include "WirelessShareFileViewController.h"
#include "WirelessShareGuideViewController.h"
#include "WirelessShareHostViewController.h"
#include "WirelessSharePassWordView.h"
#include "ui_animation.h"
#include "ui_navigation_controller.h"

void NBRegisterLanShareScreens()
{
    registerWirelessShareHostLayouts();
    registerWirelessSharePassWordViewLayout();
    registerWirelessShareFileLayouts();
    registerWirelessShareGuideLayouts();
    NBScreens::registerScreen("WirelessShareHostViewController",
                              [] { return WirelessShareHostViewController::create(); });
    NBScreens::registerScreen("WirelessShareGuideViewController",
                              [] { return WirelessShareGuideViewController::create(); });
}

namespace NBLanShare
{

std::shared_ptr<NBUILayer> uiLayer()
{
    return NBCurrentUILayer();
}

std::shared_ptr<RootViewController> rootScreen()
{
    // Both steps may give null, so callers test the result before using the main screen.
    auto layer = uiLayer();
    return layer ? layer->rootVC : nullptr;
}

NBWirelessShareData &shareData()
{
    return *NBSupportCore::data().wirelessShareData;
}

NBLogicWirelessShare &logic()
{
    // Nothing is tested for null here: the logic layer and its share logic must exist before the
    // first call.
    return *NBSupportCore::shareSupportCore()->logicLayer->wirelessShareLogic;
}

void report(int32_t event)
{
    NBSendUsageEvent(event);
}

namespace
{

// How the usage statistics read the entries the screens leave them.
class ReportEntries : public NBReportShareSource
{
  public:
    std::optional<NBReportShareEntry> entryAt(const std::shared_ptr<fnd::Object> &list,
                                              int32_t index) override
    {
        // A null list or an object of another class gives a null cast, and so no entry.
        auto held = std::dynamic_pointer_cast<ShareEntryList>(list);
        if (!held || !held->entries || held->entries->empty())
            return std::nullopt;
        const auto &entries = *held->entries;
        // An index out of range falls back to the first entry: with 3 entries, both 5 and -1 give
        // entry 0. The emptiness test above guarantees that there is one, and the sign is tested
        // before the cast to an unsigned type.
        const size_t at = index >= 0 && size_t(index) < entries.size() ? size_t(index) : 0;
        const NBWirelessShareFileCellData &entry = *entries[at];
        return NBReportShareEntry{entry.strCid, entry.ullTaskSize, entry.iFileType,
                                  static_cast<uint32_t>(entry.uFileProperty)};
    }
};

} // namespace

void setReportEntries(const NBWirelessShareFileList &entries)
{
    const auto &core = NBSupportCore::shareSupportCore();
    // One source serves all calls, since it keeps no entries of its own. Without a report logic it
    // is not set, but the entries are still left in the record.
    static const auto source = std::make_shared<ReportEntries>();
    if (core->logicLayer && core->logicLayer->reportLogic)
        core->logicLayer->reportLogic->setShareSource(source);
    core->dataManager->reportData->user_data = std::make_shared<ShareEntryList>(entries);
}

void closePanel()
{
    if (auto root = rootScreen())
        root->hideBottomLayerRightView();
}

void replaceStackWithHostScreen(const ui::ViewController &from)
{
    // The new stack no longer holds the old screens, so from is not touched after this call.
    // Outside a navigation controller nothing happens.
    if (auto navigation = from.navigationController())
        navigation->setViewControllers({WirelessShareHostViewController::create()}, false);
}

void showHowTo(int32_t promoter)
{
    auto root = rootScreen();
    auto detail = WirelessShareGuideDetail::load();
    if (root && detail)
        detail->showShareGuideContentAt(root->view());
    // The promoter must be in the record before the event is raised, as report() passes only the
    // number. Both happen even when the panel could not be shown.
    NBSupportCore::data().reportData->iActionPromoter = promoter;
    report(39);
}

void slideUp(ui::View &panel, const ui::ViewPtr &view, const ui::ViewPtr &cover)
{
    constexpr double kSlide = 0.2;
    view->addSubview(panel.shared());
    // The start position must be set before the animation, which moves the top from here to 0.
    UIViewX::setTop(panel, RootViewController::kHeight);
    // Held weakly because the cover may be gone when the slide ends; the completion then does
    // nothing. The panel is captured as a plain pointer, since view holds it as a subview.
    std::weak_ptr<ui::View> weakCover = cover;
    ui::View *moved = &panel;
    ui::ViewAnimation::animate(
        kSlide, 0, [moved] { UIViewX::setTop(*moved, 0); },
        [weakCover](bool) {
            if (auto c = weakCover.lock())
                c->setHidden(false);
        });
}

std::optional<std::string> connectionFailureText(int64_t code)
{
    // Two kinds of code meet here: 1 and 2 are NBShareClientError values, while 404 is an HTTP
    // status that the interface passes on as an error code.
    switch (code) {
    case 1:
        return "连接不上对应的主机";
    case 2:
        return "连接超时";
    case 404:
        return "文件未找到";
    default:
        return std::nullopt;
    }
}

std::string listingFailureText(int64_t code)
{
    return connectionFailureText(code).value_or("连接失败");
}

int64_t errorCode(const fnd::Value &parameter)
{
    // A parameter that is no error, such as nil, gives 0, the value callers read as success.
    return NBError::isError(parameter) ? parameter.asError().code : 0;
}

bool isUserCancel(const fnd::Value &parameter)
{
    // The domain is compared as well, because the code has this meaning only among the logic's own
    // errors.
    return NBError::isError(parameter) && parameter.asError().domain == kNBLogicErrorDomain &&
           parameter.asError().code == -11;
}

ui::ImagePtr stretchable(const std::string &name, double caps)
{
    return qz_stretchableImage(qz_imageNamed(name), caps, caps);
}

ui::LabelPtr label(const ui::Rect &frame, const std::string &text, double size,
                   const ui::Color &color)
{
    return NBView::label(frame, text, size, color);
}

ui::ButtonPtr button(const ui::Rect &frame, const std::string &title)
{
    auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom, frame);
    b->setTitle(title);
    b->setTitleColor(kInk);
    b->setTitleColor(ui::Color::whiteColor(), ui::ControlStateHighlighted);
    b->titleLabel()->setFont(ui::Font::systemFont(16));
    return b;
}

} // namespace NBLanShare

/*
 * Shows the shared sub-file list as a panel with a title, a close button and a table, and opens
 * the tapped file for online playback. A tap checks the network and the row, raises a loading
 * overlay, starts listening for the answer and sends the request. The answer takes the overlay
 * down and either shows an error or starts playback, after which the position is recorded when the
 * player closes. The observers for the open answer and the player's close are added for one use
 * and removed as it ends; those for screenshots and login state last as long as the panel.
 */
#include "VodBTViewController.h"

#include "NBAssistLayer.h"
#include "NBLogicCenter.h"
#include "NBLogicVod.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZFramework.h"
#include "QZMessageBox.h"
#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "UIView+NB.h"
#include "VodOpenReply.h"
#include "ui_gesture.h"

namespace
{

constexpr double kHeight = RootViewController::kHeight;
constexpr double kBarHeight = 50;

// Needs the support core and its logic layer to be set up already, as nothing is checked for null.
NBLogicVod &logic()
{
    return *NBSupportCore::shareSupportCore()->logicLayer->vodLogic;
}

// A reference to the live list, not a copy. It can be null or change length between two calls, so
// row indexes are checked against it at each use.
const NBList<std::shared_ptr<NBVodCellData>> &files()
{
    return NBSupportCore::data().vodData->marSubFileList;
}

} // namespace

VodBTViewController::VodBTViewController() : NBTableViewController("VodBTViewController") {}

std::shared_ptr<VodBTViewController> VodBTViewController::create()
{
    // Observers are added here and not in the constructor because observe uses shared_from_this,
    // which needs an owning shared pointer.
    std::shared_ptr<VodBTViewController> made(new VodBTViewController());
    made->observe("rspVodGetScreenShot:", &VodBTViewController::rspVodGetScreenShot);
    std::weak_ptr<VodBTViewController> weak = made;
    // A lost session closes the panel.
    fnd::NotificationCenter::defaultCenter().addObserver(
        made.get(), "NBloginStateChange:", [weak](const fnd::Notification &) {
            if (auto self = weak.lock())
                self->closeAction();
        });
    return made;
}

VodBTViewController::~VodBTViewController()
{
    // Drops whatever observers are still registered, including one for an answer that never came.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

// Registers a member function as the handler of a notification and passes it the unpacked
// parameter. The strong pointer taken for the call keeps the panel alive until the handler
// returns.
void VodBTViewController::observe(const std::string &name,
                                  void (VodBTViewController::*handler)(const fnd::Value &))
{
    std::weak_ptr<VodBTViewController> weak =
        std::static_pointer_cast<VodBTViewController>(shared_from_this());
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, name, [weak, handler](const fnd::Notification &n) {
            if (auto self = weak.lock())
                ((*self).*handler)(NBNotification::parameter(n));
        });
}

void VodBTViewController::loadView()
{
    std::weak_ptr<VodBTViewController> weak =
        std::static_pointer_cast<VodBTViewController>(shared_from_this());
    auto root = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kHeight));
    root->setBackgroundColor(ui::Color::white(0.97));
    // The label ends at kWidth - 64, 8 points before the button. The button is 44 wide from kWidth
    // - 56, which leaves 12 at the right edge, and 3 above and below it in the 50-point bar.
    titleLabel = std::make_shared<ui::Label>(ui::Rect(16, 0, kWidth - 80, kBarHeight));
    titleLabel->setFont(ui::Font::systemFont(17));
    closeBtn =
        std::make_shared<ui::Button>(ui::ButtonType::Custom, ui::Rect(kWidth - 56, 3, 44, 44));
    closeBtn->setTitle("×");
    closeBtn->setTitleColor(ui::Color::white(1));
    // The insets keep 15 points at each edge unstretched; without the image the button still shows
    // its "×".
    if (auto image = qz_imageNamed("detect_browser_close_btn"))
        closeBtn->setBackgroundImage(image->resizable(ui::EdgeInsets{15, 15, 15, 15}));
    closeBtn->addHandler(
        [weak](ui::Control &) {
            if (auto self = weak.lock())
                self->closeAction();
        },
        ui::ControlEventTouchUpInside);
    table_ = std::make_shared<ui::TableView>(ui::Rect(0, kBarHeight, kWidth, kHeight - kBarHeight));
    loadingView = std::make_shared<ui::View>(root->bounds());
    loadingView->setBackgroundColor(ui::Color::white(0, 0.15));
    loadingView->setHidden(true);
    loadingView->setUserInteractionEnabled(false);
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->addHandler([weak](ui::GestureRecognizer &) {
        if (auto self = weak.lock())
            self->cancelGesture();
    });
    loadingView->addGestureRecognizer(tap);
    // The order sets the stacking: loadingView comes last so that it covers the bar and the table.
    for (const ui::ViewPtr &v :
         {ui::ViewPtr(titleLabel), ui::ViewPtr(closeBtn), ui::ViewPtr(table_), loadingView})
        root->addSubview(v);
    setTableView(table_);
    setView(root);
}

int VodBTViewController::numberOfRowsInSection(ui::TableView &, int)
{
    return files() ? static_cast<int>(files()->size()) : 0;
}

ui::TableViewCellPtr VodBTViewController::cellForRowAtIndexPath(ui::TableView &table,
                                                                const ui::IndexPath &path)
{
    auto cell = std::dynamic_pointer_cast<VodTableViewCell>(
        table.dequeueReusableCellWithIdentifier(VodTableViewCell::kIdentifier));
    if (!cell) {
        cell = VodTableViewCell::make(table.bounds().size.width);
        // Done once per new cell; a reused cell has come through here before and keeps the button
        // hidden.
        cell->stretchButton->setHidden(true); // no row menu here
    }
    // Set on every pass, since a reused cell still carries the path of its former row.
    cell->indexPath = path;
    // The list may have shrunk since the table asked for its row count; such a row is returned
    // without new content.
    if (files() && static_cast<size_t>(path.row) < files()->size()) {
        logic().reqGetScreenShot(static_cast<uint32_t>(path.row), true);
        cell->modifyContentWithData(*(*files())[static_cast<size_t>(path.row)]);
    }
    return cell;
}

void VodBTViewController::didSelectRowAtIndexPath(ui::TableView &table, const ui::IndexPath &path)
{
    // The tapped row is drawn again without its highlight.
    table.deselectRowAtIndexPath(path, false);
    table.reloadRowsAtIndexPaths({path});
    if (!files() || static_cast<size_t>(path.row) >= files()->size())
        return;
    if (NBAssistLayer::sharedNetworkStatus() == 0)
        return NBMessageDescription::showDescriptionByCode(104);
    // Recorded before the next two checks, so it also changes for a row that then opens nothing.
    selectedIndexPath = path;
    auto file = (*files())[static_cast<size_t>(path.row)];
    if (!file)
        return NBMessageDescription::showDescriptionByCode(905);
    if (file->bIsBt)
        return;
    loadingView->setHidden(false);
    NBView::showLoading(*loadingView, "正在打开...");
    // The tag marks the overlay as belonging to a video opening; cancelGesture checks it before
    // asking.
    loadingView->setTag(kTagOpeningVideo);
    // Registered before the request goes out, so that an answer arriving at once is not missed.
    observe("rspVodOpenVideo:", &VodBTViewController::rspVodOpenVideo);
    logic().reqOpenVodVideo(static_cast<uint32_t>(path.row), true,
                            static_cast<uint32_t>(uBtFolderIndex));
}

void VodBTViewController::hideLoadingVforOpenFile()
{
    loadingView->setHidden(true);
    NBView::hideLoading(*loadingView);
}

void VodBTViewController::cancelGesture()
{
    // Asks only while an opening is under way and its overlay is visible.
    if (loadingView->tag() != kTagOpeningVideo || loadingView->isHidden())
        return;
    // The box carries the same tag, by which the button callback and rspVodOpenVideo recognise it.
    QZFramework::getObj().messageBox()->MessageBox(
        std::string("取消在线打开文件？"), std::string("提示"), kTagOpeningVideo,
        std::static_pointer_cast<VodBTViewController>(shared_from_this()), {"否", "是"}, 0);
}

void VodBTViewController::clickedButtonAtIndex(ui::AlertView &alert, int index)
{
    // Index 1 is "是", the second button, and confirms the cancel. Index 0 leaves the opening
    // running.
    if (alert.tag() != kTagOpeningVideo || index != 1)
        return;
    logic().cancelActon();
    // Without this, an answer already on its way would still start playback after the user
    // cancelled.
    fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspVodOpenVideo:");
    hideLoadingVforOpenFile();
}

void VodBTViewController::rspVodOpenVideo(const fnd::Value &answer)
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspVodOpenVideo:");
    hideLoadingVforOpenFile();
    auto box = QZFramework::getObj().messageBox()->getCurrentMessageBox();
    // The answer can arrive while the cancel question is still up. The question is then pointless
    // and is closed; a box with another tag stays.
    if (box && box->tag() == kTagOpeningVideo)
        QZFramework::getObj().messageBox()->killCurrentMessageBox();
    // A true result means the answer was an error and has been dealt with, so playback must not
    // start.
    if (VodOpenReply::showOpenError(
            answer, std::static_pointer_cast<VodBTViewController>(shared_from_this())))
        return;
    // Registered before playback starts, so that even an immediate close is noticed.
    observe("rspPlayerClose:", &VodBTViewController::rspVodVideoPlayedEnd);
    VodOpenReply::startPlayback();
}

void VodBTViewController::rspVodVideoPlayedEnd(const fnd::Value &)
{
    // Removed at the first close; otherwise a later playback started elsewhere would record a
    // position through this panel too.
    fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspPlayerClose:");
    VodOpenReply::recordPositionAtClose();
}

void VodBTViewController::rspVodGetScreenShot(const fnd::Value &answer)
{
    // A failed screenshot leaves the rows as they are.
    if (!NBError::isError(answer))
        reloadTableViewData();
}

// Leaves the actual closing to the owner through onClose. Without a handler nothing happens.
void VodBTViewController::closeAction()
{
    if (onClose)
        onClose();
}

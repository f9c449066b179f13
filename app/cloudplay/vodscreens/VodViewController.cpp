/*
 * Shows the cloud-play history from the shared vod data and turns taps into requests to the
 * cloud-play logic. Requests return nothing here; their answers come back as notifications, which
 * observe passes to the rsp methods, and these reread the shared data and redraw. The overlay's
 * tag holds the action under way and decides how an answer or a tap on the overlay is treated. An
 * open goes from didSelectRowAtIndexPath to rspVodOpenVideo or rspVodOpenBT, unless
 * clickedButtonAtIndex cancels it first.
 */
#include "VodViewController.h"

#include "NBAssistLayer.h"
#include "NBLogicCenter.h"
#include "NBLogicVod.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBScreens.h"
#include "NBServiceAddress.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "NBVodAddresses.h"
#include "QZFramework.h"
#include "QZMessageBox.h"
#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "UIView+NB.h"
#include "UIView+QZUI.h"
#include "VodBTViewController.h"
#include "VodOpenReply.h"
#include "ui_application.h"
#include "ui_builder.h"
#include "ui_gesture.h"

namespace
{
constexpr double kWidth = 944; // the main screen's content area
constexpr double kHeight = 768;
// Used to tell a first page from later ones when rspVodPlayList decides whether to scroll; it does
// not set the size of a request.
constexpr size_t kPageSize = 30;
constexpr const char *kNoFileLayout = "VodNoFileView";

// The header of an empty history: a picture, a line of text, the link to
// the cloud-play web site and the settings button.
ui::LayoutBuilders::Objects buildNoFileView(const std::shared_ptr<fnd::Object> &)
{
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, 360));
    auto picture = std::make_shared<ui::ImageView>(ui::Rect((kWidth - 160) / 2, 90, 160, 120));
    picture->setImage(qz_imageNamed("vod_nofile"));
    view->addSubview(picture);
    auto text = std::make_shared<ui::Label>(ui::Rect(0, 220, kWidth, 28));
    text->setText("暂无云播记录");
    text->setTextAlignment(ui::TextAlignment::Center);
    text->setTextColor(ui::Color::white(0.5));
    view->addSubview(text);
    // The two buttons sit 20 points apart around the middle: at a width of 944 they span 302 to
    // 462 and 482 to 642. They get no handlers here; updateNoFileState finds them by tag and wires
    // them.
    auto site = std::make_shared<ui::Button>(ui::ButtonType::RoundedRect,
                                             ui::Rect(kWidth / 2 - 170, 266, 160, 40));
    site->setTitle("去云播网站看看");
    site->setTag(VodViewController::kTagWebSite);
    view->addSubview(site);
    auto setting = std::make_shared<ui::Button>(ui::ButtonType::RoundedRect,
                                                ui::Rect(kWidth / 2 + 10, 266, 160, 40));
    setting->setTitle("设置");
    setting->setTag(VodViewController::kTagSetting);
    view->addSubview(setting);
    return {view};
}

} // namespace

VodViewController::VodViewController() : NBTableViewController("VodViewController") {}

std::shared_ptr<VodViewController> VodViewController::create()
{
    // The observers are added after the shared pointer exists, because observe calls
    // shared_from_this, which would fail inside the constructor.
    std::shared_ptr<VodViewController> made(new VodViewController());
    made->observe("rspVodPlayList:", &VodViewController::rspVodPlayList);
    made->observe("rspVodGetScreenShot:", &VodViewController::rspVodGetScreenShot);
    made->observe("rspVodOpenBT:", &VodViewController::rspVodOpenBT);
    made->observe("rspVodDeleteTask:", &VodViewController::rspVodDeleteTask);
    // After a logout the load-failed view is taken away as well, and the rows and section titles
    // are asked for again.
    made->observe("notificationLogoutSuccess", [](VodViewController &self, const fnd::Value &) {
        self.removeLoadFailedView();
        self.reloadTableViewData();
    });
    // The web-site name filter changed: the names shown change.
    made->observe("reloadDataByFilterWebName",
                  [](VodViewController &self, const fnd::Value &) { self.reloadTableViewData(); });
    // A null parameter is what counts as a login to act on here; another value is ignored. The
    // view is asked for before the refresh, so that a login arriving before the tab was ever shown
    // has a view to refresh.
    std::weak_ptr<VodViewController> weak = made;
    fnd::NotificationCenter::defaultCenter().addObserver(
        made.get(), "rspLogin:", [weak](const fnd::Notification &n) {
            auto self = weak.lock();
            if (self && NBNotification::parameter(n).isNull()) {
                self->view();
                self->forceRefresh();
            }
        });
    return made;
}

VodViewController::~VodViewController()
{
    // The notification center knows this screen by its raw pointer, so the registrations must go
    // before the object does.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void VodViewController::observe(
    const std::string &name, std::function<void(VodViewController &, const fnd::Value &)> handler)
{
    // The handler holds the screen weakly, so a registration does not keep it alive, and the
    // locked pointer keeps it alive while the handler runs. The name passed here must match the
    // one given to removeObserver for the one-shot observers.
    std::weak_ptr<VodViewController> weak =
        std::static_pointer_cast<VodViewController>(shared_from_this());
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, name, [weak, handler](const fnd::Notification &n) {
            if (auto self = weak.lock())
                handler(*self, NBNotification::parameter(n));
        });
}

NBLogicVod &VodViewController::logic()
{
    return *NBSupportCore::shareSupportCore()->logicLayer->vodLogic;
}

NBVodData &VodViewController::vodData()
{
    return *NBSupportCore::data().vodData;
}

// Status 0 counts as no network. The message is shown here, so callers just stop when this returns
// false.
bool VodViewController::checkNetworkEnable()
{
    if (NBAssistLayer::sharedNetworkStatus() != 0)
        return true;
    NBMessageDescription::showDescriptionByCode(104);
    return false;
}

void VodViewController::loadView()
{
    auto root = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kHeight));
    root->setBackgroundColor(ui::Color::white(0.96));
    root->addSubview(NBView::tabBar(kWidth, "云播记录"));
    table_ = std::make_shared<ui::TableView>(
        ui::Rect(0, NBView::kTabBarHeight, kWidth, kHeight - NBView::kTabBarHeight));
    root->addSubview(table_);
    // The overlay covers the whole root and is added after the table, so it lies above the rows
    // when it is shown.
    loadingView = std::make_shared<ui::View>(root->bounds());
    loadingView->setBackgroundColor(ui::Color::white(0, 0.15));
    loadingView->setHidden(true);
    loadingView->setUserInteractionEnabled(false);
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    std::weak_ptr<VodViewController> weak =
        std::static_pointer_cast<VodViewController>(shared_from_this());
    tap->addHandler([weak](ui::GestureRecognizer &) {
        if (auto self = weak.lock())
            self->cancelGesture();
    });
    loadingView->addGestureRecognizer(tap);
    root->addSubview(loadingView);
    setTableView(table_);
    setView(root);
}

void VodViewController::viewDidLoad()
{
    NBTableViewController::viewDidLoad();
    // The empty header is settled from the data at hand before the refresh starts, so an empty
    // history has its picture and buttons while the answer is awaited.
    updateNoFileState();
    forceRefresh();
}

void VodViewController::viewWillDisappear(bool animated)
{
    NBTableViewController::viewWillDisappear(animated);
    // The menu is held weakly because its superview keeps it; it may already be gone when the
    // screen disappears.
    if (auto menu = selectionMenu.lock())
        menu->removeFromSuperview();
    selectionMenu.reset();
}

void VodViewController::refreshTriggered()
{
    logic().reqVodRefreshDown();
}

void VodViewController::refreshFooterTriggered()
{
    // Without a network no request goes out and so no answer will end the footer's loading state;
    // it has to be ended here.
    if (!checkNetworkEnable())
        return refreshFooterCompleted();
    logic().reqVodRefreshUp();
}

// ---- the table ----------------------------------------------------------------------------

int VodViewController::numberOfSectionsInTableView(ui::TableView &)
{
    const auto &rows = vodData().mdicRowsForSection;
    return rows ? static_cast<int>(rows->size()) : 0;
}

int VodViewController::numberOfRowsInSection(ui::TableView &, int section)
{
    // No row table at all, or a section missing from it, counts as zero rows.
    const auto &rows = vodData().mdicRowsForSection;
    if (!rows)
        return 0;
    auto at = rows->find(section);
    return at == rows->end() ? 0 : at->second;
}

std::optional<uint32_t> VodViewController::listIndexFor(const ui::IndexPath &path)
{
    const NBVodData &vod = vodData();
    int32_t index = 0;
    if (vod.mdicVodListIndexForIndexPath) {
        auto at = vod.mdicVodListIndexForIndexPath->find(NBIndexPath{path.section, path.row});
        if (at != vod.mdicVodListIndexForIndexPath->end())
            index = at->second;
    }
    // The sign is tested before the cast, since a negative index would become a huge unsigned one.
    // With three items, 0 to 2 pass, while 3 and -1 give no index.
    if (!vod.marVodList || index < 0 || static_cast<size_t>(index) >= vod.marVodList->size())
        return std::nullopt;
    return static_cast<uint32_t>(index);
}

ui::TableViewCellPtr VodViewController::cellForRowAtIndexPath(ui::TableView &table,
                                                              const ui::IndexPath &path)
{
    auto cell = std::dynamic_pointer_cast<VodTableViewCell>(
        table.dequeueReusableCellWithIdentifier(VodTableViewCell::kIdentifier));
    if (!cell) {
        // The stretch handler is set once, when the cell is made, and stays with it through reuse.
        cell = VodTableViewCell::make(table.bounds().size.width);
        std::weak_ptr<VodViewController> weak =
            std::static_pointer_cast<VodViewController>(shared_from_this());
        cell->onStretch = [weak](ui::Button &button, const ui::IndexPath &at) {
            if (auto self = weak.lock())
                self->vodTableViewCellStretchAction(button, at);
        };
    }
    // Set on each use, new or reused, because the stretch button reports this path.
    cell->indexPath = path;
    if (auto index = listIndexFor(path)) {
        auto item = (*vodData().marVodList)[*index];
        // A missing thumbnail is asked for when its row is drawn, provided the item has a gcid.
        // The row shows a stand-by picture meanwhile, and rspVodGetScreenShot reloads the table
        // when the shot arrives.
        if (!item->strSmallShotUrl() && item->strGcid)
            logic().reqGetScreenShot(*index, false);
        cell->modifyContentWithData(*item);
    }
    return cell;
}

std::string VodViewController::titleForHeaderInSection(ui::TableView &, int section)
{
    // Unless the user is online the title is empty, and viewForHeaderInSection then returns no
    // header view.
    if (NBSupportCore::data().userData->enumLoginState != NBLoginStateOnline)
        return "";
    return logic().titleForVodDataListSection(static_cast<uint32_t>(section)).value_or("");
}

ui::ViewPtr VodViewController::viewForHeaderInSection(ui::TableView &table, int section)
{
    std::string title = titleForHeaderInSection(table, section);
    if (title.empty())
        return nullptr;
    auto header = std::make_shared<ui::ImageView>(ui::Rect(0, 0, table.bounds().size.width, 29));
    // The 5-point edges keep their shape while the middle of the picture stretches to the table's
    // width.
    if (auto image = qz_imageNamed("vod_section_header"))
        header->setImage(image->resizable(ui::EdgeInsets{5, 5, 5, 5}));
    auto label = std::make_shared<ui::Label>(ui::Rect(19, 0, 100, 29));
    label->setFont(ui::Font::systemFont(16));
    label->setTextColor(ui::Color::rgba(26 / 255.0, 55 / 255.0, 66 / 255.0));
    label->setBackgroundColor(ui::Color::clear());
    label->setText(title);
    header->addSubview(label);
    return header;
}

// Called after the list may have changed. A missing list and an empty one are treated alike, and a
// list with items takes the header away.
void VodViewController::updateNoFileState()
{
    if (vodData().marVodList && !vodData().marVodList->empty())
        return table_->setTableHeaderView(nullptr);
    // The layout is built by code, so its builder must be registered under the name before
    // viewWithNib asks for it; the test keeps this to one registration.
    if (!ui::LayoutBuilders::hasBuilder(kNoFileLayout))
        ui::LayoutBuilders::registerBuilder(kNoFileLayout, buildNoFileView);
    ui::ViewPtr header = UIViewX::viewWithNib(kNoFileLayout, nullptr);
    if (!header)
        return;
    std::weak_ptr<VodViewController> weak =
        std::static_pointer_cast<VodViewController>(shared_from_this());
    // Ties a button of the header, found by its tag, to a method of this screen. A tag that finds
    // no control is passed over. The weak pointer matters because the screen owns the table, which
    // holds the header and its handlers.
    auto wire = [&](int tag, void (VodViewController::*action)()) {
        if (auto control = std::dynamic_pointer_cast<ui::Control>(header->viewWithTag(tag)))
            control->addHandler(
                [weak, action](ui::Control &) {
                    if (auto self = weak.lock())
                        ((*self).*action)();
                },
                ui::ControlEventTouchUpInside);
    };
    wire(kTagWebSite, &VodViewController::vodurlAction);
    wire(kTagSetting, &VodViewController::showSettingAction);
    table_->setTableHeaderView(header);
}

void VodViewController::vodurlAction()
{
    // With no address configured the button does nothing.
    std::string site = NBServiceAddress(kNBVodWebSiteKey);
    if (!site.empty())
        ui::Application::shared().openURL(site);
}

void VodViewController::showSettingAction()
{
    auto layer = NBCurrentUILayer();
    auto rootScreen = layer ? layer->rootVC : nullptr;
    if (!rootScreen)
        return;
    // The layer owns the settings screen, and one that is still there is used again. The callback
    // given to showViewFromBottom releases it, holding the layer weakly so that the callback does
    // not prolong the layer's life.
    if (!layer->settingVC)
        layer->settingVC = NBScreens::make("SettingViewController");
    if (!layer->settingVC)
        return;
    std::weak_ptr<NBUILayer> weak = layer;
    rootScreen->showViewFromBottom(layer->settingVC->view(), 60, [weak] {
        if (auto l = weak.lock())
            NBReleaseController(l->settingVC);
    });
}

void VodViewController::showLoadFailedView()
{
    // The weak pointer doubles as the guard against a second copy: it locks for as long as the
    // view is alive, so repeated failures add one view.
    if (failedView.lock())
        return;
    auto failed = LoadFailedView::loadFromLayout();
    if (!failed)
        return;
    failed->setDelegate(std::static_pointer_cast<VodViewController>(shared_from_this()));
    // Centred from the size the layout came with: a view 300 wide in an area 944 wide is placed at
    // x 322.
    ui::Rect area = view()->bounds();
    ui::Rect frame = failed->frame();
    failed->setFrame(ui::Rect((area.size.width - frame.size.width) / 2,
                              (area.size.height - frame.size.height) / 2, frame.size.width,
                              frame.size.height));
    view()->addSubview(failed);
    failedView = failed;
}

void VodViewController::removeLoadFailedView()
{
    if (auto failed = failedView.lock())
        failed->removeFromSuperview();
    failedView.reset();
}

void VodViewController::reloadAction()
{
    // The check comes before the removal, so without a network the failed view stays and the user
    // can try again from it.
    if (!checkNetworkEnable())
        return;
    removeLoadFailedView();
    forceRefresh();
}

// ---- replies -----------------------------------------------------------------------------

void VodViewController::rspVodPlayList(const fnd::Value &answer)
{
    // The header and the footer are both ended, as the answer does not say which of them asked.
    // This comes before the error test, or a failed load would leave them running.
    refreshCompleted();
    refreshFooterCompleted();
    reloadTableViewData();
    updateNoFileState();
    if (NBError::isError(answer))
        return showLoadFailedView(); // the list already shown stays
    const NBVodData &vod = vodData();
    size_t count = vod.marVodList ? vod.marVodList->size() : 0;
    // More is left while the list is shorter than the service's total; a negative total counts as
    // 0. With 60 of 75 loaded the footer stays on and, being past the first page, the list scrolls
    // 70 points to show that rows were added. With 30 of 75 the footer is on but nothing scrolls;
    // with 75 of 75 neither happens.
    bool more = count < static_cast<size_t>(std::max(vod.iTaskNum, 0));
    setBRrefreshFooterEnable(more);
    if (more && count > kPageSize && table_) {
        ui::Point offset = table_->contentOffset();
        table_->setContentOffset(ui::Point(offset.x, offset.y + 70), true);
    }
}

void VodViewController::rspVodGetScreenShot(const fnd::Value &answer)
{
    if (!NBError::isError(answer))
        reloadTableViewData();
}

void VodViewController::rspVodOpenBT(const fnd::Value &answer)
{
    // This observer lasts as long as the screen, so the overlay's tag decides whether the answer
    // belongs to a BT open begun here.
    if (loadingView->tag() != kTagOpeningBt)
        return;
    hideLoadingVforOpenFile();
    dismissCancelMessageBox();
    if (NBError::isError(answer)) {
        int64_t code = answer.asError().code;
        return NBMessageDescription::showDescriptionByCode(code == -1 || code == -1001 ? 901 : 903);
    }
    // The list can have changed between the tap and the answer, so the remembered index is tested
    // again before it is used.
    const auto &list = vodData().marVodList;
    if (!list || uSelectedIndex >= list->size())
        return;
    auto layer = NBCurrentUILayer();
    auto rootScreen = layer ? layer->rootVC : nullptr;
    vodBTViewController = VodBTViewController::create();
    // Asking for the view makes the panel load it, which has to happen before its title label is
    // used.
    vodBTViewController->view();
    vodBTViewController->titleLabel->setText((*list)[uSelectedIndex]->strFileName.value_or(""));
    vodBTViewController->uBtFolderIndex = static_cast<int32_t>(uSelectedIndex);
    std::weak_ptr<VodViewController> weak =
        std::static_pointer_cast<VodViewController>(shared_from_this());
    std::weak_ptr<RootViewController> weakRoot = rootScreen;
    // The panel owns this closure, so it captures the root screen, weakly, and not the panel
    // itself, which would then never be freed.
    vodBTViewController->onClose = [weakRoot] {
        if (auto r = weakRoot.lock())
            r->hideMiddleLayerRightView();
    };
    // This screen keeps the panel alive while it is shown; the callback drops that reference.
    if (rootScreen)
        rootScreen->showMiddleLayerRightView(vodBTViewController->view(), [weak] {
            if (auto self = weak.lock())
                self->vodBTViewController = nullptr;
        });
}

void VodViewController::rspVodDeleteTask(const fnd::Value &answer)
{
    // The overlay goes before the error test, so a failed delete also gives the list back to the
    // user.
    hideLoadingVforOpenFile();
    if (NBError::isError(answer)) {
        int64_t code = answer.asError().code;
        return NBMessageDescription::showDescriptionByCode(code == -1 || code == -1001 ? 901 : 906);
    }
    reloadTableViewData();
    // Deleting the last item has to bring up the empty header.
    updateNoFileState();
}

void VodViewController::rspVodOpenVideo(const fnd::Value &answer)
{
    // This observer lasts for one open: a tapped video adds it, and the answer or a cancel removes
    // it. If it stayed, the next tap would add another and one answer would be handled twice.
    fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspVodOpenVideo:");
    hideLoadingVforOpenFile();
    // The open has ended, so a question about cancelling it has no meaning any more and must not
    // cover the player or an error message.
    dismissCancelMessageBox();
    if (VodOpenReply::showOpenError(
            answer, std::static_pointer_cast<VodViewController>(shared_from_this())))
        return;
    // The close is observed before playback starts, so that it cannot be missed, and just for a
    // play begun from this list.
    observe("rspPlayerClose:", &VodViewController::rspVodVideoPlayedEnd);
    VodOpenReply::startPlayback();
}

void VodViewController::rspVodVideoPlayedEnd(const fnd::Value &)
{
    // Removed at the first close, so each play started here records its position once.
    fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspPlayerClose:");
    VodOpenReply::recordPositionAtClose();
}

// ---- opening, cancelling, deleting
// ---------------------------------------------------------------

void VodViewController::didSelectRowAtIndexPath(ui::TableView &table, const ui::IndexPath &path)
{
    // The tapped row is drawn again without its highlight.
    table.deselectRowAtIndexPath(path, false);
    table.reloadRowsAtIndexPaths({path});
    auto index = listIndexFor(path);
    if (!index || !checkNetworkEnable())
        return;
    // Remembered for rspVodOpenBT, whose answer does not tell it which row was opened.
    uSelectedIndex = *index;
    auto item = (*vodData().marVodList)[*index];
    if (!item)
        return NBMessageDescription::showDescriptionByCode(905);
    if (item->bIsBt) {
        // The tag must be set before the request, because rspVodOpenBT ignores an answer under
        // another tag. No observer is added here; create added it for the screen's lifetime.
        showLoadingVForOpenFile(kTagOpeningBt);
        return logic().reqVodOpenBtTask(*index);
    }
    showLoadingVForOpenFile(kTagOpeningVideo);
    // The overlay and the observer are in place before the request goes out, so even an immediate
    // answer is caught.
    observe("rspVodOpenVideo:", &VodViewController::rspVodOpenVideo);
    logic().reqOpenVodVideo(*index, false, 0);
}

// The tag is set on each showing, as hiding the overlay leaves the old one in place.
void VodViewController::showLoadingVForOpenFile(int tag, const char *text)
{
    loadingView->setHidden(false);
    NBView::showLoading(*loadingView, text);
    loadingView->setTag(tag);
}

void VodViewController::hideLoadingVforOpenFile()
{
    loadingView->setHidden(true);
    NBView::hideLoading(*loadingView);
}

void VodViewController::cancelGesture()
{
    // A delete runs under tag 0 and cannot be cancelled, so a tap then asks nothing. For an open,
    // the tag is passed on to the box, where clickedButtonAtIndex and dismissCancelMessageBox
    // recognize it.
    int tag = loadingView->tag();
    if (tag != kTagOpeningBt && tag != kTagOpeningVideo)
        return;
    QZFramework::getObj().messageBox()->MessageBox(
        std::string("取消在线打开文件？"), std::string("提示"), tag,
        std::static_pointer_cast<VodViewController>(shared_from_this()), {"否", "是"}, 0);
}

// Index 1 is the second title, the yes of the cancel question; index 0 lets the open go on. The
// tag test is needed because the transcoding-wait box, tag 505, reports to this same delegate.
void VodViewController::clickedButtonAtIndex(ui::AlertView &alert, int index)
{
    if ((alert.tag() != kTagOpeningBt && alert.tag() != kTagOpeningVideo) || index != 1)
        return;
    logic().cancelActon();
    // With the observer gone, an answer that still arrives for the cancelled video does not start
    // the player.
    fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspVodOpenVideo:");
    hideLoadingVforOpenFile();
}

void VodViewController::dismissCancelMessageBox()
{
    // The message box is shared by the whole app, so the current one is closed only if its tag
    // marks it as a cancel question.
    auto box = QZFramework::getObj().messageBox()->getCurrentMessageBox();
    if (box && (box->tag() == kTagOpeningBt || box->tag() == kTagOpeningVideo))
        QZFramework::getObj().messageBox()->killCurrentMessageBox();
}

void VodViewController::vodTableViewCellStretchAction(ui::Button &button, const ui::IndexPath &path)
{
    // The anchor is the middle of the button, 23 points above its bottom edge, in this screen's
    // coordinates. For the cell's 48 by 44 button that is the point 24, 21; the menu uses just the
    // y.
    ui::Point anchor = button.convertPointToView(
        ui::Point(button.bounds().size.width * 0.5, button.bounds().size.height - 23),
        view().get());
    auto index = listIndexFor(path);
    std::weak_ptr<VodViewController> weak =
        std::static_pointer_cast<VodViewController>(shared_from_this());
    selectionMenu = NBSelectionMenu::showSelectionMenuAtView(
        view(), anchor.y, {"删除"},
        [weak, index](long) {
            auto self = weak.lock();
            if (!self || !index || !checkNetworkEnable())
                return;
            // The overlay stays up until rspVodDeleteTask hides it, on success and failure alike.
            self->showLoadingVForOpenFile(kTagDeleting, "删除中");
            self->logic().reqDeleteTask(*index);
        },
        [] {});
}

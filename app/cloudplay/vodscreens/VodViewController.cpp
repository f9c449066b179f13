#include "VodViewController.h"

#include "NBAssistLayer.h"
#include "NBLogicCenter.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZActivityIndicatorView.h"
#include "QZFramework.h"
#include "QZMessageBox.h"
#include "RootViewController.h"
#include "VodBTViewController.h"
#include "VodOpenReply.h"
#include "ui_window.h"
#include "ui_gesture.h"

namespace
{
constexpr double kWidth = 944; // the main screen's content area
constexpr double kHeight = 768;
constexpr size_t kPageSize = 30;
} // namespace

VodViewController::VodViewController() : NBTableViewController("VodViewController") {}

std::shared_ptr<VodViewController> VodViewController::create()
{
    std::shared_ptr<VodViewController> made(new VodViewController());
    made->observe("rspVodPlayList:", &VodViewController::rspVodPlayList);
    made->observe("rspVodGetScreenShot:", &VodViewController::rspVodGetScreenShot);
    made->observe("rspVodOpenBT:", &VodViewController::rspVodOpenBT);
    made->observe("rspVodDeleteTask:", &VodViewController::rspVodDeleteTask);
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
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void VodViewController::observe(const std::string &name,
                                void (VodViewController::*handler)(const fnd::Value &))
{
    std::weak_ptr<VodViewController> weak =
        std::static_pointer_cast<VodViewController>(shared_from_this());
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, name, [weak, handler](const fnd::Notification &n) {
            if (auto self = weak.lock())
                ((*self).*handler)(NBNotification::parameter(n));
        });
}

NBLogicVod &VodViewController::logic()
{
    return *NBSupportCore::shareSupportCore()->logicLayer->vodLogic;
}

NBVodData &VodViewController::vodData()
{
    return *NBSupportCore::shareSupportCore()->dataManager->vodData;
}

bool VodViewController::checkNetworkEnable()
{
    const auto &assist = NBSupportCore::shareSupportCore()->assistLayer;
    if (assist && assist->networkStatus() != 0)
        return true;
    NBMessageDescription::showDescriptionByCode(104);
    return false;
}

void VodViewController::loadView()
{
    auto root = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kHeight));
    root->setBackgroundColor(ui::Color::white(0.96));
    table_ = std::make_shared<ui::TableView>(ui::Rect(0, 0, kWidth, kHeight));
    root->addSubview(table_);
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
    updateNoFileState();
    forceRefresh();
}

void VodViewController::viewWillDisappear(bool animated)
{
    NBTableViewController::viewWillDisappear(animated);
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
        cell = VodTableViewCell::make(table.bounds().size.width);
        std::weak_ptr<VodViewController> weak =
            std::static_pointer_cast<VodViewController>(shared_from_this());
        cell->onStretch = [weak](ui::Button &button, const ui::IndexPath &at) {
            if (auto self = weak.lock())
                self->vodTableViewCellStretchAction(button, at);
        };
    }
    cell->indexPath = path;
    if (auto index = listIndexFor(path)) {
        auto item = (*vodData().marVodList)[*index];
        if (!item->strSmallShotUrl() && item->strGcid)
            logic().reqGetScreenShot(*index, false);
        cell->modifyContentWithData(*item);
    }
    return cell;
}

std::string VodViewController::titleForHeaderInSection(ui::TableView &, int section)
{
    if (NBSupportCore::shareSupportCore()->dataManager->userData->enumLoginState !=
        NBLoginStateOnline)
        return "";
    return logic().titleForVodDataListSection(static_cast<uint32_t>(section)).value_or("");
}

ui::ViewPtr VodViewController::viewForHeaderInSection(ui::TableView &table, int section)
{
    std::string title = titleForHeaderInSection(table, section);
    if (title.empty())
        return nullptr;
    auto header = std::make_shared<ui::View>(ui::Rect(0, 0, table.bounds().size.width, 29));
    header->setBackgroundColor(ui::Color::white(0.9));
    auto label = std::make_shared<ui::Label>(ui::Rect(19, 0, 100, 29));
    label->setFont(ui::Font::systemFont(16));
    label->setTextColor(ui::Color::rgba(26 / 255.0, 55 / 255.0, 66 / 255.0));
    label->setText(title);
    header->addSubview(label);
    return header;
}

void VodViewController::updateNoFileState()
{
    bool empty = !vodData().marVodList || vodData().marVodList->empty();
    if (!empty) {
        if (noFileView_)
            noFileView_->removeFromSuperview();
        noFileView_ = nullptr;
        return;
    }
    if (noFileView_)
        return;
    auto label = std::make_shared<ui::Label>(ui::Rect(0, 200, kWidth, 40));
    label->setText("暂无云播记录");
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setTextColor(ui::Color::white(0.5));
    noFileView_ = label;
    view()->insertSubview(noFileView_, 1);
}

// ---- replies -----------------------------------------------------------------------------

void VodViewController::rspVodPlayList(const fnd::Value &answer)
{
    refreshCompleted();
    refreshFooterCompleted();
    reloadTableViewData();
    updateNoFileState();
    if (NBError::isError(answer))
        return; // the list already shown stays
    const NBVodData &vod = vodData();
    size_t count = vod.marVodList ? vod.marVodList->size() : 0;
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
    if (loadingView->tag() != kTagOpeningBt)
        return;
    hideLoadingVforOpenFile();
    dismissCancelMessageBox();
    if (NBError::isError(answer)) {
        int64_t code = answer.asError().code;
        return NBMessageDescription::showDescriptionByCode(code == -1 || code == -1001 ? 901
                                                                                       : 903);
    }
    const auto &list = vodData().marVodList;
    if (!list || uSelectedIndex >= list->size())
        return;
    auto rootScreen = std::dynamic_pointer_cast<RootViewController>(
        ui::Window::keyWindow() ? ui::Window::keyWindow()->rootViewController() : nullptr);
    vodBTViewController = VodBTViewController::create();
    vodBTViewController->view();
    vodBTViewController->titleLabel->setText((*list)[uSelectedIndex]->strFileName.value_or(""));
    vodBTViewController->uBtFolderIndex = static_cast<int32_t>(uSelectedIndex);
    std::weak_ptr<VodViewController> weak =
        std::static_pointer_cast<VodViewController>(shared_from_this());
    std::weak_ptr<RootViewController> weakRoot = rootScreen;
    vodBTViewController->onClose = [weakRoot] {
        if (auto r = weakRoot.lock())
            r->hideMiddleLayerRightView();
    };
    if (rootScreen)
        rootScreen->showMiddleLayerRightView(vodBTViewController->view(), [weak] {
            if (auto self = weak.lock())
                self->vodBTViewController = nullptr;
        });
}

void VodViewController::rspVodDeleteTask(const fnd::Value &answer)
{
    hideLoadingVforOpenFile();
    if (NBError::isError(answer)) {
        int64_t code = answer.asError().code;
        return NBMessageDescription::showDescriptionByCode(code == -1 || code == -1001 ? 901
                                                                                       : 906);
    }
    reloadTableViewData();
    updateNoFileState();
}

void VodViewController::rspVodOpenVideo(const fnd::Value &answer)
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspVodOpenVideo:");
    hideLoadingVforOpenFile();
    dismissCancelMessageBox();
    if (VodOpenReply::showOpenError(answer,
                                    std::static_pointer_cast<VodViewController>(shared_from_this())))
        return;
    observe("rspPlayerClose:", &VodViewController::rspVodVideoPlayedEnd);
    VodOpenReply::startPlayback();
}

void VodViewController::rspVodVideoPlayedEnd(const fnd::Value &)
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspPlayerClose:");
    VodOpenReply::recordPositionAtClose();
}

// ---- opening, cancelling, deleting ---------------------------------------------------------------

void VodViewController::didSelectRowAtIndexPath(ui::TableView &table, const ui::IndexPath &path)
{
    table.reloadData();
    auto index = listIndexFor(path);
    if (!index || !checkNetworkEnable())
        return;
    uSelectedIndex = *index;
    auto item = (*vodData().marVodList)[*index];
    if (!item)
        return NBMessageDescription::showDescriptionByCode(905);
    if (item->bIsBt) {
        showLoadingVForOpenFile(kTagOpeningBt);
        return logic().reqVodOpenBtTask(*index);
    }
    showLoadingVForOpenFile(kTagOpeningVideo);
    observe("rspVodOpenVideo:", &VodViewController::rspVodOpenVideo);
    logic().reqOpenVodVideo(*index, false, 0);
}

void VodViewController::showLoadingVForOpenFile(int tag, const char *text)
{
    loadingView->setHidden(false);
    qz_showLoadingViewWithText(*loadingView, std::string(text));
    loadingView->setUserInteractionEnabled(true);
    loadingView->setTag(tag);
}

void VodViewController::hideLoadingVforOpenFile()
{
    loadingView->setHidden(true);
    loadingView->setUserInteractionEnabled(false);
    qz_hideLoadingView(*loadingView);
}

void VodViewController::cancelGesture()
{
    int tag = loadingView->tag();
    if (tag != kTagOpeningBt && tag != kTagOpeningVideo)
        return;
    QZFramework::getObj().messageBox()->MessageBox(
        std::string("取消在线打开文件？"), std::string("提示"), tag,
        std::static_pointer_cast<VodViewController>(shared_from_this()), {"否", "是"}, 0);
}

void VodViewController::clickedButtonAtIndex(ui::AlertView &alert, int index)
{
    if ((alert.tag() != kTagOpeningBt && alert.tag() != kTagOpeningVideo) || index != 1)
        return;
    logic().cancelActon();
    fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspVodOpenVideo:");
    hideLoadingVforOpenFile();
}

void VodViewController::dismissCancelMessageBox()
{
    auto box = QZFramework::getObj().messageBox()->getCurrentMessageBox();
    if (box && (box->tag() == kTagOpeningBt || box->tag() == kTagOpeningVideo))
        QZFramework::getObj().messageBox()->killCurrentMessageBox();
}

void VodViewController::vodTableViewCellStretchAction(ui::Button &button, const ui::IndexPath &path)
{
    ui::Point anchor = button.convertPointToView(
        ui::Point(button.bounds().size.width * 0.5, button.bounds().size.height - 23), view().get());
    auto index = listIndexFor(path);
    std::weak_ptr<VodViewController> weak =
        std::static_pointer_cast<VodViewController>(shared_from_this());
    selectionMenu = NBSelectionMenu::showSelectionMenuAtView(
        view(), anchor.y, {"删除"},
        [weak, index](long) {
            auto self = weak.lock();
            if (!self || !index || !checkNetworkEnable())
                return;
            self->showLoadingVForOpenFile(kTagDeleting, "删除中");
            self->logic().reqDeleteTask(*index);
        },
        [] {});
}

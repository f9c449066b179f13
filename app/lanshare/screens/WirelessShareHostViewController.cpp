/*
 * Searches for sharing computers and leads from a tile to that computer's root folder. The layout
 * builder creates the views and fills the screen's outlets; viewDidLoad then starts the first
 * search, and the replies arrive as notifications that reload the grid and pick one of four state
 * views. Hosts, the chosen index, the password and the file list live in the shared data of
 * NBLanShare, not in the screen. A chosen tile either opens the password panel or requests the
 * root listing directly, and success on both ways ends in openServer, which pushes the file
 * screen.
 */
#include "WirelessShareHostViewController.h"

#include <cmath>
#include <numbers>

#include "NBLanShareScreens.h"
#include "NBLogicWirelessShare.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "QZActivityIndicatorView.h"
#include "QZCommonKits+QZUI.h"
#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "WirelessShareFileViewController.h"
#include "fnd_notification.h"
#include "fnd_user_defaults.h"
#include "ui_animation.h"
#include "ui_builder.h"
#include "ui_navigation_controller.h"

namespace
{

constexpr const char *kScreenLayout = "WirelessShareHostViewController";
constexpr const char *kCellLayout = "WirelessShareHostCell";
constexpr double kWidth = 944;
constexpr double kHeight = RootViewController::kHeight;
// Four tiles and five gaps of 10 points: the grid's width.
constexpr double kGridWidth =
    WirelessShareHostViewController::kColumns * WirelessShareHostViewController::kTile +
    (WirelessShareHostViewController::kColumns + 1) * WirelessShareHostViewController::kGap;

using NBLanShare::label;

using Screen = WirelessShareHostViewController;
using WeakScreen = std::weak_ptr<Screen>;

// The handler holds the screen weakly: the screen owns its buttons and they own their handlers, so
// a strong pointer would keep them all alive for ever. Once the screen is gone, a press does
// nothing.
ui::ButtonPtr button(const WeakScreen &weak, const ui::Rect &frame, const std::string &title,
                     void (*action)(Screen &, ui::View *))
{
    auto b = NBLanShare::button(frame, title);
    b->addHandler(
        [weak, action](ui::Control &sender) {
            if (auto s = weak.lock())
                action(*s, &sender);
        },
        ui::ControlEventTouchUpInside);
    return b;
}

void startSearch(Screen &s, ui::View *sender)
{
    s.startSearchAction(sender);
}
void stopSearch(Screen &s, ui::View *)
{
    s.cancelSearchAction();
}
void howToUse(Screen &s, ui::View *)
{
    s.howToUseAction();
}
void closePanel(Screen &s, ui::View *)
{
    s.cancelAction();
}

// A state view across the screen under the title bar.
ui::ViewPtr stateView(const std::string &text)
{
    // The state views share one place, from y 56 to 152, and start hidden; showStateView later
    // reveals one. Positions inside count from this view's top, not from the screen's.
    auto v = std::make_shared<ui::View>(ui::Rect(0, 56, kWidth, 96));
    v->addSubview(label({141, 20, 400, 28}, text, 20));
    v->setHidden(true);
    return v;
}

ui::LayoutBuilders::Objects buildScreen(const std::shared_ptr<fnd::Object> &owner)
{
    auto screen = std::dynamic_pointer_cast<Screen>(owner);
    WeakScreen weak = screen;
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kHeight));
    view->setBackgroundColor(ui::Color::rgba(236 / 255.0, 238 / 255.0, 241 / 255.0));
    auto top = std::make_shared<ui::ImageView>(ui::Rect(0, 0, kWidth, 48));
    top->setImage(NBLanShare::stretchable("switch_view_top.png", 10));
    auto title = label({0, 10, kWidth, 28}, "主机列表", 20, ui::Color::black());
    title->setTextAlignment(ui::TextAlignment::Center);
    auto close = button(weak, {878, 8, 55, 32}, "关闭", closePanel);

    auto searching = stateView("正在搜索局域网内的共享电脑…");
    auto magnifier = std::make_shared<ui::ImageView>(ui::Rect(70, 20, 40, 40));
    magnifier->setImage(qz_imageNamed("wireless_search_magnifier.png"));
    searching->addSubview(magnifier);
    auto stop = button(weak, {141, 56, 120, 34}, "停止搜索", stopSearch);
    auto how = button(weak, {271, 56, 120, 34}, "如何使用", howToUse);
    searching->addSubview(stop);
    searching->addSubview(how);

    auto finished = stateView("已找到的共享电脑:");
    auto count = label({320, 20, 80, 28}, "0", 20, ui::Color::rgba(0.2, 0.45, 0.8));
    auto again = button(weak, {141, 56, 120, 34}, "重新搜索", startSearch);
    auto how2 = button(weak, {271, 56, 120, 34}, "如何使用", howToUse);
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{count, again, how2})
        finished->addSubview(v);

    auto cancelled = stateView("搜索已停止，已找到:");
    auto count2 = label({320, 20, 80, 28}, "0", 20, ui::Color::rgba(0.2, 0.45, 0.8));
    auto again2 = button(weak, {141, 56, 120, 34}, "重新搜索", startSearch);
    cancelled->addSubview(count2);
    cancelled->addSubview(again2);

    auto nothing = stateView("没有找到共享电脑，请确认电脑已打开共享");
    auto again3 = button(weak, {141, 56, 120, 34}, "重新搜索", startSearch);
    nothing->addSubview(again3);

    // The grid is 4 * 153 + 5 * 10 = 662 wide, so its left edge lies at (944 - 662) / 2 = 141, in
    // line with the texts and buttons above it. It starts 8 points under the state views and ends
    // 10 points above the bottom.
    auto grid = std::make_shared<NBGridView>(
        ui::Rect((kWidth - kGridWidth) / 2, 160, kGridWidth, kHeight - 170));
    grid->setBackgroundColor(ui::Color::clear());
    grid->setSeparatorColor(ui::Color::clear());

    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             top, title, close, searching, finished, cancelled, nothing, grid})
        view->addSubview(v);
    if (screen) {
        screen->setView(view);
        screen->gridView = grid;
        screen->searchingView = searching;
        screen->searchFinishView = finished;
        screen->searchCancelView = cancelled;
        screen->searchNofileView = nothing;
        screen->stopSearchButton = stop;
        screen->startSearchButton = again;
        screen->startSearchButton2 = again2;
        screen->startSearchButton3 = again3;
        screen->howToUseButton = how;
        screen->howToUseButton2 = how2;
        screen->cancelButton = close;
        screen->hostCountLable = count;
        screen->hostCountLable2 = count2;
        screen->searchMagnifier = magnifier;
    }
    return {view};
}

ui::LayoutBuilders::Objects buildCell(const std::shared_ptr<fnd::Object> &)
{
    using T = WirelessShareHostViewController;
    auto cell = std::make_shared<WirelessShareHostCell>(ui::Rect(0, 0, T::kTile, T::kTile));
    auto back = std::make_shared<ui::ImageView>(cell->bounds());
    back->setImage(NBLanShare::stretchable("wireless_host_cell.png", 10));
    auto icon = std::make_shared<ui::ImageView>(ui::Rect(46, 14, 60, 50));
    icon->setImage(qz_imageNamed("wireless_host_computer.png"));
    cell->hostLable = label({8, 70, 137, 24}, "", 17, ui::Color::black());
    cell->ipLabel = label({8, 96, 137, 22}, "", 14);
    cell->fileNumLable = label({8, 120, 137, 22}, "", 14);
    for (const auto &l : {cell->hostLable, cell->ipLabel, cell->fileNumLable})
        l->setTextAlignment(ui::TextAlignment::Center);
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             back, icon, cell->hostLable, cell->ipLabel, cell->fileNumLable})
        cell->addSubview(v);
    return {cell};
}

NBReportData &reportData()
{
    return *NBSupportCore::data().reportData;
}

} // namespace

// Must run before the first host screen loads its view, since the screen and its tiles are found
// by these layout names.
void registerWirelessShareHostLayouts()
{
    ui::LayoutBuilders::registerBuilder(kScreenLayout, buildScreen);
    ui::LayoutBuilders::registerBuilder(kCellLayout, buildCell);
}

WirelessShareHostViewController::WirelessShareHostViewController()
    : ui::ViewController(kScreenLayout)
{
}

std::shared_ptr<WirelessShareHostViewController> WirelessShareHostViewController::create()
{
    // The constructor is private, so make_shared cannot be used. The observers are added only
    // afterwards, because sharedController needs a shared pointer that already owns the screen.
    std::shared_ptr<WirelessShareHostViewController> screen(new WirelessShareHostViewController());
    screen->observe();
    return screen;
}

WirelessShareHostViewController::~WirelessShareHostViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void WirelessShareHostViewController::observe()
{
    // Replies go on updating the grid and the state views even while another screen covers this
    // one. The handlers hold the screen weakly, so observing does not keep it alive.
    auto &center = fnd::NotificationCenter::defaultCenter();
    WeakScreen weak = std::static_pointer_cast<Screen>(sharedController());
    center.addObserver(this, "rspRefreshWirelessShareHost:", [weak](const fnd::Notification &n) {
        if (auto s = weak.lock())
            s->rspRefreshWirelessShareHost(NBNotification::parameter(n));
    });
    center.addObserver(this,
                       "rspRefreshWirelessShareHostFinish:", [weak](const fnd::Notification &n) {
                           if (auto s = weak.lock())
                               s->rspRefreshWirelessShareHostFinish(NBNotification::parameter(n));
                       });
    center.addObserver(this, "networkStatusChanged:", [weak](const fnd::Notification &) {
        if (auto s = weak.lock())
            s->networkStatusChanged();
    });
}

void WirelessShareHostViewController::viewDidLoad()
{
    // The grid gets its source and delegate first, since startSearchAction may reload it at once.
    // The null sender marks this search as the screen's own.
    auto me = std::static_pointer_cast<Screen>(sharedController());
    gridView->setGridDataSource(me);
    gridView->setGridDelegate(me);
    startSearchingAnimation();
    startSearchAction(nullptr);
    cancelButton->setBackgroundImage(NBLanShare::stretchable("common_btn.png", 10));
}

void WirelessShareHostViewController::viewWillAppear(bool)
{
    setTitle("主机列表");
    if (auto navigation = navigationController())
        navigation->setNavigationBarHidden(true, false);
    auto normal = NBLanShare::stretchable("wireless_how_to_use.png", 10);
    auto down = NBLanShare::stretchable("wireless_how_to_use_down.png", 10);
    for (const auto &b : {stopSearchButton, startSearchButton, startSearchButton2,
                          startSearchButton3, howToUseButton, howToUseButton2}) {
        b->setBackgroundImage(normal);
        b->setBackgroundImage(down, ui::ControlStateHighlighted);
    }
    bViewAppear = true;
}

void WirelessShareHostViewController::viewWillDisappear(bool)
{
    bViewAppear = false;
}

void WirelessShareHostViewController::startSearchAction(ui::View *sender)
{
    // An iActionPromoter of 2 is kept as it is; otherwise a button press records 1 and the
    // screen's own search 0.
    NBReportData &report = reportData();
    if (report.iActionPromoter != 2)
        report.iActionPromoter = sender ? 1 : 0;
    // Without a UI layer or a usable network no search request goes out. The cancelled view is
    // shown instead, which offers a button for another try.
    auto layer = NBLanShare::uiLayer();
    if (!layer || !layer->checkNetworkEnable()) {
        cancelSearchAction();
        return;
    }
    NBLanShare::logic().reqSearchWirelessShareHost();
    showStateView(searchingView);
    gridView->reloadData();
}

void WirelessShareHostViewController::cancelSearchAction()
{
    NBLanShare::logic().stopSearchWirelessShareHost();
    showSearchCancelView();
}

void WirelessShareHostViewController::howToUseAction()
{
    NBLanShare::showHowTo(searchCancelView->isHidden() ? 2 : 1);
}

void WirelessShareHostViewController::cancelAction()
{
    NBLanShare::closePanel();
}

void WirelessShareHostViewController::networkStatusChanged()
{
    // The new status is not looked at: a network that comes back ends the search just as one that
    // is lost, and the user has to start it again.
    cancelSearchAction();
}

void WirelessShareHostViewController::startSearchingAnimation()
{
    auto magnifier = searchMagnifier.lock();
    if (!magnifier)
        return;
    magnifier->layer()->removeAllAnimations();
    // The layout puts the magnifier at (70, 20), so the circle's middle is (85, 30) in the state
    // view's coordinates. With a radius of 20 the path spans x 65 to 105 and y 10 to 50.
    const ui::Point centre{UIViewX::left(*magnifier) + 15, UIViewX::top(*magnifier) + 10};
    auto circle = std::make_shared<ui::KeyframeAnimation>("position");
    constexpr int kSteps = 36;
    // This makes 37 points, 10 degrees apart: the last (i = 36) falls on the first, so the endless
    // repeat shows no jump. The path starts at (105, 30) and passes (85, 50) at i = 9, which is
    // clockwise because y grows downwards.
    for (int i = 0; i <= kSteps; i++) {
        const double angle = 2 * std::numbers::pi * i / kSteps;
        circle->path.push_back({centre.x + kCircleRadius * std::cos(angle),
                                centre.y + kCircleRadius * std::sin(angle)});
    }
    circle->duration = kCirclePeriod;
    circle->repeatCount = ui::Animation::kRepeatForever;
    circle->timingFunction = "linear";
    magnifier->layer()->addAnimation(circle, "position");
}

void WirelessShareHostViewController::showStateView(const ui::ViewPtr &shown)
{
    // Views are compared by pointer, so exactly one stays visible when shown is one of the four;
    // another pointer would hide them all.
    for (const auto &v : {searchingView, searchFinishView, searchCancelView, searchNofileView})
        v->setHidden(v != shown);
}

void WirelessShareHostViewController::showSearchCancelView()
{
    showStateView(searchCancelView);
    hostCountLable2->setText(
        std::to_string(NBLanShare::shareData().marWirelessShareHostList->size()));
}

void WirelessShareHostViewController::searchFailed(const fnd::Value &error)
{
    // Only the message depends on the code and on bViewAppear. The cancelled view follows in
    // either case, so a covered screen does not come back still showing a search.
    if (NBLanShare::errorCode(error) != -11 && bViewAppear)
        QZCommonKits::MessageBox(std::string("搜索失败,请重试"));
    showSearchCancelView();
}

void WirelessShareHostViewController::rspRefreshWirelessShareHost(const fnd::Value &parameter)
{
    if (NBError::isError(parameter)) {
        searchFailed(parameter);
        return;
    }
    // The state view is left alone here; the count and the final view wait for the finish
    // notification. The flag in the user defaults outlasts this run.
    gridView->reloadData();
    fnd::UserDefaults::standard().setObject(NBLanShare::kHadGetWirelessHost, fnd::Value(true));
}

void WirelessShareHostViewController::rspRefreshWirelessShareHostFinish(const fnd::Value &parameter)
{
    if (NBError::isError(parameter)) {
        searchFailed(parameter);
        return;
    }
    // The list decides, not the reply: a search that ends without an error but with an empty list
    // shows the nothing-found view.
    const size_t hosts = NBLanShare::shareData().marWirelessShareHostList->size();
    if (hosts > 0) {
        showStateView(searchFinishView);
        hostCountLable->setText(std::to_string(hosts));
    } else {
        showStateView(searchNofileView);
    }
    gridView->reloadData();
}

int WirelessShareHostViewController::numberCellsInGridView(QZGridView &)
{
    return static_cast<int>(NBLanShare::shareData().marWirelessShareHostList->size());
}

ui::ViewPtr WirelessShareHostViewController::gridViewCellForRow(QZGridView &, int row, int column,
                                                                const ui::ViewPtr &reused)
{
    auto cell = std::dynamic_pointer_cast<WirelessShareHostCell>(reused);
    if (!cell)
        cell = std::dynamic_pointer_cast<WirelessShareHostCell>(
            UIViewX::viewWithNib(kCellLayout, nullptr));
    const auto &hosts = *NBLanShare::shareData().marWirelessShareHostList;
    // Tiles run row by row: row 2, column 1 is index 1 + 2 * 4 = 9. An index past the end of the
    // list returns the tile unfilled.
    const size_t index = static_cast<size_t>(column + row * kColumns);
    if (!cell || index >= hosts.size())
        return cell;
    const NBWirelessShareHostCellData &host = *hosts[index];
    cell->ipLabel->setText(host.strIpAddr.value_or(""));
    cell->hostLable->setText(host.strHostName.value_or(""));
    cell->fileNumLable->setText(std::to_string(static_cast<int32_t>(host.uFileNum)));
    return cell;
}

void WirelessShareHostViewController::gridViewDidSelectCellAtRow(QZGridView &, int row, int column)
{
    // The choice goes into the shared data because the password panel and openServer read the
    // index from there. The old password is dropped so that it is not carried over to another
    // computer.
    NBWirelessShareData &share = NBLanShare::shareData();
    const size_t index = static_cast<size_t>(column + row * kColumns);
    share.uCurrentHostIndex = static_cast<uint32_t>(index);
    share.strPassWord.reset();
    const auto &hosts = *share.marWirelessShareHostList;
    if (index < hosts.size() && hosts[index]->bHasPassword) {
        showPassWordView();
        return;
    }
    WeakScreen weak = std::static_pointer_cast<Screen>(sharedController());
    // Observed only for this one request, and before it is sent, so that an early reply is not
    // missed. The panel listens for the same notification, so a lasting observer here would also
    // react to the panel's replies.
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, "rspRefreshWirelessShareTask:", [weak](const fnd::Notification &n) {
            if (auto s = weak.lock())
                s->rspRefreshWirelessShareTask(NBNotification::parameter(n));
        });
    qz_showLoadingViewWithText(*view(), std::string("操作中"));
    NBLanShare::logic().reqRefreshWirelessShareTask(share.uCurrentHostIndex, "/", std::nullopt);
}

void WirelessShareHostViewController::rspRefreshWirelessShareTask(const fnd::Value &parameter)
{
    // The observer goes before anything else, since the 403 branch opens the panel, which waits
    // for the same notification.
    fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspRefreshWirelessShareTask:");
    qz_hideLoadingView(*view());
    if (!NBError::isError(parameter)) {
        openServer();
        return;
    }
    const int64_t code = NBLanShare::errorCode(parameter);
    // A computer whose host entry told of no password can still answer 403; the panel then opens
    // just as it does for a marked one.
    if (code == 403)
        showPassWordView();
    else
        QZCommonKits::MessageBox(NBLanShare::listingFailureText(code));
}

void WirelessShareHostViewController::showPassWordView()
{
    auto root = NBLanShare::rootScreen();
    auto panel = WirelessSharePassWordView::load();
    // Leaves before the screen is locked: without a panel nothing would unlock it again.
    if (!root || !panel)
        return;
    // Touches on this screen stay off until wirelessSharePassWordViewDidFinishVerifying turns them
    // on. The panel still takes them, as it goes into the root view and not into this one.
    view()->setUserInteractionEnabled(false);
    panel->delegate = std::static_pointer_cast<Screen>(sharedController());
    passWordView = panel;
    panel->showPassWordContentAt(root->view());
    NBWirelessShareData &share = NBLanShare::shareData();
    const auto &hosts = *share.marWirelessShareHostList;
    std::string name;
    if (share.uCurrentHostIndex < hosts.size())
        name = hosts[share.uCurrentHostIndex]->strHostName.value_or("");
    panel->titleLable->setText(name + "移动共享密码");
}

void WirelessShareHostViewController::wirelessSharePassWordViewDidFinishVerifying(
    WirelessSharePassWordView &panel, bool success)
{
    // Runs for success and for going back alike, so the screen is usable again either way. After a
    // refused password the panel does not call here but stays up.
    view()->setUserInteractionEnabled(true);
    panel.removeFromSuperview();
    passWordView.reset();
    if (success)
        openServer();
}

void WirelessShareHostViewController::openServer()
{
    auto navigation = navigationController();
    if (!navigation)
        return;
    NBWirelessShareData &share = NBLanShare::shareData();
    const auto &hosts = *share.marWirelessShareHostList;
    std::string name;
    // An index past the list falls back to the first host, and an empty list leaves the name
    // empty.
    if (!hosts.empty())
        name = hosts[share.uCurrentHostIndex < hosts.size() ? share.uCurrentHostIndex : 0]
                   ->strHostName.value_or("");
    // The file screen gets its own copy of the vector, so later changes to the shared list do not
    // add or remove its rows. The entries themselves are still shared.
    auto files = WirelessShareFileViewController::create(
        std::make_shared<std::vector<std::shared_ptr<NBWirelessShareFileCellData>>>(
            *share.marWirelessShareFileList),
        name, "/");
    navigation->pushViewController(files, true);
}

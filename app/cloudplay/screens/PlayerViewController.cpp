/*
 * Carries the player screen from creation to dismissal, driven mostly by notifications. create()
 * loads the player module and subscribes; viewDidLoad() builds the control bar, starts the load
 * that suits the play type and arms a time-out; rspPlayerLoad() then opens the controls or reports
 * failure. Leaving normally takes two steps: closeAction() asks the logic to close, and
 * rspPlayerClose() dismisses once the reply arrives. The time-out box and termination dismiss
 * without that reply. bPauseForPlayerStateRecord links the network and life-cycle handlers,
 * telling a return to the foreground whether playback should stay paused.
 */
#include "PlayerViewController.h"

#include "NBAssistLayer.h"
#include "NBExtensions.h"
#include "NBModularManager.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBScreens.h"
#include "NBUILayer.h"
#include "PlayerServices.h"
#include "PlayerViewLayout.h"
#include "QZActivityIndicatorView.h"
#include "QZFramework.h"
#include "QZMessageBox.h"
#include "ui_application.h"
#include "video_view.h"

namespace
{

constexpr const char *kOrientationNotification =
    "UIApplicationWillChangeStatusBarOrientationNotification";

// Null while there is no modular manager, so callers test the result before use.
std::shared_ptr<NBModularPlayer> bridge()
{
    const auto &modules = NBSupportCore::shareSupportCore()->modularManager;
    return modules ? modules->playerModular() : nullptr;
}

} // namespace

std::shared_ptr<PlayerViewController> PlayerViewController::create(std::weak_ptr<NBUILayer> uiLayer)
{
    registerPlayerViewLayout();
    std::shared_ptr<PlayerViewController> screen(new PlayerViewController(std::move(uiLayer)));
    PlayerServices::playerLogic().loadPlayerModular();
    // Subscribing has to wait until a shared_ptr owns the screen: observe() calls self(), which
    // needs shared_from_this() and would fail inside the constructor.
    screen->observe();
    PlayerServices::playerLogic().bufferPercentDelegate = screen;
    screen->enumSubtitleViewState = PlayerSubtitleLoading;
    return screen;
}

PlayerViewController::PlayerViewController(std::weak_ptr<NBUILayer> uiLayer)
    : ui::ViewController(kLayoutName), ui_layer_(std::move(uiLayer))
{
}

PlayerViewController::~PlayerViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    cancelTimeOut();
}

std::shared_ptr<PlayerViewController> PlayerViewController::self()
{
    return std::static_pointer_cast<PlayerViewController>(shared_from_this());
}

// Every handler captures a weak pointer, so a subscription does not keep the screen alive. All are
// registered under this, which lets one removeObserver(this) drop them together.
void PlayerViewController::observe()
{
    std::weak_ptr<PlayerViewController> weak = self();
    auto &centre = fnd::NotificationCenter::defaultCenter();
    auto on = [&](const char *name,
                  void (PlayerViewController::*handler)(const fnd::Notification &)) {
        centre.addObserver(this, name, [weak, handler](const fnd::Notification &n) {
            if (auto s = weak.lock())
                ((*s).*handler)(n);
        });
    };
    auto onPlain = [&](const char *name, void (PlayerViewController::*handler)()) {
        centre.addObserver(this, name, [weak, handler](const fnd::Notification &) {
            if (auto s = weak.lock())
                ((*s).*handler)();
        });
    };
    on("rspPlayerLoad:", &PlayerViewController::rspPlayerLoad);
    on("rspPlayerClose:", &PlayerViewController::rspPlayerClose);
    on("rspVodGetSubTitle:", &PlayerViewController::rspVodGetSubTitle);
    on("NBloginStateChange:", &PlayerViewController::loginStateChange);
    onPlain(ui::kApplicationWillResignActiveNotification,
            &PlayerViewController::applicationWillResignActiveNotification);
    onPlain(ui::kApplicationDidBecomeActiveNotification,
            &PlayerViewController::applicationDidBecomeActiveNotification);
    onPlain(ui::kApplicationWillEnterForegroundNotification,
            &PlayerViewController::applicationWillEnterForegroundNotification);
    // A turn of the status bar gets the same treatment as a return to the foreground: the bar is
    // shown, then hidden again if the control bars are hidden.
    onPlain(kOrientationNotification,
            &PlayerViewController::applicationWillEnterForegroundNotification);
    onPlain(ui::kApplicationWillTerminateNotification,
            &PlayerViewController::applicationWillTerminateNotification);
    // These two handlers take a pointer rather than a reference because rspPlayerLoad() also calls
    // screenDidConnect() directly, with null.
    centre.addObserver(this, ui::kScreenDidConnectNotification, [weak](const fnd::Notification &n) {
        if (auto s = weak.lock())
            s->screenDidConnect(&n);
    });
    centre.addObserver(this, ui::kScreenDidDisconnectNotification,
                       [weak](const fnd::Notification &n) {
                           if (auto s = weak.lock())
                               s->screenDidDisconnect(&n);
                       });
}

void PlayerViewController::viewDidLoad()
{
    ui::Application::shared().setIdleTimerDisabled(true);
    seekTimeView->setAutoresizingMask(ui::AutoresizingFlexibleLeftMargin |
                                      ui::AutoresizingFlexibleRightMargin);
    seekTimeImgV->layer()->setCornerRadius(5);

    playerControlBarVC = PlayerControlBarViewController::create();
    if (auto container = controlBarView.lock()) {
        ui::ViewPtr bar = playerControlBarVC->view();
        bar->setFrame(container->bounds());
        container->addSubview(bar);
    }
    playerControlBarVC->delegate = self();
    // Comes after the control bar is made, since it dereferences playerControlBarVC. The controls
    // stay off until rspPlayerLoad() reports success.
    setPlayerControlEnable(false);

    NBLogicPlayer &logic = PlayerServices::playerLogic();
    logic.setVideoRender(playerVideoView);
    logic.setVideoAlignmode(0);

    NBPlayData &play = PlayerServices::playData();
    std::string name = play.strVideoName.value_or("");
    if (const auto &filters = PlayerServices::appData().marWebStringToFilter) {
        fnd::Array list;
        for (const std::string &f : *filters)
            list.push_back(fnd::Value(f));
        name = NBString::filterWebString(name, fnd::Value(list));
    }
    titleLabel->setText(name);

    std::weak_ptr<PlayerViewController> weak = self();
    // Called just for the cloud and LAN cases; a local file plays on whatever the network does.
    auto observeNetwork = [&] {
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, "networkStatusChanged:", [weak](const fnd::Notification &n) {
                if (auto s = weak.lock())
                    s->networkStatusChanged(n);
            });
    };
    switch (play.iPlayType) {
    case PlayTypeCloud:
        logic.loadCurrentUrl();
        showCurrentDefinition();
        observeNetwork();
        bufferPercentView->showLoadingWithText(kLoadingCaption);
        break;
    case PlayTypeLocal:
        hideDefinitionButton();
        logic.loadLocalUrl();
        break;
    case PlayTypeLanShare:
        hideDefinitionButton();
        logic.loadCurrentUrl();
        bufferPercentView->showLoadingWithText(kLoadingCaption);
        observeNetwork();
        break;
    // An unknown play type starts no load and asks to close at once.
    default:
        closeAction(nullptr);
        break;
    }

    playerCloseType = PlayerCloseNone;
    // Disarmed by the load reply, the close reply or the destructor, whichever comes first. The
    // weak capture lets the screen go before the 30 seconds are up.
    time_out_ = fnd::RunLoop::main().performAfter(kLoadTimeOut, [weak] {
        if (auto s = weak.lock())
            s->showLoadTimeOutMessageBox();
    });
}

// With one stream there is nothing to choose: the button goes, and its
// caption with it.
void PlayerViewController::hideDefinitionButton()
{
    playerControlBarVC->definitionBtn->setHidden(true);
    playerControlBarVC->definitionL->setHidden(true);
}

void PlayerViewController::viewWillDisappear(bool)
{
    ui::Application::shared().setStatusBarHidden(false);
}

// Repeated calls do nothing more, so each path that ends the wait can call it without checking.
void PlayerViewController::cancelTimeOut()
{
    if (time_out_)
        time_out_->invalidate();
    time_out_.reset();
}

// Does not dismiss: the screen stays up until rspPlayerClose() runs. Also gives back the idle
// timer that viewDidLoad() disabled.
void PlayerViewController::closeAction(ui::View *)
{
    ui::Application::shared().setIdleTimerDisabled(false);
    PlayerServices::playerLogic().close();
}

void PlayerViewController::setPlayerControlEnable(bool enable)
{
    playerControlBarVC->view()->setUserInteractionEnabled(enable);
    panGesture->setEnabled(enable);
    subtitleBtn->setEnabled(enable);
    if (auto mode = screenModeBtn.lock())
        mode->setEnabled(enable);
    playerControlBarVC->definitionBtn->setEnabled(enable);
}

void PlayerViewController::showCurrentDefinition()
{
    const NBPlayData &play = PlayerServices::playData();
    // Any address other than the high one is captioned as standard. Both control states get the
    // same title so that it does not change under a press.
    const char *title = play.strCurrentUrl == play.strHighUrl ? "高清" : "标清";
    playerControlBarVC->definitionBtn->setTitle(title, ui::ControlStateNormal);
    playerControlBarVC->definitionBtn->setTitle(title, ui::ControlStateHighlighted);
}

void PlayerViewController::showMessageBox(const std::string &title, int tag,
                                          std::vector<std::string> buttons)
{
    // The tag is what clickedButtonAtIndex() later uses to tell which question was answered.
    QZFramework::getObj().messageBox()->MessageBox(std::string(), title, tag, self(), buttons, 0);
}

void PlayerViewController::showLoadTimeOutMessageBox()
{
    time_out_.reset();
    // rspPlayerLoad() drops the backdrop on the first success, so a missing one means the video
    // has already loaded and there is nothing to report.
    if (!playerBackImgV)
        return;
    // The close reply is not awaited: the answer to the box leaves.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    // With the observers gone, the close reply cannot dismiss the screen under the box;
    // clickedButtonAtIndex() does that on the answer.
    closeAction(nullptr);
    showMessageBox("加载视频超时，请重试", PlayerAlertLoadTimeOut, {"确定"});
}

void PlayerViewController::rspPlayerLoad(const fnd::Notification &notification)
{
    cancelTimeOut();
    // A non-null parameter is an error. The controls are left as they were, and the close type
    // recorded here keeps networkStatusChanged() from putting its cellular question over this box.
    if (!NBNotification::parameter(notification).isNull()) {
        playerCloseType = PlayerCloseLoadFailed;
        showMessageBox("打开视频失败", PlayerAlertLoadFailed, {"确定"});
        return;
    }
    if (definitionChangingStateView) {
        definitionChangingStateView->removeFromSuperview();
        definitionChangingStateView.reset();
    }
    setPlayerControlEnable(true);
    // A load plays: the first through its play, a definition switch's
    // reload through its seek back, also when the switch was made paused.
    playerControlBarVC->showPlaying(true);
    if (playerBackImgV) {
        playerBackImgV->removeFromSuperview();
        playerBackImgV.reset();
    }
    bufferPercentView->hideLoadingView();
    NBLogicPlayerHideBarsTimer &timer = PlayerServices::hideBarsTimer();
    timer.delegate = self();
    timer.start();
    // A screen attached during the first load was ignored by screenDidConnect(), so the connection
    // is taken up here.
    if (NBModularPlayer::externalScreenConnected())
        screenDidConnect(nullptr);
    // The load may finish while the application is inactive or the passcode window covers the
    // player; playback is then paused straight away.
    bool active = ui::Application::shared().applicationState() == ui::ApplicationState::Active;
    if (!active || passcodeShown())
        playerControlBarVC->pauseAction(nullptr);
}

bool PlayerViewController::dismissalAnimated() const
{
    return NBDevice::enumDeviceModel() != kFirstTabletModel;
}

// Several paths can end here, and only the first counts. If the application terminates during the
// two-second end caption, the delayed block later finds dismissed_ set and does nothing.
void PlayerViewController::dismissPlayer(bool animated)
{
    if (dismissed_)
        return;
    dismissed_ = true;
    dismissViewController(animated);
}

void PlayerViewController::rspPlayerClose(const fnd::Notification &)
{
    cancelTimeOut();
    PlayerServices::hideBarsTimer().close();
    const NBPlayData &play = PlayerServices::playData();
    // Played to the end means exactly equal times: 3600 of 3600 shows the caption, 3599 of 3600
    // leaves at once. The zero test keeps a video of unknown length, where 0 equals 0, from
    // passing as finished.
    if (play.fVideoTotalTime != 0 && play.fVideoCurrentTime == play.fVideoTotalTime) {
        qz_showLoadingViewWithText(*view(), std::string("播放完毕，正在退出…"));
        // The delayed block holds the screen until it runs.
        auto held = self();
        fnd::RunLoop::main().performAfter(
            kEndCaptionSeconds, [held] { held->dismissPlayer(held->dismissalAnimated()); });
        return;
    }
    dismissPlayer(dismissalAnimated());
}

void PlayerViewController::rspVodGetSubTitle(const fnd::Notification &notification)
{
    const fnd::Value &error = NBNotification::parameter(notification);
    // Error code 2 still counts as loaded; other errors count as failed. The null test comes first
    // so that asError() is read just when there is an error.
    enumSubtitleViewState = error.isNull() || error.asError().code == 2 ? PlayerSubtitleLoaded
                                                                        : PlayerSubtitleLoadFailed;
}

void PlayerViewController::loginStateChange(const fnd::Notification &notification)
{
    const fnd::Value &p = NBNotification::parameter(notification);
    int64_t code = p.asError().code;
    // Codes 2 and 3 end playback; other login changes leave it running.
    if (code == 2 || code == 3)
        closeAction(nullptr);
}

void PlayerViewController::networkStatusChanged(const fnd::Notification &)
{
    auto boxes = QZFramework::getObj().messageBox();
    // The status is read from the assist layer, not from the notification. Status 1 takes down the
    // current box but does not resume playback.
    switch (NBSupportCore::shareSupportCore()->assistLayer->networkStatus()) {
    case 1:
        boxes->killCurrentMessageBox();
        break;
    case 2:
        // Recorded as a deliberate pause, so that becoming active again does not restart playback
        // before the user agrees. The pause precedes the close-type test and so happens even when
        // no question follows.
        bPauseForPlayerStateRecord = true;
        playerControlBarVC->pauseAction(nullptr);
        if (playerCloseType != PlayerCloseNone)
            return;
        boxes->killCurrentMessageBox();
        // Only cloud play asks. LAN play stays paused and records its close type, which makes the
        // next status 2 return early above.
        if (PlayerServices::playData().iPlayType == PlayTypeCloud)
            showMessageBox("当前为3G网络，是否继续播放?", PlayerAlertCellular, {"退出", "继续"});
        else
            playerCloseType = PlayerCloseLanShareCellular;
        break;
    default:
        break;
    }
}

bool PlayerViewController::passcodeShown() const
{
    auto layer = ui_layer_.lock();
    return layer && layer->isDisplayingPrivatePasswordWindow();
}

// Rendering stops first, even under the passcode window. In that case the earlier record is kept:
// playback is already paused by then, and recording afresh would mistake that pause for the user's
// own.
void PlayerViewController::applicationWillResignActiveNotification()
{
    PlayerServices::playerLogic().setRenderEnabled(false);
    if (passcodeShown())
        return;
    // A hidden pause button means playback was already paused, so the return must not start it.
    if (playerControlBarVC->pauseBtn->isHidden()) {
        bPauseForPlayerStateRecord = true;
    } else {
        bPauseForPlayerStateRecord = false;
        playerControlBarVC->pauseAction(nullptr);
    }
}

void PlayerViewController::resumeAfterActive()
{
    PlayerServices::playerLogic().setRenderEnabled(true);
    if (!bPauseForPlayerStateRecord)
        playerControlBarVC->playAction(nullptr);
}

void PlayerViewController::applicationDidBecomeActiveNotification()
{
    std::weak_ptr<PlayerViewController> weak = self();
    auto layer = ui_layer_.lock();
    if (layer && layer->isDisplayingPrivatePasswordWindow()) {
        // Rendering and playback both wait for the passcode window: the resume is handed to the
        // layer instead of running now.
        layer->privatePasswordWindowRemoveBlock([weak] {
            if (auto s = weak.lock())
                s->resumeAfterActive();
        });
        return;
    }
    resumeAfterActive();
}

void PlayerViewController::applicationWillEnterForegroundNotification()
{
    ui::Application::shared().setStatusBarHidden(false);
    auto held = self();
    // bBarsHidden is read when the second is up, not now, so bars toggled meanwhile are respected.
    // The strong capture keeps the screen alive until then.
    fnd::RunLoop::main().performAfter(1, [held] {
        if (held->bBarsHidden)
            ui::Application::shared().setStatusBarHidden(true);
    });
}

void PlayerViewController::applicationWillTerminateNotification()
{
    // There is no time to wait for a close reply, so the screen goes at once, without animation.
    dismissPlayer(false);
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void PlayerViewController::screenDidConnect(const fnd::Notification *)
{
    // Only the first load's caption holds this back. Once a buffering figure such as "37%" has
    // replaced it, a new screen is taken up immediately.
    if (bufferPercentView->bufferPercentLabel->text() == kLoadingCaption)
        return; // the load reply takes the screen over
    playerVideoView->setAutoresizingMask(ui::AutoresizingNone);
    PlayerServices::hideBarsTimer().pause();
    if (auto b = bridge())
        b->openHMDI();
    airPlayView->setHidden(false);
}

void PlayerViewController::screenDidDisconnect(const fnd::Notification *)
{
    if (auto b = bridge())
        b->closeHMDI();
    airPlayView->setHidden(true);
    ui::Rect bounds = view()->bounds();
    // Starts 20 points above the view and is 20 taller, so the bottom edges still meet: a height
    // of 768 gives a frame from -20 to 768. Sending it to the back keeps the controls on top.
    playerVideoView->setFrame({0, -20, bounds.width(), bounds.height() + 20});
    view()->sendSubviewToBack(playerVideoView.get());
}

void PlayerViewController::showBufferPercent(int32_t percent)
{
    // 99 still shows "99%"; 100 or more removes the loading view.
    if (percent >= 100) {
        bufferPercentView->hideLoadingView();
        return;
    }
    bufferPercentView->showLoadingWithText(std::to_string(percent) + "%");
}

void PlayerViewController::bufferFinsih()
{
    bufferPercentView->hideLoadingView();
}

void PlayerViewController::clickedButtonAtIndex(ui::AlertView &alert, int index)
{
    switch (alert.tag()) {
    case PlayerAlertLoadTimeOut:
        // Does the work of rspPlayerClose(), which can no longer run because the time-out removed
        // the observers.
        PlayerServices::hideBarsTimer().close();
        dismissPlayer(dismissalAnimated());
        break;
    case PlayerAlertLoadFailed:
        closeAction(nullptr);
        break;
    case PlayerAlertCellular:
        // The indexes follow the button order given in networkStatusChanged(): 0 leaves, 1
        // continues.
        if (index == 0)
            closeAction(nullptr);
        else if (index == 1)
            playerControlBarVC->playAction(nullptr);
        break;
    default:
        break;
    }
}

void NBRegisterPlayerScreens()
{
    NBScreens::registerScreen(PlayerViewController::kLayoutName, [] {
        // The UI layer is looked up each time a screen is made, not at registration, so the screen
        // gets the layer current at that moment.
        return PlayerViewController::create(std::weak_ptr<NBUILayer>(NBCurrentUILayer()));
    });
}

// The full-screen player. Once the shared play record describes the item,
// the screen is presented over the root screen; it asks the player logic to
// load the item, shows a loading state with a 30-second time-out, enables
// its controls when the load succeeds, follows the player notifications,
// network changes, the application's life cycle and external screens, and
// dismisses itself once the player has closed. Its interactive layer (the
// pan that seeks or sets the volume, the tap that shows or hides the bars,
// the first-use guide, the lock, the screen mode, the volume, definition
// and subtitle pop-ups and the seek read-outs) lives in
// PlayerViewGestures.cpp. It never talks to the player library or a
// server itself. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "NBLogicPlayerHideBarsTimer.h"
#include "PlayerControlBarViewController.h"
#include "PlayerSubtitleViewController.h"
#include "PlayerWidgets.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "ui_alert_view.h"
#include "ui_popover.h"
#include "ui_view_controller.h"

class NBUILayer;
class videoView;

// Message-box tags.
enum PlayerAlertTag : int {
    PlayerAlertLoadTimeOut = 777,
    PlayerAlertLoadFailed = 888,
    PlayerAlertCellular = 999,
};

// playerCloseType.
enum PlayerCloseType : int32_t {
    PlayerCloseNone = 0,
    PlayerCloseLoadFailed = 1,
    PlayerCloseLanShareCellular = 3,
};

// enumDirection of a pan.
enum PlayerPanDirection : int32_t {
    PlayerPanUndecided = 0,
    PlayerPanSeek = 1,
    PlayerPanVolume = 2,
};

class PlayerViewController : public ui::ViewController,
                             public PlayerBufferPercentDelegate,
                             public PlayerTimerFiredToHideDelegate,
                             public PlayerControlBarDelegate,
                             public PlayerSubtitleViewControllerDelegate,
                             public PlayerDefinitionViewDelegate,
                             public PlayerGuideViewDelegate,
                             public ui::AlertViewDelegate,
                             public ui::PopoverControllerDelegate
{
  public:
    static constexpr const char *kLayoutName = "PlayerViewController";
    static constexpr double kLoadTimeOut = 30;
    // The loading view's caption while the first load runs.
    static constexpr const char *kLoadingCaption = "正在努力加载影片...";
    static constexpr double kBarsAnimation = 0.3;
    static constexpr double kEndCaptionSeconds = 2;
    static constexpr ui::Size kSubtitlePopoverSize{426, 210};
    // The device model whose dismissals are not animated.
    static constexpr int kFirstTabletModel = 50;

    // uiLayer: the passcode window's owner.
    static std::shared_ptr<PlayerViewController> create(std::weak_ptr<NBUILayer> uiLayer);
    ~PlayerViewController() override;
    const char *className() const override { return kLayoutName; }

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    // The way out of playback.
    void closeAction(ui::View *sender);
    void setPlayerControlEnable(bool enable);
    void showCurrentDefinition();
    void showLoadTimeOutMessageBox();

    // Notifications.
    void rspPlayerLoad(const fnd::Notification &notification);
    void rspPlayerClose(const fnd::Notification &notification);
    void rspVodGetSubTitle(const fnd::Notification &notification);
    void loginStateChange(const fnd::Notification &notification);
    void networkStatusChanged(const fnd::Notification &notification);
    void applicationWillResignActiveNotification();
    void applicationDidBecomeActiveNotification();
    void applicationWillEnterForegroundNotification();
    void applicationWillTerminateNotification();
    void screenDidConnect(const fnd::Notification *notification);
    void screenDidDisconnect(const fnd::Notification *notification);

    void showBufferPercent(int32_t percent) override;
    void bufferFinsih() override;
    void clickedButtonAtIndex(ui::AlertView &alert, int index) override;

    // Gestures and overlays.
    void progressAndSoundGesture(ui::GestureRecognizer *recognizer);
    void controlBarGesture(ui::GestureRecognizer *recognizer);
    void handlePanGestureForProgress(ui::Point translation);
    void handlePanGestureForSound(ui::Point translation);
    void displayControlBar();
    void hideControlBar();
    void timerFiredToHide() override;
    void screenLockAction(ui::View *sender);
    void screenLockBackControl(ui::View *sender);
    void screenModeAction(ui::View *sender);
    void soundAction(ui::View *button) override;
    void controlBarSoundAction(ui::View *button);
    void definitionAction(ui::View *button) override;
    void subtitleAction(ui::View *button) override;
    void sliderBeginAction() override;
    void sliderChangeActionWithValue(float seconds) override;
    void sliderEndAction() override;
    void sliderCancelAction() override;
    void definitionWillChange() override;
    void definitionNotChange() override;
    void guideViewWillDismiss() override;
    void popoverControllerDidDismissPopover(ui::PopoverController &) override;
    void subtitleViewWillDismiss() override;

    // The seek preview's left edge for v seconds: its centre follows the
    // slider's thumb over a bar of width barWidth, kept inside the bar.
    // A duration of 0 or less (a clip under a second, an unknown length)
    // counts as the start.
    static double previewLeft(float seconds, float duration, double barWidth, double width);

    // Outlets.
    std::shared_ptr<videoView> playerVideoView;
    ui::ViewPtr titleView;
    ui::LabelPtr titleLabel;
    std::shared_ptr<ui::Button> subtitleBtn;
    std::weak_ptr<ui::Button> screenModeBtn;
    std::weak_ptr<ui::Button> screenLockBtn;
    std::weak_ptr<ui::View> controlBarView;
    ui::ViewPtr gestureView;
    std::shared_ptr<ui::PanGestureRecognizer> panGesture;
    std::weak_ptr<ui::TapGestureRecognizer> singleTapGesture;
    std::weak_ptr<ui::TapGestureRecognizer> doubleTapGesture;
    ui::ViewPtr seekTimeView;
    ui::ImageViewPtr seekTimeImgV;
    ui::LabelPtr seekTimeLabel;
    ui::LabelPtr offsetTimeLabel;
    ui::ImageViewPtr headlineImgV;
    ui::ImageViewPtr playerBackImgV;
    std::shared_ptr<PlayerLoadingPercentView> bufferPercentView;
    ui::ViewPtr airPlayView;

    // Made at run time.
    std::shared_ptr<PlayerControlBarViewController> playerControlBarVC;
    std::shared_ptr<PlayerVolumeView> volumeView;
    std::shared_ptr<PlayerDefinitionView> definitionView;
    std::shared_ptr<PlayerVideoMiniView> videoMiniView;
    std::shared_ptr<ui::PopoverController> subtitlePopover;
    ui::ViewPtr definitionChangingStateView;
    std::shared_ptr<ui::Control> screenLockBackgroundControl;

    // State.
    bool bBarsHidden = false;
    int32_t enumDirection = PlayerPanUndecided;
    ui::Point lastVolumeGestureTransition;
    int32_t enumSubtitleViewState = PlayerSubtitleLoading;
    int32_t playerCloseType = PlayerCloseNone;
    bool bPauseForPlayerStateRecord = false;

  private:
    explicit PlayerViewController(std::weak_ptr<NBUILayer> uiLayer);
    std::shared_ptr<PlayerViewController> self();
    void observe();
    void hideDefinitionButton();
    void cancelTimeOut();
    void dismissPlayer(bool animated);
    bool dismissalAnimated() const;
    bool passcodeShown() const;
    void resumeAfterActive();
    void openGuide(bool disableControls);
    void removeVolumeView();
    // The volume view taken down when it shows; else loaded and shown at
    // the point placeAbove gives for the button and the view's size.
    void toggleVolumeView(ui::View *button,
                          const std::function<ui::Point(ui::View &, ui::Size)> &placeAbove);
    void removeDefinitionView();
    void showMessageBox(const std::string &title, int tag, std::vector<std::string> buttons);
    // The bars' places for shown or hidden.
    void placeBars(bool hidden);
    void showOffset(ui::Label &label, float seconds, bool minus);

    std::weak_ptr<NBUILayer> ui_layer_;
    std::shared_ptr<fnd::Timer> time_out_;
    bool dismissed_ = false;
};

// Registers the player's screens and layouts under their layout names.
void NBRegisterPlayerScreens();

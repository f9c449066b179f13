// The player screen's interactive layer: pans that seek or set the volume,
// the tap that shows or hides the bars, the first-use guide, the lock, the
// screen mode, the pop-ups and the seek read-outs.
#include <algorithm>
#include <cmath>

#include "PlayerServices.h"
#include "PlayerViewController.h"
#include "QZActivityIndicatorView.h"
#include "UIImage+QZUI.h"
#include "ui_application.h"
#include "ui_builder.h"
#include "ui_navigation_controller.h"

namespace
{

// One point of horizontal travel is one second; two points up raise the
// volume by one.
constexpr double kVolumePerPoint = 0.5;
// The sound and quality pop-ups sit this many points above the button that opens them.
constexpr double kPopupGap = 10;
constexpr double kLockFlashSeconds = 2;
// The slider thumb's centre runs from this far from either end of the bar.
constexpr double kThumbInset = 14;
constexpr double kPreviewGap = 10;

// One row per screen mode. Following next from 0 gives 1, 2 and then 0 again, so repeated presses
// go round all three modes.
struct ModeStep {
    int next;
    const char *image;
};
// By the button's tag (the mode now): the next mode and its button image.
constexpr ModeStep kModeSteps[] = {
    {1, "player_height_mode_btn"}, {2, "player_origin_mode_btn"}, {0, "player_width_mode_btn"}};

// Both states are set together, the pressed image being the same name with "_down" added, so a
// button never shows one mode at rest and another while held.
void setButtonImages(ui::Button &button, const std::string &name)
{
    button.setImage(qz_imageNamed(name), ui::ControlStateNormal);
    button.setImage(qz_imageNamed(name + "_down"), ui::ControlStateHighlighted);
}

} // namespace

// The sign comes from minus and not from seconds, so callers pass a distance that is already
// positive.
void PlayerViewController::showOffset(ui::Label &label, float seconds, bool minus)
{
    label.setText(std::string(minus ? "[-" : "[+") + playerTimeText(seconds) + "]");
}

// Pauses playback behind the guide; guideViewWillDismiss starts it again and enables the controls.
// If the layout yields nothing, or its first object is of another type, the method leaves before
// pausing, since no guide would be there to resume the film.
void PlayerViewController::openGuide(bool disableControls)
{
    auto objects = ui::LayoutBuilders::load("PlayerGuideView", self());
    auto guide = objects.empty() ? nullptr : std::dynamic_pointer_cast<PlayerGuideView>(objects.front());
    if (!guide)
        return;
    guide->setFrame(view()->bounds());
    guide->delegate = self();
    view()->addSubview(guide);
    playerControlBarVC->pauseAction(nullptr);
    if (disableControls)
        setPlayerControlEnable(false);
}

// The first Changed event fixes the pan's direction for the rest of the stroke, so a seek that
// drifts upwards does not turn into a volume change. Travel equal on both axes counts as volume. A
// seek only updates the read-out while the finger moves and reaches the player once, at Ended.
void PlayerViewController::progressAndSoundGesture(ui::GestureRecognizer *recognizer)
{
    auto *pan = dynamic_cast<ui::PanGestureRecognizer *>(recognizer);
    if (!pan)
        return;
    ui::Point t = pan->translationInView(pan->view().get());
    switch (pan->state()) {
    case ui::GestureState::Began:
        enumDirection = PlayerPanUndecided;
        // The volume steps are measured from the last translation seen, so each stroke has to
        // start from its own first one and not from where the stroke before it stopped.
        lastVolumeGestureTransition = t;
        if (PlayerServices::appData().bPlayerFirstStart())
            openGuide(true);
        break;
    case ui::GestureState::Changed:
        if (enumDirection == PlayerPanUndecided)
            enumDirection = std::fabs(t.x) > std::fabs(t.y) ? PlayerPanSeek : PlayerPanVolume;
        if (enumDirection == PlayerPanSeek) {
            seekTimeView->setHidden(false);
            handlePanGestureForProgress(t);
        } else {
            handlePanGestureForSound(t);
        }
        break;
    case ui::GestureState::Ended:
        if (enumDirection == PlayerPanSeek) {
            // The translation counts from the start of the stroke, so t.x is the whole offset in
            // seconds: at 120 with 45 points to the right, the player is asked for 165.
            PlayerServices::playerLogic().setPanSeek(PlayerServices::playData().fVideoCurrentTime +
                                                     float(t.x));
            seekTimeView->setHidden(true);
        }
        break;
    // A stroke that is broken off hides the read-out and asks for no seek.
    case ui::GestureState::Cancelled:
    case ui::GestureState::Failed:
        seekTimeView->setHidden(true);
        break;
    default:
        break;
    }
}

// Shows where the seek would land, holding the time shown between zero and the film's length. At
// 100 seconds in a film of 600, a pan of -25 reads as 75 with a minus offset of 25.
void PlayerViewController::handlePanGestureForProgress(ui::Point translation)
{
    const NBPlayData &play = PlayerServices::playData();
    float x = float(translation.x);
    float target = play.fVideoCurrentTime + x;
    if (target < 0) {
        seekTimeLabel->setText(playerTimeText(0));
        // x is negative here, because the target fell below zero, and showOffset wants the
        // distance without its sign.
        showOffset(*offsetTimeLabel, -x, true);
    } else if (target > play.fVideoTotalTime) {
        seekTimeLabel->setText(playerTimeText(play.fVideoTotalTime));
        showOffset(*offsetTimeLabel, x, false);
    } else {
        seekTimeLabel->setText(playerTimeText(target));
        showOffset(*offsetTimeLabel, x > 0 ? x : -x, x <= 0);
    }
}

// Translations grow from the start of the stroke, so only the change since the last event is
// applied. Screen y grows downwards, which is why the new value is subtracted: going from -10 to
// -16 gives 6 * 0.5, a rise of 3.
void PlayerViewController::handlePanGestureForSound(ui::Point translation)
{
    PlayerServices::volumeControl().changeVolume(
        float((lastVolumeGestureTransition.y - translation.y) * kVolumePerPoint));
    lastVolumeGestureTransition = translation;
}

// On first use the guide opens without disabling the controls, and the bars are still toggled
// beneath it.
void PlayerViewController::controlBarGesture(ui::GestureRecognizer *)
{
    if (PlayerServices::appData().bPlayerFirstStart())
        openGuide(false);
    if (bBarsHidden)
        displayControlBar();
    else
        hideControlBar();
}

// Undoes openGuide. Enabling the controls is right for both ways of opening it, as it changes
// nothing where they were left enabled.
void PlayerViewController::guideViewWillDismiss()
{
    playerControlBarVC->playAction(nullptr);
    setPlayerControlEnable(true);
}

// Sets the two end positions that the animations in displayControlBar and hideControlBar move
// between. A hidden control bar starts exactly at the view's bottom edge; a hidden title bar goes
// 20 points further up than its own height, so one of 64 points ends at -84.
void PlayerViewController::placeBars(bool hidden)
{
    const double height = view()->bounds().height();
    if (auto container = controlBarView.lock()) {
        ui::Rect f = container->frame();
        f.origin.y = hidden ? height : height - f.height();
        container->setFrame(f);
    }
    ui::Rect t = titleView->frame();
    t.origin.y = hidden ? -20 - t.height() : 0;
    titleView->setFrame(t);
}

// Restarts the hiding countdown and brings back the bars and the lock button together. bBarsHidden
// changes at once and not when the animation ends, so a tap made during the movement already
// toggles the other way.
void PlayerViewController::displayControlBar()
{
    PlayerServices::hideBarsTimer().reclock();
    ui::Application::shared().setStatusBarHidden(false);
    bBarsHidden = false;
    // The closures hold the screen strongly, so it stays alive until the animation has finished
    // with it.
    auto held = self();
    ui::View::animate(kBarsAnimation, [held] {
        held->placeBars(false);
        if (auto lock = held->screenLockBtn.lock())
            lock->setAlpha(1);
    });
}

// Counterpart of displayControlBar. The countdown is paused because there is nothing left to hide,
// and open pop-ups fade out along with the bars.
void PlayerViewController::hideControlBar()
{
    PlayerServices::hideBarsTimer().pause();
    ui::Application::shared().setStatusBarHidden(true);
    bBarsHidden = true;
    auto held = self();
    ui::View::animate(
        kBarsAnimation,
        [held] {
            held->placeBars(true);
            if (auto lock = held->screenLockBtn.lock())
                lock->setAlpha(0);
            if (held->volumeView)
                held->volumeView->setAlpha(0);
            if (held->definitionView)
                held->definitionView->setAlpha(0);
        },
        [held](bool) {
            held->removeVolumeView();
            held->removeDefinitionView();
        });
}

void PlayerViewController::timerFiredToHide() { hideControlBar(); }

// Whether screenLockBackgroundControl exists is the locked state itself: the first press creates
// the cover and the next one removes it.
void PlayerViewController::screenLockAction(ui::View *)
{
    auto lock = screenLockBtn.lock();
    if (!lock)
        return;
    if (!screenLockBackgroundControl) {
        auto cover = std::make_shared<ui::Control>(view()->bounds());
        cover->setBackgroundColor(ui::Color::clear());
        // The screen keeps the cover, and the cover keeps its handler, so a strong reference in
        // the handler would form a cycle and neither would be released.
        std::weak_ptr<PlayerViewController> weak = self();
        cover->addHandler(
            [weak](ui::Control &sender) {
                if (auto s = weak.lock())
                    s->screenLockBackControl(&sender);
            },
            ui::ControlEventTouchUpInside);
        // Placed directly under the lock button, the clear cover takes the touches meant for the
        // views beneath it while the lock stays within reach.
        view()->insertSubviewBelow(cover, lock.get());
        screenLockBackgroundControl = cover;
        setButtonImages(*lock, "player_lock");
        hideControlBar();
        return;
    }
    setButtonImages(*lock, "player_unlock");
    screenLockBackgroundControl->removeFromSuperview();
    screenLockBackgroundControl.reset();
    displayControlBar();
}

// While locked, a tap on the cover brings the faded lock button back for a moment so that the user
// can unlock. If the button is already fully visible, the tap is ignored and no further fade is
// scheduled.
void PlayerViewController::screenLockBackControl(ui::View *)
{
    auto lock = screenLockBtn.lock();
    if (!lock || lock->alpha() >= 1)
        return;
    ui::View::animate(kBarsAnimation, [lock] { lock->setAlpha(1); });
    auto held = self();
    fnd::RunLoop::main().performAfter(kLockFlashSeconds, [held] {
        auto button = held->screenLockBtn.lock();
        // The user may have unlocked during the wait. displayControlBar has then cleared
        // bBarsHidden, and the button must stay visible with the bars.
        if (held->bBarsHidden && button)
            ui::View::animate(kBarsAnimation, [button] { button->setAlpha(0); });
    });
}

void PlayerViewController::screenModeAction(ui::View *)
{
    PlayerServices::hideBarsTimer().reclock();
    auto button = screenModeBtn.lock();
    // The tag is used as an index into kModeSteps, so a value outside 0 to 2 must stop here. The
    // button may also be gone, as it is held weakly.
    if (!button || button->tag() < 0 || button->tag() > 2)
        return;
    const ModeStep &step = kModeSteps[button->tag()];
    PlayerServices::playerLogic().setVideoAlignmode(step.next);
    // The tag has to move on with the player's mode, because the next press reads the current mode
    // from it.
    button->setTag(step.next);
    setButtonImages(*button, step.image);
}

void PlayerViewController::removeVolumeView()
{
    if (volumeView)
        volumeView->removeFromSuperview();
    volumeView.reset();
}

void PlayerViewController::removeDefinitionView()
{
    if (definitionView)
        definitionView->removeFromSuperview();
    definitionView.reset();
}

// One volume pop-up serves both sound buttons. If it is open, it closes whichever button was
// pressed; otherwise it is loaded first, since placeAbove needs its size to work out the position.
void PlayerViewController::toggleVolumeView(
    ui::View *button, const std::function<ui::Point(ui::View &, ui::Size)> &placeAbove)
{
    // A pop-up's button is a touch of the controls: the bars, and the
    // pop-up that goes with them, stay while the user chooses.
    PlayerServices::hideBarsTimer().reclock();
    if (volumeView) {
        removeVolumeView();
        return;
    }
    volumeView = loadPlayerWidget<PlayerVolumeView>("PlayerVolumeView");
    if (!volumeView || !button)
        return;
    ui::Size size = volumeView->frame().size;
    volumeView->setFrame({placeAbove(*button, size), size});
    view()->addSubview(volumeView);
}

void PlayerViewController::soundAction(ui::View *button)
{
    removeDefinitionView();
    // The placing function is called before toggleVolumeView returns and is not kept, so a plain
    // this is enough.
    toggleVolumeView(button, [this](ui::View &b, ui::Size size) {
        // Centres the pop-up over the button, with its lower edge 10 points above it. For the 50
        // by 170 volume view and a button 44 wide, the corner is at (-3, -180) in the button's own
        // coordinates.
        return b.convertPointToView(
            {b.bounds().width() / 2 - size.width / 2, -kPopupGap - size.height}, view().get());
    });
}

void PlayerViewController::controlBarSoundAction(ui::View *button)
{
    toggleVolumeView(button, [this](ui::View &b, ui::Size size) {
        ui::ViewPtr above = view()->superview() ? view()->superview() : view();
        return b.convertPointToView({0, -5 - size.height}, above.get());
    });
}

// Opens or closes the quality pop-up. The volume pop-up goes first, so this button never leaves
// the two open side by side.
void PlayerViewController::definitionAction(ui::View *)
{
    PlayerServices::hideBarsTimer().reclock();
    removeVolumeView();
    if (definitionView) {
        removeDefinitionView();
        return;
    }
    definitionView = loadPlayerWidget<PlayerDefinitionView>("PlayerDefinitionView");
    if (!definitionView)
        return;
    definitionView->delegate = self();
    const auto &button = playerControlBarVC->definitionBtn;
    ui::Size size = definitionView->frame().size;
    // The point is worked out in gestureView's coordinates although the pop-up is added to the
    // screen's view. The layout gives the gesture layer the view's bounds and lets it resize with
    // it, so the two agree.
    ui::Point at = button->convertPointToView(
        {button->bounds().width() / 2 - size.width / 2, -kPopupGap - size.height},
        gestureView.get());
    definitionView->setFrame({at, size});
    view()->addSubview(definitionView);
}

void PlayerViewController::definitionNotChange() { removeDefinitionView(); }

// Called once the player has accepted a new quality. The pop-up closes, and a clear overlay
// carries the loading text while the controls are disabled.
void PlayerViewController::definitionWillChange()
{
    removeDefinitionView();
    if (PlayerServices::playData().movieType == MovieKindOnline)
        showCurrentDefinition();
    auto overlay = std::make_shared<ui::View>(view()->bounds());
    overlay->setBackgroundColor(ui::Color::clear());
    // The overlay is there only to show the text; touches are held back by disabling the controls
    // below.
    overlay->setUserInteractionEnabled(false);
    view()->addSubview(overlay);
    qz_showLoadingViewWithText(*overlay, std::string("正在切换视频清晰度"));
    definitionChangingStateView = overlay;
    setPlayerControlEnable(false);
}

// Pauses the film and disables the controls while the subtitle list is open; the two dismissal
// callbacks below undo both. The popover is kept in a member because nothing else here owns it
// once this method returns.
void PlayerViewController::subtitleAction(ui::View *)
{
    removeVolumeView();
    removeDefinitionView();
    playerControlBarVC->pauseAction(nullptr);
    setPlayerControlEnable(false);
    auto list = PlayerSubtitleViewController::create();
    list->subTitleDelegate = self();
    auto navigation = std::make_shared<ui::NavigationController>(list);
    subtitlePopover = std::make_shared<ui::PopoverController>(navigation);
    subtitlePopover->setDelegate(self());
    subtitlePopover->setPopoverContentSize(kSubtitlePopoverSize);
    const auto &button = playerControlBarVC->subtitleBtn;
    ui::Rect from = button->convertRectToView(
        {-183, -10, kSubtitlePopoverSize.width, kSubtitlePopoverSize.height}, gestureView.get());
    subtitlePopover->presentFromRect(from, *view(), ui::PopoverArrowDown, true);
    list->setEnumSubtitleViewState(enumSubtitleViewState);
}

void PlayerViewController::popoverControllerDidDismissPopover(ui::PopoverController &)
{
    playerControlBarVC->playAction(nullptr);
    setPlayerControlEnable(true);
    subtitlePopover.reset();
}

void PlayerViewController::subtitleViewWillDismiss()
{
    playerControlBarVC->playAction(nullptr);
    setPlayerControlEnable(true);
}

// Needs no preparation, as the first value change shows the read-out or loads the preview.
void PlayerViewController::sliderBeginAction() {}

// Centres a preview of the given width over the slider's thumb, then keeps it inside the bar. The
// thumb's centre travels from 14 to barWidth - 14, which the middle term accounts for. With a bar
// of 1024 and a preview of 200, halfway gives 512 + 0 - 100 = 412, while the start gives 14 - 100
// = -86, held at 0.
double PlayerViewController::previewLeft(float seconds, float duration, double barWidth,
                                         double width)
{
    // Before the length is known, duration is 0, and the preview stays at the start instead of
    // dividing by zero.
    double r = duration > 0 ? double(seconds) / duration : 0;
    double left = barWidth * r + 2 * kThumbInset * (0.5 - r) - width / 2;
    // std::clamp needs an upper bound no lower than its lower one, so a preview wider than the bar
    // gets the range 0 to 0.
    return std::clamp(left, 0.0, std::max(0.0, barWidth - width));
}

// Shows a drag in one of two ways: with screenshot sheets, a preview that follows the thumb;
// without them, the centre read-out that pans also use. Dragging moves nothing in the film here.
void PlayerViewController::sliderChangeActionWithValue(float seconds)
{
    const NBPlayData &play = PlayerServices::playData();
    auto container = controlBarView.lock();
    if (play.marBigScreenSnptUrl && !play.marBigScreenSnptUrl->empty() && container) {
        seekTimeView->setHidden(true);
        // The preview is loaded on the first change of a drag and then reused. Its height above
        // the bar is set once, here, while its horizontal place is worked out again for each
        // value.
        if (!videoMiniView) {
            videoMiniView = loadPlayerWidget<PlayerVideoMiniView>("PlayerVideoMiniView");
            if (!videoMiniView)
                return;
            ui::Rect f = videoMiniView->frame();
            f.origin.y = container->frame().minY() - f.height() - kPreviewGap;
            videoMiniView->setFrame(f);
            view()->addSubview(videoMiniView);
        }
        ui::Rect f = videoMiniView->frame();
        f.origin.x = previewLeft(seconds, play.fVideoTotalTime, container->frame().width(),
                                 f.width());
        videoMiniView->setFrame(f);
        videoMiniView->setFVideoPlayedSeconds(seconds);
        return;
    }
    seekTimeView->setHidden(false);
    seekTimeLabel->setText(playerTimeText(seconds));
    float now = play.fVideoCurrentTime;
    if (seconds < now)
        showOffset(*offsetTimeLabel, now - seconds, true);
    else
        showOffset(*offsetTimeLabel, seconds - now, false);
}

// Clears away whichever display the drag used. Dropping the preview makes the next drag load a new
// one, placed against the bar's position at that time.
void PlayerViewController::sliderEndAction()
{
    seekTimeView->setHidden(true);
    if (videoMiniView)
        videoMiniView->removeFromSuperview();
    videoMiniView.reset();
}

void PlayerViewController::sliderCancelAction() { sliderEndAction(); }

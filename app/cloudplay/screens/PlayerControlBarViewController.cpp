/*
 * Lays out the bar under the picture and wires its controls between the player logic, the
 * bar-hiding timer and the screen that is its delegate. The layout builder makes the views, stores
 * them in the bar's outlets and binds their actions, so the outlets are null until the view has
 * loaded. Taps and drags go out through the action methods, while positions, rates and load
 * replies come in through the delegate methods and the notification. The flag
 * bCanChangeSliderValue joins the two directions: it is false during a drag, and incoming
 * positions are then dropped.
 */
#include "PlayerControlBarViewController.h"

#include <cstdio>

#include "NBReply.h"
#include "PlayerLayoutKit.h"
#include "PlayerServices.h"
#include "ui_builder.h"

namespace
{

using Bar = PlayerControlBarViewController;
using PlayerLayout::bindAction;

// The slider spans the bar's whole width on top, so that its thumb's
// centre runs from 14 points to the width less 14; the buttons and labels
// sit in a row below it.
ui::LayoutBuilders::Objects build(const std::shared_ptr<fnd::Object> &owner)
{
    // Null when the owner is not a bar. The views are still built then, but no action is bound and
    // no outlet is set.
    auto bar = std::dynamic_pointer_cast<Bar>(owner);
    const double w = 1024, h = Bar::kHeight;
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, w, h));
    view->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    auto back = std::make_shared<ui::ImageView>(view->bounds());
    back->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    back->setBackgroundColor(ui::Color::rgba(0, 0, 0, 0.7));
    auto slider = std::make_shared<NBPlayerSlider>(ui::Rect(0, 2, w, 28));
    slider->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    // Play and pause share one frame, so one of them has to be hidden at any time; showPlaying
    // swaps them.
    auto play = PlayerLayout::imageButton(ui::Rect(12, 32, 44, 44), "player_play");
    auto pause = PlayerLayout::imageButton(ui::Rect(12, 32, 44, 44), "player_pause");
    play->setHidden(true); // a load plays unless the screen pauses it
    auto time = PlayerLayout::whiteLabel(ui::Rect(66, 40, 170, 28), 16, ui::TextAlignment::Left);
    time->setText("00:00:00/00:00:00");
    auto speed = PlayerLayout::whiteLabel(ui::Rect(240, 40, 110, 28), 14, ui::TextAlignment::Left);
    auto volume = PlayerLayout::imageButton(ui::Rect(820, 32, 44, 44), "player_volume");
    auto definition = std::make_shared<ui::Button>(ui::ButtonType::Custom, ui::Rect(876, 30, 60, 34));
    definition->setBackgroundImage(qz_imageNamed("player_definition_btn"));
    definition->setTitleColor(ui::Color::whiteColor());
    definition->setTitleColor(ui::Color::white(0.5), ui::ControlStateDisabled);
    definition->titleLabel()->setFont(ui::Font::systemFont(15));
    // Under the button, its whole line inside the bar.
    auto definitionCaption = PlayerLayout::whiteLabel(ui::Rect(876, 64, 60, 14), 10);
    definitionCaption->setText("清晰度");
    auto subtitle = PlayerLayout::imageButton(ui::Rect(950, 32, 60, 44), "player_subtitle");
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             back, slider, play, pause, time, speed, volume, definition, definitionCaption,
             subtitle})
        view->addSubview(v);
    // The right-hand group gives way on its left, so it keeps its distance from the right edge
    // when the bar is wider than 1024. At a width of 1280, the volume button moves from 820 to
    // 1076.
    for (const ui::ViewPtr &v :
         std::initializer_list<ui::ViewPtr>{volume, definition, definitionCaption, subtitle})
        v->setAutoresizingMask(ui::AutoresizingFlexibleLeftMargin);

    if (bar) {
        bindAction(*play, bar, &Bar::playAction);
        bindAction(*pause, bar, &Bar::pauseAction);
        bindAction(*volume, bar, &Bar::soundAction);
        bindAction(*definition, bar, &Bar::definitionAction);
        bindAction(*subtitle, bar, &Bar::subtitleAction);
        // The bar owns the slider through controlSlider and the slider owns its handlers, so a
        // strong pointer here would be a cycle that keeps both alive.
        std::weak_ptr<Bar> weak = bar;
        auto on = [&](void (Bar::*action)(ui::View *), unsigned events) {
            // The stored handler copies weak and action, because it runs long after this
            // function's locals are gone. Only the outer lambda, used at once, may capture by
            // reference.
            slider->addHandler(
                [weak, action](ui::Control &sender) {
                    if (auto b = weak.lock())
                        ((*b).*action)(&sender);
                },
                events);
        };
        on(&Bar::sliderBeginAction, ui::ControlEventTouchDown);
        on(&Bar::sliderChangeAction, ui::ControlEventValueChanged);
        // A finger may leave the slider before it lifts, so both kinds of release end the drag and
        // seek. A cancelled touch has its own action, which does not seek.
        on(&Bar::sliderEndAction, ui::ControlEventTouchUpInside | ui::ControlEventTouchUpOutside);
        on(&Bar::sliderCancelAction, ui::ControlEventTouchCancel);
        bar->speedLabel = speed;
        bar->timeLabel = time;
        bar->controlSlider = slider;
        bar->controlBackgroundImgV = back;
        bar->volumeBtn = volume;
        bar->pauseBtn = pause;
        bar->playBtn = play;
        bar->definitionBtn = definition;
        bar->definitionL = definitionCaption;
        bar->subtitleBtn = subtitle;
    }
    return {view};
}

} // namespace

// Switches to megabytes with one decimal from 1024 up, and below that shows whole kilobytes: 1536
// gives "1.5MB/s" and 300 gives "300KB/s".
std::string playerRateText(float kilobytesPerSecond)
{
    char text[32];
    if (kilobytesPerSecond >= 1024)
        std::snprintf(text, sizeof text, "%.1fMB/s", double(kilobytesPerSecond) / 1024);
    else
        std::snprintf(text, sizeof text, "%.fKB/s", double(kilobytesPerSecond));
    return text;
}

std::shared_ptr<PlayerControlBarViewController> PlayerControlBarViewController::create()
{
    // The layouts must be registered before the bar loads its view by name. The hasBuilder test
    // keeps a second bar from registering the same name again.
    registerPlayerWidgetLayouts();
    if (!ui::LayoutBuilders::hasBuilder(kLayoutName))
        ui::LayoutBuilders::registerBuilder(kLayoutName, build);
    std::shared_ptr<Bar> bar(new Bar());
    // Observing starts here and not in the constructor, because the weak pointer can only be taken
    // once a shared_ptr owns the bar. The raw pointer is the key the destructor removes the
    // observer by.
    fnd::NotificationCenter::defaultCenter().addObserver(
        bar.get(), "rspPlayerLoad:", [weak = std::weak_ptr<Bar>(bar)](const fnd::Notification &n) {
            if (auto b = weak.lock())
                b->rspLoadResult(n);
        });
    NBLogicPlayer &logic = PlayerServices::playerLogic();
    logic.showCurrentPosDelegate = bar;
    logic.showDownLoadRateDelegate = bar;
    return bar;
}

PlayerControlBarViewController::PlayerControlBarViewController() : ui::ViewController(kLayoutName)
{
}

PlayerControlBarViewController::~PlayerControlBarViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void PlayerControlBarViewController::viewDidLoad()
{
    auto back = qz_imageNamed("player_controlbar_back");
    // The insets keep a 5 point border unstretched as the bar widens. Without the picture, the
    // builder's translucent black background remains.
    if (back)
        controlBackgroundImgV->setImage(back->resizable({5, 5, 5, 5}));
    // A local file has no download rate to show. Rates that still arrive only change the text of
    // the hidden label.
    if (PlayerServices::playData().iPlayType == PlayTypeLocal)
        speedLabel->setHidden(true);
}

// The button is passed along so that the delegate knows which view was pressed. The delegate is
// held weakly, and once it is gone the tap does nothing.
void PlayerControlBarViewController::soundAction(ui::View *sender)
{
    if (auto d = delegate.lock())
        d->soundAction(sender);
}

void PlayerControlBarViewController::definitionAction(ui::View *sender)
{
    if (auto d = delegate.lock())
        d->definitionAction(sender);
}

void PlayerControlBarViewController::subtitleAction(ui::View *sender)
{
    if (auto d = delegate.lock())
        d->subtitleAction(sender);
}

void PlayerControlBarViewController::showPlaying(bool playing)
{
    // Asks for the view first, so that it is loaded and the two button outlets are set before they
    // are used.
    view();
    playBtn->setHidden(playing);
    pauseBtn->setHidden(!playing);
}

// The hiding timer is paused along with the playback; playAction starts both again.
void PlayerControlBarViewController::pauseAction(ui::View *)
{
    showPlaying(false);
    PlayerServices::playerLogic().pause();
    PlayerServices::hideBarsTimer().pause();
}

void PlayerControlBarViewController::playAction(ui::View *)
{
    showPlaying(true);
    PlayerServices::playerLogic().play();
    PlayerServices::hideBarsTimer().reclock();
}

void PlayerControlBarViewController::sliderBeginAction(ui::View *)
{
    // From here until the drag ends or is cancelled, showCurrentPos leaves the slider alone;
    // otherwise each position report would pull the thumb from under the finger.
    bCanChangeSliderValue = false;
    PlayerServices::hideBarsTimer().pause();
    if (auto d = delegate.lock())
        d->sliderBeginAction();
}

// Only reports the value under the finger. The player is not asked to seek until the release.
void PlayerControlBarViewController::sliderChangeAction(ui::View *)
{
    if (auto d = delegate.lock())
        d->sliderChangeActionWithValue(controlSlider->value());
}

// The slider's maximum is the total time, so its value is already the position to seek to and
// needs no scaling.
void PlayerControlBarViewController::sliderEndAction(ui::View *)
{
    bCanChangeSliderValue = true;
    PlayerServices::playerLogic().seek(controlSlider->value());
    PlayerServices::hideBarsTimer().reclock();
    if (auto d = delegate.lock())
        d->sliderEndAction();
}

// Ends the drag without a seek, so the next position report moves the thumb back to where playback
// is. The flag must be set here too, or the slider would stop following the player.
void PlayerControlBarViewController::sliderCancelAction(ui::View *)
{
    bCanChangeSliderValue = true;
    PlayerServices::hideBarsTimer().reclock();
    if (auto d = delegate.lock())
        d->sliderCancelAction();
}

void PlayerControlBarViewController::showCurrentPos(float position, float buffered)
{
    // Reports can come before the view exists, when the outlets are still null. Unlike
    // showPlaying, this does not load the view for them.
    if (!bCanChangeSliderValue || !isViewLoaded())
        return;
    controlSlider->setValue(position);
    controlSlider->setMiddleValue(buffered);
    timeLabel->setText(playerTimeText(position) + "/" +
                       playerTimeText(PlayerServices::playData().fVideoTotalTime));
}

void PlayerControlBarViewController::showDownLoadRate(float kilobytesPerSecond)
{
    if (isViewLoaded())
        speedLabel->setText(playerRateText(kilobytesPerSecond));
}

void PlayerControlBarViewController::rspLoadResult(const fnd::Notification &notification)
{
    // A non-null parameter is the reply's error, and after a failed load the slider keeps its
    // range and its enabled state.
    if (!NBNotification::parameter(notification).isNull() || !isViewLoaded())
        return;
    controlSlider->setUserInteractionEnabled(true);
    view()->setUserInteractionEnabled(true);
    controlSlider->setMaximumValue(PlayerServices::playData().fVideoTotalTime);
}

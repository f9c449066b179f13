/*
 * Builds the player screen's view tree in code and registers it under the screen's layout name.
 * The tree is laid out for 1024 by 768 points, and autoresizing masks fit it to other sizes. When
 * the owner is a player screen, its fields are filled with the parts and its methods are bound to
 * the buttons and gestures; with another owner the same tree is built but left unconnected. The
 * order in which the parts are added decides what covers what and which part gets a touch first.
 */
#include "PlayerViewLayout.h"

#include <algorithm>
#include <cmath>

#include "PlayerLayoutKit.h"
#include "PlayerViewController.h"
#include "ui_builder.h"
#include "video_view.h"

namespace
{

using Screen = PlayerViewController;
using PlayerLayout::bindAction;

// Frames are written against this size. Only parts with an autoresizing mask set here are told how
// to follow a view of another size.
constexpr double kWidth = 1024, kHeight = 768, kTitleHeight = 64;
// Room on each side of the loading view's caption.
constexpr double kCaptionInset = 8;
constexpr unsigned kFill = ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight;

// Adds a gesture recognizer to a view and sends its events to a method of the screen. The screen
// is held weakly because it owns the view, which owns the recognizer and so this handler; a strong
// reference would close that circle.
template <typename R>
std::shared_ptr<R> recognizer(ui::View &on, const std::weak_ptr<Screen> &screen,
                              void (Screen::*action)(ui::GestureRecognizer *))
{
    auto r = std::make_shared<R>();
    r->addHandler([screen, action](ui::GestureRecognizer &g) {
        if (auto s = screen.lock())
            ((*s).*action)(&g);
    });
    on.addGestureRecognizer(r);
    return r;
}

// The box with the target time and the offset, shown during a seek. It starts at 512 - 110 = 402,
// which centres its 220 points across the 1024. It begins hidden, and the gesture code shows and
// hides it.
ui::ViewPtr seekReadOut(const std::shared_ptr<Screen> &screen)
{
    auto view = std::make_shared<ui::View>(ui::Rect(kWidth / 2 - 110, 300, 220, 100));
    auto back = std::make_shared<ui::ImageView>(view->bounds());
    back->setBackgroundColor(ui::Color::rgba(0, 0, 0, 0.6));
    auto seek = PlayerLayout::whiteLabel(ui::Rect(0, 16, 220, 36), 28);
    auto offset = PlayerLayout::whiteLabel(ui::Rect(0, 56, 220, 28), 18);
    view->addSubview(back);
    view->addSubview(seek);
    view->addSubview(offset);
    view->setHidden(true);
    // The box lies above the gesture layer, so it must let touches through or it would block
    // strokes that start on it.
    view->setUserInteractionEnabled(false);
    if (screen) {
        screen->seekTimeImgV = back;
        screen->seekTimeLabel = seek;
        screen->offsetTimeLabel = offset;
    }
    return view;
}

// The strip with the done button, the title and the mode button. The buttons begin 22 points or
// more from the top and the title at 26, while the background fills the strip's whole height.
ui::ViewPtr titleBar(const std::shared_ptr<Screen> &screen)
{
    auto bar = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kTitleHeight));
    bar->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    auto headline = std::make_shared<ui::ImageView>(bar->bounds());
    headline->setAutoresizingMask(kFill);
    headline->setBackgroundColor(ui::Color::rgba(0, 0, 0, 0.7));
    headline->setImage(qz_imageNamed("player_title_back"));
    auto done = std::make_shared<ui::Button>(ui::ButtonType::Custom, ui::Rect(12, 26, 64, 32));
    done->setBackgroundImage(qz_imageNamed("player_done_btn"));
    done->setTitle("完成");
    done->setTitleColor(ui::Color::whiteColor());
    done->titleLabel()->setFont(ui::Font::systemFont(15));
    auto title = PlayerLayout::whiteLabel(ui::Rect(100, 26, kWidth - 200, 32), 18);
    // The title leaves 100 points free on each side and takes up all the change when the bar is
    // resized, so it keeps clear of the buttons.
    title->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    auto subtitle = PlayerLayout::imageButton(ui::Rect(kWidth - 120, 22, 44, 40), "player_subtitle");
    subtitle->setHidden(true); // the bar's own subtitle button is the one in use
    // The first image must match the mode the screen starts in: this is the one kModeSteps pairs
    // with mode 0.
    auto mode = PlayerLayout::imageButton(ui::Rect(kWidth - 60, 22, 44, 40), "player_width_mode_btn");
    // A flexible left margin keeps the button 16 points from the right edge (1024 - 60 + 44 =
    // 1008) at other widths too.
    mode->setAutoresizingMask(ui::AutoresizingFlexibleLeftMargin);
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{headline, done, title, subtitle, mode})
        bar->addSubview(v);
    if (screen) {
        bindAction(*done, screen, &Screen::closeAction);
        bindAction(*mode, screen, &Screen::screenModeAction);
        screen->headlineImgV = headline;
        screen->titleLabel = title;
        screen->subtitleBtn = subtitle;
        screen->screenModeBtn = mode;
    }
    return bar;
}

ui::LayoutBuilders::Objects build(const std::shared_ptr<fnd::Object> &owner)
{
    // Gives null when the owner is not a player screen. The handlers then find nothing to lock and
    // do nothing, and the fields are skipped.
    auto screen = std::dynamic_pointer_cast<Screen>(owner);
    std::weak_ptr<Screen> weak = screen;
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kHeight));
    view->setBackgroundColor(ui::Color::black());

    auto video = videoView::initWithFrame(view->bounds());
    video->setAutoresizingMask(kFill);
    // Plain: the loading box shows in its middle, and a mark there would
    // stick out on both sides of it.
    auto backdrop = std::make_shared<ui::ImageView>(view->bounds());
    backdrop->setAutoresizingMask(kFill);
    backdrop->setBackgroundColor(ui::Color::rgba(0.08, 0.09, 0.11));

    auto gestures = std::make_shared<ui::View>(view->bounds());
    gestures->setAutoresizingMask(kFill);
    auto pan = recognizer<ui::PanGestureRecognizer>(*gestures, weak, &Screen::progressAndSoundGesture);
    auto single = recognizer<ui::TapGestureRecognizer>(*gestures, weak, &Screen::controlBarGesture);
    // A double tap steps the screen mode, as the mode button does.
    auto twice = std::make_shared<ui::TapGestureRecognizer>();
    twice->numberOfTapsRequired = 2;
    twice->addHandler([weak](ui::GestureRecognizer &) {
        // The mode button is passed only as the sender; screenModeAction finds the button through
        // its own weak field and stops if it is gone.
        if (auto s = weak.lock())
            s->screenModeAction(s->screenModeBtn.lock().get());
    });
    gestures->addGestureRecognizer(twice);

    auto container = std::make_shared<ui::View>(
        ui::Rect(0, kHeight - PlayerControlBarViewController::kHeight, kWidth,
                 PlayerControlBarViewController::kHeight));
    // Width follows the screen, and the flexible top margin keeps the container against the bottom
    // edge.
    container->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleTopMargin);

    // Wide enough for the loading caption on one line: the text kit may
    // break between any two Chinese characters, inside a word too.
    const double loadingWidth = std::max(
        100.0, std::ceil(ui::measureText(Screen::kLoadingCaption, PlayerLoadingPercentView::kCaptionFont)
                             .width) +
                   2 * kCaptionInset);
    // On whole points, so that its edges stay sharp.
    auto loading = std::make_shared<PlayerLoadingPercentView>(
        ui::Rect(std::floor(kWidth / 2 - loadingWidth / 2), kHeight / 2 - 50, loadingWidth, 100));
    // Hidden until showLoadingWithText uncovers it. With the smallest width of 100 it is centred
    // at 512 - 50 = 462 across and 384 - 50 = 334 down.
    loading->setHidden(true);
    loading->setUserInteractionEnabled(false);

    auto placard = std::make_shared<ui::View>(ui::Rect(kWidth / 2 - 200, kHeight / 2 - 60, 400, 120));
    placard->setBackgroundColor(ui::Color::rgba(0, 0, 0, 0.6));
    auto placardText = PlayerLayout::whiteLabel(placard->bounds(), 20);
    placardText->setText("正在外接屏幕上播放");
    placard->addSubview(placardText);
    placard->setHidden(true);

    auto lock = PlayerLayout::imageButton(ui::Rect(20, kHeight / 2 - 30, 60, 60), "player_unlock");

    auto readOut = seekReadOut(screen);
    auto title = titleBar(screen);
    // Added from back to front. The gesture layer has to lie above the video and the backdrop to
    // receive strokes, but below the bars so that their buttons work. The lock comes last, because
    // screenLockAction slips its cover in just beneath it and so over everything else.
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             video, backdrop, gestures, readOut, title, container, loading, placard, lock})
        view->addSubview(v);

    // Some of these fields, such as controlBarView and screenLockBtn, are weak references. The
    // view tree owns those parts, so the returned root view is what keeps them alive.
    if (screen) {
        bindAction(*lock, screen, &Screen::screenLockAction);
        screen->playerVideoView = video;
        screen->playerBackImgV = backdrop;
        screen->gestureView = gestures;
        screen->panGesture = pan;
        screen->singleTapGesture = single;
        screen->doubleTapGesture = twice;
        screen->seekTimeView = readOut;
        screen->titleView = title;
        screen->controlBarView = container;
        screen->bufferPercentView = loading;
        screen->airPlayView = placard;
        screen->screenLockBtn = lock;
    }
    return {view};
}

} // namespace

// Can be called again without harm: the widget layouts register once, and a screen layout that
// already has a builder is left as it is.
void registerPlayerViewLayout()
{
    registerPlayerWidgetLayouts();
    if (!ui::LayoutBuilders::hasBuilder(Screen::kLayoutName))
        ui::LayoutBuilders::registerBuilder(Screen::kLayoutName, build);
}

/*
 * Builds the player's small widgets and carries out their behaviour: the loading box, the volume
 * and quality pop-ups, the two-step guide, the progress slider and the screenshot preview. Builder
 * functions create the parts and connect them, and each widget's awakeFromBuilder then fills in
 * state that depends on the player. The widgets reach the playback data, the volume and the timer
 * that hides the bars through PlayerServices. The quality pop-up and the guide report back through
 * delegates they lock at the time of use, so they do not keep the screen alive.
 */
#include "PlayerWidgets.h"

#include <cmath>
#include <numbers>

#include "NBExtensions.h"
#include "PlayerLayoutKit.h"
#include "PlayerServices.h"
#include "QZCommonKitsNB.h"
#include "UIImage+NB.h"
#include "UIImage+QZUI.h"
#include "ui_builder.h"

namespace
{

using PlayerLayout::bindAction;
using PlayerLayout::whiteLabel;

// Sends a recognizer's events to a method of its owner. The owner is often the very view the
// recognizer is added to, so holding it strongly would keep that view alive for good.
template <typename V, typename R>
void recognizer(ui::View &on, const std::shared_ptr<V> &owner,
                              void (V::*action)(ui::GestureRecognizer *))
{
    auto r = std::make_shared<R>();
    std::weak_ptr<V> weak = owner;
    r->addHandler([weak, action](ui::GestureRecognizer &g) {
        if (auto o = weak.lock())
            ((*o).*action)(&g);
    });
    on.addGestureRecognizer(r);
}

// The slider lies at (-50, 75) and measures 150 by 20, so its centre is (25, 85), the middle of
// the 50 by 170 box. Turned a quarter about that centre, it covers 15 to 35 across and 10 to 160
// down, which fits inside.
ui::LayoutBuilders::Objects buildVolumeView(const std::shared_ptr<fnd::Object> &)
{
    auto view = std::make_shared<PlayerVolumeView>(ui::Rect(0, 0, 50, 170));
    view->backgroundImgV = std::make_shared<ui::ImageView>(view->bounds());
    view->backgroundImgV->setImage(qz_imageNamed("player_popup_back"));
    view->addSubview(view->backgroundImgV);
    // Laid out across, then turned upright when the layout wakes it.
    view->volumeSlider = std::make_shared<ui::Slider>(ui::Rect(-50, 75, 150, 20));
    view->addSubview(view->volumeSlider);
    bindAction<PlayerVolumeView>(*view->volumeSlider, view, &PlayerVolumeView::sliderBeginAction,
                           ui::ControlEventTouchDown);
    bindAction<PlayerVolumeView>(*view->volumeSlider, view, &PlayerVolumeView::sliderChangeAction,
                           ui::ControlEventValueChanged);
    // Lifting the finger beside the slider ends a drag just as lifting it on the slider does.
    // Without the outside event the paused hiding countdown would not be restarted.
    bindAction<PlayerVolumeView>(*view->volumeSlider, view, &PlayerVolumeView::sliderEndAction,
                           ui::ControlEventTouchUpInside | ui::ControlEventTouchUpOutside);
    bindAction<PlayerVolumeView>(*view->volumeSlider, view, &PlayerVolumeView::sliderCancelAction,
                           ui::ControlEventTouchCancel);
    return {view};
}

// Two buttons 40 points high sit at 6 and 50, leaving 4 points between them (6 + 40 = 46) and 6
// below the second (96 - 90). The layout only arranges them; awakeFromBuilder decides which can be
// used.
ui::LayoutBuilders::Objects buildDefinitionView(const std::shared_ptr<fnd::Object> &)
{
    auto view = std::make_shared<PlayerDefinitionView>(ui::Rect(0, 0, 90, 96));
    view->backImageView = std::make_shared<ui::ImageView>(view->bounds());
    view->backImageView->setImage(qz_imageNamed("player_popup_back"));
    view->addSubview(view->backImageView);
    auto button = [&](const char *title, double y) {
        auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom, ui::Rect(5, y, 80, 40));
        b->setTitle(title);
        b->setTitleColor(ui::Color::whiteColor());
        b->setTitleColor(ui::Color::rgba(25 / 255.0, 112 / 255.0, 218 / 255.0),
                         ui::ControlStateSelected);
        b->titleLabel()->setFont(ui::Font::systemFont(16));
        // The grey picture covers exactly its button and is added after it, so it hides the title
        // until awakeFromBuilder finds the quality usable.
        auto grey = std::make_shared<ui::ImageView>(b->frame());
        grey->setImage(qz_imageNamed("player_definition_disable"));
        grey->setUserInteractionEnabled(false);
        view->addSubview(b);
        view->addSubview(grey);
        return std::pair{b, grey};
    };
    auto [high, highGrey] = button("高清", 6);
    auto [normal, normalGrey] = button("标清", 50);
    view->hignDefinitionBtn = high;
    view->normalDefinitionBtn = normal;
    view->hignDefinitionDisableImgView = highGrey;
    view->normalDefinitionDisableImgView = normalGrey;
    bindAction<PlayerDefinitionView>(*high, view, &PlayerDefinitionView::highDefinitionAction,
                               ui::ControlEventTouchUpInside);
    bindAction<PlayerDefinitionView>(*normal, view, &PlayerDefinitionView::normalDefinitionAction,
                               ui::ControlEventTouchUpInside);
    return {view};
}

// Both steps of the guide are stacked in the same place, with the volume step hidden, so moving on
// only has to swap which pair is visible.
ui::LayoutBuilders::Objects buildGuideView(const std::shared_ptr<fnd::Object> &)
{
    auto view = std::make_shared<PlayerGuideView>(ui::Rect(0, 0, 1024, 768));
    view->setBackgroundColor(ui::Color::rgba(0, 0, 0, 0.6));
    view->progressGuideImgV = std::make_shared<ui::ImageView>(ui::Rect(412, 234, 200, 200));
    view->progressGuideImgV->setImage(qz_imageNamed("player_guide_progress"));
    view->progressGuideL = whiteLabel(ui::Rect(262, 450, 500, 30), 20);
    view->progressGuideL->setText("左右滑动屏幕，调节播放进度");
    view->volumeGuideImgV = std::make_shared<ui::ImageView>(ui::Rect(412, 234, 200, 200));
    view->volumeGuideImgV->setImage(qz_imageNamed("player_guide_volume"));
    view->volumeGuideL = whiteLabel(ui::Rect(262, 450, 500, 30), 20);
    view->volumeGuideL->setText("上下滑动屏幕，调节音量");
    view->volumeGuideImgV->setHidden(true);
    view->volumeGuideL->setHidden(true);
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             view->progressGuideImgV, view->progressGuideL, view->volumeGuideImgV,
             view->volumeGuideL})
        view->addSubview(v);
    // A finished stroke acts on the step it was made on.
    auto pan = std::make_shared<ui::PanGestureRecognizer>();
    std::weak_ptr<PlayerGuideView> weak = view;
    pan->addHandler([weak](ui::GestureRecognizer &g) {
        auto self = weak.lock();
        if (!self || g.state() != ui::GestureState::Ended)
            return;
        // The step is read once for each stroke. progressGesture moves the guide on to the volume
        // step, so calling both handlers in turn could carry one stroke through the whole guide.
        if (self->showsVolumeStep())
            self->volumeGesture(&g);
        else
            self->progressGesture(&g);
    });
    view->addGestureRecognizer(pan);
    recognizer<PlayerGuideView, ui::TapGestureRecognizer>(*view, view,
                                                          &PlayerGuideView::tapGesture);
    return {view};
}

// The window is the size of one screenshot and the picture inside it is a whole sheet, which
// placeSheet slides until the wanted cell shows. The outer box adds 5 points at each side and 34
// in height for the margins and the time line.
ui::LayoutBuilders::Objects buildMiniView(const std::shared_ptr<fnd::Object> &)
{
    const double w = PlayerVideoMiniView::kCellWidth, h = PlayerVideoMiniView::kCellHeight;
    auto view = std::make_shared<PlayerVideoMiniView>(ui::Rect(0, 0, w + 10, h + 34));
    auto back = std::make_shared<ui::ImageView>(view->bounds());
    back->setImage(qz_imageNamed("player_popup_back"));
    auto window = std::make_shared<ui::View>(ui::Rect(5, 5, w, h));
    window->setBackgroundColor(ui::Color::black());
    auto content = std::make_shared<ui::ImageView>(ui::Rect(0, 0, w, h));
    window->addSubview(content);
    auto spinner = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::White);
    spinner->setCenter({w / 2, h / 2});
    window->addSubview(spinner);
    // The line starts 2 points below the window, which ends at h + 5, and stops at h + 29, 5
    // points above the box's lower edge.
    auto time = whiteLabel(ui::Rect(5, h + 7, w, 22), 14);
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{back, window, time})
        view->addSubview(v);
    view->backImageView = back;
    view->videoWindow = window;
    view->videoContentImageView = content;
    view->loadingActivityView = spinner;
    view->playedTimeLabel = time;
    return {view};
}

} // namespace

// The cast drops the fraction and does not round, so 59.9 seconds is shown as 59.
std::string playerTimeText(float seconds)
{
    return QZCommonKitsNB::formatTimeBySecond(static_cast<int32_t>(seconds));
}

void registerPlayerWidgetLayouts()
{
    // A local static is initialised only once, so later calls do not register the builders a
    // second time.
    static const bool done = [] {
        ui::LayoutBuilders::registerBuilder("PlayerVolumeView", buildVolumeView);
        ui::LayoutBuilders::registerBuilder("PlayerDefinitionView", buildDefinitionView);
        ui::LayoutBuilders::registerBuilder("PlayerGuideView", buildGuideView);
        ui::LayoutBuilders::registerBuilder("PlayerVideoMiniView", buildMiniView);
        return true;
    }();
    (void)done;
}

// ---- PlayerLoadingPercentView

void PlayerLoadingPercentView::awakeFromBuilder()
{
    // Creates the spinner and the label that the show and hide methods use without a null check,
    // so it must have run before either is called.
    layer()->setCornerRadius(10);
    setClipsToBounds(true);
    setBackgroundColor(ui::Color::clear());
    // The half transparency is put on a view of its own. Set on the box itself, it would fade the
    // spinner and the caption as well.
    auto dim = std::make_shared<ui::View>(bounds());
    dim->setBackgroundColor(ui::Color::black());
    dim->setAlpha(0.5);
    addSubview(dim);
    activityView = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::White);
    // At 40 percent of the height the spinner stands above the caption: at 40 in a box 100 points
    // high, where the label starts at 55.
    activityView->setCenter({bounds().width() / 2, bounds().height() * 0.4});
    addSubview(activityView);
    // Across the whole box (100 points in the smallest): the screen makes
    // the box as wide as its caption needs.
    bufferPercentLabel = std::make_shared<ui::Label>(ui::Rect(0, 55, bounds().width(), 40));
    bufferPercentLabel->setTextColor(ui::Color::whiteColor());
    bufferPercentLabel->setBackgroundColor(ui::Color::clear());
    bufferPercentLabel->setFont(kCaptionFont);
    bufferPercentLabel->setTextAlignment(ui::TextAlignment::Center);
    // A caption wider than the box wraps onto a second line (between any
    // two Chinese characters: the screen gives its own caption room).
    bufferPercentLabel->setNumberOfLines(0);
    bufferPercentLabel->setLineBreakMode(ui::LineBreakMode::WordWrap);
    addSubview(bufferPercentLabel);
}

void PlayerLoadingPercentView::showLoadingWithText(const std::string &text)
{
    setHidden(false);
    activityView->startAnimating();
    bufferPercentLabel->setText(text);
}

void PlayerLoadingPercentView::hideLoadingView()
{
    // The text is cleared so that an old caption is not there when the box is next uncovered.
    bufferPercentLabel->setText("");
    activityView->stopAnimating();
    setHidden(true);
}

// ---- PlayerVolumeView

PlayerVolumeView::~PlayerVolumeView()
{
    // Only a view that started listening may stop it; one that was never woken has nothing to
    // undo.
    if (listening_)
        PlayerServices::volumeControl().stopListerVolumeChange();
}

// Shows the present volume and then follows later changes. This cannot be done in the constructor,
// because shared_from_this works only once a shared_ptr owns the view.
void PlayerVolumeView::awakeFromBuilder()
{
    auto &control = PlayerServices::volumeControl();
    // The scale is set before the value, so that the volume is placed on 0 to 100 and not on the
    // slider's initial range.
    volumeSlider->setMaximumValue(100);
    volumeSlider->setValue(control.getVolumeValue());
    // A quarter turn anticlockwise puts the low end at the bottom and the high end at the top.
    volumeSlider->setTransform(ui::AffineTransform::rotation(-std::numbers::pi / 2));
    control.volumeListenerDelegate =
        std::static_pointer_cast<PlayerVolumeView>(shared_from_this());
    control.startListenVolumeChange();
    listening_ = true;
}

// The hiding countdown stands still while the slider is held, or the bars could take this pop-up
// away under the finger. Both the end and the cancel of a drag start it again.
void PlayerVolumeView::sliderBeginAction(ui::Control *) { PlayerServices::hideBarsTimer().pause(); }

void PlayerVolumeView::sliderChangeAction(ui::Control *)
{
    PlayerServices::volumeControl().setVolumeValue(float(volumeSlider->value()));
}

void PlayerVolumeView::sliderEndAction(ui::Control *) { PlayerServices::hideBarsTimer().reclock(); }

void PlayerVolumeView::sliderCancelAction(ui::Control *)
{
    PlayerServices::hideBarsTimer().reclock();
}

// Moves the thumb when the volume changes by another route, such as a vertical pan on the screen.
void PlayerVolumeView::playerVolumeChangeTo(float volume) { volumeSlider->setValue(volume); }

// ---- PlayerDefinitionView

void PlayerDefinitionView::awakeFromBuilder()
{
    // A quality without an address gets a disabled button under its grey picture. The other is
    // enabled, and it is marked as selected if its address is the one now playing.
    const NBPlayData &play = PlayerServices::playData();
    auto setUp = [&](ui::Button &button, const std::weak_ptr<ui::ImageView> &grey,
                     const NBText &url) {
        bool usable = !NBString::nullForString(url);
        button.setEnabled(usable);
        if (auto g = grey.lock())
            g->setHidden(usable);
        // Usable is tested as well, so that a missing address is not marked as chosen when there
        // is no current address either.
        button.setSelected(usable && url == play.strCurrentUrl);
    };
    setUp(*hignDefinitionBtn, hignDefinitionDisableImgView, play.strHighUrl);
    setUp(*normalDefinitionBtn, normalDefinitionDisableImgView, play.strNormalUrl);
}

// Ends in exactly one of two delegate calls, if the delegate still exists. The address is compared
// first, so choosing the quality already playing never reaches the player; a refusal by the player
// is reported in the same way.
void PlayerDefinitionView::choose(const std::string &url, int32_t definition)
{
    auto d = delegate.lock();
    // The same definition, or a play already closing: nothing changes.
    if (PlayerServices::playData().strCurrentUrl == url ||
        !PlayerServices::playerLogic().setMovieDefinition(definition)) {
        if (d)
            d->definitionNotChange();
        return;
    }
    if (d)
        d->definitionWillChange();
}

void PlayerDefinitionView::highDefinitionAction(ui::Control *)
{
    choose(PlayerServices::playData().strHighUrl.value_or(""), NBDefinitionHigh);
}

void PlayerDefinitionView::normalDefinitionAction(ui::Control *)
{
    choose(PlayerServices::playData().strNormalUrl.value_or(""), NBDefinitionNormal);
}

// ---- NBPlayerSlider

NBPlayerSlider::NBPlayerSlider(const ui::Rect &frame) : ui::Control(frame) { loadSubView(); }

// Stacks two sliders to get a bar with three parts: the upper one has the thumb and the played
// part, the lower one the middle value. With a maximum of 100, a value of 30 and a middle value of
// 60, the upper track covers 0 to 30, the lower one shows from 30 to 60, and the rest is the lower
// one's empty track.
void NBPlayerSlider::loadSubView()
{
    // The constructor, awakeFromBuilder and addHandler all call this, so later calls must not
    // build a second pair.
    if (loaded_)
        return;
    loaded_ = true;
    setBackgroundColor(ui::Color::clear());
    const unsigned flexible = ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight;
    slider_ = std::make_shared<ui::Slider>(bounds());
    slider_->setAutoresizingMask(flexible);
    addSubview(slider_);
    slider2_ = std::make_shared<ui::Slider>(slider_->bounds());
    slider2_->setAutoresizingMask(flexible);
    slider2_->setCenter({slider_->bounds().width() / 2, slider_->bounds().height() / 2});
    // Touches belong to the upper slider alone; the lower one only displays.
    slider2_->setUserInteractionEnabled(false);
    // Index 0 puts the lower slider behind the upper one's other subviews, so it does not cover
    // the thumb or the played track.
    slider_->insertSubview(slider2_, 0);
    // The lower slider shows through where the upper one has no track.
    slider_->setMaximumTrackImage(NBImage::imageWithColor(ui::Color::clear(), {1, 1}));
    // The lower slider needs a clear thumb in both states, or a second knob would appear at the
    // middle value.
    auto clearThumb = NBImage::imageWithColor(ui::Color::clear(), {1, 1});
    slider2_->setThumbImage(clearThumb, ui::ControlStateNormal);
    slider2_->setThumbImage(clearThumb, ui::ControlStateHighlighted);
}

void NBPlayerSlider::awakeFromBuilder()
{
    loadSubView();
    // The caps keep the ends of each track picture as drawn, 3 points at top and bottom and 4 at
    // the sides, while the part between them stretches to the bar's length.
    const ui::EdgeInsets caps{3, 4, 3, 4};
    auto stretched = [&](const char *name) {
        auto image = qz_imageNamed(name);
        // A picture that cannot be loaded is passed on as null instead of being used to make a
        // resizable one.
        return image ? image->resizable(caps) : nullptr;
    };
    setMinimumTrackImage(stretched("player_progress_left"));
    setMiddleTrackImage(stretched("player_progress_left"));
    setMaximumTrackImage(stretched("player_progress_right"));
    setThumbImage(qz_imageNamed("player_progress_thumb"), ui::ControlStateNormal);
    setThumbImage(qz_imageNamed("player_progress_thumb"), ui::ControlStateHighlighted);
    setMiddleTrackTintColor(ui::Color::whiteColor());
}

// Handlers go on the upper slider, because that is the control the finger moves.
void NBPlayerSlider::addHandler(Handler handler, unsigned events)
{
    loadSubView();
    slider_->addHandler(std::move(handler), events);
}

float NBPlayerSlider::value() const { return float(slider_->value()); }
void NBPlayerSlider::setValue(float value) { slider_->setValue(value); }
float NBPlayerSlider::middleValue() const { return float(slider2_->value()); }
void NBPlayerSlider::setMiddleValue(float value) { slider2_->setValue(value); }
float NBPlayerSlider::maximumValue() const { return float(slider_->maximumValue()); }

void NBPlayerSlider::setMaximumValue(float value)
{
    // Both sliders must share one scale, or equal values would stand at different places along the
    // bar.
    slider_->setMaximumValue(value);
    slider2_->setMaximumValue(value);
}

ui::Color NBPlayerSlider::minimumTrackTintColor() const { return slider_->minimumTrackTintColor(); }

void NBPlayerSlider::setMinimumTrackTintColor(const ui::Color &color)
{
    slider_->setMinimumTrackTintColor(color);
}

// The middle track is the lower slider's minimum track, so its colour and image are read and set
// there.
ui::Color NBPlayerSlider::middleTrackTintColor() const
{
    return slider2_->minimumTrackTintColor();
}

void NBPlayerSlider::setMiddleTrackTintColor(const ui::Color &color)
{
    slider2_->setMinimumTrackTintColor(color);
}

void NBPlayerSlider::setThumbImage(ui::ImagePtr image, unsigned state)
{
    slider_->setThumbImage(std::move(image), state);
}

void NBPlayerSlider::setMinimumTrackImage(ui::ImagePtr image)
{
    slider_->setMinimumTrackImage(std::move(image));
}

void NBPlayerSlider::setMiddleTrackImage(ui::ImagePtr image)
{
    slider2_->setMinimumTrackImage(std::move(image));
}

// The real picture goes on the lower slider. The upper one gets a clear picture of the same size,
// so that it does not hide the lower track. A null picture leaves both as they were, as its size
// is needed.
void NBPlayerSlider::setMaximumTrackImage(const ui::ImagePtr &image)
{
    if (!image)
        return;
    slider_->setMaximumTrackImage(NBImage::imageWithColor(ui::Color::clear(), image->size()));
    slider2_->setMaximumTrackImage(image);
}

// ---- PlayerGuideView

void PlayerGuideView::awakeFromBuilder()
{
    // Flexible margins on both sides keep the pictures and texts centred. The masks have to be set
    // before the frame is narrowed below: going from 1024 to 568 takes 228 from each side, so a
    // picture at 412 moves to 184.
    const unsigned keepCentre =
        ui::AutoresizingFlexibleLeftMargin | ui::AutoresizingFlexibleRightMargin;
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             progressGuideImgV, progressGuideL, volumeGuideImgV, volumeGuideL})
        v->setAutoresizingMask(keepCentre);
    if (PlayerServices::deviceData().bFourInchScreen) {
        ui::Rect f = frame();
        f.size.width = 568;
        setFrame(f);
    }
}

// Moves from the seek step to the volume step. Removing the first pair also marks the step as
// done: once the label has no superview, a repeated call does nothing.
void PlayerGuideView::progressGesture(ui::GestureRecognizer *)
{
    if (!progressGuideL->superview())
        return;
    progressGuideImgV->removeFromSuperview();
    progressGuideL->removeFromSuperview();
    volumeGuideImgV->setHidden(false);
    volumeGuideL->setHidden(false);
}

void PlayerGuideView::volumeGesture(ui::GestureRecognizer *)
{
    if (showsVolumeStep())
        dismiss();
}

// A tap does what a stroke would do on the present step, so the guide can be finished without
// making either gesture.
void PlayerGuideView::tapGesture(ui::GestureRecognizer *recognizer)
{
    if (showsVolumeStep())
        dismiss();
    else
        progressGesture(recognizer);
}

void PlayerGuideView::dismiss()
{
    auto self = shared(); // the delegate may drop its last reference
    // The delegate is told first, while the guide is still in place; for the player screen this
    // resumes playback and enables the controls.
    if (auto d = delegate.lock())
        d->guideViewWillDismiss();
    removeFromSuperview();
}

// ---- PlayerVideoMiniView

void PlayerVideoMiniView::awakeFromBuilder()
{
    // The sheet is larger than the window, so without clipping its neighbouring cells would show
    // around the wanted one.
    if (auto w = videoWindow.lock())
        w->setClipsToBounds(true);
}

// Updates the time line and asks the player which screenshot belongs to that time.
void PlayerVideoMiniView::setFVideoPlayedSeconds(float seconds)
{
    played_ = seconds;
    if (auto label = playedTimeLabel.lock())
        label->setText(playerTimeText(seconds));
    showScreenshotIndex(PlayerServices::playerLogic().getIScreenSnptIndexBySliberValue(seconds));
}

// Splits a running screenshot number into a sheet and a cell on it. If a sheet held 20 cells,
// number 45 would be cell 5 of sheet 2, both counted from 0.
void PlayerVideoMiniView::showScreenshotIndex(uint32_t index)
{
    cell_ = index % kSheetCells;
    auto image = videoContentImageView.lock();
    if (!image)
        return;
    std::optional<std::string> url =
        SafeArray::objAtIndex(PlayerServices::playData().marBigScreenSnptUrl, index / kSheetCells);
    // A drag passes through many cells of the same sheet, so a download is requested only when the
    // address differs from the last one asked for.
    if (url && (!strLastSnpUrl || *strLastSnpUrl != *url)) {
        // The download may finish after the drag has ended and the preview is gone; the weak
        // reference then makes the callback do nothing.
        std::weak_ptr<PlayerVideoMiniView> weak =
            std::static_pointer_cast<PlayerVideoMiniView>(shared_from_this());
        image->setImageWithUrl(*url, nullptr, [weak](const ui::ImagePtr &) {
            if (auto self = weak.lock())
                self->placeSheet();
        });
        strLastSnpUrl = url;
    }
    // Moving to another cell of a sheet that is already loaded needs no callback, so the sheet is
    // placed at once as well.
    placeSheet();
}

// Reads cell_ when it runs, so a sheet that arrives late is placed for the latest position of the
// drag and not for the one that asked for it.
void PlayerVideoMiniView::placeSheet()
{
    auto image = videoContentImageView.lock();
    auto spinner = loadingActivityView.lock();
    if (!image)
        return;
    if (spinner) {
        // The spinner turns only while there is no picture to show.
        spinner->setHidden(image->image() != nullptr);
        if (image->image())
            spinner->stopAnimating();
        else
            spinner->startAnimating();
    }
    // The view takes the sheet's own size; the cell offsets below would not match a sheet squeezed
    // into the window.
    if (image->image())
        image->sizeToFit();
    ui::Rect f = image->frame();
    // Shifts the sheet up and left by whole cells. With 5 columns, cell 7 would be in row 1 and
    // column 2, so the sheet would move one cell height up and two cell widths to the left.
    f.origin.y = -double(cell_ / kSheetColumns) * kCellHeight;
    f.origin.x = -double(cell_ % kSheetColumns) * kCellWidth;
    image->setFrame(f);
}

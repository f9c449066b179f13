/*
 * Puts a loading cover on a host view, runs it and takes it away again. A show function adds the
 * cover under a fixed tag, lays out animation and caption, freezes the host and calls start(); the
 * time-out or qz_hideLoadingView leads to stop(), which unfreezes the host and removes the cover.
 * The tag is what ties a host to its cover, since both show and hide look it up with viewWithTag.
 */
#include "QZActivityIndicatorView.h"

#include <algorithm>

#include "QZCommonKits+QZUI.h"
#include "QZFramework.h"
#include "QZGifImageView.h"
#include "ui_application.h"
#include "ui_graphics.h"
#include "ui_scroll_view.h"
#include "ui_simple_controls.h"

static ui::Font captionFont()
{
    return ui::Font::systemFont(QZFramework::getConfig().QZVC().fQZActivityIndicatorViewFontSize);
}

// One line of the caption, measured in the caption font.
static ui::Size captionSize(const std::string &text)
{
    return ui::TextLayout(text, captionFont()).size();
}

static double smallerScreenSide()
{
    ui::Rect screen = ui::Screen::mainScreen()->bounds();
    return std::min(screen.width(), screen.height());
}

QZActivityIndicatorView::QZActivityIndicatorView() : textLabel_(std::make_shared<ui::Label>())
{
    // The view's own colour stays clear because draw() fills a rounded rectangle; a solid colour
    // would show in the corners.
    setBackgroundColor(ui::Color::clear());
    textLabel_->setBackgroundColor(ui::Color::clear());
    textLabel_->setTextColor(ui::Color::whiteColor());
    textLabel_->setTextAlignment(ui::TextAlignment::Center);
    textLabel_->setFont(captionFont());
}

QZActivityIndicatorView::~QZActivityIndicatorView()
{
    cancelTimer();
}

void QZActivityIndicatorView::draw(ui::GraphicsContext &context, const ui::Rect &)
{
    ui::Color fill = style_ == 1 ? ui::Color::black() : ui::Color::whiteColor();
    fill.alpha = backgroundAlpha_;
    context.setFillColor(fill);
    context.beginPath();
    context.addRoundedRect(bounds(), backgroundRadius_);
    context.fillPath();
}

void QZActivityIndicatorView::setLoadingView(ui::ViewPtr view)
{
    if (loadingView_)
        loadingView_->removeFromSuperview();
    textLabel_->removeFromSuperview();
    const double w = bounds().width(), h = bounds().height();
    double centerY = h / 2;
    if (text_ && !text_->empty()) {
        // In a cover 100 high, a caption 20 high starts at y = 100 - 20 - 12 = 68, and the
        // animation's centre rises from 50 to 40.
        ui::Size size = captionSize(*text_);
        textLabel_->setText(*text_);
        bool wide = size.width + 60 > smallerScreenSide();
        double y = h - size.height - 12;
        textLabel_->setFrame(wide ? ui::Rect(5, y, w - 20, size.height)
                                  : ui::Rect(0, y, w, size.height));
        centerY -= size.height / 2;
    }
    addSubview(textLabel_);
    loadingView_ = std::move(view);
    if (loadingView_) {
        loadingView_->setCenter({w / 2, centerY});
        addSubview(loadingView_);
    }
}

void QZActivityIndicatorView::start()
{
    // setLoadingView also lays out the caption, so text and frame must be set before start() when
    // the default spinner is used.
    if (!loadingView_)
        setLoadingView(std::make_shared<ui::ActivityIndicatorView>(
            style_ == 1 ? ui::ActivityIndicatorStyle::White : ui::ActivityIndicatorStyle::Gray));
    if (auto spinner = std::dynamic_pointer_cast<ui::ActivityIndicatorView>(loadingView_))
        spinner->startAnimating();
    if (transitionEnabled_) {
        setAlpha(0);
        ui::View::animate(kTransition, [this] { setAlpha(1); });
    }
    cancelTimer();
    if (timeout_ > 0) {
        std::weak_ptr<View> weak = shared();
        timer_ = fnd::RunLoop::main().performAfter(timeout_, [weak] {
            auto self = std::static_pointer_cast<QZActivityIndicatorView>(weak.lock());
            if (!self)
                return;
            // The locked reference keeps the view alive through its own removal. Stopping first
            // means the delegate is called with the tag cleared and the host unfrozen, so it can
            // put up a new cover at once.
            self->stop();
            if (auto d = self->delegate())
                d->activityIndicatorLoadingTimeout(*self, self->timeout_);
        });
    }
}

void QZActivityIndicatorView::stop()
{
    setTag(0);
    // This must come before the removal, after which there is no superview to ask. It is not left
    // to the end of the fade either, or an old cover's completion would unfreeze a host that a new
    // cover has frozen meanwhile.
    if (frozen_)
        if (auto super = superview())
            super->setUserInteractionEnabled(true);
    if (transitionEnabled_) {
        auto self = shared();
        ui::View::animate(
            kTransition, [self] { self->setAlpha(0); },
            [self](bool) {
                self->removeFromSuperview();
                // Restores the alpha the fade took to 0, so the view is visible if it is added
                // again.
                self->setAlpha(1);
            });
    } else {
        removeFromSuperview();
    }
    cancelTimer();
}

void QZActivityIndicatorView::setFrozen(bool frozen)
{
    // Without a superview only the flag is stored, and start() does not apply it later, so freeze
    // after adding the view.
    frozen_ = frozen;
    if (auto super = superview())
        super->setUserInteractionEnabled(!frozen);
}

void QZActivityIndicatorView::cancelTimer()
{
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

// 100 without a caption or for a short one; else the caption plus 20, up
// to the smaller screen side less 40.
static double loadingViewWidth(const std::optional<std::string> &text)
{
    if (!text || text->empty())
        return 100;
    double width = captionSize(*text).width;
    double side = smallerScreenSide();
    if (width < 80)
        return 100;
    // With a smaller side of 320, a caption of 80 gives 100, one of 200 gives 220, and from 260 on
    // the width stays 280.
    return width < side - 60 ? width + 20 : side - 40;
}

std::shared_ptr<QZActivityIndicatorView>
qz_showLoadingViewWithTarget(ui::View &view, std::weak_ptr<QZActivityIndicatorDelegate> target,
                             double timeout, const std::optional<std::string> &text)
{
    // When a cover is already up, this call's target and timeout are ignored. If the tag belongs
    // to a view of another class, nothing is shown and the result is null.
    if (auto found = view.viewWithTag(QZActivityIndicatorView::kLoadingViewTag)) {
        auto existing = std::dynamic_pointer_cast<QZActivityIndicatorView>(found);
        if (existing)
            existing->setText(text);
        return existing;
    }
    auto loading = std::make_shared<QZActivityIndicatorView>();
    loading->setTag(QZActivityIndicatorView::kLoadingViewTag);
    loading->setBackgroundAlpha(0.5);
    loading->setText(text);
    double width = loadingViewWidth(text);
    ui::Rect b = view.bounds();
    ui::Point center{b.width() / 2, b.height() / 2};
    // Subviews of a scroll view lie in content coordinates, so the offset is added to hit the
    // visible middle: bounds 480 high, scrolled by 200, give 240 + 200 = 440.
    if (auto scroll = dynamic_cast<ui::ScrollView *>(&view)) {
        center.x += scroll->contentOffset().x;
        center.y += scroll->contentOffset().y;
    }
    // The frame comes before setLoadingView, which reads the bounds, and addSubview before
    // setFrozen, which needs the superview.
    loading->setFrame(ui::Rect(center.x - width / 2, center.y - 50, width, 100));
    view.addSubview(loading);
    auto gif = QZCommonKits::createWhiteLoadingAniImageView();
    if (gif)
        gif->setFrame(ui::Rect(0, 0, 42, 42));
    // A null gif is allowed here; start() then puts in the kit's spinner.
    loading->setLoadingView(gif);
    loading->setFrozen(true);
    loading->setTimeout(timeout);
    if (!target.expired())
        loading->setDelegate(std::move(target));
    loading->start();
    return loading;
}

std::shared_ptr<QZActivityIndicatorView> qz_showLoadingView(ui::View &view)
{
    return qz_showLoadingViewWithTarget(view, {}, 0, std::nullopt);
}

std::shared_ptr<QZActivityIndicatorView>
qz_showLoadingViewWithText(ui::View &view, const std::optional<std::string> &text)
{
    return qz_showLoadingViewWithTarget(view, {}, 0, text);
}

std::shared_ptr<QZActivityIndicatorView>
qz_showLoadingViewWithTarget(ui::View &view, std::weak_ptr<QZActivityIndicatorDelegate> target,
                             double timeout)
{
    return qz_showLoadingViewWithTarget(view, std::move(target), timeout, std::nullopt);
}

void qz_hideLoadingView(ui::View &view)
{
    if (auto found = std::dynamic_pointer_cast<QZActivityIndicatorView>(
            view.viewWithTag(QZActivityIndicatorView::kLoadingViewTag)))
        found->stop();
}

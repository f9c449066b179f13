/*
 * Lays out a message and runs its fade-in, wait and fade-out as a chain: the end of the fade-in
 * starts a timer, and the timer calls disappear. Each show or disappearance first goes through
 * cancelPending, which stops the timer and makes the callbacks of earlier fades stale. Text,
 * insets, size and duration should be set before showAbove, which lays out the toast once.
 */
#include "QZToast.h"

#include <algorithm>

#include "UIView+QZUI.h"

QZToast::~QZToast()
{
    cancelPending();
}

void QZToast::setText(const std::string &text)
{
    if (!textLabel_) {
        textLabel_ = std::make_shared<ui::Label>();
        textLabel_->setTextColor(ui::Color::whiteColor());
        textLabel_->setBackgroundColor(ui::Color::clear());
        textLabel_->setNumberOfLines(0);
        textLabel_->setTextAlignment(ui::TextAlignment::Center);
        addSubview(textLabel_);
    }
    textLabel_->setText(text);
}

void QZToast::layoutText()
{
    const ui::EdgeInsets &in = textInsets_;
    const double W = preferredSize_.width, H = preferredSize_.height;
    const double textWidth = W - in.left - in.right;
    // The background stretches only inside the insets.
    if (image())
        setImage(image()->resizable(in));
    double labelHeight = 0;
    if (textLabel_) {
        qz_adjustsSizeToFitText(*textLabel_, textWidth);
        labelHeight = textLabel_->frame().height();
    }
    // With a preferred height of 40, insets of 10 above and below and a text 30 high, the toast
    // becomes 50 high and the label gets 30.
    double height = std::max(H, in.top + labelHeight + in.bottom);
    setFrame(ui::Rect(frame().origin, {W, height}));
    if (textLabel_)
        textLabel_->setFrame(ui::Rect(in.left, in.top, textWidth, height - in.top - in.bottom));
}

void QZToast::cancelPending()
{
    if (pendingDisappear_)
        pendingDisappear_->invalidate();
    pendingDisappear_.reset();
    // Invalidating the timer does not stop a fade already running; the new number makes its
    // completion return early.
    turn_++;
}

void QZToast::showAbove(const ui::ViewPtr &view, ui::Point location)
{
    cancelPending();
    layoutText();
    UIViewX::setPosition(*this, location);
    setAlpha(0);
    view->addSubview(shared());
    auto self = std::static_pointer_cast<QZToast>(shared());
    uint64_t turn = turn_;
    animate(
        kFade, [self] { self->setAlpha(1); },
        [self, turn](bool) {
            if (self->turn_ != turn)
                return;
            // The toast owns the timer, so a strong reference here would form a cycle.
            std::weak_ptr<QZToast> weak = self;
            self->pendingDisappear_ = fnd::RunLoop::main().performAfter(self->duration_, [weak] {
                if (auto toast = weak.lock())
                    toast->disappear();
            });
        });
}

void QZToast::disappear()
{
    cancelPending();
    auto self = std::static_pointer_cast<QZToast>(shared());
    uint64_t turn = turn_;
    animate(
        kFade, [self] { self->setAlpha(0); },
        [self, turn](bool) {
            if (self->turn_ != turn)
                return;
            self->removeFromSuperview();
            self->setAlpha(1);
        });
}

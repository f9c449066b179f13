/*
 * Sizes a text bubble around its label, places it beside a target and paints it by hand.
 * presentPointingAtView works out the geometry once and leaves the chosen side and the pointer's
 * position in points_down_ and pointer_x_, which draw reads on later repaints. A new font or
 * maximum width therefore shows in the bubble's size only at the next presentation. A tap arrives
 * in touchesEnded and goes through the same dismiss that code calls.
 */
#include "ui_pop_tip_view.h"

#include <algorithm>

#include "ui_graphics.h"

namespace ui
{

PopTipView::PopTipView(const std::string &message) : label_(std::make_shared<Label>())
{
    setBackgroundColor(Color::clear());
    label_->setText(message);
    label_->setNumberOfLines(0);
    label_->setTextColor(Color::whiteColor());
    label_->setFont(Font::boldSystemFont(14));
    addSubview(label_);
}

void PopTipView::setBubbleColor(const Color &color)
{
    bubble_ = color;
    setNeedsDisplay();
}

void PopTipView::presentPointingAtView(const View &target, const ViewPtr &container,
                                       bool /*animated*/)
{
    Rect area = container->bounds();
    Rect at = target.convertRectToView(target.bounds(), container.get());
    double textWidth = std::max(1.0, max_width_ - 2 * kPadding);
    Size text = label_->sizeThatFits({textWidth, 0});
    text.width = std::min(text.width, textWidth);
    // The pointer's strip is part of the height on either side: a text of 100 by 20 gives a bubble
    // of 116 by 46.
    Size size{text.width + 2 * kPadding, text.height + 2 * kPadding + kPointer};
    // Above the view when it fits, else below.
    points_down_ = at.minY() - size.height >= area.minY();
    double y = points_down_ ? at.minY() - size.height : at.maxY();
    // The inner max keeps clamp's bounds in order when the bubble is wider than the container; it
    // then starts at the left edge.
    double x = std::clamp(at.midX() - size.width / 2, area.minX(),
                          std::max(area.minX(), area.maxX() - size.width));
    setFrame({x, y, size.width, size.height});
    // Measured from the bubble's left edge, so the pointer still follows the target after the
    // bubble was pushed sideways. With x at 0 and the target's centre at 5 it lands on 10, where
    // its widest row just starts at the edge.
    pointer_x_ = std::clamp(at.midX() - x, kPointer, size.width - kPointer);
    label_->setFrame({kPadding, (points_down_ ? 0 : kPointer) + kPadding, text.width, text.height});
    setNeedsDisplay();
    container->addSubview(shared());
}

void PopTipView::dismiss(bool animated)
{
    if (!superview())
        return;
    if (!animated) {
        removeFromSuperview();
        return;
    }
    // The callbacks hold the bubble, so it outlives the fade even if its owner lets go.
    auto self = shared();
    View::animate(
        0.2, [self] { self->setAlpha(0); },
        [self](bool) {
            self->removeFromSuperview();
            // Opaque again, or the next presentation would show nothing.
            self->setAlpha(1);
        });
}

void PopTipView::touchesEnded(const Touches &, const Event &)
{
    if (!tap_dismisses_)
        return;
    dismiss(true);
    if (auto d = delegate_.lock())
        d->popTipViewWasDismissedByUser(*this);
}

void PopTipView::draw(GraphicsContext &context, const Rect &)
{
    Rect b = bounds();
    double top = points_down_ ? 0 : kPointer;
    context.setFillColor(bubble_);
    context.fillRect({0, top, b.width(), b.height() - kPointer});
    // The pointer: a column of narrowing rows toward the target.
    for (double i = 0; i < kPointer; i++) {
        double half = kPointer - i;
        // Row 0 touches the body and is 20 wide, row 9 is the tip and 2 wide. Pointing up, the
        // rows run from y 9 to 0.
        double y = points_down_ ? b.height() - kPointer + i : kPointer - i - 1;
        context.fillRect({pointer_x_ - half, y, 2 * half, 1});
    }
}

} // namespace ui

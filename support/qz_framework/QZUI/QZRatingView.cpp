/*
 * Implements a touchable star row and a three-part progress bar. In the rating view the subviews
 * are the stars themselves, so their count is the rating's upper limit and no other subview may be
 * added. Touches become a value in rateAt, which setRating turns into star pictures and a delegate
 * call. The progress view only stores its value and does the geometry when drawn.
 */
#include "QZRatingView.h"

#include <algorithm>
#include <cmath>

#include "ui_graphics.h"

void QZRatingView::setNumber(int n)
{
    // Stars are rebuilt with imageZero and the stored rating is not reapplied, so set the pictures
    // first and call setRating afterwards.
    while (!subviews().empty())
        subviews().back()->removeFromSuperview();
    for (int i = 0; i < n; i++)
        addSubview(std::make_shared<ui::ImageView>(imageZero));
    setNeedsLayout();
}

const std::shared_ptr<ui::ImageView> QZRatingView::star(int index) const
{
    if (index < 0 || index >= number())
        return nullptr;
    return std::static_pointer_cast<ui::ImageView>(subviews()[index]);
}

void QZRatingView::setRating(double value)
{
    const int n = number();
    if (value >= n) {
        rating_ = static_cast<float>(n);
        for (int i = 0; i < n; i++)
            star(i)->setImage(imageOne);
    } else if (value >= 0) {
        rating_ = static_cast<float>(value);
        // With five stars, 3.5 fills stars 0 to 2, half fills star 3 and leaves star 4 empty; 3.4
        // leaves star 3 empty too. The stored rating stays 3.4, since only the pictures move in
        // half steps.
        const int full = static_cast<int>(std::floor(value));
        for (int i = 0; i < n; i++)
            star(i)->setImage(i < full              ? imageOne
                              : i > full            ? imageZero
                              : value - full >= 0.5 ? imageHalf
                                                    : imageZero);
    }
    if (auto d = delegate.lock())
        d->onRatingChanged(*this);
}

ui::Size QZRatingView::sizeThatFits(ui::Size) const
{
    const int n = number();
    const ui::Size one = imageOne ? imageOne->size() : ui::Size{};
    // Five stars from a 40 by 40 picture with a gap of 4 need 20 * 5 + 4 * 4 = 116 by 20.
    return {one.width / 2 * n + (n - 1) * gap, one.height / 2};
}

void QZRatingView::layoutSubviews()
{
    const int c = number();
    if (c == 0)
        return;
    const ui::Rect b = bounds();
    // The gaps come off first, then the stars share the rest: 116 wide with five stars and a gap
    // of 4 gives 20 each, one every 24. The early return avoids dividing by zero.
    const double w = (b.width() - gap * (c - 1)) / c;
    for (int i = 0; i < c; i++)
        star(i)->setFrame({i * (w + gap), 0, w, b.height()});
}

void QZRatingView::rateAt(const ui::Touches &touches)
{
    const double width = bounds().width();
    if (touches.empty() || width <= 0)
        return;
    const double x = touches.front()->locationInView(this).x;
    // A touch at 70 in a 100 wide row of five stars gives 3.5. Right of the view the value is
    // clamped to the star count; left of it the negative value leaves the rating as it was.
    setRating(x / width * number());
}

void QZRatingView::touchesMoved(const ui::Touches &touches, const ui::Event &)
{
    if (canRating)
        rateAt(touches);
}

void QZRatingView::touchesEnded(const ui::Touches &touches, const ui::Event &)
{
    if (!canRating)
        return;
    // The delegate hears onRatingChanged from here before onRatingChangeFinished.
    rateAt(touches);
    if (auto d = delegate.lock())
        d->onRatingChangeFinished(*this);
}

QZProgressView::QZProgressView(const ui::Rect &frame) : ui::View(frame)
{
    setBackgroundColor(ui::Color::clear());
}

void QZProgressView::setProgress(double value)
{
    progress_ = static_cast<float>(std::min(value, 1.0));
    setNeedsDisplay();
}

void QZProgressView::draw(ui::GraphicsContext &context, const ui::Rect &)
{
    if (!trackImage)
        return;
    const ui::Rect b = bounds();
    const double W = b.width(), H = b.height();
    const ui::Size track = trackImage->size();
    // Caps scale with the height to keep their proportions: a cap of 10 in a track 20 high, drawn
    // 10 high, becomes 5 wide. The source parts are measured on the track picture and reused for
    // the progress picture, so both need the same size and caps.
    const double c = cap, f = track.height > 0 ? c * H / track.height : 0;
    const ui::Rect from[3] = {{0, 0, c, track.height},
                              {c, 0, track.width - 2 * c, track.height},
                              {track.width - c, 0, c, track.height}};
    const ui::Rect to[3] = {{0, 0, f, H}, {f, 0, W - 2 * f, H}, {W - f, 0, f, H}};
    auto drawThree = [&](const ui::Image &image) {
        for (int i = 0; i < 3; i++)
            if (from[i].width() > 0 && to[i].width() > 0)
                context.drawImagePart(image, from[i], to[i]);
    };
    drawThree(*trackImage);
    if (progressImage && progress_ > 0) {
        context.save();
        // The progress picture is laid out at full width and cut off, not squeezed, so its right
        // cap appears only near 1. Save and restore keep the clip from affecting later drawing.
        context.clipToRect({0, 0, W * progress_, H});
        drawThree(*progressImage);
        context.restore();
    }
}

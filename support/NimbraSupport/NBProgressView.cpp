/*
 * Paints progress as a filled ring sector over a dimmed backdrop. setupParts builds the background
 * view, the track view and the ring's layer once; drawing, layout and setProgress all go through
 * it, and later calls leave existing parts alone. The setters for progress, tint and radii store
 * their value in the view and, once the layer exists, copy it there before redraw asks for a
 * repaint. The layer paints from its own copies, so a value changed in the view alone would not
 * appear.
 */
#include "NBProgressView.h"

#include <algorithm>
#include <cmath>

#include "UIView+QZUI.h"
#include "ui_graphics.h"

void NBProgressLayer::drawInContext(ui::GraphicsContext &context)
{
    const ui::Point c{bounds().width() / 2, bounds().height() / 2};
    // A progress of 0.25 gives a = π/2, so the sector runs from -π/2 (twelve o'clock) to 0 (three
    // o'clock). Zero or less paints nothing.
    const double a = progress * 360 * M_PI / 180;
    if (a <= 0)
        return;
    context.setLineWidth(1);
    context.setFillColor(trackTintColor);
    context.beginPath();
    // The inner arc runs forward and the outer arc back, so the path encloses just the band
    // between them. The closing line drops from the outer to the inner radius at twelve o'clock.
    context.addArc(c, innercircleRadius, -M_PI / 2, -M_PI / 2 + a, true);
    context.addArc(c, excircleRadius, a - M_PI / 2, -M_PI / 2, false);
    context.lineTo({c.x, c.y - innercircleRadius});
    context.fillPath();
}

void NBProgressView::setupParts()
{
    const ui::Size size = frame().size;
    largest_radius_ = std::min(size.width, size.height) / 2;
    if (!background_view_) {
        background_view_ = std::make_shared<ui::View>(ui::Rect(0, 0, size.width, size.height));
        // Clear and an alpha of 0 stand for "not set", so neither can be chosen for the
        // background: they turn into black and 0.5.
        const bool unset = background_color_ == ui::Color::clear();
        background_view_->setBackgroundColor(unset ? ui::Color::black() : background_color_);
        background_view_->setAlpha(background_alpha_ == 0 ? 0.5 : background_alpha_);
        addSubview(background_view_);
    }
    if (track_view_)
        return;
    track_view_ = std::make_shared<ui::View>(ui::Rect(0, 0, size.width, size.height));
    track_view_->setBackgroundColor(ui::Color::clear());
    if (track_tint_ == ui::Color::clear())
        track_tint_ = ui::Color::blueColor();
    track_view_->setAlpha(track_alpha_ == 0 ? 1 : track_alpha_);
    // The outer radius is settled first because the inner one is checked against it. In a 100 by
    // 60 view with both unset, largest_radius_ is 30, the outer radius becomes 30 and the inner
    // one 24.
    if (excircle_ <= 0 || excircle_ >= largest_radius_)
        excircle_ = largest_radius_;
    if (innercircle_ <= 0 || innercircle_ >= excircle_)
        innercircle_ = 0.8 * excircle_;
    const ui::Point mid = background_view_->center();
    // A square around the background's centre, which is why that view is built first: with the
    // numbers above it is (20, 0, 60, 60). Its origin is kept as the resting place for
    // setCircleOffSet.
    track_view_->setFrame({mid.x - excircle_, mid.y - excircle_, 2 * excircle_, 2 * excircle_});
    track_origin_ = track_view_->frame().origin;
    addSubview(track_view_);

    track_layer_ = std::make_shared<NBProgressLayer>();
    track_layer_->progress = 0;
    track_layer_->trackTintColor = track_tint_;
    track_layer_->setFrame(track_view_->bounds());
    track_layer_->excircleRadius = excircle_;
    track_layer_->innercircleRadius = innercircle_;
    track_layer_->setMasksToBounds(false);
    track_layer_->setNeedsDisplay();
    track_view_->layer()->addSublayer(track_layer_);
}

void NBProgressView::draw(ui::GraphicsContext &context, const ui::Rect &rect)
{
    setupParts();
    ui::View::draw(context, rect);
}

void NBProgressView::layoutSubviews()
{
    setupParts();
}

void NBProgressView::redraw()
{
    // The layout pass calls setupParts, so a redraw requested before the layer exists still leads
    // to its creation.
    setNeedsLayout();
    if (track_layer_)
        track_layer_->setNeedsDisplay();
}

void NBProgressView::setProgress(double progress)
{
    // Guarantees that track_layer_ exists before it is dereferenced below.
    setupParts();
    progress_ = progress;
    track_layer_->progress = progress;
    redraw();
}

void NBProgressView::setCircleOffSet(ui::Point offset)
{
    offset_ = offset;
    if (track_view_)
        UIViewX::setPosition(*track_view_,
                             {track_origin_.x + offset.x, track_origin_.y + offset.y});
    redraw();
}

void NBProgressView::setTrackTintColor(const ui::Color &color)
{
    track_tint_ = color;
    if (track_layer_)
        track_layer_->trackTintColor = color;
    redraw();
}

void NBProgressView::setExcircleRadius(double radius)
{
    excircle_ = radius;
    if (track_view_) {
        // The view is resized first because the layer takes its frame from the view's bounds.
        UIViewX::setSize(*track_view_, {2 * radius, 2 * radius});
        track_layer_->setFrame(track_view_->bounds());
        track_layer_->excircleRadius = radius;
    }
    redraw();
}

void NBProgressView::setInnercircleRadius(double radius)
{
    innercircle_ = radius;
    if (track_layer_)
        track_layer_->innercircleRadius = radius;
    redraw();
}

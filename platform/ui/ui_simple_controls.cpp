/*
 * Keeps the state, touch handling and drawing of three small controls. The switch and the slider
 * send ValueChanged only from their touch paths; the setters store, clamp where needed and ask for
 * a redraw. The slider takes its geometry from one pair of methods, the track and thumb
 * rectangles, which serve hit testing, dragging and drawing alike, so an override of either moves
 * all three together. A press must pass the slider's thumb test before Control sees any of that
 * touch. The activity indicator holds no step counter: each draw works out the turn from the
 * clock.
 */
#include "ui_simple_controls.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fnd_clock.h"
#include "ui_graphics.h"

namespace ui
{

// --- switch ---

Switch::Switch(const Rect &frame) : Control(Rect(frame.origin, kSize)) {}

void Switch::setOn(bool on, bool)
{
    on_ = on;
    setNeedsDisplay();
}

void Switch::setOnTintColor(const Color &color)
{
    on_tint_ = color;
    setNeedsDisplay();
}

// A release outside the control leaves the state alone and sends nothing. Inside, the flip comes
// before the event, so a handler that reads isOn() gets the new state.
void Switch::endTracking(const Touch &touch, const Event &)
{
    if (!isInsideForTracking(touch))
        return;
    setOn(!on_);
    sendActionsForControlEvents(ControlEventValueChanged);
}

void Switch::draw(GraphicsContext &context, const Rect &rect)
{
    double r = rect.height() / 2;
    context.setFillColor(on_ ? on_tint_ : Color::white(0.93));
    context.beginPath();
    context.addRoundedRect(rect, r);
    context.fillPath();
    context.setStrokeColor(Color::white(0.7));
    context.beginPath();
    context.addRoundedRect(rect.insetBy(0.5, 0.5), r);
    context.strokePath();
    // The knob is a square as high as the control, pushed to one end. At 79 by 27 its left edge is
    // at 0 when off and at 79 - 27 = 52 when on.
    Rect knob(on_ ? rect.maxX() - rect.height() : rect.minX(), rect.minY(), rect.height(),
              rect.height());
    context.setFillColor(Color::whiteColor());
    context.fillEllipse(knob.insetBy(1, 1));
    context.beginPath();
    context.addEllipse(knob.insetBy(1.5, 1.5));
    context.strokePath();
}

// --- slider ---

Slider::Slider(const Rect &frame) : Control(frame) {}

void Slider::setValue(double value, bool)
{
    // std::clamp needs its upper bound to be no less than the lower one, and the limits are set
    // one at a time. With a minimum of 5 and the maximum still 1, the range becomes 5 to 5 and the
    // value 5.
    value_ = std::clamp(value, min_, std::max(min_, max_));
    setNeedsDisplay();
}

void Slider::setMinimumValue(double v)
{
    min_ = v;
    // Setting the value again pulls it inside the new range. No event is sent, and a value moved
    // this way does not return when the range widens later.
    setValue(value_);
}

void Slider::setMaximumValue(double v)
{
    max_ = v;
    setValue(value_);
}

// The state argument is not used: one image serves every state. Its size also replaces kThumbSize
// in thumbRectForBounds, so it changes the area that can be grabbed.
void Slider::setThumbImage(ImagePtr image, unsigned)
{
    thumb_ = std::move(image);
    setNeedsDisplay();
}

Rect Slider::trackRectForBounds(const Rect &b) const
{
    return {b.minX() + 2, b.midY() - 4.5, std::max(0.0, b.width() - 4), 9};
}

// The thumb's left edge travels the track width less the thumb width, so the thumb stays within
// the track at both ends. With bounds 200 wide the track runs from 2 to 198; a 23 wide thumb at
// value 0.5 of 0 to 1 starts at 2 + 0.5 * 173 = 88.5 and is centred on 100. An empty range puts it
// at the left end instead of dividing by zero.
Rect Slider::thumbRectForBounds(const Rect &b, const Rect &track, double value) const
{
    Size s = thumb_ ? thumb_->size() : Size{kThumbSize, kThumbSize};
    double span = max_ > min_ ? (value - min_) / (max_ - min_) : 0;
    double x = track.minX() + span * std::max(0.0, track.width() - s.width);
    return {x, b.midY() - s.height / 2, s.width, s.height};
}

bool Slider::onThumb(Point point) const
{
    return thumbRectForBounds(bounds(), trackRectForBounds(bounds()), value_)
        .insetBy(-10, -10)
        .contains(point);
}

bool Slider::beginTracking(const Touch &touch, const Event &)
{
    Point p = touch.locationInView(this);
    // Remembers how far from the thumb's centre the finger came down. trackTo subtracts it, so a
    // press off centre does not make the thumb jump.
    grab_offset_ = p.x - thumbRectForBounds(bounds(), trackRectForBounds(bounds()), value_).midX();
    changed_ = false;
    return true;
}

void Slider::touchesBegan(const Touches &touches, const Event &event)
{
    // Decided once, at the start of the touch; the move, end and cancel handlers follow this flag,
    // so Control gets either the whole touch or none of it.
    missed_ = !onThumb(touches.front()->locationInView(this));
    if (!missed_)
        Control::touchesBegan(touches, event);
}

void Slider::touchesMoved(const Touches &touches, const Event &event)
{
    if (!missed_)
        Control::touchesMoved(touches, event);
}

void Slider::touchesEnded(const Touches &touches, const Event &event)
{
    // Reads the flag and clears it in one step, so it does not outlast its touch.
    if (!std::exchange(missed_, false))
        Control::touchesEnded(touches, event);
}

void Slider::touchesCancelled(const Touches &touches, const Event &event)
{
    if (!std::exchange(missed_, false))
        Control::touchesCancelled(touches, event);
}

// The inverse of thumbRectForBounds: from the finger to the thumb's left edge, then to a fraction
// of the travel. In the 200 wide example, a finger at 105 that grabbed 5 right of centre gives 105
// - 5 - 11.5 - 2 = 86.5, and 86.5 / 173 is 0.5.
void Slider::trackTo(const Touch &touch)
{
    Rect track = trackRectForBounds(bounds());
    Rect thumb = thumbRectForBounds(bounds(), track, min_);
    // At least 1, so that a track no wider than the thumb does not cause a division by zero.
    double travel = std::max(1.0, track.width() - thumb.width());
    double x = touch.locationInView(this).x - grab_offset_ - thumb.width() / 2 - track.minX();
    double before = value_;
    setValue(min_ + std::clamp(x / travel, 0.0, 1.0) * (max_ - min_));
    // Compared after clamping, so dragging on past an end sends no repeated events.
    if (value_ != before) {
        changed_ = true;
        if (continuous_)
            sendActionsForControlEvents(ControlEventValueChanged);
    }
}

bool Slider::continueTracking(const Touch &touch, const Event &)
{
    trackTo(touch);
    return true;
}

void Slider::endTracking(const Touch &touch, const Event &)
{
    trackTo(touch);
    // A continuous slider has already reported its changes from trackTo. Otherwise one event goes
    // out here, if the value moved at some point in the drag, even if it came back to where it
    // began.
    if (changed_ && !continuous_)
        sendActionsForControlEvents(ControlEventValueChanged);
}

void Slider::draw(GraphicsContext &context, const Rect &rect)
{
    Rect track = trackRectForBounds(rect);
    Rect thumb = thumbRectForBounds(rect, track, value_);
    // The two parts of the track meet under the thumb's centre, so the thumb covers the joint.
    Rect left(track.minX(), track.minY(), thumb.midX() - track.minX(), track.height());
    Rect right(thumb.midX(), track.minY(), track.maxX() - thumb.midX(), track.height());
    if (min_track_)
        context.drawImage(*min_track_, left);
    else {
        context.setFillColor(min_tint_);
        context.beginPath();
        context.addRoundedRect(left, 4.5);
        context.fillPath();
    }
    if (max_track_)
        context.drawImage(*max_track_, right);
    else {
        context.setFillColor(Color::white(0.85));
        context.beginPath();
        context.addRoundedRect(right, 4.5);
        context.fillPath();
    }
    if (thumb_) {
        context.drawImage(*thumb_, thumb);
        return;
    }
    context.setFillColor(Color::whiteColor());
    context.fillEllipse(thumb);
    context.setStrokeColor(Color::white(0.6));
    context.beginPath();
    context.addEllipse(thumb.insetBy(0.5, 0.5));
    context.strokePath();
}

// --- activity indicator ---

namespace
{

double sideOf(ActivityIndicatorStyle style)
{
    return style == ActivityIndicatorStyle::WhiteLarge ? 37 : 20;
}

Color colorOf(ActivityIndicatorStyle style)
{
    return style == ActivityIndicatorStyle::Gray ? Color::gray() : Color::whiteColor();
}

} // namespace

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style)
    : View(Rect(0, 0, sideOf(style), sideOf(style))), style_(style), color_(colorOf(style))
{
    // Touches are not for this view. It starts hidden because it starts stopped and
    // hides_when_stopped_ is true by default.
    setUserInteractionEnabled(false);
    setHidden(true);
}

void ActivityIndicatorView::setStyle(ActivityIndicatorStyle style)
{
    style_ = style;
    // Replaces a colour given earlier through setColor. The frame keeps its size; sizeThatFits
    // answers the new style's side.
    color_ = colorOf(style);
    setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides)
{
    hides_when_stopped_ = hides;
    setHidden(hides && !animating_);
}

void ActivityIndicatorView::startAnimating()
{
    animating_ = true;
    setHidden(false);
}

void ActivityIndicatorView::stopAnimating()
{
    animating_ = false;
    if (hides_when_stopped_)
        setHidden(true);
}

Size ActivityIndicatorView::sizeThatFits(Size) const
{
    return {sideOf(style_), sideOf(style_)};
}

void ActivityIndicatorView::draw(GraphicsContext &context, const Rect &rect)
{
    // Twelve spokes, the brightest one a twelfth of a second further on
    // each step.
    const int spokes = 12;
    // A step lasts 83 ms, so twelve take 996 ms: at 500 ms the lead is spoke 6. The remainder is
    // taken before narrowing to int, so a large clock reading still fits.
    int lead = animating_ ? static_cast<int>(fnd::clockNowMs() / 83 % spokes) : 0;
    double r = std::min(rect.width(), rect.height()) / 2;
    context.setLineWidth(std::max(2.0, r / 5));
    for (int i = 0; i < spokes; i++) {
        // Subtracting a quarter turn puts spoke 0 at the top.
        double angle = 2 * M_PI * i / spokes - M_PI / 2;
        // Steps since the lead passed this spoke; adding spokes keeps the remainder from going
        // negative. The lead has age 0 and full alpha, and the one just ahead of it has age 11 and
        // 1 - 0.77 = 0.23 of it.
        int age = (lead - i + spokes) % spokes;
        context.setStrokeColor(color_.withAlpha(color_.alpha * (1 - age * 0.07)));
        context.beginPath();
        context.moveTo(
            {rect.midX() + std::cos(angle) * r * 0.5, rect.midY() + std::sin(angle) * r * 0.5});
        context.lineTo(
            {rect.midX() + std::cos(angle) * r * 0.95, rect.midY() + std::sin(angle) * r * 0.95});
        context.strokePath();
    }
}

} // namespace ui

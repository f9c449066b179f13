/*
 * Turns pointer presses, wheel turns and typed text into touches and insertions. A press or the
 * first wheel turn finds a window through targetAt, which keeps one TouchInput per window, and
 * that TouchInput then receives the rest of the gesture. The pointer and the wheel use different
 * finger numbers, so both can be down in one window at once. A wheel gesture ends on a stop event
 * or when its restarted timer runs out.
 */
#include "ui_screen_input.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "fnd_run_loop.h"
#include "ui_gesture.h"
#include "ui_key_focus.h"
#include "ui_scroll_view.h"
#include "ui_text_input.h"
#include "ui_touch_input.h"

namespace ui
{

namespace
{

constexpr int kPointerFinger = 0;
constexpr int kWheelFinger = 1;

bool insideScrollView(ViewPtr view)
{
    for (; view; view = view->superview())
        if (auto scroll = std::dynamic_pointer_cast<ScrollView>(view);
            scroll && scroll->isScrollEnabled())
            return true;
    return false;
}

} // namespace

ScreenInput::ScreenInput() = default;

ScreenInput::~ScreenInput()
{
    if (wheel_end_)
        wheel_end_->invalidate();
}

ScreenInput::Target *ScreenInput::targetAt(Point &point)
{
    // Entries of closed windows are dropped here, except one that still holds a running touch,
    // since pointer_ and wheel_ are raw pointers into it. Growth of the vector moves the Target
    // but not the TouchInput it owns, so those two stay valid while a returned Target pointer may
    // not.
    std::erase_if(targets_, [this](const Target &t) {
        return t.window.expired() && t.input.get() != pointer_ && t.input.get() != wheel_;
    });
    auto windows = Window::windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const WindowPtr &window = *it;
        // For a window at (100, 50), the screen point (130, 90) becomes (30, 40).
        Point local{point.x - window->frame().minX(), point.y - window->frame().minY()};
        if (!window->hitTest(local, nullptr))
            continue;
        point = local;
        for (auto &t : targets_)
            if (t.window.lock() == window)
                return &t;
        targets_.push_back({window, std::make_unique<TouchInput>(window)});
        return &targets_.back();
    }
    return nullptr;
}

Point ScreenInput::inWindowOf(const TouchInput *input, Point point) const
{
    for (const auto &t : targets_)
        if (t.input.get() == input)
            if (auto w = t.window.lock())
                return {point.x - w->frame().minX(), point.y - w->frame().minY()};
    return point;
}

void ScreenInput::pointerDown(Point point)
{
    if (pointer_)
        return;
    if (Target *t = targetAt(point)) {
        pointer_ = t->input.get();
        pointer_->touchDown(kPointerFinger, point);
    }
}

void ScreenInput::pointerMove(Point point)
{
    // Touches stay in the coordinates of the window they began in.
    if (pointer_)
        pointer_->touchMove(kPointerFinger, inWindowOf(pointer_, point));
}

TouchClaim ScreenInput::pointerUp(Point point)
{
    if (!pointer_)
        return TouchClaim::Free;
    // Cleared before the release is delivered, so code run by touchUp already finds the pointer
    // up.
    TouchInput *input = std::exchange(pointer_, nullptr);
    return input->touchUp(kPointerFinger, inWindowOf(input, point));
}

TouchClaim ScreenInput::pointerClaim() const
{
    return pointer_ ? pointer_->claim(kPointerFinger) : TouchClaim::Free;
}

void ScreenInput::wheel(Point point, double dx, double dy, bool stop)
{
    if (!wheel_) {
        if (stop || (dx == 0 && dy == 0))
            return;
        Point local = point;
        Target *t = targetAt(local);
        // The wheel puts a finger down only inside a scroll view with scrolling enabled, so
        // elsewhere it cannot press a control. After that the finger moves by the deltas alone and
        // the caller's point is ignored.
        if (!t || !insideScrollView(t->window.lock()->hitTest(local, nullptr)))
            return;
        wheel_ = t->input.get();
        wheel_point_ = local;
        wheel_travel_ = 0;
        wheel_->touchDown(kWheelFinger, wheel_point_);
    }
    // The content follows the wheel, so the finger moves against it.
    wheel_point_ = {wheel_point_.x - dx * kWheelStep, wheel_point_.y - dy * kWheelStep};
    // Adds up the length of the path, not the distance from the start: one notch down and one back
    // make 80 points, though the finger is where it began.
    wheel_travel_ += std::hypot(dx, dy) * kWheelStep;
    if (dx != 0 || dy != 0)
        wheel_->touchMove(kWheelFinger, wheel_point_);
    // Each event replaces the pending end, so the pause is counted from the latest one.
    if (wheel_end_)
        wheel_end_->invalidate();
    if (stop)
        endWheel();
    else
        wheel_end_ = fnd::RunLoop::main().performAfter(kWheelPause, [this] { endWheel(); });
}

void ScreenInput::endWheel()
{
    if (!wheel_)
        return;
    if (wheel_end_)
        wheel_end_->invalidate();
    wheel_end_.reset();
    TouchInput *input = std::exchange(wheel_, nullptr);
    // Too short a stroke for the scroll view to take would end as a tap on
    // what lies under the pointer: it is cancelled instead.
    if (wheel_travel_ < PanGestureRecognizer::kHysteresis)
        input->touchCancel(kWheelFinger);
    else
        input->touchUp(kWheelFinger, wheel_point_);
}

bool ScreenInput::commitText(const std::string &text)
{
    if (auto *input = dynamic_cast<TextInput *>(Responder::firstResponder().get())) {
        input->insertText(text);
        return true;
    }
    return pressKeyEquivalent(text);
}

} // namespace ui

// The screen's input as a person gives it, in the screen's coordinates: one
// pointer that is a finger while pressed, a wheel that drags the scroll
// view under the pointer (a second finger, lifted when the wheel stops or
// pauses), and typed text for the first responder (or, when no text input
// has the keyboard, for the control whose key equivalent it is). A press
// goes to the topmost window under it, through that window's own touch
// path, and its touch stays in that window until the release. The desktop
// window feeds it the display's events; a headless script feeds it the
// same calls, so that both reach the screens one way.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui_geometry.h"
#include "ui_touch_input.h"
#include "ui_window.h"

namespace fnd
{
class Timer;
}

namespace ui
{

class ScreenInput
{
  public:
    ScreenInput();
    ~ScreenInput();
    ScreenInput(const ScreenInput &) = delete;
    ScreenInput &operator=(const ScreenInput &) = delete;

    void pointerDown(Point point);
    void pointerMove(Point point);
    // Answers what the gesture recognisers made of the pointer's touch
    // (Claimed or Free).
    TouchClaim pointerUp(Point point);
    bool pointerPressed() const { return pointer_ != nullptr; }
    // What the gesture recognisers make of the pointer's touch so far; Free
    // while the pointer is up.
    TouchClaim pointerClaim() const;

    // dx, dy in wheel notches; stop ends the gesture (a touchpad's lift).
    void wheel(Point point, double dx, double dy, bool stop);
    bool wheelMoving() const { return wheel_ != nullptr; }

    // Text typed or committed by an input method; false when nothing took
    // it.
    bool commitText(const std::string &text);

    // The scroll step of one wheel notch, in points.
    static constexpr double kWheelStep = 40;
    // A wheel gesture without a stop event ends after this long a pause.
    static constexpr double kWheelPause = 0.15;

  private:
    struct Target {
        std::weak_ptr<Window> window;
        std::unique_ptr<TouchInput> input;
    };
    // The topmost window under point, with its touch path; point becomes
    // the window's coordinates.
    Target *targetAt(Point &point);
    // point in the coordinates of the window whose touch path input is.
    Point inWindowOf(const TouchInput *input, Point point) const;
    void endWheel();

    std::vector<Target> targets_;
    TouchInput *pointer_ = nullptr; // holds the pointer's touch while pressed
    TouchInput *wheel_ = nullptr;   // holds the wheel's touch while it moves
    Point wheel_point_;
    double wheel_travel_ = 0;
    std::shared_ptr<fnd::Timer> wheel_end_;
};

} // namespace ui

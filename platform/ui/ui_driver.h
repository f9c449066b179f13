// Headless driving of a view tree, as a person's fingers and keyboard would:
// taps, long presses, swipes, drags and typing, each advancing the
// application's virtual clock (which the caller has switched on) and running
// what falls due; and finding views by class, tag or text. Driving the
// screen's input instead of one tree, it presses and types as the desktop
// window's pointer and keyboard do.
#pragma once

#include <string>
#include <vector>

#include "ui_screen_input.h"
#include "ui_touch_input.h"
#include "ui_view.h"

namespace ui
{

class Driver
{
  public:
    explicit Driver(ViewPtr root) : input_(std::move(root)) {}
    // Points in the screen's coordinates, each press going to the topmost
    // window under it; no root to find views in.
    explicit Driver(ScreenInput &screen) : input_(nullptr), screen_(&screen) {}

    TouchInput &input() { return input_; }
    const ViewPtr &root() const { return input_.root(); }

    // Points are in the root view's coordinates.
    void tap(Point point);
    void longPress(Point point, double seconds = 0.6);
    // A quick straight stroke (a swipe unless too slow).
    void swipe(Point from, Point to, double seconds = 0.15);
    // A slow stroke, in steps of about 10 points.
    void drag(Point from, Point to, double seconds = 0.5);
    // At the centre of the view's visible rectangle.
    void tap(const View &view) { tap(centerOf(view)); }
    void longPress(const View &view, double seconds = 0.6) { longPress(centerOf(view), seconds); }

    // Keys go to the first responder when it takes text (on the screen's
    // input, else to the control whose key equivalent they are); false
    // when nothing takes them.
    bool type(const std::string &text);
    bool pressReturn();
    // Tab (Shift+Tab when backward): the next (previous) text input takes
    // the keys; false when there is none.
    bool pressTab(bool backward = false);
    // A key that no text input takes ("\b" for backspace) presses the
    // control whose key equivalent it is; false when none has it.
    bool pressKey(const std::string &key);
    bool deleteBackward();

    // Lets seconds of the application clock pass.
    void wait(double seconds);

    // Views of the tree, depth first; text compares whole.
    std::vector<ViewPtr> findAllByClass(const std::string &className) const;
    ViewPtr findByClass(const std::string &className, size_t index = 0) const;
    ViewPtr findByTag(int tag) const;
    ViewPtr findByText(const std::string &text) const;

    Point centerOf(const View &view) const;

    static constexpr double kStep = 0.016; // between two touch events

  private:
    void press(Point point);
    void move(Point point);
    void lift(Point point);
    void stroke(Point from, Point to, double seconds, int steps);
    TouchInput input_;
    ScreenInput *screen_ = nullptr;
};

} // namespace ui

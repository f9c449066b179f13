/*
 * Turns gestures and keystrokes into input for one of two targets: the touch input of a single
 * view tree, or a screen's pointer and text input when the driver was built on a screen. Gestures
 * are built from press, move and lift with waits of virtual time between them. The keyboard calls
 * return false without waiting when nothing takes the key. The finders start at the root, so they
 * need a driver that was built on one.
 */
#include "ui_driver.h"

#include <algorithm>
#include <cmath>

#include "fnd_run_loop.h"
#include "ui_key_focus.h"
#include "ui_text_input.h"

namespace ui
{

void Driver::wait(double seconds)
{
    // The clock counts whole milliseconds: kStep advances it by 16, and a wait under half a
    // millisecond by 0.
    fnd::RunLoop::main().advance(static_cast<int64_t>(std::llround(seconds * 1000)));
}

void Driver::press(Point point)
{
    screen_ ? screen_->pointerDown(point) : input_.touchDown(0, point);
}

void Driver::move(Point point)
{
    screen_ ? screen_->pointerMove(point) : input_.touchMove(0, point);
}

void Driver::lift(Point point)
{
    screen_ ? screen_->pointerUp(point) : input_.touchUp(0, point);
}

void Driver::tap(Point point)
{
    longPress(point, 0.05);
}

void Driver::longPress(Point point, double seconds)
{
    press(point);
    wait(seconds);
    lift(point);
    wait(kStep);
}

void Driver::stroke(Point from, Point to, double seconds, int steps)
{
    // A drag between equal points asks for ceil(0 / 10) = 0 steps; raising that to 1 avoids
    // dividing by zero below and still sends one move.
    steps = std::max(1, steps);
    press(from);
    for (int i = 1; i <= steps; i++) {
        // Waiting before each move spreads the motion evenly: a swipe over 100 points in 0.15 s
        // moves 20 points every 30 ms.
        wait(seconds / steps);
        double f = double(i) / steps;
        move({from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
    }
    wait(kStep);
    lift(to);
    wait(kStep);
}

void Driver::swipe(Point from, Point to, double seconds)
{
    stroke(from, to, seconds, 5);
}

void Driver::drag(Point from, Point to, double seconds)
{
    double length = std::hypot(to.x - from.x, to.y - from.y);
    // For 95 points this gives ceil(9.5) = 10 steps of 9.5 points, 50 ms apart at the default
    // duration.
    stroke(from, to, seconds, static_cast<int>(std::ceil(length / 10)));
}

namespace
{

// Null when there is no first responder or it does not take text. The pointer does not own the
// responder, so use it at once and do not keep it.
TextInput *currentTextInput()
{
    return dynamic_cast<TextInput *>(Responder::firstResponder().get());
}

} // namespace

bool Driver::type(const std::string &text)
{
    if (screen_) {
        if (!screen_->commitText(text))
            return false;
    } else if (TextInput *input = currentTextInput()) {
        input->insertText(text);
    } else {
        return false;
    }
    wait(kStep);
    return true;
}

bool Driver::pressReturn()
{
    TextInput *input = currentTextInput();
    if (!input)
        return false;
    input->insertReturn();
    wait(kStep);
    return true;
}

bool Driver::pressTab(bool backward)
{
    if (!focusNextTextInput(backward))
        return false;
    wait(kStep);
    return true;
}

bool Driver::pressKey(const std::string &key)
{
    // A focused text input blocks key equivalents altogether, so a key meant as text is not taken
    // as a shortcut.
    if (currentTextInput() || !pressKeyEquivalent(key))
        return false;
    wait(kStep);
    return true;
}

bool Driver::deleteBackward()
{
    TextInput *input = currentTextInput();
    if (!input)
        return false;
    input->deleteBackward();
    wait(kStep);
    return true;
}

std::vector<ViewPtr> Driver::findAllByClass(const std::string &className) const
{
    return findViews(root(), [&](const View &v) { return className == v.className(); });
}

ViewPtr Driver::findByClass(const std::string &className, size_t index) const
{
    auto all = findAllByClass(className);
    return index < all.size() ? all[index] : nullptr;
}

ViewPtr Driver::findByTag(int tag) const
{
    return root()->viewWithTag(tag);
}

ViewPtr Driver::findByText(const std::string &text) const
{
    auto all = findViews(root(), [&](const View &v) { return v.displayedText() == text; });
    return all.empty() ? nullptr : all.front();
}

Point Driver::centerOf(const View &view) const
{
    root()->layoutIfNeeded();
    Rect r = view.convertRectToView(view.bounds(), nullptr);
    // Aims at the part inside the root: a view spanning x from -50 to 50 is hit at 25, not at its
    // edge-bound centre 0. A view wholly outside keeps its own centre.
    Rect visible = r.intersection(root()->bounds());
    if (!visible.isEmpty())
        r = visible;
    return {r.midX(), r.midY()};
}

} // namespace ui

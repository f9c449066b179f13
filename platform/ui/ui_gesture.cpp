/*
 * Turns the touches fed to a recogniser into gesture states and calls to its targets. The handle
 * methods keep the touch list and pass each event to the subclass's touches methods, which measure
 * movement in root coordinates and report through setState. setState asks for permission when a
 * gesture is first recognised, stores the state and runs the actions. A finished recogniser
 * ignores moves, ends and cancels until reset() makes it Possible again.
 */
#include "ui_gesture.h"

#include <algorithm>
#include <cmath>

#include "fnd_value.h"
#include "ui_view.h"

namespace ui
{

// --- base ---

GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::addTarget(std::weak_ptr<fnd::Object> target, std::string selector)
{
    targets_.push_back({std::move(target), std::move(selector), nullptr});
}

void GestureRecognizer::removeTarget(const fnd::Object *target)
{
    // Drops selector targets only, handlers stay. A null target drops every selector entry;
    // otherwise entries whose object is gone stay in the list, where sendActions passes over them.
    std::erase_if(targets_, [&](const Target &t) {
        auto locked = t.object.lock();
        return !t.handler && (!target || locked.get() == target);
    });
}

void GestureRecognizer::addHandler(Handler handler)
{
    targets_.push_back({{}, "", std::move(handler)});
}

void GestureRecognizer::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (!enabled && hasRecognized())
        setState(GestureState::Cancelled);
}

Point GestureRecognizer::locationInView(const View *view) const
{
    // Without touches the mean below would divide by zero.
    if (touches_.empty())
        return {};
    Point sum;
    for (const TouchPtr &t : touches_) {
        Point p = t->locationInView(view);
        sum.x += p.x, sum.y += p.y;
    }
    return {sum.x / touches_.size(), sum.y / touches_.size()};
}

bool GestureRecognizer::shouldReceiveTouch(const Touch &touch)
{
    // A finished recogniser takes no new touch before reset(). The delegate is asked last, only
    // when the recogniser itself would accept.
    if (!enabled_ || isFinished())
        return false;
    auto d = delegate();
    return !d || d->gestureRecognizerShouldReceiveTouch(*this, touch);
}

void GestureRecognizer::handleTouchesBegan(const Touches &touches, const Event &event)
{
    // Each touch is listed once, in order of arrival, and stays listed after it goes up until
    // reset(); the tap's check that all touches are up depends on that.
    for (const TouchPtr &t : touches)
        if (std::find(touches_.begin(), touches_.end(), t) == touches_.end())
            touches_.push_back(t);
    touchesBegan(touches, event);
}

void GestureRecognizer::handleTouchesMoved(const Touches &touches, const Event &event)
{
    // Without this check a pan or long press that had failed would go on to Changed with the next
    // move.
    if (!isFinished())
        touchesMoved(touches, event);
}

void GestureRecognizer::handleTouchesEnded(const Touches &touches, const Event &event)
{
    if (!isFinished())
        touchesEnded(touches, event);
}

void GestureRecognizer::handleTouchesCancelled(const Touches &touches, const Event &event)
{
    if (!isFinished())
        touchesCancelled(touches, event);
}

void GestureRecognizer::touchesCancelled(const Touches &, const Event &)
{
    // Targets that heard of the gesture are told of its end by Cancelled; Failed is silent.
    setState(hasRecognized() ? GestureState::Cancelled : GestureState::Failed);
}

void GestureRecognizer::reset()
{
    // No action is sent here. didReset() comes last, so a subclass sees the cleared state.
    touches_.clear();
    state_ = GestureState::Possible;
    didReset();
}

bool GestureRecognizer::hasRecognized() const
{
    return state_ == GestureState::Began || state_ == GestureState::Changed ||
           state_ == GestureState::Ended;
}

bool GestureRecognizer::isFinished() const
{
    return state_ == GestureState::Ended || state_ == GestureState::Cancelled ||
           state_ == GestureState::Failed;
}

void GestureRecognizer::failBecauseOtherRecognized()
{
    if (state_ == GestureState::Possible)
        setState(GestureState::Failed);
    else if (!isFinished())
        setState(GestureState::Cancelled);
}

void GestureRecognizer::setState(GestureState state)
{
    // Only the step out of Possible is asked about; Changed, or Ended after Began, goes through
    // unasked. A refusal turns the request into Failed, so callers must read state() afterwards
    // rather than assume the state they asked for.
    if (state_ == GestureState::Possible &&
        (state == GestureState::Began || state == GestureState::Ended)) {
        bool allowed = true;
        if (auto d = delegate())
            allowed = d->gestureRecognizerShouldBegin(*this);
        // The view asked is the one under the first touch, which may be a descendant of the
        // recogniser's own view, and only if the delegate agreed.
        if (allowed && !touches_.empty())
            if (auto touched = touches_.front()->view())
                allowed = touched->gestureRecognizerShouldBegin(*this);
        if (!allowed)
            state = GestureState::Failed;
    }
    // Stored before the actions run, so that a target reading state() sees the new one.
    state_ = state;
    if (state != GestureState::Possible && state != GestureState::Failed)
        sendActions();
}

void GestureRecognizer::sendActions()
{
    // A copy: an action may add or remove targets.
    std::vector<Target> targets = targets_;
    // Keeps the recogniser alive until the loop ends, even if an action drops its last other
    // owner. The recogniser must therefore be held by a shared_ptr.
    auto self = std::static_pointer_cast<GestureRecognizer>(shared_from_this());
    for (const Target &t : targets) {
        if (t.handler)
            t.handler(*this);
        else if (auto object = t.object.lock())
            object->performSelector(t.selector, fnd::Value(self));
    }
}

// --- tap ---

namespace
{

double distance(Point a, Point b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

} // namespace

void TapGestureRecognizer::touchesBegan(const Touches &touches, const Event &)
{
    // touches() already holds the new touches, as handleTouchesBegan adds them first.
    if (static_cast<int>(this->touches().size()) > numberOfTouchesRequired) {
        setState(GestureState::Failed);
        return;
    }
    start_ = touches.front()->rootLocation();
}

void TapGestureRecognizer::touchesMoved(const Touches &touches, const Event &)
{
    for (const TouchPtr &t : touches)
        if (distance(t->rootLocation(), start_) > kAllowableMovement)
            setState(GestureState::Failed);
}

void TapGestureRecognizer::touchesEnded(const Touches &touches, const Event &event)
{
    // The place where the touch went up counts as a move too, so lifting too far from the start
    // fails the tap.
    touchesMoved(touches, event);
    if (state() != GestureState::Possible)
        return;
    // With two touches required, the first one to go up leaves the tap Possible until the other
    // follows.
    bool allUp = std::all_of(this->touches().begin(), this->touches().end(),
                             [](const TouchPtr &t) { return t->phase() == TouchPhase::Ended; });
    if (!allUp)
        return;
    // With two taps required, a tap count of 1 matches no branch and stays Possible, 2 is Ended
    // and 3 is Failed.
    if (static_cast<int>(this->touches().size()) != numberOfTouchesRequired)
        setState(GestureState::Failed);
    else if (numberOfTapsRequired == 1 || touches.front()->tapCount() == numberOfTapsRequired)
        setState(GestureState::Ended); // a single tap is one whatever came before it
    else if (touches.front()->tapCount() > numberOfTapsRequired)
        setState(GestureState::Failed);
}

// --- long press ---

LongPressGestureRecognizer::~LongPressGestureRecognizer()
{
    if (timer_)
        timer_->invalidate();
}

void LongPressGestureRecognizer::touchesBegan(const Touches &touches, const Event &)
{
    start_ = touches.front()->rootLocation();
    // A further touch starts the wait again from its own position.
    if (timer_)
        timer_->invalidate();
    // The timer must not keep the recogniser alive, so it holds a weak pointer and uses this only
    // after locking it.
    std::weak_ptr<fnd::Object> weak = weak_from_this();
    timer_ = fnd::RunLoop::main().performAfter(minimumPressDuration, [this, weak] {
        auto self = weak.lock();
        // By now the touch may have moved too far or the recogniser may have been reset; then the
        // timer does nothing.
        if (self && state() == GestureState::Possible && !this->touches().empty())
            setState(GestureState::Began);
    });
}

void LongPressGestureRecognizer::touchesMoved(const Touches &touches, const Event &)
{
    if (state() == GestureState::Possible) {
        // The movement limit holds only until Began; later moves of any length are Changed.
        if (distance(touches.front()->rootLocation(), start_) > allowableMovement)
            setState(GestureState::Failed);
    } else {
        setState(GestureState::Changed);
    }
}

void LongPressGestureRecognizer::touchesEnded(const Touches &, const Event &)
{
    // Going up before the timer has fired is a failure.
    setState(hasRecognized() ? GestureState::Ended : GestureState::Failed);
}

void LongPressGestureRecognizer::didReset()
{
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

// --- swipe ---

void SwipeGestureRecognizer::touchesBegan(const Touches &touches, const Event &event)
{
    start_ = touches.front()->rootLocation();
    start_time_ = event.timestamp;
}

void SwipeGestureRecognizer::touchesMoved(const Touches &touches, const Event &event)
{
    if (event.timestamp - start_time_ > kMaximumDuration) {
        setState(GestureState::Failed);
        return;
    }
    Point p = touches.front()->rootLocation();
    double dx = p.x - start_.x, dy = p.y - start_.y;
    unsigned seen = 0;
    // The travel across may be at most half the travel along: 60 right and 30 down is a swipe
    // right, while 60 and 31 is no swipe yet and the wait goes on.
    if (std::fabs(dx) >= kMinimumDistance && std::fabs(dy) <= std::fabs(dx) / 2)
        seen = dx > 0 ? SwipeRight : SwipeLeft;
    else if (std::fabs(dy) >= kMinimumDistance && std::fabs(dx) <= std::fabs(dy) / 2)
        seen = dy > 0 ? SwipeDown : SwipeUp;
    // direction is a bit mask of allowed directions. A clear swipe in another direction fails at
    // once.
    if (seen)
        setState((seen & direction) ? GestureState::Ended : GestureState::Failed);
}

void SwipeGestureRecognizer::touchesEnded(const Touches &touches, const Event &event)
{
    // A quick swipe may reach its distance only at the point where the touch goes up.
    touchesMoved(touches, event);
    if (state() == GestureState::Possible)
        setState(GestureState::Failed);
}

// --- pan ---

namespace
{

// A movement in root coordinates as seen in view's coordinates.
Point vectorInView(Point vector, const View *view)
{
    if (!view)
        return vector;
    // Converting the zero point as well and subtracting it cancels the view's position, leaving
    // only its scale and rotation.
    Point origin = view->convertPointFromView({0, 0}, nullptr);
    Point moved = view->convertPointFromView(vector, nullptr);
    return {moved.x - origin.x, moved.y - origin.y};
}

} // namespace

Point PanGestureRecognizer::translationInView(const View *view) const
{
    return vectorInView({last_.x - start_.x, last_.y - start_.y}, view);
}

void PanGestureRecognizer::setTranslation(Point translation, const View *view)
{
    Point inRoot = translation;
    if (view) {
        Point origin = view->convertPointToView({0, 0}, nullptr);
        Point moved = view->convertPointToView(translation, nullptr);
        inRoot = {moved.x - origin.x, moved.y - origin.y};
    }
    // The translation is kept as last_ - start_, so the start is moved to fit: with last_ at 120,
    // 80 and a zero translation it becomes 120, 80, and later moves count from there.
    start_ = {last_.x - inRoot.x, last_.y - inRoot.y};
}

Point PanGestureRecognizer::velocityInView(const View *view) const
{
    return vectorInView(velocity_, view);
}

void PanGestureRecognizer::touchesBegan(const Touches &touches, const Event &event)
{
    start_ = last_ = earlier_ = touches.front()->rootLocation();
    velocity_ = {};
    last_time_ = event.timestamp;
    // Puts the touch down one tick back, so that a move within the same millisecond has a time to
    // divide by.
    earlier_time_ = event.timestamp - kClockTick;
}

void PanGestureRecognizer::touchesMoved(const Touches &touches, const Event &event)
{
    Point p = touches.front()->rootLocation();
    // The reference point advances only when the clock has. Down at 1.000 s at x = 0, a move to 4
    // at 1.000 gives 4 / 0.001 = 4000; a move to 14 at 1.010 is measured from 4 and gives 1000.
    if (event.timestamp > last_time_) {
        earlier_ = last_;
        earlier_time_ = last_time_;
    }
    double dt = event.timestamp - earlier_time_;
    velocity_ = dt > 0 ? Point{(p.x - earlier_.x) / dt, (p.y - earlier_.y) / dt} : Point{};
    last_ = p;
    last_time_ = event.timestamp;
    // Speed and position are updated before this, because the actions run inside setState and may
    // ask for both.
    if (state() == GestureState::Possible) {
        // The first translation reported already holds the distance travelled to get here, at
        // least kHysteresis.
        if (distance(p, start_) >= kHysteresis)
            setState(GestureState::Began);
    } else {
        setState(GestureState::Changed);
    }
}

void PanGestureRecognizer::touchesEnded(const Touches &touches, const Event &)
{
    // The velocity is left as the last move made it, so targets of Ended can read the speed of
    // release.
    last_ = touches.front()->rootLocation();
    setState(hasRecognized() ? GestureState::Ended : GestureState::Failed);
}

} // namespace ui

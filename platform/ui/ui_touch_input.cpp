/*
 * Follows each finger from down to up or cancel and delivers its touch to gesture recognisers and
 * to the view it began in. touchDown picks the view by hit-testing, gathers the recognisers and
 * stores them in active_; later calls look the finger up there and ignore one that is not tracked.
 * Every phase goes through dispatch, which serves the recognisers first, lets settleRecognizers
 * decide between them, and then tells the view unless the touch was taken from it. The last lifted
 * touch is remembered to count repeated taps.
 */
#include "ui_touch_input.h"

#include <algorithm>
#include <cmath>

#include "fnd_clock.h"

namespace ui
{

namespace
{

// Turns clock milliseconds into the seconds that kMultiTapInterval is given in: 350 ms becomes
// 0.35.
double nowSeconds()
{
    return fnd::clockNowMs() / 1000.0;
}

} // namespace

bool TouchInput::blockedByExclusiveTouch(const ViewPtr &view) const
{
    if (active_.empty())
        return false;
    if (view->isExclusiveTouch())
        return true;
    return std::any_of(active_.begin(), active_.end(),
                       [](const auto &entry) { return entry.second.view->isExclusiveTouch(); });
}

void TouchInput::touchDown(int finger, Point point)
{
    // A second down for a finger still tracked first cancels the old touch, so its view and
    // recognisers see an end before the entry is replaced.
    if (active_.count(finger))
        touchCancel(finger);
    // Pending layout is done first, so that the hit test sees current frames.
    root_->layoutIfNeeded();
    double now = nowSeconds();
    Event probe{now, {}};
    ViewPtr hit = root_->hitTest(root_->convertPointFromView(point, nullptr), &probe);
    if (!hit || blockedByExclusiveTouch(hit))
        return;

    Tracked tracked;
    tracked.touch = std::make_shared<Touch>(finger, point, now, hit);
    // A tap continues the last one only if it hits the same view, soon enough and near enough.
    // After a single tap, a down 0.2 s later and 10 points away gets count 2; at 0.5 s it starts
    // again at 1.
    bool again = last_view_.lock() == hit && now - last_up_time_ <= kMultiTapInterval &&
                 std::hypot(point.x - last_up_.x, point.y - last_up_.y) <= kMultiTapDistance;
    tracked.touch->setTapCount(again ? last_tap_count_ + 1 : 1);
    tracked.view = hit;
    // Walks from the hit view up to the root, so recognisers of inner views are served before
    // those of their ancestors.
    for (ViewPtr v = hit; v; v = v->superview())
        for (const auto &r : v->gestureRecognizers())
            if (r->shouldReceiveTouch(*tracked.touch))
                tracked.recognizers.push_back(r);
    // Stored before dispatching, because dispatch builds the event's touch list from active_.
    Tracked &stored = active_[finger] = std::move(tracked);
    dispatch(stored, TouchPhase::Began, point);
}

void TouchInput::touchMove(int finger, Point point)
{
    auto it = active_.find(finger);
    if (it != active_.end())
        dispatch(it->second, TouchPhase::Moved, point);
}

TouchClaim TouchInput::touchUp(int finger, Point point)
{
    auto it = active_.find(finger);
    if (it == active_.end())
        return TouchClaim::Free;
    // The entry is taken out before the handlers run, so code they call already finds the finger
    // gone; dispatch adds the touch to the event itself.
    Tracked tracked = std::move(it->second);
    active_.erase(it);
    dispatch(tracked, TouchPhase::Ended, point);
    last_up_ = point;
    last_up_time_ = nowSeconds();
    last_tap_count_ = tracked.touch->tapCount();
    last_view_ = tracked.view;
    // Every recogniser has finished with it: none can claim it any more.
    return tracked.viewCancelled ? TouchClaim::Claimed : TouchClaim::Free;
}

void TouchInput::touchCancel(int finger)
{
    auto it = active_.find(finger);
    if (it == active_.end())
        return;
    Tracked tracked = std::move(it->second);
    active_.erase(it);
    // A cancel brings no point, so the last known one is reused. The multi-tap state is left
    // alone: a cancelled touch is not a tap.
    dispatch(tracked, TouchPhase::Cancelled, tracked.touch->rootLocation());
}

TouchClaim TouchInput::claim(int finger) const
{
    auto it = active_.find(finger);
    return it == active_.end() ? TouchClaim::Free : claimOf(it->second);
}

TouchClaim TouchInput::claimOf(const Tracked &tracked)
{
    if (tracked.viewCancelled)
        return TouchClaim::Claimed;
    const bool waiting =
        std::any_of(tracked.recognizers.begin(), tracked.recognizers.end(),
                    [](const auto &r) { return r->state() == GestureState::Possible; });
    return waiting ? TouchClaim::Open : TouchClaim::Free;
}

void TouchInput::dispatch(Tracked &tracked, TouchPhase phase, Point point)
{
    Event event{nowSeconds(), {}};
    for (const auto &[finger, other] : active_)
        event.allTouches.push_back(other.touch);
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled)
        event.allTouches.push_back(tracked.touch);
    // At Began the touch was just made with its point and time, so there is nothing to update.
    if (phase != TouchPhase::Began)
        tracked.touch->update(phase, point, event.timestamp);
    Touches touches{tracked.touch};

    for (const auto &r : tracked.recognizers) {
        switch (phase) {
        case TouchPhase::Began:
            r->handleTouchesBegan(touches, event);
            break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary:
            r->handleTouchesMoved(touches, event);
            break;
        case TouchPhase::Ended:
            r->handleTouchesEnded(touches, event);
            break;
        case TouchPhase::Cancelled:
            r->handleTouchesCancelled(touches, event);
            break;
        }
    }
    // Must run before the view is served: if a recogniser wins on this very event, the view gets a
    // cancel instead of the event.
    settleRecognizers(tracked, event);

    if (!tracked.viewCancelled) {
        switch (phase) {
        case TouchPhase::Began:
            tracked.view->touchesBegan(touches, event);
            break;
        case TouchPhase::Moved:
        case TouchPhase::Stationary:
            tracked.view->touchesMoved(touches, event);
            break;
        case TouchPhase::Ended:
            tracked.view->touchesEnded(touches, event);
            break;
        case TouchPhase::Cancelled:
            tracked.view->touchesCancelled(touches, event);
            break;
        }
    }

    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
        for (const auto &r : tracked.recognizers) {
            // A gesture still waiting when its touch leaves did not happen.
            if (!r->isFinished())
                r->handleTouchesCancelled(touches, event);
            r->reset();
        }
    }
}

// Once one recogniser has seen its gesture, the others on the touch fail
// (unless both agree to share it) and the view loses the touch.
void TouchInput::settleRecognizers(Tracked &tracked, const Event &event)
{
    for (const auto &winner : tracked.recognizers) {
        if (!winner->hasRecognized())
            continue;
        for (const auto &other : tracked.recognizers) {
            // A recogniser that has already finished keeps its outcome; only those still undecided
            // or in progress can be made to fail.
            if (other == winner || other->isFinished())
                continue;
            auto d1 = winner->delegate(), d2 = other->delegate();
            bool shared =
                (d1 && d1->gestureRecognizerShouldRecognizeSimultaneously(*winner, *other)) ||
                (d2 && d2->gestureRecognizerShouldRecognizeSimultaneously(*other, *winner));
            if (!shared)
                other->failBecauseOtherRecognized();
        }
        // The flag makes the cancel reach the view once, even if several recognisers share the
        // touch, and stops later phases from reaching it.
        if (winner->cancelsTouchesInView() && !tracked.viewCancelled) {
            tracked.viewCancelled = true;
            tracked.view->touchesCancelled({tracked.touch}, event);
        }
    }
}

} // namespace ui

/*
 * Passes touches up the responder chain and moves first responder status from one object to
 * another. The default touch handlers give the same touches and event to nextResponder(), and the
 * chain ends quietly where that is null. The status is one static weak reference shared by all
 * responders; becoming and resigning ask permission first, then write it, then call their hook.
 */
#include "ui_responder.h"

#include "ui_view.h"

namespace ui
{

namespace
{

std::weak_ptr<Responder> &firstResponderSlot()
{
    static std::weak_ptr<Responder> current;
    return current;
}

} // namespace

Touch::Touch(int finger, Point rootLocation, double timestamp, std::shared_ptr<View> view)
    : finger_(finger), timestamp_(timestamp), location_(rootLocation), previous_(rootLocation),
      view_(view)
{
}

void Touch::update(TouchPhase phase, Point rootLocation, double timestamp)
{
    phase_ = phase;
    // Must come before location_ is overwritten, so that previous_ keeps the point of the last
    // update; a new touch has both equal.
    previous_ = location_;
    location_ = rootLocation;
    timestamp_ = timestamp;
}

Point Touch::locationInView(const View *view) const
{
    return view ? view->convertPointFromView(location_, nullptr) : location_;
}

Point Touch::previousLocationInView(const View *view) const
{
    return view ? view->convertPointFromView(previous_, nullptr) : previous_;
}

void Responder::touchesBegan(const Touches &touches, const Event &event)
{
    if (auto next = nextResponder())
        next->touchesBegan(touches, event);
}

void Responder::touchesMoved(const Touches &touches, const Event &event)
{
    if (auto next = nextResponder())
        next->touchesMoved(touches, event);
}

void Responder::touchesEnded(const Touches &touches, const Event &event)
{
    if (auto next = nextResponder())
        next->touchesEnded(touches, event);
}

void Responder::touchesCancelled(const Touches &touches, const Event &event)
{
    if (auto next = nextResponder())
        next->touchesCancelled(touches, event);
}

bool Responder::becomeFirstResponder()
{
    if (isFirstResponder())
        return true;
    if (!canBecomeFirstResponder())
        return false;
    // A refusal leaves the current holder in place. The base resignation empties the slot before
    // this responder fills it, so the old holder's didResignFirstResponder sees no first
    // responder.
    if (auto current = firstResponder())
        if (!current->resignFirstResponder())
            return false;
    firstResponderSlot() = std::static_pointer_cast<Responder>(shared_from_this());
    didBecomeFirstResponder();
    return true;
}

bool Responder::resignFirstResponder()
{
    if (!isFirstResponder())
        return true;
    if (!canResignFirstResponder())
        return false;
    firstResponderSlot().reset();
    didResignFirstResponder();
    return true;
}

bool Responder::isFirstResponder() const
{
    return firstResponderSlot().lock().get() == this;
}

std::shared_ptr<Responder> Responder::firstResponder()
{
    return firstResponderSlot().lock();
}

} // namespace ui

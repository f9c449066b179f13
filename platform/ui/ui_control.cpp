/*
 * Tracks one touch at a time and turns it into control events. The touch methods update the
 * tracking, inside and highlighted flags, then build an event mask that
 * sendActionsForControlEvents() matches against the stored actions. State setters ignore an
 * unchanged value, so stateDidChange() runs only on a real change.
 */
#include "ui_control.h"

#include "ui_gesture.h"

namespace ui
{

Control::Control(const Rect &frame) : View(frame) {}

void Control::setEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    // The flag is written before stateDidChange(), because overrides read state() to choose their
    // look.
    enabled_ = enabled;
    setUserInteractionEnabled(enabled);
    stateDidChange();
}

void Control::setSelected(bool selected)
{
    if (selected_ == selected)
        return;
    selected_ = selected;
    stateDidChange();
}

void Control::setHighlighted(bool highlighted)
{
    if (highlighted_ == highlighted)
        return;
    highlighted_ = highlighted;
    stateDidChange();
}

unsigned Control::state() const
{
    // Flags combine as bits, so highlighted and selected give 1 | 4 = 5; Button uses the result as
    // a map key.
    unsigned s = ControlStateNormal;
    if (highlighted_)
        s |= ControlStateHighlighted;
    if (!enabled_)
        s |= ControlStateDisabled;
    if (selected_)
        s |= ControlStateSelected;
    return s;
}

void Control::setContentHorizontalAlignment(HorizontalAlignment a)
{
    h_align_ = a;
    setNeedsLayout();
}

void Control::setContentVerticalAlignment(VerticalAlignment a)
{
    v_align_ = a;
    setNeedsLayout();
}

void Control::addTarget(std::weak_ptr<fnd::Object> target, std::string selector, unsigned events)
{
    actions_.push_back({std::move(target), std::move(selector), nullptr, events});
}

// Clears event bits from matching target actions; a null target matches every one, and handlers
// are left alone. Removing 0x40 from an action registered for 0x41 leaves it listening for 0x01.
void Control::removeTarget(const fnd::Object *target, unsigned events)
{
    for (Action &a : actions_)
        if (!a.handler && (!target || a.target.lock().get() == target))
            a.events &= ~events;
    std::erase_if(actions_, [](const Action &a) { return a.events == 0; });
}

void Control::addHandler(Handler handler, unsigned events)
{
    actions_.push_back({{}, "", std::move(handler), events});
}

void Control::sendActionsForControlEvents(unsigned events)
{
    // A copy, and the control kept alive: an action may change either.
    std::vector<Action> actions = actions_;
    ViewPtr keep = shared();
    for (const Action &a : actions) {
        // Any shared bit is enough, and an action runs once even when several bits match.
        if (!(a.events & events))
            continue;
        if (a.handler)
            a.handler(*this);
        else if (auto target = a.target.lock())
            target->performSelector(a.selector, fnd::Value(keep));
    }
}

std::vector<std::string> Control::actionsForTarget(const fnd::Object *target, unsigned event) const
{
    std::vector<std::string> selectors;
    for (const Action &a : actions_)
        if (!a.handler && (a.events & event) && a.target.lock().get() == target)
            selectors.push_back(a.selector);
    return selectors;
}

bool Control::beginTracking(const Touch &, const Event &)
{
    return true;
}

bool Control::continueTracking(const Touch &, const Event &)
{
    return true;
}

void Control::endTracking(const Touch &, const Event &) {}

void Control::cancelTracking(const Event &) {}

bool Control::isInsideForTracking(const Touch &touch) const
{
    // Negative insets grow the rectangle: a control 100 by 40 accepts x from -70 to 170 and y from
    // -70 to 110.
    return bounds().insetBy(-kTouchSlop, -kTouchSlop).contains(touch.locationInView(this));
}

void Control::touchesBegan(const Touches &touches, const Event &event)
{
    // Only the first touch is followed, so the list must not be empty.
    const Touch &touch = *touches.front();
    touch_inside_ = true;
    tracking_ = beginTracking(touch, event);
    setHighlighted(true);
    sendActionsForControlEvents(touch.tapCount() > 1
                                    ? ControlEventTouchDown | ControlEventTouchDownRepeat
                                    : ControlEventTouchDown);
}

void Control::touchesMoved(const Touches &touches, const Event &event)
{
    const Touch &touch = *touches.front();
    bool was_inside = touch_inside_;
    touch_inside_ = isInsideForTracking(touch);
    setHighlighted(touch_inside_);
    // Once a hook answers false it is not asked again for this touch, but highlighting and drag
    // events go on.
    if (tracking_)
        tracking_ = continueTracking(touch, event);
    unsigned events = touch_inside_ ? ControlEventTouchDragInside : ControlEventTouchDragOutside;
    // Crossing the edge adds to the drag event: leaving sends DragOutside | DragExit, 0x08 | 0x20
    // = 0x28, in one call.
    if (was_inside != touch_inside_)
        events |= touch_inside_ ? ControlEventTouchDragEnter : ControlEventTouchDragExit;
    sendActionsForControlEvents(events);
}

void Control::touchesEnded(const Touches &touches, const Event &event)
{
    const Touch &touch = *touches.front();
    touch_inside_ = isInsideForTracking(touch);
    if (tracking_)
        endTracking(touch, event);
    // Tracking and highlight end before the actions run, while touch_inside_ keeps its value until
    // they have returned.
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(touch_inside_ ? ControlEventTouchUpInside
                                              : ControlEventTouchUpOutside);
    touch_inside_ = false;
}

void Control::touchesCancelled(const Touches &, const Event &event)
{
    if (tracking_)
        cancelTracking(event);
    tracking_ = false;
    touch_inside_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(ControlEventTouchCancel);
}

bool Control::gestureRecognizerShouldBegin(GestureRecognizer &recognizer)
{
    // Only taps attached to another view are refused; the control's own taps and other kinds of
    // gesture may begin.
    bool foreignTap =
        dynamic_cast<TapGestureRecognizer *>(&recognizer) && recognizer.view().get() != this;
    return !foreignTap;
}

} // namespace ui

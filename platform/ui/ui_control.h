// Controls: views with states (enabled, selected, highlighted) that turn
// touches into control events and send them to their targets. A touch is
// "inside" while it stays within the bounds grown by kTouchSlop on every
// side, so that a finger may stray a little off a button.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui_view.h"

namespace ui
{

enum ControlEvent : unsigned {
    ControlEventTouchDown = 1 << 0,
    ControlEventTouchDownRepeat = 1 << 1,
    ControlEventTouchDragInside = 1 << 2,
    ControlEventTouchDragOutside = 1 << 3,
    ControlEventTouchDragEnter = 1 << 4,
    ControlEventTouchDragExit = 1 << 5,
    ControlEventTouchUpInside = 1 << 6,
    ControlEventTouchUpOutside = 1 << 7,
    ControlEventTouchCancel = 1 << 8,
    ControlEventValueChanged = 1 << 12,
    ControlEventEditingDidBegin = 1 << 16,
    ControlEventEditingChanged = 1 << 17,
    ControlEventEditingDidEnd = 1 << 18,
    ControlEventEditingDidEndOnExit = 1 << 19,
    ControlEventAllTouchEvents = 0x00000FFF,
    ControlEventAllEditingEvents = 0x000F0000,
    ControlEventAllEvents = 0xFFFFFFFF,
};

enum ControlState : unsigned {
    ControlStateNormal = 0,
    ControlStateHighlighted = 1 << 0,
    ControlStateDisabled = 1 << 1,
    ControlStateSelected = 1 << 2,
};

enum class HorizontalAlignment { Center, Left, Right, Fill };
enum class VerticalAlignment { Center, Top, Bottom, Fill };

class Control : public View
{
  public:
    using Handler = std::function<void(Control &sender)>;
    static constexpr double kTouchSlop = 70;

    explicit Control(const Rect &frame = {});
    const char *className() const override { return "UIControl"; }

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    // Overridable: subclasses change their look here.
    virtual void setHighlighted(bool highlighted);
    unsigned state() const;
    HorizontalAlignment contentHorizontalAlignment() const { return h_align_; }
    void setContentHorizontalAlignment(HorizontalAlignment a);
    VerticalAlignment contentVerticalAlignment() const { return v_align_; }
    void setContentVerticalAlignment(VerticalAlignment a);

    // Target-action: the target (not retained) is sent selector with the
    // control as argument; a handler is called with the control.
    void addTarget(std::weak_ptr<fnd::Object> target, std::string selector, unsigned events);
    void removeTarget(const fnd::Object *target, unsigned events);
    void addHandler(Handler handler, unsigned events);
    void sendActionsForControlEvents(unsigned events);
    // The selectors of target for one event, in the order added.
    std::vector<std::string> actionsForTarget(const fnd::Object *target, unsigned event) const;

    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touch_inside_; }

    // Tracking hooks: beginTracking answering false stops tracking.
    virtual bool beginTracking(const Touch &touch, const Event &event);
    virtual bool continueTracking(const Touch &touch, const Event &event);
    virtual void endTracking(const Touch &touch, const Event &event);
    virtual void cancelTracking(const Event &event);

    void touchesBegan(const Touches &touches, const Event &event) override;
    void touchesMoved(const Touches &touches, const Event &event) override;
    void touchesEnded(const Touches &touches, const Event &event) override;
    void touchesCancelled(const Touches &touches, const Event &event) override;
    // Taps recognised by other views' recognisers do not take a touch from
    // a control.
    bool gestureRecognizerShouldBegin(GestureRecognizer &recognizer) override;

  protected:
    // Called when enabled, selected or highlighted changed.
    virtual void stateDidChange() { setNeedsDisplay(); }
    bool isInsideForTracking(const Touch &touch) const;

  private:
    struct Action {
        std::weak_ptr<fnd::Object> target;
        std::string selector;
        Handler handler;
        unsigned events;
    };
    std::vector<Action> actions_;
    HorizontalAlignment h_align_ = HorizontalAlignment::Center;
    VerticalAlignment v_align_ = VerticalAlignment::Center;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool touch_inside_ = false;
};

} // namespace ui

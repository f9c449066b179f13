// Responders and touches. A touch is one finger on the screen from down to
// up; its location is kept in the coordinates of the tree's root (the
// window) and converted on request. Touch handlers not overridden pass the
// touches up the responder chain (view, its controller, its superview).
#pragma once

#include <memory>
#include <vector>

#include "fnd_object.h"
#include "ui_geometry.h"

namespace ui
{

class View;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

class Touch
{
  public:
    Touch(int finger, Point rootLocation, double timestamp, std::shared_ptr<View> view);

    int finger() const { return finger_; }
    TouchPhase phase() const { return phase_; }
    int tapCount() const { return tap_count_; }
    double timestamp() const { return timestamp_; } // seconds of the application clock
    // The view the touch began in (null when it began on no view).
    std::shared_ptr<View> view() const { return view_.lock(); }
    // In view's bounds coordinates; the root's when view is null.
    Point locationInView(const View *view) const;
    Point previousLocationInView(const View *view) const;

    // For the code that feeds touches.
    void update(TouchPhase phase, Point rootLocation, double timestamp);
    void setTapCount(int count) { tap_count_ = count; }
    Point rootLocation() const { return location_; }

  private:
    int finger_;
    TouchPhase phase_ = TouchPhase::Began;
    int tap_count_ = 1;
    double timestamp_;
    Point location_;
    Point previous_;
    std::weak_ptr<View> view_;
};

using TouchPtr = std::shared_ptr<Touch>;
using Touches = std::vector<TouchPtr>;

struct Event {
    double timestamp = 0;
    Touches allTouches;
};

class Responder : public fnd::Object
{
  public:
    virtual const char *className() const { return "UIResponder"; }
    virtual std::shared_ptr<Responder> nextResponder() const { return nullptr; }

    virtual void touchesBegan(const Touches &touches, const Event &event);
    virtual void touchesMoved(const Touches &touches, const Event &event);
    virtual void touchesEnded(const Touches &touches, const Event &event);
    virtual void touchesCancelled(const Touches &touches, const Event &event);

    // One first responder at a time: becoming it asks the current one to
    // resign, which it may refuse.
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    virtual bool becomeFirstResponder();
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;
    static std::shared_ptr<Responder> firstResponder();

  protected:
    // Hooks around the change, for text inputs.
    virtual void didBecomeFirstResponder() {}
    virtual void didResignFirstResponder() {}
};

} // namespace ui

// Gesture recognisers: they watch the touches of their view (and of its
// descendants) before the touched view handles them, and call their targets
// when their gesture is seen. Once one recognises a gesture, the others on
// the same touches fail and, unless told otherwise, the touched view's
// touches are cancelled. Timing comes from the application clock.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd_object.h"
#include "fnd_run_loop.h"
#include "ui_responder.h"

namespace ui
{

class GestureRecognizer;
class View;

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };

// Every question optional: the defaults let the recogniser go ahead.
class GestureRecognizerDelegate
{
  public:
    virtual ~GestureRecognizerDelegate() = default;
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer &) { return true; }
    virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer &, const Touch &)
    {
        return true;
    }
    virtual bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer &,
                                                                GestureRecognizer &)
    {
        return false;
    }
};

class GestureRecognizer : public fnd::Object
{
  public:
    using Handler = std::function<void(GestureRecognizer &)>;

    GestureRecognizer() = default;
    ~GestureRecognizer() override;
    virtual const char *className() const { return "UIGestureRecognizer"; }

    // A target is called by selector with the recogniser as argument; it is
    // not retained.
    void addTarget(std::weak_ptr<fnd::Object> target, std::string selector);
    void removeTarget(const fnd::Object *target);
    void addHandler(Handler handler);

    GestureState state() const { return state_; }
    std::shared_ptr<View> view() const { return view_.lock(); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return cancels_touches_; }
    void setCancelsTouchesInView(bool cancels) { cancels_touches_ = cancels; }
    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<GestureRecognizerDelegate> delegate() const { return delegate_.lock(); }

    // The centroid of the recogniser's touches, in view's coordinates.
    Point locationInView(const View *view) const;
    size_t numberOfTouches() const { return touches_.size(); }

    // Fed by the touch input.
    bool shouldReceiveTouch(const Touch &touch);
    void handleTouchesBegan(const Touches &touches, const Event &event);
    void handleTouchesMoved(const Touches &touches, const Event &event);
    void handleTouchesEnded(const Touches &touches, const Event &event);
    void handleTouchesCancelled(const Touches &touches, const Event &event);
    // Back to Possible, forgetting its touches (after it ended or failed).
    void reset();
    // Whether it has seen its gesture (began, changed or ended).
    bool hasRecognized() const;
    bool isFinished() const;
    // Another recogniser took the touches.
    void failBecauseOtherRecognized();

    // Set by View::addGestureRecognizer.
    void attach(std::shared_ptr<View> view) { view_ = view; }

  protected:
    virtual void touchesBegan(const Touches &touches, const Event &event) = 0;
    virtual void touchesMoved(const Touches &touches, const Event &event) = 0;
    virtual void touchesEnded(const Touches &touches, const Event &event) = 0;
    virtual void touchesCancelled(const Touches &, const Event &);
    virtual void didReset() {}
    // Moves to state: Began or Ended from Possible first asks the delegate
    // and the touched view, and fails when either refuses. Sends the
    // actions for Began, Changed, Ended and Cancelled.
    void setState(GestureState state);
    const Touches &touches() const { return touches_; }

  private:
    struct Target {
        std::weak_ptr<fnd::Object> object;
        std::string selector;
        Handler handler;
    };
    void sendActions();

    std::weak_ptr<View> view_;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::vector<Target> targets_;
    Touches touches_;
    GestureState state_ = GestureState::Possible;
    bool enabled_ = true;
    bool cancels_touches_ = true;
};

// Recognised when the required touches go up where they went down.
class TapGestureRecognizer : public GestureRecognizer
{
  public:
    const char *className() const override { return "UITapGestureRecognizer"; }
    int numberOfTapsRequired = 1;
    int numberOfTouchesRequired = 1;
    static constexpr double kAllowableMovement = 10;

  protected:
    void touchesBegan(const Touches &touches, const Event &event) override;
    void touchesMoved(const Touches &touches, const Event &event) override;
    void touchesEnded(const Touches &touches, const Event &event) override;

  private:
    Point start_;
};

// Began once the touch stays down minimumPressDuration without moving more
// than allowableMovement; Changed as it moves, Ended when it goes up.
class LongPressGestureRecognizer : public GestureRecognizer
{
  public:
    ~LongPressGestureRecognizer() override;
    const char *className() const override { return "UILongPressGestureRecognizer"; }
    double minimumPressDuration = 0.5;
    double allowableMovement = 10;

  protected:
    void touchesBegan(const Touches &touches, const Event &event) override;
    void touchesMoved(const Touches &touches, const Event &event) override;
    void touchesEnded(const Touches &touches, const Event &event) override;
    void didReset() override;

  private:
    Point start_;
    std::shared_ptr<fnd::Timer> timer_;
};

enum SwipeDirection : unsigned {
    SwipeRight = 1 << 0,
    SwipeLeft = 1 << 1,
    SwipeUp = 1 << 2,
    SwipeDown = 1 << 3,
};

// Recognised (Ended at once) when the touch travels kMinimumDistance in an
// allowed direction, mostly straight, within kMaximumDuration.
class SwipeGestureRecognizer : public GestureRecognizer
{
  public:
    const char *className() const override { return "UISwipeGestureRecognizer"; }
    unsigned direction = SwipeRight;
    static constexpr double kMinimumDistance = 50;
    static constexpr double kMaximumDuration = 0.5;

  protected:
    void touchesBegan(const Touches &touches, const Event &event) override;
    void touchesMoved(const Touches &touches, const Event &event) override;
    void touchesEnded(const Touches &touches, const Event &event) override;

  private:
    Point start_;
    double start_time_ = 0;
};

// Began once the touch moves kHysteresis points; Changed on every move;
// Ended when it goes up.
class PanGestureRecognizer : public GestureRecognizer
{
  public:
    const char *className() const override { return "UIPanGestureRecognizer"; }
    static constexpr double kHysteresis = 10;
    // The application clock's step, in seconds.
    static constexpr double kClockTick = 0.001;

    // The movement since the touch went down (or since setTranslation), in
    // view's coordinate scale.
    Point translationInView(const View *view) const;
    void setTranslation(Point translation, const View *view);
    // Points per second over the last move. The clock reads whole
    // milliseconds: moves read in the same one as the move before them are
    // measured from the last move read earlier (or from the touch down,
    // taken as a millisecond before), never taken for a stop.
    Point velocityInView(const View *view) const;

  protected:
    void touchesBegan(const Touches &touches, const Event &event) override;
    void touchesMoved(const Touches &touches, const Event &event) override;
    void touchesEnded(const Touches &touches, const Event &event) override;

  private:
    Point start_;    // root coordinates
    Point last_;     // root coordinates
    Point earlier_;  // the last move read before last_'s time, root coordinates
    Point velocity_; // root coordinates per second
    double last_time_ = 0;
    double earlier_time_ = 0;
};

} // namespace ui

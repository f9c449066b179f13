// The one road by which touches enter a view tree: the headless drivers
// feed it, and so will a window's pointer events. Points are in the root
// view's coordinates; times come from the application clock. A touch goes
// to the gesture recognisers of the view it began in and of that view's
// ancestors first, then to the view itself, unless a recogniser took it.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "ui_gesture.h"
#include "ui_view.h"

namespace ui
{

// What the gesture recognisers made of a touch: Claimed once one took it
// from its view (recognised, cancelling the view's touches), Open while one
// may still do so, Free when none can any more.
enum class TouchClaim { Open, Claimed, Free };

class TouchInput
{
  public:
    explicit TouchInput(ViewPtr root) : root_(std::move(root)) {}

    void touchDown(int finger, Point point);
    void touchMove(int finger, Point point);
    // Answers what the recognisers made of the ended touch (Claimed or
    // Free).
    TouchClaim touchUp(int finger, Point point);
    void touchCancel(int finger);
    // Free for a finger that is not down.
    TouchClaim claim(int finger) const;

    const ViewPtr &root() const { return root_; }
    size_t activeTouchCount() const { return active_.size(); }
    // Two downs within this time and distance make a double tap.
    static constexpr double kMultiTapInterval = 0.35;
    static constexpr double kMultiTapDistance = 20;

  private:
    struct Tracked {
        TouchPtr touch;
        ViewPtr view;
        std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
        bool viewCancelled = false;
    };
    static TouchClaim claimOf(const Tracked &tracked);
    void dispatch(Tracked &tracked, TouchPhase phase, Point point);
    void settleRecognizers(Tracked &tracked, const Event &event);
    bool blockedByExclusiveTouch(const ViewPtr &view) const;

    ViewPtr root_;
    std::map<int, Tracked> active_;
    Point last_up_;
    double last_up_time_ = -1;
    int last_tap_count_ = 0;
    std::weak_ptr<View> last_view_;
};

} // namespace ui

// A repeating timer on the main run loop that can be paused (as a fire
// date in the distant future), re-armed (next firing one period from now)
// or fired at once (then every period again), the way the player's timers
// are driven. Main thread.
#pragma once

#include <functional>
#include <memory>

#include "fnd_run_loop.h"

class NBLogicTimer
{
  public:
    NBLogicTimer(double interval, std::function<void()> tick);
    ~NBLogicTimer();
    NBLogicTimer(const NBLogicTimer &) = delete;
    NBLogicTimer &operator=(const NBLogicTimer &) = delete;

    void pause();
    void reclock();
    void fireNow();
    bool isPaused() const { return !timer_; }
    double interval() const { return interval_; }

  private:
    void arm(double first);
    void run();

    double interval_;
    std::function<void()> tick_;
    std::shared_ptr<fnd::Timer> timer_; // null while paused
};

// The application clock in seconds, as a point in time: the wall clock at
// the first reading plus the monotonic (injectable) clock since. Never 0,
// so that 0 can mean "not set".
double NBLogicNowSeconds();

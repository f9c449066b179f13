// The player screen's bar-hiding timer: every 10 s, until paused or
// closed, it tells its delegate to hide the bars; the screen re-arms it on
// every touch of the controls. Main thread.
#pragma once

#include <memory>

#include "NBLogicTimer.h"
#include "fnd_object.h"

class PlayerTimerFiredToHideDelegate
{
  public:
    virtual ~PlayerTimerFiredToHideDelegate() = default;
    virtual void timerFiredToHide() {}
};

class NBLogicPlayerHideBarsTimer : public fnd::Object
{
  public:
    static constexpr double kInterval = 10.0;

    // Creates the timer unless one exists.
    void start();
    void pause();
    void reclock();
    void close();
    bool hasTimer() const { return hideBarsTimer != nullptr; }

    std::weak_ptr<PlayerTimerFiredToHideDelegate> delegate;

  private:
    void hideBarsTimerProc();

    std::unique_ptr<NBLogicTimer> hideBarsTimer;
};

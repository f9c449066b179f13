/*
 * Holds at most one repeating timer and passes each firing to a weakly held delegate; pause and
 * reclock do nothing without a timer, and start after close makes a fresh one.
 */
#include "NBLogicPlayerHideBarsTimer.h"

void NBLogicPlayerHideBarsTimer::start()
{
    if (!hideBarsTimer)
        hideBarsTimer = std::make_unique<NBLogicTimer>(kInterval, [this] { hideBarsTimerProc(); });
}

void NBLogicPlayerHideBarsTimer::pause()
{
    if (hideBarsTimer)
        hideBarsTimer->pause();
}

void NBLogicPlayerHideBarsTimer::reclock()
{
    if (hideBarsTimer)
        hideBarsTimer->reclock();
}

void NBLogicPlayerHideBarsTimer::close()
{
    hideBarsTimer.reset();
}

void NBLogicPlayerHideBarsTimer::hideBarsTimerProc()
{
    if (auto target = delegate.lock())
        target->timerFiredToHide();
}

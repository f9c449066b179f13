#include "NBLogicTimer.h"

#include "fnd_clock.h"

NBLogicTimer::NBLogicTimer(double interval, std::function<void()> tick)
    : interval_(interval), tick_(std::move(tick))
{
    arm(interval_);
}

NBLogicTimer::~NBLogicTimer()
{
    pause();
}

void NBLogicTimer::pause()
{
    if (timer_)
        timer_->invalidate();
    timer_.reset();
}

void NBLogicTimer::reclock()
{
    arm(interval_);
}

void NBLogicTimer::fireNow()
{
    arm(0);
}

// The tick may release this timer: it runs from a copy.
void NBLogicTimer::run()
{
    std::function<void()> tick = tick_;
    tick();
}

// The first firing after `first` seconds, then one every period. The tick
// may pause, re-arm or even drop this timer.
void NBLogicTimer::arm(double first)
{
    pause();
    auto self = this;
    if (first == interval_) {
        timer_ =
            fnd::RunLoop::main().addTimer(interval_, true, [self](fnd::Timer &) { self->run(); });
        return;
    }
    timer_ = fnd::RunLoop::main().addTimer(first, false, [self](fnd::Timer &fired) {
        // Re-arm before the tick, so that what the tick does to the timer
        // holds.
        std::shared_ptr<fnd::Timer> keep = self->timer_;
        if (keep.get() != &fired)
            return;
        self->timer_ = fnd::RunLoop::main().addTimer(self->interval_, true,
                                                     [self](fnd::Timer &) { self->run(); });
        self->run();
    });
}

double NBLogicNowSeconds()
{
    static const double origin = fnd::wallTimeSeconds() - double(fnd::clockNowMs()) / 1000.0;
    return origin + double(fnd::clockNowMs()) / 1000.0;
}

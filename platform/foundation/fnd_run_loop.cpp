/*
 * Runs posted functions and timers on the thread that drives the loop, while other threads may add
 * work under mutex_. One turn, runPending, takes the posted batch and then the timers already due.
 * run and runUntil repeat such turns and sleep on cv_ in between, while advance moves the clock
 * from timer to timer. New work notifies cv_ and then the wake handler, so a host can also drive
 * the turns itself and ask msUntilDue how long to wait. Callbacks run with mutex_ released, so
 * they may use the loop.
 */
#include "fnd_run_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "fnd_clock.h"

namespace fnd
{

void Timer::invalidate()
{
    if (!loop_) {
        valid_ = false;
        return;
    }
    std::lock_guard<std::mutex> lock(loop_->mutex_);
    // Needed besides the erase: runPending may already hold this timer in its list of due ones,
    // and fire checks the flag there.
    valid_ = false;
    auto &timers = loop_->timers_;
    timers.erase(
        std::remove_if(timers.begin(), timers.end(),
                       [this](const std::shared_ptr<Timer> &t) { return t.get() == this; }),
        timers.end());
}

bool Timer::isValid() const
{
    if (!loop_)
        return valid_;
    std::lock_guard<std::mutex> lock(loop_->mutex_);
    return valid_;
}

int64_t Timer::fireTimeMs() const
{
    if (!loop_)
        return fire_ms_;
    std::lock_guard<std::mutex> lock(loop_->mutex_);
    return fire_ms_;
}

// The thread that first calls main() becomes the owner, whichever it is, until bindToCurrentThread
// names another.
RunLoop::RunLoop() : owner_(std::this_thread::get_id()) {}

RunLoop &RunLoop::main()
{
    // Never destroyed: worker threads may still post to it while the
    // process exits.
    static RunLoop *loop = new RunLoop();
    return *loop;
}

void RunLoop::bindToCurrentThread()
{
    std::lock_guard<std::mutex> lock(mutex_);
    owner_ = std::this_thread::get_id();
}

bool RunLoop::isCurrent() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return owner_ == std::this_thread::get_id();
}

void RunLoop::post(std::function<void()> fn)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        posted_.push_back(std::move(fn));
    }
    cv_.notify_all();
    wakeHost();
}

std::shared_ptr<Timer> RunLoop::addTimer(double seconds, bool repeats,
                                         std::function<void(Timer &)> fn)
{
    auto timer = std::make_shared<Timer>();
    // A repeating timer needs a period, or it would fire without end.
    double ms = std::isfinite(seconds) ? std::max(seconds * 1000.0, 0.0) : 1e15;
    // The delay is rounded to whole milliseconds: 0.0004 s gives 0, which a repeating timer raises
    // to 1. fire also divides by this interval, so it must not be 0 there.
    timer->interval_ms_ =
        std::max<int64_t>(static_cast<int64_t>(std::llround(ms)), repeats ? 1 : 0);
    timer->repeats_ = repeats;
    timer->fn_ = std::move(fn);
    timer->loop_ = this;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer->fire_ms_ = clockNowMs() + timer->interval_ms_;
        // Orders timers due at the same millisecond by when they were added.
        timer->seq_ = next_seq_++;
        timers_.push_back(timer);
    }
    cv_.notify_all();
    wakeHost();
    return timer;
}

std::shared_ptr<Timer> RunLoop::performAfter(double seconds, std::function<void()> fn)
{
    return addTimer(seconds, false, [fn = std::move(fn)](Timer &) { fn(); });
}

std::shared_ptr<Timer> RunLoop::earliestDue(int64_t now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<Timer> best;
    for (const auto &t : timers_) {
        if (t->fire_ms_ > now)
            continue;
        if (!best || t->fire_ms_ < best->fire_ms_ ||
            (t->fire_ms_ == best->fire_ms_ && t->seq_ < best->seq_))
            best = t;
    }
    return best;
}

void RunLoop::fire(const std::shared_ptr<Timer> &timer)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!timer->valid_)
            return;
        if (timer->repeats_) {
            // Missed periods are skipped, not fired in a burst.
            int64_t now = std::max(clockNowMs(), timer->fire_ms_);
            int64_t late = now - timer->fire_ms_;
            // The next time stays on the timer's own grid and after now. Due at 1000 with an
            // interval of 100 but fired at 1250, late is 250 and the next time is 1250 + 100 - 50
            // = 1300.
            timer->fire_ms_ = now + timer->interval_ms_ - late % timer->interval_ms_;
        } else {
            // A one-shot timer is spent before its callback runs, so isValid answers false inside
            // it. The caller's own shared_ptr keeps the timer alive after the erase.
            timer->valid_ = false;
            timers_.erase(std::remove(timers_.begin(), timers_.end(), timer), timers_.end());
        }
    }
    timer->fn_(*timer);
}

size_t RunLoop::runPosted()
{
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken as a whole, so functions that post again do not prolong this batch; their work
        // waits for the next one.
        batch.swap(posted_);
    }
    for (auto &fn : batch)
        fn();
    return batch.size();
}

size_t RunLoop::runPending()
{
    size_t ran = runPosted();
    // Only the timers due when the turn starts: one that is re-armed or
    // added at "now" waits for the next turn.
    int64_t now = clockNowMs();
    std::vector<std::shared_ptr<Timer>> due;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &t : timers_)
            if (t->fire_ms_ <= now)
                due.push_back(t);
    }
    std::sort(due.begin(), due.end(), [](const auto &a, const auto &b) {
        return a->fire_ms_ != b->fire_ms_ ? a->fire_ms_ < b->fire_ms_ : a->seq_ < b->seq_;
    });
    for (const auto &t : due)
        fire(t);
    return ran + due.size();
}

bool RunLoop::runUntil(const std::function<bool()> &done, double real_limit_s)
{
    // The limit is real time, whereas timers follow clockNowMs.
    auto limit = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(static_cast<int64_t>(real_limit_s * 1000));
    for (;;) {
        runPending();
        if (done())
            return true;
        std::unique_lock<std::mutex> lock(mutex_);
        if (!posted_.empty())
            continue;
        // Sleeps at most 20 ms at a time, so that due timers, and a change in done that came
        // without a notification, are noticed.
        if (cv_.wait_until(lock, std::min(limit, std::chrono::steady_clock::now() +
                                                     std::chrono::milliseconds(20))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= limit) {
            lock.unlock();
            runPending();
            return done();
        }
    }
}

void RunLoop::advance(int64_t ms)
{
    int64_t target = clockNowMs() + std::max<int64_t>(ms, 0);
    runPosted();
    // Asked again after each timer, so timers re-armed or added by callbacks also fire when due by
    // target. If a timer with a period of 100 is next due at 100, advance(250) from 0 fires it at
    // 100 and 200 and leaves the clock at 250.
    while (auto t = earliestDue(target)) {
        int64_t at = t->fireTimeMs();
        if (at > clockNowMs())
            clockAdvanceMs(at - clockNowMs());
        fire(t);
        runPosted();
    }
    if (target > clockNowMs())
        clockAdvanceMs(target - clockNowMs());
    runPending();
}

void RunLoop::run()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Clears an earlier stop, so that the loop can be run again.
        stop_ = false;
    }
    for (;;) {
        runPending();
        std::unique_lock<std::mutex> lock(mutex_);
        // The mutex is held from this test until wait_for releases it, so a post or a stop made in
        // between still finds the loop waiting and wakes it.
        if (stop_)
            return;
        if (!posted_.empty())
            continue;
        int64_t wait_ms = 1000;
        int64_t now = clockNowMs();
        for (const auto &t : timers_)
            wait_ms = std::min(wait_ms, std::max<int64_t>(t->fire_ms_ - now, 0));
        cv_.wait_for(lock, std::chrono::milliseconds(wait_ms));
    }
}

void RunLoop::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
}

void RunLoop::reset()
{
    std::vector<std::shared_ptr<Timer>> timers;
    std::deque<std::function<void()>> posted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Callers may still hold these timers; the flag makes isValid answer false and fire skip
        // them.
        for (auto &t : timers_)
            t->valid_ = false;
        timers.swap(timers_);
        posted.swap(posted_);
    }
    // Destroyed outside the lock: their captures may post or invalidate.
}

void RunLoop::setWakeHandler(std::function<void()> wake)
{
    std::lock_guard<std::mutex> lock(mutex_);
    wake_ = std::move(wake);
}

void RunLoop::wakeHost()
{
    // The handler is called from a copy without the lock, as it may use msUntilDue, which locks
    // the same mutex.
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake = wake_;
    }
    if (wake)
        wake();
}

int64_t RunLoop::msUntilDue() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!posted_.empty())
        return 0;
    // Stays -1 when there is no timer to wait for; an overdue timer gives 0.
    int64_t wait_ms = -1;
    int64_t now = clockNowMs();
    for (const auto &t : timers_) {
        int64_t left = std::max<int64_t>(t->fire_ms_ - now, 0);
        wait_ms = wait_ms < 0 ? left : std::min(wait_ms, left);
    }
    return wait_ms;
}

size_t RunLoop::timerCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return timers_.size();
}

} // namespace fnd

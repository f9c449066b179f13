// The main run loop: calls posted from any thread and timers, run on the
// thread that owns the loop. Time comes from fnd_clock: under the virtual
// clock timers fire only when a test advances it (advance), in time order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fnd
{

class RunLoop;

class Timer
{
  public:
    // Stops the timer; it never fires again. Safe from its own callback.
    void invalidate();
    bool isValid() const;
    int64_t fireTimeMs() const;

  private:
    friend class RunLoop;
    RunLoop *loop_ = nullptr;
    int64_t fire_ms_ = 0;
    int64_t interval_ms_ = 0;
    uint64_t seq_ = 0;
    bool repeats_ = false;
    bool valid_ = true;
    std::function<void(Timer &)> fn_;
};

class RunLoop
{
  public:
    RunLoop();
    RunLoop(const RunLoop &) = delete;
    RunLoop &operator=(const RunLoop &) = delete;

    // The main loop, owned by the thread that first asked for it (or that
    // called bindToCurrentThread).
    static RunLoop &main();
    void bindToCurrentThread();
    bool isCurrent() const;

    // Queues a call for the loop's next turn; from any thread.
    void post(std::function<void()> fn);
    // A timer that fires after `seconds` (then every `seconds` when it
    // repeats). From any thread; the callback runs on the loop's thread.
    std::shared_ptr<Timer> addTimer(double seconds, bool repeats, std::function<void(Timer &)> fn);
    // A one-shot delayed call; invalidate the answer to cancel it.
    std::shared_ptr<Timer> performAfter(double seconds, std::function<void()> fn);

    // One turn: the calls posted so far, then the timers that are due.
    // Answers how many ran.
    size_t runPending();
    // Turns the loop until done() holds, waiting for posted calls at most
    // real_limit_s seconds of real time in all. Answers done().
    bool runUntil(const std::function<bool()> &done, double real_limit_s = 10);
    // Virtual clock: moves it forward by ms, firing every timer that falls
    // due on the way at its own time, with posted calls run between them.
    void advance(int64_t ms);
    // Real clock: turns until stop().
    void run();
    void stop();
    // Drops every posted call and timer (between tests).
    void reset();
    size_t timerCount() const;

    // For a host event loop that turns this one (a GUI toolkit's): wake is
    // called, from the posting thread, whenever a call is posted or a timer
    // added; msUntilDue answers 0 when calls wait, else the milliseconds to
    // the earliest timer, -1 when there is none.
    void setWakeHandler(std::function<void()> wake);
    int64_t msUntilDue() const;

  private:
    void wakeHost();
    friend class Timer;
    std::shared_ptr<Timer> earliestDue(int64_t now);
    void fire(const std::shared_ptr<Timer> &timer);
    size_t runPosted();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> posted_;
    std::vector<std::shared_ptr<Timer>> timers_;
    uint64_t next_seq_ = 0;
    std::thread::id owner_;
    bool stop_ = false;
    std::function<void()> wake_;
};

} // namespace fnd

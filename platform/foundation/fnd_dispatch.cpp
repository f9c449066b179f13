/*
 * Sends functions either to the main run loop or into one process-wide GlobalQueue. Jobs for that
 * queue wait in a deque until detached workers take them from the front and run them with the
 * mutex released. The counters under that mutex steer its growth: workers_ that were started,
 * idle_ that can take a job, and busy_ for jobs queued or running.
 */
#include "fnd_dispatch.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "fnd_run_loop.h"

namespace fnd
{

void dispatchMainAsync(std::function<void()> fn)
{
    RunLoop::main().post(std::move(fn));
}

void dispatchMainAfter(double seconds, std::function<void()> fn)
{
    RunLoop::main().performAfter(seconds, std::move(fn));
}

namespace
{

class GlobalQueue
{
  public:
    static GlobalQueue &shared()
    {
        // Never destroyed: its workers live until the process ends.
        static GlobalQueue *queue = new GlobalQueue();
        return *queue;
    }

    void async(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work_.push_back(std::move(fn));
        ++busy_;
        // Every queued job needs a worker that is free to take it.
        if (work_.size() > static_cast<size_t>(idle_) && workers_ < kMaxWorkers) {
            ++workers_;
            // Counted as idle before its thread runs, so the next call does not start another
            // worker for the same job. With one idle worker and two queued jobs, 2 > 1 starts a
            // second worker.
            ++idle_;
            std::thread([this] { loop(); }).detach();
        }
        cv_.notify_one();
    }

    size_t busy()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return busy_;
    }

  private:
    static constexpr int kMaxWorkers = 64;

    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return !work_.empty(); });
            std::function<void()> fn = std::move(work_.front());
            work_.pop_front();
            --idle_;
            lock.unlock();
            fn();
            // The captures are destroyed while the mutex is free, since a destructor may call
            // async, and before busy_ drops.
            fn = nullptr;
            lock.lock();
            ++idle_;
            --busy_;
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> work_;
    int workers_ = 0;
    int idle_ = 0;
    size_t busy_ = 0;
};

} // namespace

void dispatchGlobalAsync(std::function<void()> fn)
{
    GlobalQueue::shared().async(std::move(fn));
}

size_t dispatchGlobalBusy()
{
    return GlobalQueue::shared().busy();
}

} // namespace fnd

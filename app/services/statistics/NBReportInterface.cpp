/*
 * Sends usage reports off the caller's thread: a record is serialised where the request is made,
 * its text goes into a locked deque, and one worker pops the front text, releases the lock and
 * calls the engine. One condition variable serves both directions, waking the worker for a new
 * text or the stop, and the waiters once a send is finished. The texts and the sending flag are
 * read together, because a text that has left the deque may still be on its way to the engine.
 */
#include "NBReportInterface.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "gqm_api.h"

static constexpr int kLastField = 28;

// One worker that sends the texts in the order they were made. Started
// with the interface, stopped (after the texts already queued) with it.
struct NBReportInterface::Queue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> texts; // guarded by mutex
    bool sending = false;          // guarded by mutex
    bool stop = false;             // guarded by mutex
    // Declared last, so the mutex, the condition variable and the flags exist before the thread
    // starts to use them.
    std::thread worker;

    Queue() : worker([this] { run(); }) {}
    ~Queue()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        changed.notify_all();
        worker.join();
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stop || !texts.empty(); });
            // The stop alone does not end the loop: with two texts still queued, both are sent
            // before the empty deque returns.
            if (texts.empty())
                return;
            std::string text = std::move(texts.front());
            texts.pop_front();
            sending = true;
            lock.unlock();
            NBReportInterface::reportPost(text); // nobody looks at the status
            lock.lock();
            sending = false;
            changed.notify_all();
        }
    }
};

NBReportInterface::NBReportInterface() : queue_(std::make_unique<Queue>()) {}
NBReportInterface::~NBReportInterface() = default;

NBReportInterface &NBReportInterface::defaultReportInterface()
{
    static NBReportInterface instance;
    return instance;
}

std::optional<std::string> NBReportInterface::reportStringByDictionary(const NBReportRecord &record)
{
    NBText event = record.get(0);
    if (!event)
        return std::nullopt;
    std::string text = "u=" + NBReportText::urlSafe(*event);
    for (int n = 1; n <= kLastField; ++n) {
        NBText value = record.get(n);
        if (!value)
            break;
        text += "&" + NBReportRecord::key(n) + "=" + NBReportText::urlSafe(*value);
    }
    return text;
}

int NBReportInterface::reportPost(const std::string &text)
{
    return gqm_http_report(text.data(), static_cast<uint32_t>(text.size()));
}

int NBReportInterface::requestReport(const NBReportRecord &record)
{
    if (record.count() < 2)
        return -1;
    std::optional<std::string> text = reportStringByDictionary(record);
    if (!text)
        return -1;
    {
        std::lock_guard<std::mutex> lock(queue_->mutex);
        queue_->texts.push_back(std::move(*text));
    }
    queue_->changed.notify_all();
    return 0;
}

void NBReportInterface::waitUntilSent()
{
    std::unique_lock<std::mutex> lock(queue_->mutex);
    queue_->changed.wait(lock, [this] { return queue_->texts.empty() && !queue_->sending; });
}

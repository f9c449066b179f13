/*
 * Runs the test as a chain of asynchronous steps: login notification, delayed query, host list,
 * downloads, report. The delayed call, the replies and the downloads hold the logic weakly, so its
 * release ends the chain. Waiting items sit in queued_ and started ones in running_; a batch ends
 * when both are empty or when one download fails, and either way the report goes out.
 */
#include "NBLogicVodSpeedTest.h"

#include <cmath>

#include "NBLogicTimer.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "fnd_dispatch.h"
#include "fnd_notification.h"

// One test download: its CDN name and when it started. The connection
// holds it until the transfer ends; it reaches the logic weakly.
class NBLogicVodSpeedTest::Download : public fnd::UrlConnectionDelegate
{
  public:
    Download(std::weak_ptr<NBLogicVodSpeedTest> logic, std::string name)
        : logic_(std::move(logic)), name(std::move(name))
    {
    }
    void connectionDidFinishLoading(fnd::UrlConnection &) override
    {
        if (auto logic = logic_.lock())
            logic->downladTestFileRequestFinished(*this);
    }
    void connectionDidFail(fnd::UrlConnection &, const fnd::Error &) override
    {
        if (auto logic = logic_.lock())
            logic->downloadTestFileFailed(*this);
    }

    // Weak because running_ holds the connection and the connection holds this object; a strong
    // pointer would close a cycle.
    std::weak_ptr<NBLogicVodSpeedTest> logic_;
    std::string name;
    double time = 0;
};

NBLogicVodSpeedTest::NBLogicVodSpeedTest()
{
    // shared_from_this() cannot be used in a constructor, so the callback captures a bare this and
    // the destructor has to remove the observer.
    login_observer_ = fnd::NotificationCenter::defaultCenter().addObserver(
        this, "rspLogin:", [this](const fnd::Notification &n) {
            rspLogin(NBNotification::parameter(n));
        });
}

NBLogicVodSpeedTest::~NBLogicVodSpeedTest()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(login_observer_);
    // The delegates' weak pointers have expired by now, so no callback can change running_ during
    // the loop.
    for (auto &[download, connection] : running_)
        connection->cancel();
}

uint64_t NBLogicVodSpeedTest::userId() const
{
    const auto &data = NBSupportCore::shareSupportCore()->dataManager;
    return data && data->userData ? data->userData->ullUserId : 0;
}

void NBLogicVodSpeedTest::rspLogin(const fnd::Value &parameter)
{
    if (!parameter.isNull())
        return;
    std::weak_ptr<NBLogicVodSpeedTest> weak =
        std::static_pointer_cast<NBLogicVodSpeedTest>(shared_from_this());
    fnd::dispatchMainAfter(kQueryDelay, [weak] {
        if (auto self = weak.lock())
            self->requestQueryCdnInfo();
    });
}

void NBLogicVodSpeedTest::requestQueryCdnInfo()
{
    std::weak_ptr<NBLogicVodSpeedTest> weak =
        std::static_pointer_cast<NBLogicVodSpeedTest>(shared_from_this());
    NBVodSpeedTestInterface::defaultNBVodSpeedTestInterface().requestQueryCdnInfo(
        userId(), [weak](int64_t ret) {
            if (auto self = weak.lock())
                self->responseQueryCdnInfo(ret);
        });
}

void NBLogicVodSpeedTest::reqVodSpeedTestRegist()
{
    NBVodSpeedTestInterface::defaultNBVodSpeedTestInterface().requestRegist(userId());
}

void NBLogicVodSpeedTest::responseQueryCdnInfo(int64_t ret)
{
    if (ret != 2)
        return;
    std::weak_ptr<NBLogicVodSpeedTest> weak =
        std::static_pointer_cast<NBLogicVodSpeedTest>(shared_from_this());
    NBVodSpeedTestInterface::defaultNBVodSpeedTestInterface().requestQueryCdnTestHosts(
        [weak](const NBCdnTestHosts &hosts) {
            if (auto self = weak.lock())
                self->responseQueryCdnHosts(hosts);
        });
}

void NBLogicVodSpeedTest::responseQueryCdnHosts(const NBCdnTestHosts &hosts)
{
    // Taken before the new hosts are added: an empty list reports at once only when no batch is
    // under way, otherwise the end of that batch reports.
    bool idle = queued_.empty() && running_.empty();
    for (const auto &[name, url] : hosts)
        queued_.push_back({name, url});
    if (idle && queued_.empty())
        downloadTestFileQueueFinished(); // nothing to fetch: report what is known
    else
        startQueued();
}

// Starts queued downloads while fewer than five run.
void NBLogicVodSpeedTest::startQueued()
{
    std::weak_ptr<NBLogicVodSpeedTest> weak =
        std::static_pointer_cast<NBLogicVodSpeedTest>(shared_from_this());
    while (running_.size() < kMaxConcurrent && !queued_.empty()) {
        Pending next = std::move(queued_.front());
        queued_.pop_front();
        auto download = std::make_shared<Download>(weak, next.name);
        fnd::UrlRequest request(next.url);
        // An answer from a local cache would time the disk instead of the CDN.
        request.ignoreCache = true;
        auto connection = fnd::UrlConnection::create(request, download);
        // The key stays valid because the connection keeps its delegate alive. The entry is made
        // before start(), so the end of the transfer finds it to erase.
        running_[download.get()] = connection;
        // The clock is read right before the start, so time spent waiting in queued_ is not
        // counted.
        downloadTestFileStart(*download);
        connection->start();
    }
}

void NBLogicVodSpeedTest::downloadTestFileStart(Download &download)
{
    download.time = NBLogicNowSeconds();
}

void NBLogicVodSpeedTest::downladTestFileRequestFinished(Download &download)
{
    // Truncated to whole milliseconds; a download within one millisecond
    // measured nothing.
    auto ms = int64_t(std::trunc((NBLogicNowSeconds() - download.time) * 1000.0));
    // A download of 300.7 ms stores 300; one of 0.9 ms gives 0 and leaves an earlier time under
    // that name in place.
    if (ms != 0)
        speeds_[download.name] = ms;
    // Comes after the last use of the download, as it drops the map's share of the connection that
    // holds it.
    forget(download);
    // Refills before the test for the end: with six hosts, the first to finish starts the sixth,
    // and the report waits for the last.
    startQueued();
    if (running_.empty() && queued_.empty())
        downloadTestFileQueueFinished();
}

// A failed download cancels every other one of the queue.
void NBLogicVodSpeedTest::downloadTestFileFailed(Download &download)
{
    // Removed first, so that the loop below does not cancel the failed connection itself.
    forget(download);
    queued_.clear();
    // Moved to a local map so that running_ is already empty, and the loop undisturbed, should a
    // cancel lead back into this object.
    auto cancelled = std::move(running_);
    running_.clear();
    for (auto &[other, connection] : cancelled)
        connection->cancel();
    downloadTestFileQueueFinished();
}

void NBLogicVodSpeedTest::forget(Download &download)
{
    running_.erase(&download);
}

void NBLogicVodSpeedTest::downloadTestFileQueueFinished()
{
    NBVodSpeedTestInterface::defaultNBVodSpeedTestInterface().requestReportCdnInfo(userId(),
                                                                                   speeds_);
}

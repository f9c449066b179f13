// The CDN speed test. After each successful login it asks the cloud-play
// API host, 10 s later, whether a test is wanted; when the answer is 2 it
// fetches the test URLs, downloads them at most five at once, times each in
// milliseconds on the application clock and reports the times back. A
// failed download cancels the others of the queue. Separately, every
// buffering of the player with no other cause sends a registration. Main
// thread; every failure is silent.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "NBVodSpeedTestInterface.h"
#include "fnd_object.h"
#include "fnd_url.h"
#include "fnd_value.h"

class NBLogicVodSpeedTest : public fnd::Object
{
  public:
    static constexpr double kQueryDelay = 10.0;
    static constexpr size_t kMaxConcurrent = 5;

    NBLogicVodSpeedTest();
    ~NBLogicVodSpeedTest() override;

    // "rspLogin:": a successful login (null parameter) asks 10 s later.
    void rspLogin(const fnd::Value &parameter);
    void reqVodSpeedTestRegist();
    void responseQueryCdnInfo(int64_t ret);
    void responseQueryCdnHosts(const NBCdnTestHosts &hosts);

    // CDN name to its last time; kept across tests.
    const NBCdnSpeeds &mdicDicHostSpeed() const { return speeds_; }
    size_t runningCount() const { return running_.size(); }

  private:
    class Download;
    struct Pending {
        std::string name;
        std::string url;
    };

    void requestQueryCdnInfo();
    uint64_t userId() const;
    void startQueued();
    // From a download's delegate.
    void downloadTestFileStart(Download &download);
    void downladTestFileRequestFinished(Download &download);
    void downloadTestFileFailed(Download &download);
    void forget(Download &download);
    void downloadTestFileQueueFinished();

    NBCdnSpeeds speeds_;
    std::deque<Pending> queued_;
    std::map<Download *, std::shared_ptr<fnd::UrlConnection>> running_;
    uint64_t login_observer_ = 0;
};

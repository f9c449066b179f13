// What the cloud-play logic's tests share: the account tests' fixture
// (scratch home, support core with a logic centre, recorded replies), the
// simulator's cloud-play host on loopback pointed at by the defaults, a
// signed-in user with the network up, the virtual clock, and an engine
// stand-in whose play-URL and hub answers the test gives when it wants.
#pragma once

#include <deque>
#include <functional>

#include "NBAssistLayer.h"
#include "NBCloudPlayAddresses.h"
#include "NBLogicVod.h"
#include "NBVodAddresses.h"
#include "QZCommonKitsNB.h"
#include "QZHttpManager.h"
#include "account_fixture.h"
#include "fnd_clock.h"
#include "fnd_dispatch.h"
#include "fnd_json.h"
#include "fnd_url.h"
#include "simulator_control.h"

// Records the calls; each answer waits until the test gives it.
class StandInEngine : public NBVodEngine
{
  public:
    struct UrlCall {
        uint64_t size;
        std::string cid, gcid; // hexadecimal
        std::function<void(const NBVodUrlAnswer &)> done;
    };
    struct HubCall {
        std::string url;
        std::function<void(const NBVodIdentity &)> done;
    };

    int getVodUrl(uint64_t size, const uint8_t *cid, const uint8_t *gcid,
                  std::function<void(const NBVodUrlAnswer &)> done) override
    {
        urlCalls.push_back({size, QZCommonKitsNB::hexStringFromBytes(cid, 20),
                            QZCommonKitsNB::hexStringFromBytes(gcid, 20), std::move(done)});
        return status;
    }
    int queryShubByUrl(const std::string &url,
                       std::function<void(const NBVodIdentity &)> done) override
    {
        hubCalls.push_back({url, std::move(done)});
        return 0;
    }
    NBText cookie() override { return std::string("vaveri=cookie"); }
    void keepalive() override { ++keepalives; }

    // The oldest call's answer, on a later turn as the engine gives it.
    void answerUrl(const NBVodUrlAnswer &answer)
    {
        auto call = urlCalls.at(answered_++);
        fnd::dispatchMainAsync([call, answer] { call.done(answer); });
    }
    void answerHub(const NBVodIdentity &identity)
    {
        auto call = hubCalls.at(hubAnswered_++);
        fnd::dispatchMainAsync([call, identity] { call.done(identity); });
    }

    int status = 0;
    int keepalives = 0;
    std::vector<UrlCall> urlCalls;
    std::vector<HubCall> hubCalls;

  private:
    size_t answered_ = 0, hubAnswered_ = 0;
};

class VodFixture : public AccountFixture
{
  protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        record({"rspVodPlayList:", "rspVodOpenBT:", "rspVodDeleteTask:", "rspVodGetScreenShot:",
                "rspAddVodFile:", "rspVodOpenVideo:", "rspGetVodTransWait:", "rspQueryPlayPos:",
                "rspRecordePlayPos:", "rspVodGetSubTitle:"});
        makeCore();
        ASSERT_NO_FATAL_FAILURE(startSimulatorModule(sim_, "cloudplay.py"));
        fnd::UserDefaults::standard().setObject(kNBVodApiHostKey, fnd::Value(base_));
        fnd::UserDefaults::standard().setObject(kNBVodPlayPrefixKey,
                                                fnd::Value(std::string(kPlayPrefix)));
        fnd::UserDefaults::standard().setObject(kNBVodWebSiteKey,
                                                fnd::Value(std::string("http://site.test")));
        setNetwork(1);
        NBUserData &user = *data().userData;
        user.strUsername = "demo";
        user.strSessionid = "SESSION1";
        user.strJunmkey = "JUMP1";
        user.ullUserId = 4242;
        engine_ = std::make_shared<StandInEngine>();
        vod().setEngine(engine_);
        fnd::clockUseVirtual(true);
    }
    void TearDown() override
    {
        // Background saves end before the next test's home.
        fnd::RunLoop::main().runUntil([] { return fnd::dispatchGlobalBusy() == 0; });
        fnd::clockUseVirtual(false);
        NBSupportCore::shareSupportCore()->assistLayer = nullptr;
        AccountFixture::TearDown();
        sim_.stop();
    }

    // The assist layer's network status from now on (0 none).
    static void setNetwork(int32_t status)
    {
        NBSupportCore::shareSupportCore()->assistLayer =
            NBAssistLayer::create(std::make_shared<NBFixedReachability>(status));
    }
    static void expectCode(const fnd::Value &payload, const std::string &domain, int64_t code)
    {
        ASSERT_TRUE(NBError::isError(payload));
        EXPECT_EQ(payload.asError().domain, domain);
        EXPECT_EQ(payload.asError().code, code);
    }
    NBLogicVod &vod() { return *center().vodLogic; }
    NBVodData &vodData() { return *data().vodData; }
    NBPlayData &play() { return *data().playData; }

    // Every request answered and every posted step run.
    void settle()
    {
        ASSERT_TRUE(fnd::RunLoop::main().runUntil(
            [] { return QZHttpManager::sharedManager()->pendingCount() == 0; }, 30));
        fnd::RunLoop::main().runPending();
    }

    fnd::Value simState() { return simulator_state(base_ + "/sim/vod/state"); }
    // The simulator's requests to path (a prefix).
    std::vector<fnd::Value> simRequests(const std::string &path)
    {
        return simRequestsWhere("/sim/vod/state",
                                [&](const std::string &p) { return p.rfind(path, 0) == 0; });
    }

    static constexpr const char *kPlayPrefix = "http://play.test:8080";
    TestProcess sim_;
    std::shared_ptr<StandInEngine> engine_;
};

// The player's service traffic against the service simulator on 127.0.0.1:
// the CDN speed test (its timing on the virtual clock, the test URLs at
// most five at once, a failure cancelling the rest), the subtitle download
// with its revalidating cache, the play reports that the launched
// application hands to the real engine, as the simulator's report module
// records them, and the subtitles of a LAN share's video, asked by the gcid
// the hub gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "AppDelegate.h"
#include "NBLogicCenter.h"
#include "NBLogicPlayer.h"
#include "NBLogicPlayerStatistics.h"
#include "NBLogicVodSpeedTest.h"
#include "NBModularManager.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZHttpManager.h"
#include "fake_hub_process.h"
#include "fnd_clock.h"
#include "fnd_file_manager.h"
#include "fnd_json.h"
#include "fnd_run_loop.h"
#include "fnd_url.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"
#include "main_loop_wait.h"
#include "media_fixture.h"
#include "openal_wave.h"
#include "ov_net.h"
#include "ov_settings.h"
#include "scratch_home.h"
#include "service_simulator.h"
#include "temp_dir.h"
#include "test_process.h"
#include "ui_bundle.h"
#include "ui_window.h"
#include "video_view.h"

namespace
{

class Simulator
{
  public:
    bool start(const std::string &home)
    {
        std::map<std::string, std::string> ports;
        if (!start_service_simulator(process_, home, {}, &ports) || !ports.count("cloudplay"))
            return false;
        cloudplay_ = "http://127.0.0.1:" + ports["cloudplay"];
        return true;
    }
    void stop() { process_.stop(); }

    // The simulator's log lines so far (read as they come, so that its
    // output never fills up).
    const std::vector<fnd::Value> &lines()
    {
        // A millisecond's wait, as a bare look would read nothing.
        for (std::string line; !(line = process_.read_line(1)).empty();) {
            fnd::Value entry;
            if (fnd::jsonParse(line, &entry))
                lines_.push_back(entry);
        }
        return lines_;
    }
    // The queries of the "/stat/s.gif" reports recorded so far.
    std::vector<std::string> stats()
    {
        std::vector<std::string> out;
        for (const fnd::Value &entry : lines())
            if (entry["stat"].isString())
                out.push_back(entry["stat"].asString());
        return out;
    }

    fnd::Value control(const std::string &path, const std::string &post = "")
    {
        fnd::UrlRequest request(cloudplay_ + path);
        if (!post.empty()) {
            request.method = "POST";
            request.body = post;
        }
        fnd::UrlResponse response;
        std::string body;
        fnd::Error error;
        fnd::Value value;
        if (fnd::urlSendSynchronous(request, &response, &body, &error))
            fnd::jsonParse(body, &value);
        return value;
    }
    fnd::Value state() { return control("/sim/state"); }
    const std::string &cloudplay() const { return cloudplay_; }

  private:
    TestProcess process_;
    std::string cloudplay_;
    std::vector<fnd::Value> lines_;
};

// A simulator and a data manager: enough for the speed test and the
// subtitle download.
class CloudPlayService : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        use_scratch_home(home_);
        ASSERT_TRUE(sim_.start(home_.path())) << "the simulator did not start";
        fnd::UserDefaults::standard().reload();
        const auto &core = NBSupportCore::shareSupportCore();
        if (!core->dataManager)
            core->dataManager = std::make_shared<NBDataManager>();
        core->dataManager->userData->ullUserId = 4242;
    }
    void TearDown() override
    {
        fnd::clockUseVirtual(false);
        fnd::RunLoop::main().reset();
        sim_.stop();
    }

    // Turns the loop, moving the virtual clock a millisecond a turn, until
    // done holds.
    bool turnUntil(const std::function<bool()> &done)
    {
        return turn_main_loop_until([&] {
            sim_.lines();
            fnd::RunLoop::main().advance(1);
            return done();
        });
    }
    bool repliesDelivered()
    {
        return turnUntil([] { return QZHttpManager::sharedManager()->pendingCount() == 0; });
    }
    static void login(bool ok)
    {
        NBNotificationCenter::postNotificationName(
            "rspLogin:", ok ? fnd::Value() : NBError::logicError(1, "x"), nullptr);
    }
    int64_t count(const char *key) { return sim_.state()[key].asInt(); }

    TempDir home_;
    Simulator sim_;
};

TEST_F(CloudPlayService, TheSpeedTestAsksTenSecondsAfterALoginAndOnlyForTwo)
{
    fnd::clockUseVirtual(true);
    auto test = std::make_shared<NBLogicVodSpeedTest>();
    sim_.control("/sim/cdn_hosts", R"([["a","{base}/cdn/test/a?bytes=10"]])");

    login(false);
    fnd::RunLoop::main().advance(60000);
    EXPECT_EQ(count("queries"), 0);

    // ret 1 and 3: asked, nothing more.
    for (int ret : {1, 3}) {
        sim_.control("/sim/cdn?ret=" + std::to_string(ret));
        login(true);
        fnd::RunLoop::main().advance(9999);
        fnd::RunLoop::main().runPending();
        EXPECT_EQ(count("queries"), ret == 1 ? 0 : 1);
        fnd::RunLoop::main().advance(1);
        ASSERT_TRUE(turnUntil([&] { return count("queries") == (ret == 1 ? 1 : 2); }));
        ASSERT_TRUE(repliesDelivered());
    }
    EXPECT_EQ(count("host_requests"), 0);

    // A list with an element of three items: nothing fetched, nothing told.
    sim_.control("/sim/cdn?ret=2");
    sim_.control("/sim/cdn_hosts",
                 R"([["a","{base}/cdn/test/a"],["b","{base}/cdn/test/b","extra"]])");
    login(true);
    fnd::RunLoop::main().advance(10000);
    ASSERT_TRUE(turnUntil([&] { return count("host_requests") == 1; }));
    ASSERT_TRUE(repliesDelivered());
    fnd::Value state = sim_.state();
    EXPECT_EQ(state["test_requests"].size(), 0u);
    EXPECT_EQ(state["reports"].size(), 0u);
}

TEST_F(CloudPlayService, TheSpeedTestFetchesFiveAtOnceAndAFailureCancelsTheRest)
{
    fnd::clockUseVirtual(true);
    auto test = std::make_shared<NBLogicVodSpeedTest>();
    sim_.control("/sim/cdn?ret=2");
    sim_.control("/sim/cdn_hosts", R"([["a&b","{base}/cdn/test/1?delay_ms=300"],
        ["c d","{base}/cdn/test/2?delay_ms=300"],["e#f","{base}/cdn/test/3?delay_ms=300"],
        ["g","{base}/cdn/test/4?delay_ms=300"],["h","{base}/cdn/test/5?delay_ms=300"],
        ["i","{base}/cdn/test/6?delay_ms=300"]])");
    login(true);
    fnd::RunLoop::main().advance(10000);
    ASSERT_TRUE(turnUntil([&] { return sim_.state()["reports"].size() == 1; }));
    fnd::Value state = sim_.state();
    EXPECT_EQ(state["test_requests"].size(), 6u);
    EXPECT_LE(state["max_parallel"].asInt(), 5);
    EXPECT_GE(state["max_parallel"].asInt(), 2);
    // Every name, encoded, in step with a time of at least a millisecond.
    std::smatch m;
    std::string report = state["reports"][0].asString();
    ASSERT_TRUE(std::regex_match(
        report, m,
        std::regex("userid=4242&scns=a%26b_c%20d_e%23f_g_h_i&speeds=([0-9]+)_([0-9]+)_([0-9]+)_"
                   "([0-9]+)_([0-9]+)_([0-9]+)")))
        << report;
    for (size_t i = 1; i < m.size(); ++i)
        EXPECT_GT(std::stoll(m[i]), 0);
    EXPECT_EQ(test->mdicDicHostSpeed().size(), 6u);

    // A failing host first in line: the four started with it are
    // cancelled, the two queued never start, and the report keeps the
    // earlier times.
    sim_.control("/sim/cdn_hosts", R"([["0fail","{base}/cdn/test/fail"],
        ["g","{base}/cdn/test/7?delay_ms=3000"],["h","{base}/cdn/test/8?delay_ms=3000"],
        ["x1","{base}/cdn/test/9?delay_ms=3000"],["x2","{base}/cdn/test/10?delay_ms=3000"],
        ["x3","{base}/cdn/test/11?delay_ms=3000"],["x4","{base}/cdn/test/12?delay_ms=3000"]])");
    auto before = test->mdicDicHostSpeed();
    login(true);
    fnd::RunLoop::main().advance(10000);
    ASSERT_TRUE(turnUntil([&] { return sim_.state()["reports"].size() == 2; }));
    EXPECT_EQ(test->mdicDicHostSpeed(), before);
    EXPECT_EQ(test->runningCount(), 0u);
    state = sim_.state();
    std::vector<std::string> asked;
    for (const fnd::Value &name : state["test_requests"].asArray())
        asked.push_back(name.asString());
    EXPECT_NE(std::find(asked.begin(), asked.end(), "fail"), asked.end());
    EXPECT_EQ(std::find(asked.begin(), asked.end(), "11"), asked.end());
    EXPECT_EQ(std::find(asked.begin(), asked.end(), "12"), asked.end());
    EXPECT_TRUE(std::regex_match(state["reports"][1].asString(),
                                 std::regex("userid=4242&scns=a%26b_c%20d_e%23f_g_h_i&speeds=.*")));
}

class SubtitleObserver
{
  public:
    SubtitleObserver()
    {
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, "rspDownloadSubTileFile:", [this](const fnd::Notification &n) {
                results.push_back(NBNotification::parameter(n));
            });
    }
    ~SubtitleObserver() { fnd::NotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<fnd::Value> results;
};

TEST_F(CloudPlayService, SubtitlesComeFromTheCacheWhenTheServerIsGone)
{
    auto &data = NBSupportCore::data();
    std::string buffer = home_.file("buffer");
    data.appData->strBufferPath = buffer;
    auto player = std::make_shared<NBLogicPlayer>();
    player->links.usageEvent = [](int32_t) {};
    auto subtitle = [&](const char *name, const std::string &url) {
        auto s = std::make_shared<NBPlayDataSubTitle>();
        s->strSubTitleName = name;
        s->strScid = "SCID1";
        s->strUrl = url;
        return s;
    };
    std::string url = sim_.cloudplay() + "/subtitle/film.srt";
    data.playData->marSubTitles = nb_newList<std::shared_ptr<NBPlayDataSubTitle>>(2);
    data.playData->marSubTitles->push_back(subtitle("../x.srt", url));
    data.playData->marSubTitles->push_back(subtitle("b.srt", "not a url"));
    SubtitleObserver observer;
    auto download = [&](uint32_t index) {
        size_t before = observer.results.size();
        player->downloadSubTitleFileAtIndex(index);
        EXPECT_TRUE(turn_main_loop_until([&] { return observer.results.size() > before; }));
        return observer.results.back();
    };

    // Served and saved inside the buffer folder under its last component.
    EXPECT_TRUE(download(0).isNull());
    const auto &first = (*data.playData->marSubTitles)[0];
    EXPECT_EQ(first->strPath, fnd::appendPathComponent(buffer, "x.srt"));
    EXPECT_EQ(first->uSubTitleState, SubtitleLoaded);
    EXPECT_EQ(player->currentSubtitlePath(), first->strPath);
    EXPECT_FALSE(fnd::fileExists(fnd::appendPathComponent(home_.path(), "x.srt")));
    std::string text;
    ASSERT_TRUE(fnd::readWholeFile(*first->strPath, &text));
    EXPECT_NE(text.find("simulated subtitle"), std::string::npos);

    // A record whose URL is no URL: -3, and no subtitle is left in use.
    fnd::Value error = download(1);
    EXPECT_EQ(error.asError().code, -3);
    EXPECT_EQ(error.asError().domain, kNBLogicErrorDomain);
    EXPECT_FALSE(player->currentSubtitlePath());

    // Again: revalidated with the ETag (the server answers 304).
    ASSERT_TRUE(fnd::removeItem(*first->strPath));
    EXPECT_TRUE(download(0).isNull());
    fnd::Value asked = sim_.state()["subtitle_requests"];
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0][1].isNull());
    EXPECT_TRUE(asked[1][1].isString());
    ASSERT_TRUE(fnd::readWholeFile(*first->strPath, &text));
    EXPECT_NE(text.find("simulated subtitle"), std::string::npos);

    // The server gone: the cached copy serves.
    sim_.stop();
    ASSERT_TRUE(fnd::removeItem(*first->strPath));
    EXPECT_TRUE(download(0).isNull());
    ASSERT_TRUE(fnd::readWholeFile(*first->strPath, &text));
    EXPECT_NE(text.find("simulated subtitle"), std::string::npos);

    // A URL never cached fails with the transport's error.
    (*data.playData->marSubTitles)[1]->strUrl = sim_.cloudplay() + "/subtitle/other.srt";
    error = download(1);
    EXPECT_EQ(error.asError().domain, fnd::kUrlErrorDomain);
    EXPECT_EQ((*data.playData->marSubTitles)[1]->uSubTitleState, SubtitleNotLoaded);
}

// The launched application with the real engine: the play reports reach
// the simulator's statistics host.
class PlayReports : public CloudPlayService
{
  protected:
    void SetUp() override
    {
        CloudPlayService::SetUp();
        ui::Bundle::setMainPath(NIMBRA_SOURCE_DIR "/app/resources");
        delegate_ = std::make_shared<AppDelegate>();
        delegate_->setReachability(std::make_shared<NBFixedReachability>(1));
        ASSERT_TRUE(delegate_->didFinishLaunchingWithOptions({}));
        ASSERT_TRUE(turn_main_loop_until(
            [] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }));
        gqm_set_net_type(OV_NET_TYPE_WIFI);
        auto &data = NBSupportCore::data();
        data.userData->ullUserId = 77;
        data.userData->usVipRank = 3;
        data.deviceData->strModel = "Pad 4&x";
        auto &play = *data.playData;
        play.iPlayType = PlayTypeCloud;
        play.strGcid = "00112233445566778899AABBCCDDEEFF00112233";
        play.strVodServerHost = "cdn&1.test#a";
        play.strCurrentUrl = "http://v.test/movie.mp4";
        play.fVideoCurrentTime = 12.5f;
        fnd::clockUseVirtual(true);
    }
    void TearDown() override
    {
        gqm_uninit();
        // The engine's stop leaves the platform network up: a later launch
        // in this process would never hear it come up, and its reports
        // would wait for a network that never comes.
        ov_uninit_network();
        CloudPlayService::TearDown();
    }

    NBLogicPlayerStatistics &stats()
    {
        return *NBSupportCore::shareSupportCore()->logicLayer->playerStatisticsLogic;
    }
    NBPlayData &play() { return *NBSupportCore::data().playData; }
    // The next report the simulator recorded after the first `seen`.
    std::string report(size_t seen)
    {
        std::vector<std::string> got;
        turn_main_loop_until([&] {
            // An engine network bring-up that ends after the launch clears
            // the type; the network watch would tell it again.
            gqm_set_net_type(OV_NET_TYPE_WIFI);
            got = sim_.stats();
            return got.size() > seen;
        });
        return got.size() > seen ? got[seen] : "";
    }
    void buffer(int64_t ms)
    {
        stats().bufferStart();
        fnd::clockAdvanceMs(ms);
        stats().bufferEnd();
    }

    std::shared_ptr<AppDelegate> delegate_;
};

TEST_F(PlayReports, ACloudPlaySendsItsReportsByteForByte)
{
    const std::string common = "p=null&u=77&v=3&usertype=3&from=RizUvu&d=null&f=";
    const std::string tail =
        "&playnet=wifi&phonemode=Pad%204%26x&final_server_host=cdn%261.test%23a";
    stats().start();
    stats().loadStart();
    fnd::clockAdvanceMs(1000);
    stats().loadEnd();
    buffer(2400);
    // The two leave together, each on its own connection: either may arrive
    // first.
    std::vector<std::string> first_two = {report(0), report(1)};
    std::vector<std::string> expected = {
        common +
            "firstbuffer&gcid=null&ygcid=00112233445566778899AABBCCDDEEFF"
            "00112233&time=2&playtype=null&flashversion=null" +
            tail,
        common +
            "buffer&gcid=00112233445566778899AABBCCDDEEFF00112233&gdl=null"
            "&vod=http%3A%2F%2Fv.test%2Fmovie.mp4&t=12.500000&e=-3" +
            tail};
    std::sort(first_two.begin(), first_two.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(first_two, expected);

    // A report of 1024 bytes or more never leaves; the next one does.
    play().strCurrentUrl = "http://v.test/" + std::string(1000, 'a');
    stats().seekRecord();
    buffer(100);
    play().strCurrentUrl = "http://v.test/short";
    stats().applicationWillEnterForeground();
    fnd::clockAdvanceMs(100);
    stats().applicationDidEnterBackground();
    std::string next = report(2);
    EXPECT_NE(next.find("&e=-2&"), std::string::npos) << next;
    EXPECT_NE(next.find("&vod=http%3A%2F%2Fv.test%2Fshort&"), std::string::npos) << next;

    // The end sends the average rate.
    stats().bufferStart();
    stats().downloadSpeedRecord(100);
    stats().downloadSpeedRecord(51);
    stats().bufferEnd();
    std::string interrupt = report(3);
    EXPECT_NE(interrupt.find("&e=-2&"), std::string::npos) << interrupt;
    stats().end();
    EXPECT_EQ(report(4), common +
                             "playspeed&gcid=00112233445566778899AABBCCDDEEFF00112233&s=75"
                             "&vod=http%3A%2F%2Fv.test%2Fshort" +
                             tail);
}

TEST_F(PlayReports, ALocalPlaySendsNone)
{
    play().iPlayType = PlayTypeLocal;
    stats().start();
    stats().loadStart();
    stats().loadEnd();
    buffer(1000);
    buffer(1000);
    stats().end();
    // A cloud play afterwards: its first report is the first to arrive.
    play().iPlayType = PlayTypeCloud;
    stats().start();
    stats().loadStart();
    stats().loadEnd();
    buffer(3000);
    // The two reports of one buffering go out together and may arrive in
    // either order.
    std::string first = report(0), second = report(1);
    if (first.find("f=firstbuffer&") == std::string::npos)
        std::swap(first, second);
    EXPECT_NE(first.find("f=firstbuffer&"), std::string::npos) << first;
    EXPECT_NE(second.find("f=buffer&"), std::string::npos) << second;
    EXPECT_EQ(sim_.stats().size(), 2u);
}

// A LAN share's video through the launched application: the logic centre
// hands the player's gcid question to the hub (the double, on loopback,
// named in the core engine's settings) through the real engine, and the gcid it
// answers is what the online subtitles are asked by.
class LanShareSubtitles : public CloudPlayService
{
  protected:
    void SetUp() override
    {
        CloudPlayService::SetUp();
        ASSERT_NE(hub_.port(), 0u) << "the hub did not start";
        openal_wave_file();
        ui::Bundle::setMainPath(NIMBRA_SOURCE_DIR "/app/resources");
        delegate_ = std::make_shared<AppDelegate>();
        delegate_->setReachability(std::make_shared<NBFixedReachability>(1));
        ASSERT_TRUE(delegate_->didFinishLaunchingWithOptions({}));
        // The core engine reads its settings when something first starts
        // it, after the launch.
        settings_initialize();
        settings_set_str_item("res_query_setting.shub_addr", "127.0.0.1");
        settings_set_int_item("res_query_setting.shub_port", static_cast<int32_t>(hub_.port()));
        ASSERT_TRUE(turn_main_loop_until(
            [] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }));
        NBSupportCore::data().userData->ullUserId = 4242;
        window_ = std::make_shared<ui::Window>(ui::Rect(0, 0, 160, 120));
        window_->makeKeyAndVisible();
        view_ = videoView::initWithFrame(ui::Rect(0, 0, 160, 120));
        window_->addSubview(view_);
    }
    void TearDown() override
    {
        NBLogicPlayer &player = *NBSupportCore::shareSupportCore()->logicLayer->playerLogic;
        if (NBSupportCore::modules().playerModular()) {
            player.close();
            turn_main_loop_until([] { return !NBSupportCore::modules().playerModular(); });
        }
        window_.reset();
        gqm_uninit();
        // As PlayReports: a later launch must hear the network come up;
        // and it finds no hub of this test's.
        ov_uninit_network();
        settings_set_str_item("res_query_setting.shub_addr", "");
        CloudPlayService::TearDown();
    }

    // The subtitle lists the simulator was asked for: their queries.
    std::vector<std::string> subtitleQueries()
    {
        std::vector<std::string> out;
        const fnd::Value state = sim_.control("/sim/vod/state");
        for (const fnd::Value &r : state["requests"].asArray())
            if (r["path"].asString() == "/subtitle/list")
                out.push_back(r["query"].asString());
        return out;
    }

    FakeHub hub_{"keep"};
    std::shared_ptr<AppDelegate> delegate_;
    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<videoView> view_;
};

TEST_F(LanShareSubtitles, TheHubsGcidForTheSharedFileAsksForItsSubtitles)
{
    const std::string path =
        make_media("lan_share_subtitles.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 "
                                              "-c:v libx264 -g 25 -pix_fmt yuv420p");
    ASSERT_FALSE(path.empty());
    const std::string cid = "3CBE300381AF2D44F5246E803E5F9FACA00B9E2A";
    // As the LAN share's file screen leaves the play record for the player.
    NBPlayData &play = *NBSupportCore::data().playData;
    play.resetProperties();
    play.iPlayType = PlayTypeLanShare;
    play.strCid = cid;
    play.ullFileSize = 8192;
    play.strVideoName = "trip.mp4";
    play.strLocalUrl = path;
    NBLogicPlayer &player = *NBSupportCore::shareSupportCore()->logicLayer->playerLogic;
    player.loadPlayerModular();
    player.setVideoRender(view_);
    player.loadLocalUrl();

    // The hub's double answers every content id with the SHA-1 of "gcid".
    const std::string gcid = "EAC595780428C9883F50A3D1B1F2930A8CD23E7D";
    std::vector<std::string> asked;
    turn_main_loop_until([&] { return !(asked = subtitleQueries()).empty(); }, 60);
    EXPECT_EQ(hub_.count_at_least("\"cid\": \"3cbe300381af2d44f5246e803e5f9faca00b9e2a\", "
                                  "\"size\": 8192",
                                  1),
              1u)
        << "the hub was not asked for the shared file's gcid";
    ASSERT_EQ(asked.size(), 1u) << "the subtitles were not asked for once";
    EXPECT_NE(asked[0].find("gcid=" + gcid + "&"), std::string::npos) << asked[0];
    EXPECT_NE(asked[0].find("cid=" + cid + "&"), std::string::npos) << asked[0];
    EXPECT_EQ(play.strGcid, gcid);
}

} // namespace

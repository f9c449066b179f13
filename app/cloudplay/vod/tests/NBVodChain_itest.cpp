// Opening a cloud-play video through the real engine: the application
// launched on the service simulator with the demo account logged in, the
// hub's double answering the URL lookup, the offline service answering the
// play-URL request with the cloud-play host's media, and the stream played
// by the real player through the engine's VOD reads. The 0.4 s before the
// play URLs passes on the virtual clock.
#include <atomic>
#include <thread>

#include "NBLogicLogin.h"
#include "NBLogicPlayer.h"
#include "NBLogicVod.h"
#include "NBModularManager.h"
#include "account_fixture.h"
#include "fake_hub_process.h"
#include "fnd_clock.h"
#include "fnd_json.h"
#include "fnd_url.h"
#include "media_fixture.h"
#include "openal_wave.h"
#include "ov_settings.h"
#include "simulator_control.h"
#include "ui_window.h"
#include "video_view.h"

namespace
{

struct Media {
    std::string url, gcid, cid;
    uint64_t size = 0;
};

// A 6 s film, streamable from its front.
std::string filmPath()
{
    return make_media("vodchain_film.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                                           "sine=frequency=440 -t 6 -c:v libx264 -g 25 -pix_fmt "
                                           "yuv420p -c:a aac -movflags +faststart");
}

class VodChain : public AccountFixture
{
  protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        openal_wave_file();
        for (const char *name : {"rspVodOpenVideo:", "rspGetVodTransWait:", "rspAddVodFile:",
                                 "rspQueryPlayPos:", "rspRecordePlayPos:", "rspPlayerLoad:"})
            fnd::NotificationCenter::defaultCenter().addObserver(
                this, name, [this, name](const fnd::Notification &n) {
                    posted_.push_back({name, NBNotification::parameter(n), events_.size()});
                });
        for (const char *name : {"rspPlayerPlay", "rspPlayerClose:"})
            fnd::NotificationCenter::defaultCenter().addObserver(
                this, name, [this, name](const fnd::Notification &n) {
                    auto *error = static_cast<const fnd::Error *>(n.object);
                    posted_.push_back(
                        {name, error ? fnd::Value(*error) : fnd::Value(), events_.size()});
                });
    }
    void TearDown() override
    {
        if (auto modules = NBSupportCore::shareSupportCore()->modularManager)
            if (modules->playerModular()) {
                center().playerLogic->close();
                fnd::RunLoop::main().runUntil([&] { return !modules->playerModular(); }, 30);
            }
        fnd::clockUseVirtual(false);
        gqm_uninit();
        // The engine's stop leaves the platform network up; a later launch
        // in this process would never hear it come up.
        ov_uninit_network();
        AccountFixture::TearDown();
        draining_ = false;
        if (drain_.joinable())
            drain_.join();
        sim_.stop();
    }

    // The simulator, the launch on its home with the hub's double as the
    // engine's server hub, and the demo account logged in; then the
    // virtual clock.
    void launch(unsigned hubPort)
    {
        std::map<std::string, std::string> ports;
        launchOnSimulator(sim_, {}, &ports);
        if (HasFatalFailure())
            return;
        // Its servers log every request: read the lines so that they never
        // wait for the pipe.
        drain_ = std::thread([this] {
            while (draining_)
                sim_.read_line(100);
        });
        cloudplay_ = "http://127.0.0.1:" + ports["cloudplay"];
        // The core engine reads its settings when something first starts it.
        settings_initialize();
        settings_set_str_item("res_query_setting.shub_addr", "127.0.0.1");
        settings_set_int_item("res_query_setting.shub_port", static_cast<int32_t>(hubPort));
        center().loginLogic->reqLogin(
            fnd::Value(fnd::Array{fnd::Value("demo"), fnd::Value("demo-pass")}));
        ASSERT_TRUE(waitHeard("rspLogin:", 1, 60));
        ASSERT_TRUE(heard("rspLogin:")[0].payload.isNull());
        posted_.clear();
        fnd::clockUseVirtual(true);
    }

    // A control request to the simulator's cloud-play host; its body.
    std::string simulator(const std::string &path, const std::string &post)
    {
        return simulator_control(cloudplay_ + path, post);
    }
    fnd::Value simState() { return simulator_state(cloudplay_ + "/sim/vod/state"); }
    // The film served as the simulator's media, with its screenshot sheet.
    Media serveFilm()
    {
        Media m;
        std::string sheet =
            make_media("vodchain_sheet.jpg", "-f lavfi -i testsrc=size=160x90 -frames:v 1");
        fnd::Value made;
        fnd::jsonParse(simulator("/sim/vod/media", R"({"name": "film.mp4", "path": ")" +
                                                       filmPath() + R"(", "sheet": ")" + sheet +
                                                       R"("})"),
                       &made);
        m.url = made["url"].asString();
        m.gcid = made["gcid"].asString();
        m.cid = made["cid"].asString();
        m.size = static_cast<uint64_t>(made["size"].asInt());
        return m;
    }
    // One history item of the film's URL; without ids unless given.
    void historyItem(const Media &m, bool withIds)
    {
        auto cell = std::make_shared<NBVodCellData>();
        cell->strFileName = std::string("film.mp4");
        cell->strOrignUrl = m.url;
        if (withIds) {
            cell->strGcid = m.gcid;
            cell->strCid = m.cid;
            cell->ullFileSize = m.size;
        }
        cell->ullUrlHash = 77;
        auto &vod = *data().vodData;
        vod.marVodList = nb_newList<std::shared_ptr<NBVodCellData>>(1);
        vod.marVodList->push_back(cell);
    }
    // The open of item 0 with its 0.4 s, up to its answer.
    fnd::Value open()
    {
        center().vodLogic->reqOpenVodVideo(0, false, 0);
        fnd::RunLoop::main().runPending();
        fnd::RunLoop::main().advance(400);
        EXPECT_TRUE(waitHeard("rspVodOpenVideo:", 1, 60));
        auto all = heard("rspVodOpenVideo:");
        return all.empty() ? fnd::Value() : all[0].payload;
    }
    NBPlayData &play() { return *data().playData; }
    static std::string describe(const fnd::Value &v)
    {
        if (!NBError::isError(v))
            return v.isNull() ? "nil" : "?";
        return v.asError().domain + " " + std::to_string(v.asError().code);
    }

    TestProcess sim_;
    std::thread drain_;
    std::atomic<bool> draining_{true};
    std::string cloudplay_;
};

TEST_F(VodChain, AnItemWithoutIdsIsLookedUpPlaysThroughTheEngineAndRecordsItsPosition)
{
    // The hub computes the ids of the very bytes that the host serves.
    FakeHub hub("keep", {}, {"--file=" + filmPath()});
    ASSERT_NO_FATAL_FAILURE(launch(hub.port()));
    Media film = serveFilm();
    historyItem(film, false);
    ASSERT_TRUE(open().isNull()) << describe(heard("rspVodOpenVideo:")[0].payload);
    EXPECT_EQ(hub.count_at_least("\"cmd\": 2001", 1), 1u);
    EXPECT_EQ(play().strGcid, film.gcid);
    EXPECT_EQ(play().strCid, film.cid);
    EXPECT_EQ(play().ullFileSize, film.size);
    EXPECT_EQ(play().strNormalUrl, film.url);
    EXPECT_EQ(play().ullNormalSize, film.size);
    EXPECT_EQ(play().strHighUrl, std::string());
    EXPECT_TRUE(play().strCookie) << "the offline service's cookie, empty or not";
    ASSERT_TRUE(waitHeard("rspAddVodFile:"));
    EXPECT_TRUE(heard("rspAddVodFile:")[0].payload.isNull());
    std::string added;
    fnd::jsonWrite(simState()["added"], &added);
    EXPECT_NE(added.find(film.url), std::string::npos) << added;

    // The player screen's load of the stream, read through the engine, on
    // the real clock again.
    fnd::clockUseVirtual(false);
    auto window = std::make_shared<ui::Window>(ui::Rect(0, 0, 160, 120));
    window->makeKeyAndVisible();
    auto view = videoView::initWithFrame(ui::Rect(0, 0, 160, 120));
    window->addSubview(view);
    NBLogicPlayer &player = *center().playerLogic;
    play().fVideoTotalTime = 0;
    player.loadPlayerModular();
    player.setVideoRender(view);
    player.loadCurrentUrl();
    ASSERT_TRUE(waitHeard("rspPlayerPlay", 1, 60));
    EXPECT_TRUE(heard("rspPlayerLoad:")[0].payload.isNull());
    EXPECT_EQ(play().fVideoTotalTime, 6.0f);
    int width = 0;
    NBSupportCore::modules().playerModular()->getMovieWidth(&width);
    EXPECT_EQ(width, 160);
    EXPECT_NE(play().uVodTaskId, 0u) << "read as a VOD task of the engine";
    // The player asks for the sheets along the video after its load.
    ASSERT_TRUE(fnd::RunLoop::main().runUntil(
        [&] { return play().marBigScreenSnptUrl && !play().marBigScreenSnptUrl->empty(); }, 30));
    EXPECT_EQ((*play().marBigScreenSnptUrl)[0], cloudplay_ + "/sheet/film.mp4");

    // The list screens store the position reached when the player closes.
    player.seek(3);
    player.close();
    ASSERT_TRUE(waitHeard("rspPlayerClose:", 1, 30));
    play().iVideoEndTime = static_cast<int32_t>(play().fVideoCurrentTime);
    center().vodLogic->reqRecordePlayPos();
    ASSERT_TRUE(waitHeard("rspRecordePlayPos:", 1, 30));
    EXPECT_TRUE(heard("rspRecordePlayPos:")[0].payload.isNull());
    fnd::Value reported = simState()["reported"];
    ASSERT_EQ(reported.asArray().size(), 1u);
    EXPECT_EQ(reported[0].asString(), "77_" + std::to_string(play().iVideoEndTime) + "_0_0");

    // The next open of the video starts where this one ended.
    int32_t reached = play().iVideoEndTime;
    fnd::clockUseVirtual(true);
    posted_.clear();
    ASSERT_TRUE(open().isNull());
    ASSERT_TRUE(waitHeard("rspQueryPlayPos:"));
    EXPECT_EQ(play().iVideoStartTime, reached);
}

// The service's play-URL answers through the engine: not ready, then
// ready after a transcoding check without a wait; refused; and the hub's
// ids that begin with zeros.
TEST_F(VodChain, PlayUrlCodesAndHubAnswersReachTheOpen)
{
    FakeHub hub("keep", {"zero_ids", "not_found"});
    ASSERT_NO_FATAL_FAILURE(launch(hub.port()));
    Media film = serveFilm();

    historyItem(film, true);
    simulator("/sim/vod/play_answers", R"(["2"])");
    ASSERT_TRUE(open().isNull()) << describe(heard("rspVodOpenVideo:")[0].payload);
    ASSERT_EQ(heard("rspGetVodTransWait:").size(), 1u);
    EXPECT_EQ(play().strNormalUrl, film.url);

    struct Case {
        const char *answer;
        int64_t code;
    };
    for (Case c : {Case{"3", 3}, Case{"4", 4}}) {
        posted_.clear();
        simulator("/sim/vod/play_answers", std::string("[\"") + c.answer + "\"]");
        fnd::Value error = open();
        ASSERT_TRUE(NBError::isError(error)) << c.answer;
        EXPECT_EQ(error.asError().domain, kNBGqmErrorDomain);
        EXPECT_EQ(error.asError().code, c.code);
        EXPECT_TRUE(heard("rspGetVodTransWait:").empty());
    }

    historyItem(film, false);
    for (Case c : {Case{"zero_ids", 10}, Case{"not_found", -1}}) {
        posted_.clear();
        fnd::Value error = open();
        ASSERT_TRUE(NBError::isError(error)) << c.answer;
        if (c.code == 10) {
            EXPECT_EQ(error.asError().domain, kNBGqmErrorDomain);
            EXPECT_EQ(error.asError().code, 10);
        } else {
            EXPECT_EQ(error.asError().domain, kNBInterfaceErrorDomain) << c.answer;
            EXPECT_NE(error.asError().code, 0);
        }
    }
    EXPECT_EQ(hub.count_at_least("\"cmd\": 2001", 2), 2u);
}

} // namespace

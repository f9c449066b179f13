// The player logic driven as the player screen drives it, on the real
// player bridge and library with ffmpeg-made files: pictures into a
// headless video view, sound through OpenAL Soft's wave back end. The
// notifications are recorded in the order the main run loop delivers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "NBLogicPlayer.h"
#include "NBLogicPlayerStatistics.h"
#include "NBModularManager.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "audio_service.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"
#include "media_fixture.h"
#include "nginx_server.h"
#include "openal_wave.h"
#include "ov_net.h"
#include "temp_dir.h"
#include "ui_window.h"
#include "video_view.h"
#include "wait_until.h"

namespace
{

std::string movie(const char *name, int seconds)
{
    return make_media(name, "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "
                            "sine=frequency=440:sample_rate=44100 -t " +
                                std::to_string(seconds) +
                                " -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac");
}

struct Event {
    std::string name;
    int64_t code; // 0: no error
    bool operator==(const Event &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Event &e)
{
    return out << e.name << "(" << e.code << ")";
}

class PlayerLogic : public ::testing::Test
{
  protected:
    static void TearDownTestSuite() { NBModularPlayer::init()->zebUnInit(); }

    void SetUp() override
    {
        openal_wave_file();
        fnd::RunLoop::main().bindToCurrentThread();
        fnd::RunLoop::main().reset();
        fnd::UserDefaults::setStandardPath(dir_.file("defaults"));
        const auto &core = NBSupportCore::shareSupportCore();
        core->dataManager = std::make_shared<NBDataManager>();
        core->modularManager = std::make_shared<NBModularManager>();
        stats_ = std::make_shared<NBLogicPlayerStatistics>();
        logic_ = std::make_shared<NBLogicPlayer>();
        logic_->links.statistics = stats_;
        stats_->links.networkStatus = [] { return 1; };

        auto &centre = fnd::NotificationCenter::defaultCenter();
        for (const char *name : {"rspPlayerPlay", "rspPlayerPause:", "rspPlayerSeek:",
                                 "rspPlayerSwitch:", "rspPlayerClose:"})
            centre.addObserver(this, name, [this](const fnd::Notification &n) {
                auto *error = static_cast<const fnd::Error *>(n.object);
                events_.push_back({n.name, error ? error->code : 0});
            });
        for (const char *name : {"rspPlayerLoad:", "playerStatisticsFinished:"})
            centre.addObserver(this, name, [this](const fnd::Notification &n) {
                const fnd::Value &p = NBNotification::parameter(n);
                events_.push_back({n.name, p.isNull() ? 0 : p.asError().code});
                if (!p.isNull() && n.name == "rspPlayerLoad:")
                    loadDomain_ = p.asError().domain;
            });

        window_ = std::make_shared<ui::Window>(ui::Rect(0, 0, 160, 120));
        window_->makeKeyAndVisible();
        view_ = videoView::initWithFrame(ui::Rect(0, 0, 160, 120));
        window_->addSubview(view_);
    }
    void TearDown() override
    {
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        if (bridge()) {
            logic_->close();
            waitFor([&] { return !bridge(); });
        }
        logic_.reset();
        window_.reset();
        fnd::RunLoop::main().reset();
        NBSupportCore::shareSupportCore()->modularManager.reset();
    }

    std::shared_ptr<NBModularPlayer> bridge() { return NBSupportCore::modules().playerModular(); }
    NBPlayData &play() { return *NBSupportCore::data().playData; }
    bool waitFor(const std::function<bool()> &done, double seconds = 60)
    {
        return fnd::RunLoop::main().runUntil(done, seconds);
    }
    bool heard(const std::string &name, size_t times = 1)
    {
        return waitFor([&] {
            size_t n = 0;
            for (const Event &e : events_)
                n += e.name == name;
            return n >= times;
        });
    }
    // What the player screen does to open a local file (or, with its
    // type and content id, a LAN share's file its logic buffered).
    void openLocal(const std::string &path, int32_t start, int32_t type = PlayTypeLocal,
                   NBText cid = {})
    {
        play().resetProperties();
        play().iPlayType = type;
        play().strCid = cid;
        play().ullFileSize = 1234567;
        play().strLocalUrl = path;
        play().iVideoStartTime = start;
        play().fVideoTotalTime = 0;
        logic_->loadPlayerModular();
        logic_->setVideoRender(view_);
        logic_->loadLocalUrl();
    }

    TempDir dir_;
    std::shared_ptr<NBLogicPlayerStatistics> stats_;
    std::shared_ptr<NBLogicPlayer> logic_;
    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<videoView> view_;
    std::vector<Event> events_;
    std::string loadDomain_;
};

TEST_F(PlayerLogic, AFileFromTheStartPlaysToItsEndAndCloses)
{
    std::string path = movie("logic_3s.mp4", 3);
    openLocal(path, 0);
    ASSERT_TRUE(heard("rspPlayerClose:")) << ::testing::PrintToString(events_);
    ASSERT_TRUE(heard("playerStatisticsFinished:"));
    // Played without a seek; the position reaching the duration closed it.
    EXPECT_EQ(events_, (std::vector<Event>{{"rspPlayerLoad:", 0},
                                           {"rspPlayerPlay", 0},
                                           {"playerStatisticsFinished:", 0},
                                           {"rspPlayerClose:", 0}}));
    EXPECT_EQ(play().fVideoTotalTime, 3.0f);
    EXPECT_EQ(play().fVideoCurrentTime, 3.0f);
    EXPECT_EQ(play().strCurrentUrl, path);
    EXPECT_FALSE(bridge());
    EXPECT_FALSE(logic_->hasTimers());
    EXPECT_EQ(NBSupportCore::data().reportData->llTotalMovieTime, 3);
}

// The end of the video closes the play even while a definition switch is
// still under way (its seek not answered yet): the close is the play's, not
// the switch's, and nothing is loaded again.
TEST_F(PlayerLogic, TheEndClosesThePlayWhileASwitchIsUnderWay)
{
    openLocal(movie("logic_3s.mp4", 3), 0);
    ASSERT_TRUE(heard("rspPlayerPlay")) << ::testing::PrintToString(events_);
    logic_->switchFlag = true;
    ASSERT_TRUE(heard("rspPlayerClose:")) << ::testing::PrintToString(events_);
    EXPECT_EQ(events_, (std::vector<Event>{{"rspPlayerLoad:", 0},
                                           {"rspPlayerPlay", 0},
                                           {"playerStatisticsFinished:", 0},
                                           {"rspPlayerClose:", 0}}));
    EXPECT_FALSE(bridge());
}

// A switch asked once the play is closing (its end reached, or the user's
// close, in the same turn of the main loop) changes nothing: the close ends
// the play, and the stream is not loaded again.
TEST_F(PlayerLogic, ASwitchAfterThePlayBeganToCloseLeavesTheCloseAlone)
{
    openLocal(movie("logic_3s.mp4", 3), 0);
    ASSERT_TRUE(heard("rspPlayerPlay")) << ::testing::PrintToString(events_);
    logic_->close();
    EXPECT_FALSE(logic_->setMovieDefinition(NBDefinitionHigh));
    EXPECT_FALSE(logic_->switchFlag);
    ASSERT_TRUE(heard("rspPlayerClose:")) << ::testing::PrintToString(events_);
    EXPECT_EQ(std::count(events_.begin(), events_.end(), Event{"rspPlayerLoad:", 0}), 1)
        << ::testing::PrintToString(events_);
    EXPECT_FALSE(bridge());
}

// A LAN share's video has no cloud record: once it has loaded, the hub is
// asked for the gcid of its content id and size, which the online
// subtitles are then asked by; an answer that comes after another file
// was opened is dropped, and a file without a content id asks nothing.
TEST_F(PlayerLogic, ALanShareVideoTakesItsGcidFromTheHubForItsOnlineSubtitles)
{
    std::vector<std::string> asked;
    std::vector<std::function<void(const std::string &)>> answers;
    logic_->links.gcidByCid = [&](const std::string &cid, uint64_t size,
                                  std::function<void(const std::string &)> found) {
        asked.push_back(cid + "/" + std::to_string(size));
        answers.push_back(std::move(found));
    };
    const std::string path = movie("logic_3s.mp4", 3);
    openLocal(path, 0, PlayTypeLanShare, std::string("CID1"));
    ASSERT_TRUE(heard("rspPlayerLoad:"));
    ASSERT_EQ(asked, std::vector<std::string>{"CID1/1234567"});
    answers[0]("GCID1");
    EXPECT_EQ(play().strGcid, std::string("GCID1"));

    logic_->close();
    ASSERT_TRUE(waitFor([&] { return !bridge(); }));
    openLocal(path, 0, PlayTypeLanShare, std::string("CID2"));
    ASSERT_TRUE(heard("rspPlayerLoad:", 2));
    ASSERT_EQ(asked.size(), 2u);
    answers[0]("GCID1");
    EXPECT_FALSE(play().strGcid);
    answers[1]("GCID2");
    EXPECT_EQ(play().strGcid, std::string("GCID2"));

    logic_->close();
    ASSERT_TRUE(waitFor([&] { return !bridge(); }));
    openLocal(path, 0, PlayTypeLanShare);
    ASSERT_TRUE(heard("rspPlayerLoad:", 3));
    EXPECT_EQ(asked.size(), 2u);
}

TEST_F(PlayerLogic, AStartTimeSeeksThereOrToZeroWhenPastTheEnd)
{
    std::string path = movie("logic_3s.mp4", 3);
    struct Case {
        int32_t start;
        int64_t landed;
    } cases[] = {{2, 2}, {3, 0}, {100, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        events_.clear();
        openLocal(path, c.start);
        ASSERT_TRUE(heard("rspPlayerSeek:"));
        int64_t position = -1;
        bridge()->getCurrentPos(&position);
        EXPECT_EQ(position, c.landed);
        EXPECT_EQ(events_, (std::vector<Event>{{"rspPlayerLoad:", 0}, {"rspPlayerSeek:", 0}}));
        // The screen's pause and play.
        logic_->play();
        ASSERT_TRUE(heard("rspPlayerPlay"));
        logic_->pause();
        ASSERT_TRUE(heard("rspPlayerPause:"));
        logic_->close();
        ASSERT_TRUE(heard("rspPlayerClose:"));
        EXPECT_FALSE(bridge());
    }
}

TEST_F(PlayerLogic, AFileThatIsNoMovieFailsItsLoad)
{
    std::string path = dir_.write("not_a_movie.mp4", std::string(4096, 'x'));
    openLocal(path, 0);
    ASSERT_TRUE(heard("playerStatisticsFinished:"));
    EXPECT_EQ(events_,
              (std::vector<Event>{{"rspPlayerLoad:", 518}, {"playerStatisticsFinished:", 518}}));
    EXPECT_EQ(loadDomain_, "playerLoadError");
    EXPECT_FALSE(logic_->hasTimers());
    EXPECT_EQ(play().fVideoTotalTime, 0);
}

// Buffering as the player screen hears of it.
class BufferWatch : public PlayerBufferPercentDelegate
{
  public:
    void bufferStart() override { starts++; }
    void bufferFinsih() override { ends++; }
    int starts = 0, ends = 0;
};

// Cloud-play items: two definitions served by nginx at a limited rate and
// read through VOD tasks of the real engine, so that buffering really
// starts and ends.
class PlayerLogicStream : public PlayerLogic
{
  protected:
    void SetUp() override
    {
        PlayerLogic::SetUp();
        ASSERT_TRUE(nginx_.start("limit_rate 300k; limit_rate_after 32k;"));
        // Streamable containers, opened from the front.
        for (const char *name : {"normal.mkv", "high.mkv"}) {
            std::string size = name[0] == 'n' ? "160x120" : "320x240";
            std::string made = make_media(std::string("logic_") + name,
                                          "-f lavfi -i testsrc=size=" + size +
                                              ":rate=25 -f lavfi -i sine=frequency=440 -t 35 "
                                              "-c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac");
            ASSERT_FALSE(made.empty());
            ASSERT_TRUE(write_whole_file(nginx_.root() + "/" + name, read_whole_file(made)));
        }
        ASSERT_EQ(gqm_init(sys_.path().c_str(), uint32_t(sys_.path().size())), 0);
        ASSERT_EQ(gqm_init_network(0), 0);
        ASSERT_TRUE(wait_until([] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }));
        const std::string &d = download_.path();
        ASSERT_TRUE(wait_until([&] { return gqm_set_download_path(d.c_str(), d.size()) == 0; }));
        const std::string &c = cache_.path();
        ASSERT_TRUE(wait_until([&] { return gqm_set_vod_cache_path(c.c_str(), c.size()) == 0; }));
        logic_->bufferPercentDelegate = watch_;
    }
    void TearDown() override
    {
        PlayerLogic::TearDown();
        gqm_uninit();
        ov_uninit_network();
        nginx_.stop();
    }

    void openStream()
    {
        play().resetProperties();
        play().iPlayType = PlayTypeCloud;
        play().strNormalUrl = nginx_.url("/normal.mkv");
        play().ullNormalSize = uint64_t(read_whole_file(nginx_.root() + "/normal.mkv").size());
        play().strHighUrl = nginx_.url("/high.mkv");
        play().ullHighSize = uint64_t(read_whole_file(nginx_.root() + "/high.mkv").size());
        play().fVideoTotalTime = 0;
        play().iVideoStartTime = 0;
        logic_->loadPlayerModular();
        logic_->setVideoRender(view_);
        logic_->loadCurrentUrl();
    }
    int movieWidth()
    {
        int width = 0;
        bridge()->getMovieWidth(&width);
        return width;
    }

    TestNginx nginx_;
    TempDir sys_, download_, cache_;
    std::shared_ptr<BufferWatch> watch_ = std::make_shared<BufferWatch>();
};

TEST_F(PlayerLogicStream, DefinitionSwitchesAtZeroAndAtThirtySeconds)
{
    openStream();
    ASSERT_TRUE(heard("rspPlayerPlay")) << ::testing::PrintToString(events_) << nginx_.access_log();
    EXPECT_EQ(play().strCurrentUrl, play().strNormalUrl);
    EXPECT_EQ(play().fVideoTotalTime, 35.0f);
    EXPECT_EQ(movieWidth(), 160);
    // The rate limit makes the stream buffer, and the buffering ends.
    ASSERT_TRUE(waitFor([&] { return watch_->starts >= 1 && watch_->ends >= 1; }));

    // At 0 s: the high definition reloads and plays; no close is posted.
    EXPECT_TRUE(logic_->setMovieDefinition(NBDefinitionHigh));
    ASSERT_TRUE(heard("rspPlayerPlay", 2)) << ::testing::PrintToString(events_);
    EXPECT_EQ(play().strCurrentUrl, play().strHighUrl);
    EXPECT_EQ(movieWidth(), 320);
    EXPECT_FALSE(logic_->switchFlag);

    // At 30 s: back to normal, and the reload seeks back there.
    logic_->seek(30);
    ASSERT_TRUE(heard("rspPlayerSeek:"));
    EXPECT_TRUE(logic_->setMovieDefinition(NBDefinitionNormal));
    ASSERT_TRUE(heard("rspPlayerSwitch:")) << ::testing::PrintToString(events_);
    EXPECT_EQ(play().iVideoStartTime, 30);
    EXPECT_EQ(movieWidth(), 160);
    int64_t position = 0;
    bridge()->getCurrentPos(&position);
    EXPECT_EQ(position, 30);
    EXPECT_FALSE(logic_->switchFlag);

    logic_->close();
    ASSERT_TRUE(heard("rspPlayerClose:"));
    EXPECT_EQ(events_, (std::vector<Event>{{"rspPlayerLoad:", 0},
                                           {"rspPlayerPlay", 0},
                                           {"rspPlayerLoad:", 0},
                                           {"rspPlayerPlay", 0},
                                           {"rspPlayerSeek:", 0},
                                           {"rspPlayerLoad:", 0},
                                           {"rspPlayerSwitch:", 0},
                                           {"playerStatisticsFinished:", 0},
                                           {"rspPlayerClose:", 0}}));
    EXPECT_FALSE(bridge());
    EXPECT_NE(play().uVodTaskId, 0u);
}

} // namespace

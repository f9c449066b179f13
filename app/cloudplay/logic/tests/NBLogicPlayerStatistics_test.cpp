// Playback statistics on the virtual clock, driven as the player logic and
// the application drive them: a table of plays, each a list of steps, and
// the figures the report record receives at the end with the
// "playerStatisticsFinished:" that follows.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "NBLogicPlayerStatistics.h"
#include "NBLogicVodReport.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "temp_dir.h"
#include "ui_application.h"

namespace
{

using Step = std::function<void(NBLogicPlayerStatistics &)>;

// Steps act on one statistics object while the virtual clock supplies the durations. The figures
// are read from the shared core's report record, and the finishing notifications are collected in
// finished_.
class PlayerStatistics : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fnd::UserDefaults::setStandardPath(home_.file("defaults")); // no statistics host
        fnd::RunLoop::main().bindToCurrentThread();
        fnd::RunLoop::main().reset();
        fnd::clockUseVirtual(true);
        // A new data manager gives each test fresh play and report records. It must exist before
        // any step runs, because report() reaches through it.
        NBSupportCore::shareSupportCore()->dataManager = std::make_shared<NBDataManager>();
        stats_ = std::make_shared<NBLogicPlayerStatistics>();
        report_ = std::make_shared<NBLogicVodReport>();
        // The link reads network_ when it is called, so a test can change the starting network
        // without building a new statistics object.
        stats_->links.networkStatus = [this] { return network_; };
        stats_->links.vodReport = report_;
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, "playerStatisticsFinished:", [this](const fnd::Notification &n) {
                finished_.push_back(NBNotification::parameter(n));
            });
    }
    void TearDown() override
    {
        // The observer's lambda captures this fixture, so it has to be removed before the fixture
        // goes away.
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        stats_.reset();
        fnd::clockUseVirtual(false);
        fnd::RunLoop::main().reset();
        NBSupportCore::shareSupportCore()->dataManager.reset();
    }

    // Builds a step that only moves the virtual clock. Steps take milliseconds, while the expected
    // times are in seconds.
    static Step after(int64_t ms)
    {
        return [ms](auto &) { fnd::clockAdvanceMs(ms); };
    }
    static void post(const char *name, const fnd::Value &parameter = fnd::Value())
    {
        NBNotificationCenter::postNotificationName(name, parameter, nullptr);
    }
    NBReportData &report() { return *NBSupportCore::data().reportData; }

    TempDir home_;
    int32_t network_ = 1;
    std::shared_ptr<NBLogicPlayerStatistics> stats_;
    std::shared_ptr<NBLogicVodReport> report_;
    std::vector<fnd::Value> finished_;
};

TEST_F(PlayerStatistics, PlaysAsAnEventTable)
{
    // The rows below fill these fields by position, so a field added or moved here shifts the
    // meaning of every row. The last one, rate, is the mean of the speeds recorded during
    // buffering.
    struct Expect {
        float load, play, first;
        int interrupts, drags, foregrounds, switches;
        float interruptTime, dragTime, foregroundTime, switchTime, wifi, wwan, rate;
    };
    struct Case {
        const char *what;
        int32_t network;
        std::vector<Step> steps;
        Expect e;
    };
    auto start = [](auto &s) { s.start(); };
    auto loadStart = [](auto &s) { s.loadStart(); };
    auto loadEnd = [](auto &s) { s.loadEnd(); };
    auto bufferStart = [](auto &s) { s.bufferStart(); };
    auto bufferEnd = [](auto &s) { s.bufferEnd(); };
    auto end = [](auto &s) { s.end(); };
    auto rate = [](int32_t r) { return [r](auto &s) { s.downloadSpeedRecord(r); }; };
    auto network = [](int32_t status) {
        return [status](auto &) { post("networkStatusChanged:", fnd::Value(status)); };
    };
    // In "every cause of buffering", the first buffering takes 1.5 s, the seek's 2 s, the
    // unprompted one 1 s and the switch's 4 s. Foreground to background adds 0.25 s and the tail
    // 0.75 s, so play is 9.5 s, and with 0.5 s of load the cellular time is 10 s. The speeds 100
    // and 200 average 150; 999 comes after the buffering ended and is left out. In "never
    // buffered", load counts from loadStart, but network time counts from start: 1 + 2 + 5 = 8 s.
    Case cases[] = {
        {"never buffered",
         1,
         {start, after(1000), loadStart, after(2000), loadEnd, after(5000), end},
         {2, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}},
        {"closed before the load ended",
         1,
         {start, loadStart, rate(50), after(3000), end},
         {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0}},
        {"every cause of buffering",
         2,
         {start,
          loadStart,
          after(500),
          loadEnd,
          bufferStart,
          after(1500),
          rate(100),
          rate(200),
          bufferEnd,
          rate(999),
          [](auto &s) { s.seekRecord(); },
          bufferStart,
          after(2000),
          bufferEnd,
          bufferStart,
          after(1000),
          bufferEnd,
          [](auto &s) { s.playerSwitchMovieDefinition(2); },
          bufferStart,
          after(4000),
          bufferEnd,
          [](auto &) { post(ui::kApplicationWillEnterForegroundNotification); },
          after(250),
          [](auto &) { post(ui::kApplicationDidEnterBackgroundNotification); },
          after(750),
          end},
         {0.5, 9.5, 1.5, 1, 1, 1, 1, 1, 2, 0.25, 4, 0, 10, 150}},
        {"Wi-Fi, cellular, Wi-Fi",
         1,
         {start, loadStart, loadEnd, after(1000), network(2), after(3000), network(2), after(2000),
          network(1), after(500), end},
         {0, 6.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.5, 5, 0}},
        // The cause falls back at every buffering end, even one without a
        // start, which uses up the first buffering.
        {"a seek marks only the next buffering",
         1,
         {start, loadStart, loadEnd, bufferEnd, [](auto &s) { s.seekRecord(); },
          [](auto &s) { s.seekRecord(); }, bufferStart, after(1000), bufferEnd, bufferStart,
          after(1000), bufferEnd, end},
         {0, 2, 0, 1, 1, 0, 0, 1, 1, 0, 0, 2, 0, 0}},
    };
    // All rows run on the same statistics object, so each start() has to clear the figures of the
    // play before it. A leftover count or time would show up in the next row.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        finished_.clear();
        // Set before the steps, since the play takes its first network from the link and hears
        // later ones by notification.
        network_ = c.network;
        for (const Step &step : c.steps)
            step(*stats_);
        // A play must finish exactly once, and a null parameter means it finished without an
        // error.
        ASSERT_EQ(finished_.size(), 1u);
        EXPECT_TRUE(finished_[0].isNull());
        const NBReportData &r = report();
        const Expect &e = c.e;
        EXPECT_NEAR(r.fTotalLoadTime, e.load, 1e-3);
        EXPECT_NEAR(r.fTotalPlayTime, e.play, 1e-3);
        EXPECT_NEAR(r.fFirstBufferTime, e.first, 1e-3);
        EXPECT_EQ(r.iInterruptBufferCount, e.interrupts);
        EXPECT_EQ(r.iDragBufferCount, e.drags);
        EXPECT_EQ(r.iForegroundBufferCount, e.foregrounds);
        EXPECT_EQ(r.iLevelSwitchBufferCount, e.switches);
        EXPECT_NEAR(r.fTotalInterruptBufferTime, e.interruptTime, 1e-3);
        EXPECT_NEAR(r.fTotalDragBufferTime, e.dragTime, 1e-3);
        EXPECT_NEAR(r.fTotalForegroundBufferTime, e.foregroundTime, 1e-3);
        EXPECT_NEAR(r.fTotalLevelSwitchBufferTime, e.switchTime, 1e-3);
        EXPECT_NEAR(r.fTotalWifiTime, e.wifi, 1e-3);
        EXPECT_NEAR(r.fTotalWWANTime, e.wwan, 1e-3);
        EXPECT_NEAR(r.fDownloadSpeedAtBuffering, e.rate, 1e-3);
    }
}

TEST_F(PlayerStatistics, AFailedLoadEndsThePlayWithItsError)
{
    struct Case {
        int32_t code;
        const char *text;
    } cases[] = {{518, "播放器错误"}, {-11, "用户点击返回"}};
    // A nonzero duration is planted so that a zero in the report shows the failed load really
    // skipped it.
    NBSupportCore::data().playData->fVideoTotalTime = 99.9f;
    for (const Case &c : cases) {
        finished_.clear();
        stats_->start();
        stats_->loadStart();
        fnd::clockAdvanceMs(700);
        // The result has to be set before loadEnd, which reads it and, on a failure, posts the
        // finish itself without waiting for end().
        stats_->setLPlayResult(c.code);
        stats_->loadEnd();
        ASSERT_EQ(finished_.size(), 1u);
        EXPECT_EQ(finished_[0].asError(), (fnd::Error{kNBLogicErrorDomain, c.code, c.text}));
        EXPECT_NEAR(report().fTotalLoadTime, 0.7, 1e-3);
        EXPECT_EQ(report().llTotalMovieTime, 0); // the duration is not taken
        // The close that follows reports again, with the same code.
        stats_->end();
        ASSERT_EQ(finished_.size(), 2u);
        EXPECT_EQ(finished_[1].asError().code, c.code);
    }
    // A good load takes the duration in whole seconds.
    stats_->start();
    stats_->loadStart();
    stats_->loadEnd();
    stats_->end();
    // The 99.9 is cut to 99, not rounded up to 100.
    EXPECT_EQ(report().llTotalMovieTime, 99);
}

TEST_F(PlayerStatistics, ObservationsEndWithThePlay)
{
    stats_->start();
    stats_->loadStart();
    stats_->loadEnd();
    stats_->end();
    // After the end neither the network nor the application state counts.
    post("networkStatusChanged:", fnd::Value(2));
    post(ui::kApplicationWillEnterForegroundNotification);
    // network_ stayed 1 throughout, so a 2 here could only come from the notification posted after
    // the end. The buffer start is checked in the same way for the foreground notification.
    EXPECT_EQ(stats_->currentNetwork, 1);
    EXPECT_EQ(stats_->bufferStartTime, 0);
}

} // namespace

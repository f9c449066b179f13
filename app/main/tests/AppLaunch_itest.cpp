// The launch with the real engine and the service simulator in a scratch
// home: the support core and its members, an upgrade from 1.3, the play
// cache emptied, the peer id, the detection rules copied, the preset step
// and its fetches, the launch reasons and the device token upload; and the
// engine, pointed at the simulator, logs the demo account in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "AppDelegate.h"
#include "NBAssistLayer.h"
#include "NBLogicApp.h"
#include "NBLogicCenter.h"
#include "NBLogicReport.h"
#include "NBSupportCore.h"
#include "fnd_file_manager.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"
#include "main_loop_wait.h"
#include "ov_net.h"
#include "temp_dir.h"
#include "test_process.h"
#include "ui_bundle.h"

namespace
{

std::atomic<int> g_member_event{-1}, g_member_code{0};
void on_member_event(int32_t event, int32_t code)
{
    if (g_member_event.load() < 0) {
        g_member_code = code;
        g_member_event = event;
    }
}

class AppLaunch : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        fnd::setHomeDirectory(home_.path());
        fnd::UserDefaults::setStandardPath(""); // the home's own
        fnd::RunLoop::main().bindToCurrentThread();
        fnd::RunLoop::main().reset();
        ui::Bundle::setMainPath(NIMBRA_SOURCE_DIR "/app/resources");
    }
    void TearDown() override
    {
        gqm_uninit();
        fnd::RunLoop::main().reset();
        sim_.stop();
    }

    // The simulator on this home; the lines it printed up to "ready".
    void startSimulator()
    {
        ASSERT_TRUE(sim_.start({"/usr/bin/python3", NIMBRA_SOURCE_DIR "/testing/service/run.py",
                                "--home", home_.path(), "--no-media",
                                // A newer version than this build is offered.
                                "--config=--version=2.1:" + std::to_string(2 << 24 | 1 << 16)},
                               true));
        for (std::string line; (line = sim_.read_line(TestProcess::start_ms)) != "ready";) {
            ASSERT_FALSE(line.empty()) << "the simulator did not start";
            ports_[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
        }
    }
    // The paths the simulator's hosts were asked for, as they come, until
    // every wanted one was seen.
    bool seen(const std::set<std::string> &wanted)
    {
        std::set<std::string> left = wanted;
        while (!left.empty()) {
            std::string line = sim_.read_line(20000);
            if (line.empty())
                return false;
            for (auto it = left.begin(); it != left.end();)
                it = line.find("\"" + *it) != std::string::npos ? left.erase(it) : std::next(it);
        }
        return true;
    }

    // A field of the start record held for this stay in the foreground.
    static std::string held_start(int n)
    {
        const auto &held =
            NBSupportCore::shareSupportCore()->logicLayer->reportLogic->heldReport(2);
        return held ? held->get(n).value_or("<absent>") : "<no record>";
    }

    TempDir home_;
    TestProcess sim_;
    std::map<std::string, std::string> ports_;
};

TEST_F(AppLaunch, AnUpgradeFromOneThreeStartsEverythingInOrder)
{
    home_.write("Library/Caches/nimbraHD/gqm/marker", "old");
    home_.write("Library/Caches/nimbraHD/Zorpdownload/film.mp4", "film");
    home_.write("Documents/nimbraHD/vodCache/piece", "stale");
    fnd::UserDefaults::standard().setObject("appVersion", fnd::Value("1.3.5"));
    startSimulator();
    fnd::UserDefaults::standard().reload(); // the simulator's address keys
    // An old install keeps its engine settings in the caches folder.
    ASSERT_TRUE(fnd::moveItem(home_.file("Documents/nimbraHD/gqm/gqm.cfg"),
                              home_.file("Library/Caches/nimbraHD/gqm/gqm.cfg")));

    int prompts = 0, lists = 0;
    fnd::NotificationCenter::defaultCenter().addObserver(
        &prompts, "rspCheckUpdate:", [&](const fnd::Notification &) { prompts++; });
    fnd::NotificationCenter::defaultCenter().addObserver(
        &lists, "rspGetRecommendUrl:", [&](const fnd::Notification &) { lists++; });

    auto delegate = std::make_shared<AppDelegate>();
    delegate->setReachability(std::make_shared<NBFixedReachability>(1));
    // A remote notification wins over a URL.
    fnd::Dictionary options{{kNBLaunchOptionsURLKey, fnd::Value("nimbra://x")},
                            {kNBLaunchOptionsRemoteNotificationKey, fnd::Value(true)}};
    ASSERT_TRUE(delegate->didFinishLaunchingWithOptions(options));

    const auto &core = NBSupportCore::shareSupportCore();
    ASSERT_TRUE(core->logicLayer && core->dataManager && core->assistLayer && core->modularManager);
    const NBDataManager &data = *core->dataManager;
    EXPECT_TRUE(data.appData->bFirstUsed);
    EXPECT_TRUE(data.appData->bUpgradeInstall);
    EXPECT_EQ(fnd::UserDefaults::standard().stringForKey("appVersion"),
              NBLogicApp::getAppVersion());
    EXPECT_EQ(data.appData->strChannelId.value_or(""), "0x21200001");
    // The launch's start record: just started, with its launch reason.
    EXPECT_EQ(held_start(6), "0");
    EXPECT_EQ(held_start(12), "1");

    // The old layout moved before the engine started; the play cache is new.
    std::string docs = home_.file("Documents/nimbraHD");
    EXPECT_EQ(read_whole_file(docs + "/gqm/marker"), "old");
    EXPECT_EQ(read_whole_file(docs + "/Zorpdownload/film.mp4"), "film");
    EXPECT_NE(read_whole_file(docs + "/gqm/gqm.cfg").find("member.main_server_host=127.0.0.1"),
              std::string::npos);
    EXPECT_FALSE(fnd::fileExists(docs + "/vodCache/piece"));
    EXPECT_TRUE(fnd::fileExists(docs + "/vodCache"));
    EXPECT_EQ(read_whole_file(docs + "/gqm/detect_string_config.xml"),
              read_whole_file(NIMBRA_SOURCE_DIR "/app/resources/detect_string_config.xml"));
    EXPECT_EQ(*data.appData->strBufferPath, home_.file("Library/Caches/nimbraHD/buffer"));
    EXPECT_EQ(*data.appData->strThumbnailPath, home_.file("Library/Caches/nimbraHD/thumbnail"));

    // The device facts came after the engine start: they hold its peer id,
    // made from the machine's identifier (the engine marks the last digit).
    std::string sum;
    ASSERT_EQ(run_command("tr -d '[:space:]' </etc/machine-id | md5sum", &sum), 0);
    std::string expect = sum.substr(8, 15);
    for (char &c : expect)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(data.deviceData->strPeerId.has_value());
    EXPECT_EQ(data.deviceData->strPeerId->substr(0, 15), expect);

    // The four fetches went out and came back without the launch waiting.
    EXPECT_TRUE(seen({"/nimbraHD_main_config.xml", "/nimbraHD_recommended_url.xml",
                      "/forbidden_url.xml", "/web_strings_to_filter.xml"}));
    EXPECT_TRUE(turn_main_loop_until([&] { return prompts == 1 && lists == 1; }));
    EXPECT_EQ(data.appData->strUpdateVersion.value_or(""), "2.1");

    // Events of the running application.
    delegate->openURL("nimbra://y", true);
    EXPECT_EQ(held_start(12), "1");
    delegate->openURL("nimbra://y", false);
    EXPECT_EQ(held_start(6), "1");
    EXPECT_EQ(held_start(12), "2");
    delegate->didReceiveLocalNotification(false);
    EXPECT_EQ(held_start(12), "3");
    delegate->didRegisterForRemoteNotificationsWithDeviceToken("<1a2b3c4d 5e6f&x>");
    EXPECT_EQ(data.deviceData->strDeviceToken.value_or(""), "1a2b3c4d5e6f&x");
    EXPECT_TRUE(seen({"/reportToken"}));

    fnd::NotificationCenter::defaultCenter().removeObserver(&prompts);
    fnd::NotificationCenter::defaultCenter().removeObserver(&lists);
}

TEST_F(AppLaunch, TheSimulatorsHomeLogsTheDemoAccountIn)
{
    startSimulator();
    auto delegate = std::make_shared<AppDelegate>();
    delegate->setReachability(std::make_shared<NBFixedReachability>(1));
    ASSERT_TRUE(delegate->didFinishLaunchingWithOptions({}));
    EXPECT_EQ(held_start(12), "0");

    // The engine's network comes up on its own thread after the start. A
    // bring-up later than the start's short wait clears the network type the
    // start gave; the watch's next notice tells it again, as here.
    ASSERT_TRUE(
        turn_main_loop_until([] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }));
    gqm_set_net_type(static_cast<uint32_t>(NBAssistLayer::engineNetType(1)));
    g_member_event = -1;
    ASSERT_EQ(gqm_member_set_callback_func(reinterpret_cast<gqm_service_callback>(on_member_event)),
              0);
    ASSERT_EQ(gqm_member_login("demo", "demo-pass"), 0);
    ASSERT_TRUE(turn_main_loop_until([] { return g_member_event.load() >= 0; }));
    EXPECT_EQ(g_member_event.load(), 0) << g_member_code.load(); // logged in
    gqm_member_logout();
}

} // namespace

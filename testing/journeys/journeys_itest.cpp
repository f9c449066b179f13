// Users' journeys, each across several features, walked in the window with
// real clicks, typing and keys against the service simulator.
#include <gtest/gtest.h>

#include "journey.h"

namespace
{

// What the journeys start the simulator with: the demo account's cloud-play
// history, a BT task made elsewhere and the offline tasks of real files.
const std::vector<std::string> kDemo = {"--demo-history", "--offline=--bt-task",
                                        "--offline=--media-tasks"};

// A fresh home: the guide, then the demo account typed into the login
// form, to the main screen (the cloud box) with its two tips tapped away.
void firstStartAndLogin(Journey &j)
{
    j.step("the first-use guide");
    ASSERT_TRUE(j.waitScreen("GuideViewController"));
    ASSERT_TRUE(j.tap(512, 354));
    j.step("login with the demo account");
    ASSERT_TRUE(j.waitScreen("LoginViewController"));
    ASSERT_TRUE(j.tapText("用户名/邮箱/手机号"));
    ASSERT_TRUE(j.type("demo"));
    ASSERT_TRUE(j.waitText("demo"));
    ASSERT_TRUE(j.tapText("密码"));
    ASSERT_TRUE(j.type("demo-pass"));
    ASSERT_TRUE(j.tapText("登录"));
    ASSERT_TRUE(j.waitScreen("RootViewController+WalkboxViewController"));
    ASSERT_TRUE(j.simulatorLogged({"nb_ipad_login", "u7=demo"}));
    j.step("the main screen's tips");
    ASSERT_TRUE(j.tapTipAway("guide_space_switch"));
    ASSERT_TRUE(j.tapTipAway("guide_search_resource"));
}

// Plays the video whose row shows name (in the list on screen) to its end,
// after which the player closes itself.
void playToTheEnd(Journey &j, const std::string &name)
{
    ASSERT_TRUE(j.tapText(name));
    ASSERT_TRUE(j.waitScreen("PlayerViewController"));
    ASSERT_TRUE(j.waitText("播放完毕", false));
    ASSERT_TRUE(j.waitFor("the player closed", [](const ShownScreen &s) {
        return s.name.find("PlayerViewController") == std::string::npos;
    }));
}

// A new user logs in, finds a film through the browser by its magnet link,
// adds it to the offline space, sees it among the offline tasks, and watches
// it from cloud play to its end.
TEST(Journey, BrowserMagnetToOfflineToCloudPlay)
{
    Journey j("browser-magnet-cloud-play");
    ASSERT_TRUE(j.start(kDemo, true));
    ASSERT_NO_FATAL_FAILURE(firstStartAndLogin(j));

    j.step("open the browser");
    ASSERT_TRUE(j.tapText("找资源"));
    ASSERT_TRUE(j.waitScreen("DetectViewController"));
    ASSERT_TRUE(j.tapTipAway("guide_collect_url"));
    ASSERT_TRUE(j.tapTipAway("guide_detect_found"));

    j.step("type a magnet link");
    ASSERT_TRUE(j.tapText("输入网址或搜索"));
    const std::string hash = "1234567890abcdef1234567890abcdef12345678";
    ASSERT_TRUE(j.type("magnet:?xt=urn:btih:" + hash + "&dn=Journey%20Film"));
    ASSERT_TRUE(j.key("Return"));

    j.step("add it to the offline space");
    ASSERT_TRUE(j.waitText("链接可下载"));
    ASSERT_TRUE(j.tapText("确定"));
    ASSERT_TRUE(j.waitText("创建离线任务成功!"));
    ASSERT_TRUE(j.simulatorLogged(
        {"\"cmd\": 13", "\"name\": \"Journey Film\"", "1234567890ABCDEF1234567890ABCDEF12345678"}));

    j.step("the new task in the offline list");
    ASSERT_TRUE(j.tapText("查看"));
    ASSERT_TRUE(j.waitScreen("VaveriBTViewController"));
    ASSERT_TRUE(j.tapTipAway("guide_vaveri_video"));
    ASSERT_TRUE(j.tapTipAway("guide_vaveri_search"));
    ASSERT_TRUE(j.tapText("关闭"));
    ASSERT_TRUE(j.waitFor("the offline list alone", [](const ShownScreen &s) {
        return s.name == "RootViewController+VaveriViewController";
    }));
    ASSERT_TRUE(j.waitText("Journey Film", false));

    j.step("its video from cloud play");
    ASSERT_TRUE(j.tapTab("云播"));
    ASSERT_TRUE(j.waitScreen("VodViewController"));
    // The list came at login: a pull brings the new record.
    ASSERT_TRUE(j.waitText("今天"));
    ASSERT_TRUE(j.drag(500, 200, 500, 450));
    ASSERT_TRUE(j.tapText("Journey Film"));
    ASSERT_TRUE(j.waitText("Journey Film.mp4"));
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(j, "Journey Film.mp4"));
    ASSERT_TRUE(j.simulatorLogged({"req_report_play_pos"}));
}

} // namespace

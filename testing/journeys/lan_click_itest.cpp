// Clicks on the LAN share's host list under a window manager, as a user's
// desktop has one: after a search that finds no computer the list's
// magnifier turns on, hidden, for as long as the list shows, and every
// click is still taken as a user waits for it, while the window asks the
// window manager for nothing (its title, which the manager draws, stays as
// it is).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "journey.h"
#include "net_namespace.h"
#include "temp_dir.h"
#include "test_process.h"
#include "wait_until.h"
// Last: it brings X11's macros.
#include "app_child.h"

namespace
{

const char *const kNothingFound = "没有找到共享电脑，请确认电脑已打开共享";

// The demo account typed into the login form of a fresh home, to the main
// screen with its two tips tapped away.
void firstStartAndLogin(Journey &j)
{
    j.step("the first-use guide");
    ASSERT_TRUE(j.waitScreen("GuideViewController"));
    ASSERT_TRUE(j.tap(512, 354));
    j.step("login with the demo account");
    ASSERT_TRUE(j.waitScreen("LoginViewController"));
    ASSERT_TRUE(j.tapText("用户名/邮箱/手机号"));
    ASSERT_TRUE(j.type("demo"));
    ASSERT_TRUE(j.tapText("密码"));
    ASSERT_TRUE(j.type("demo-pass"));
    ASSERT_TRUE(j.tapText("登录"));
    ASSERT_TRUE(j.waitScreen("RootViewController+WalkboxViewController", kServiceAnswer));
    ASSERT_TRUE(j.tapTipAway("guide_space_switch"));
    ASSERT_TRUE(j.tapTipAway("guide_search_resource"));
}

// The display (":N") of the X server that this process started: the
// journey's own, whose name it keeps to itself. "" when there is none.
std::string ownXServer()
{
    const std::string self = std::to_string(getpid());
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        // "PID (NAME) STATE PPID ..."
        const std::string stat = read_whole_file((entry.path() / "stat").string());
        const size_t name = stat.find(" (Xvfb) ");
        if (name == std::string::npos || stat.compare(name + 10, self.size() + 1, self + " ") != 0)
            continue;
        const std::string args = read_whole_file((entry.path() / "cmdline").string());
        for (size_t at = 0; at < args.size(); at = args.find('\0', at) + 1)
            if (args[at] == ':')
                return args.substr(at, args.find('\0', at) - at);
    }
    return "";
}

// A window manager come to the journey's screen after the window opened:
// openbox, with a home of its own (no user's settings), which frames the
// program's window and sees each click on it first (it focuses and raises
// the window on a press).
class WindowManager
{
  public:
    bool start(Journey &j)
    {
        display_ = ownXServer();
        if (display_.empty())
            return j.fail("the journey's X server was not found");
        // openbox runs its start-up command once it manages windows.
        const std::string started = home_.file("started");
        if (!manager_.start({"/usr/bin/env", "DISPLAY=" + display_, "HOME=" + home_.path(),
                             "/usr/bin/openbox", "--startup", "/usr/bin/touch " + started}) ||
            !wait_until([&] { return std::filesystem::exists(started); }))
            return j.fail("the window manager did not start");
        window_ = mappedWindow("DISPLAY=" + display_);
        std::string said;
        if (window_.empty() || !wait_until([&] {
                return run_command("DISPLAY=" + display_ + " /usr/bin/xprop -id " + window_ +
                                       " _NET_FRAME_EXTENTS",
                                   &said) == 0 &&
                       said.find(" = ") != std::string::npos;
            }))
            return j.fail("the window manager did not frame the window");
        return true;
    }
    const std::string &display() const { return display_; }
    unsigned long window() const { return std::stoul(window_, nullptr, 0); }

  private:
    TempDir home_;
    TestProcess manager_;
    std::string display_;
    std::string window_;
};

// 共享 → 搜索共享电脑 on a local network where no computer shares: the list
// says so, its magnifier turning on hidden; 重新搜索 and 关闭 are taken
// under the window manager as a user waits (a click the window takes late
// fails the tap), and meanwhile the window set its title never anew. Drawn
// at every frame of the display for the hidden magnifier, each frame
// setting the title, the window kept the manager redrawing its title bar
// and the X server busy, and clicks came seconds late.
TEST(Journey, AfterALanSearchClicksAreTakenUnderAWindowManager)
{
    RUN_IN_LAN_NAMESPACE((NetNamespaceLan{"10.79.0.2", {"10.79.0.4"}, "10.79.0.14", 28}), 240000,
                         [] {
                             Journey j("lan-click");
                             ASSERT_TRUE(j.start());
                             ASSERT_NO_FATAL_FAILURE(firstStartAndLogin(j));

                             j.step("a window manager takes the window");
                             WindowManager manager;
                             ASSERT_TRUE(manager.start(j));

                             j.step("a search that finds no computer");
                             ASSERT_TRUE(j.switchTab("共享", "WirelessShareGuideViewController"));
                             ASSERT_TRUE(j.tapText("搜索共享电脑"));
                             ASSERT_TRUE(j.waitText(kNothingFound, true, kServiceAnswer));
                             ASSERT_TRUE(j.waitFor(
                                 "the search's magnifier turning on",
                                 [](const ShownScreen &s) { return s.animations > 0; }));
                             WindowPropertyWatch title(manager.display(), manager.window(),
                                                       "_NET_WM_NAME");
                             ASSERT_TRUE(title.watching());

                             j.step("a new search");
                             ASSERT_TRUE(j.tapText("重新搜索"));
                             ASSERT_TRUE(j.waitText("正在搜索局域网内的共享电脑…"));
                             ASSERT_TRUE(j.waitText(kNothingFound, true, kServiceAnswer));

                             j.step("the list closed");
                             ASSERT_TRUE(j.tapText("关闭"));
                             ASSERT_TRUE(j.waitFor("the host list closed", [](const ShownScreen &s) {
                                 return s.name.find("WirelessShare") == std::string::npos;
                             }));
                             EXPECT_EQ(title.changes(), 0)
                                 << "the window manager was made to redraw the title";
                         });
}

} // namespace

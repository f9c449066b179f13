// `nimbra app` on a desktop of the test's own (an X server, a session bus):
// one window per home, to which a later `nimbra app nimbra:URL` hands its
// URL; a URL brings a hidden window forward and counts as its launch reason
// (2) in the start record the window's next stay sends, while a URL given to
// a first start is in its launch options. Homes never share a window; a bus
// that cannot be reached does not stop a start. A desktop entry installed
// for the user opens the program's links (`gio open`, as a desktop does).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app_child.h"
#include "desktop_session.h"
#include "service_simulator.h"
#include "temp_dir.h"
#include "ui_display_helper.h"

namespace
{

// What the simulator printed so far, read for up to limit_ms more per line
// until holds(lines) or the output stays quiet.
std::string simulatorOutputUntil(TestProcess &sim, const std::function<bool(const std::string &)> &holds)
{
    std::string lines;
    while (!holds(lines)) {
        std::string line = sim.read_line(60000);
        if (line.empty())
            break;
        lines += line + "\n";
    }
    return lines;
}

// The reasons of the start records sent, once count of them came.
std::vector<std::string> reasonsSent(TestProcess &sim, size_t count)
{
    return startReasons(simulatorOutputUntil(
        sim, [&](const std::string &lines) { return startReasons(lines).size() >= count; }));
}

bool windowHidden(const std::string &display, const std::string &window)
{
    std::string said;
    return wait_until([&] {
        return run_command(display + " /usr/bin/xwininfo -id " + window + " 2>&1", &said) == 0 &&
               said.find("Map State: IsUnMapped") != std::string::npos;
    });
}

struct Desktop {
    TestXvfb xvfb;
    TestSessionBus bus;
    TempDir home;
    TestProcess sim;
    std::string display;

    bool start()
    {
        if (!xvfb.start() || !bus.start() || !start_service_simulator(sim, home.path()))
            return false;
        display = "DISPLAY=" + xvfb.display();
        return true;
    }
    std::vector<std::string> environment() const
    {
        return {display, "NO_AT_BRIDGE=1", bus.environment()};
    }
    // `nimbra app` again on the same home with args; its exit status.
    int again(const std::vector<std::string> &args, std::string *out)
    {
        std::vector<std::string> argv = {NIMBRA_BINARY, "app", "--home", home.path()};
        argv.insert(argv.end(), args.begin(), args.end());
        App second(argv, environment());
        *out = second.lineStarting("handed over");
        return second.exitStatus();
    }
};

TEST(NimbraDesktop, ALinkHandedToTheRunningWindowBringsItForward)
{
    Desktop d;
    ASSERT_TRUE(d.start());
    App app({NIMBRA_BINARY, "app", "--home", d.home.path()}, d.environment());
    ASSERT_EQ(app.lineStarting("screen "), "screen GuideViewController");
    const std::string window = mappedWindow(d.display);
    ASSERT_FALSE(window.empty());

    // While the window is shown, a link changes nothing: the second start
    // hands it over and ends.
    std::string out;
    EXPECT_EQ(d.again({"nimbra:while-shown"}, &out), 0);
    EXPECT_EQ(out, "handed over to the running application");

    // Hidden, the window's stay ends with its start record (an ordinary
    // start); a link brings it back, and the stay it begins was started
    // through a URL.
    ASSERT_EQ(run_command(d.display + " /usr/bin/xdotool windowunmap " + window), 0);
    ASSERT_TRUE(windowHidden(d.display, window));
    EXPECT_EQ(reasonsSent(d.sim, 1), std::vector<std::string>{"0"});
    EXPECT_EQ(d.again({"nimbra://task/42"}, &out), 0);
    EXPECT_EQ(mappedWindow(d.display), window);

    // Hidden again, that stay's record says it began through a URL; a
    // start without a link only brings the window forward.
    ASSERT_EQ(run_command(d.display + " /usr/bin/xdotool windowunmap " + window), 0);
    ASSERT_TRUE(windowHidden(d.display, window));
    EXPECT_EQ(reasonsSent(d.sim, 1), std::vector<std::string>{"2"});
    EXPECT_EQ(d.again({}, &out), 0);
    EXPECT_EQ(mappedWindow(d.display), window);

    ASSERT_TRUE(sendDeleteWindow(d.xvfb.display(), std::stoul(window, nullptr, 16)));
    EXPECT_EQ(app.exitStatus(), 0);
}

TEST(NimbraDesktop, AFirstStartWithALinkIsStartedThroughAURL)
{
    Desktop d;
    ASSERT_TRUE(d.start());
    App app({NIMBRA_BINARY, "app", "--home", d.home.path(), "nimbra:first"}, d.environment());
    ASSERT_EQ(app.lineStarting("screen "), "screen GuideViewController");
    const std::string window = mappedWindow(d.display);
    ASSERT_FALSE(window.empty());

    // Another home is another application: it opens a window of its own.
    TempDir other;
    App second({NIMBRA_BINARY, "app", "--home", other.path(), "nimbra:other"}, d.environment());
    EXPECT_EQ(second.lineStarting("screen "), "screen GuideViewController");

    // Hidden, the first stay's record says it began through a URL.
    ASSERT_EQ(run_command(d.display + " /usr/bin/xdotool windowunmap " + window), 0);
    ASSERT_TRUE(windowHidden(d.display, window));
    EXPECT_EQ(reasonsSent(d.sim, 1), std::vector<std::string>{"2"});
    ASSERT_TRUE(sendDeleteWindow(d.xvfb.display(), std::stoul(window, nullptr, 16)));
    EXPECT_EQ(app.exitStatus(), 0);
}

// Links of other kinds are not the program's: refused with the usage.
TEST(NimbraDesktop, OnlyItsOwnLinksAreTaken)
{
    TempDir home;
    std::string out;
    EXPECT_EQ(run_command(std::string(NIMBRA_BINARY) + " app --home " + home.path() +
                              " http://example.invalid/ 2>&1",
                          &out),
              2);
    EXPECT_NE(out.find("usage: nimbra app"), std::string::npos) << out;
    EXPECT_EQ(run_command(std::string(NIMBRA_BINARY) + " app --home " + home.path() +
                              " --system-version '' 2>&1",
                          &out),
              2);
}

// A session bus that cannot be reached: the window opens all the same.
TEST(NimbraDesktop, ABusThatCannotBeReachedDoesNotStopTheStart)
{
    TestXvfb xvfb;
    ASSERT_TRUE(xvfb.start());
    TempDir home;
    App app({NIMBRA_BINARY, "app", "--home", home.path(), "nimbra:x"},
            {"DISPLAY=" + xvfb.display(), "NO_AT_BRIDGE=1",
             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.file("no-bus")});
    ASSERT_EQ(app.lineStarting("screen "), "screen GuideViewController");
    const std::string window = mappedWindow("DISPLAY=" + xvfb.display());
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(sendDeleteWindow(xvfb.display(), std::stoul(window, nullptr, 16)));
    EXPECT_EQ(app.exitStatus(), 0);
}

// The desktop entry, installed for a user as the README says, makes the
// program the opener of its links: `gio open nimbra:...` (what a desktop
// does with a clicked link) starts `nimbra app` with it, which hands it to
// the window running on the user's home.
TEST(NimbraDesktop, TheInstalledDesktopEntryOpensItsLinks)
{
    Desktop d;
    ASSERT_TRUE(d.xvfb.start());
    ASSERT_TRUE(d.bus.start());
    d.display = "DISPLAY=" + d.xvfb.display();
    TempDir user;
    const std::string xdg = "HOME=" + user.path() + " XDG_DATA_HOME=" + user.file("data") +
                            " XDG_CONFIG_HOME=" + user.file("config");
    std::string out;
    ASSERT_EQ(run_command("env " + xdg + " /usr/bin/bash " NIMBRA_SOURCE_DIR
                          "/host/install-desktop-entry " NIMBRA_BINARY " 2>&1",
                          &out),
              0)
        << out;
    std::string handler;
    ASSERT_EQ(run_command("env " + xdg + " /usr/bin/gio mime x-scheme-handler/nimbra", &handler),
              0);
    EXPECT_NE(handler.find("nimbra.desktop"), std::string::npos) << handler;

    // The user's own home: the one the entry's command line uses.
    const std::string home = user.file(".local/share/nimbra");
    ASSERT_TRUE(start_service_simulator(d.sim, home));
    std::vector<std::string> env = d.environment();
    env.push_back("HOME=" + user.path());
    App app({NIMBRA_BINARY, "app"}, env);
    ASSERT_EQ(app.lineStarting("home "), "home " + home);
    const std::string window = mappedWindow(d.display);
    ASSERT_FALSE(window.empty());

    // GLib's opener, and xdg-open on a desktop it does not know (a bare
    // window manager), which runs the entry's command line itself.
    for (const char *opener : {"/usr/bin/gio open", "env -u XDG_CURRENT_DESKTOP -u DE "
                                                    "-u DESKTOP_SESSION /usr/bin/xdg-open"}) {
        SCOPED_TRACE(opener);
        ASSERT_EQ(run_command(d.display + " /usr/bin/xdotool windowunmap " + window), 0);
        ASSERT_TRUE(windowHidden(d.display, window));
        ASSERT_EQ(run_command("env " + d.display + " NO_AT_BRIDGE=1 " + d.bus.environment() +
                                  " " + xdg + " " + opener + " nimbra:from-a-page 2>&1",
                              &out),
                  0)
            << out;
        EXPECT_EQ(mappedWindow(d.display), window);
    }
    // Each stay is reported as it ends, the window hidden: the start, then
    // each return by a link. (The report of a stay that the close ends may
    // still be on its way when the engine stops, which drops it.)
    ASSERT_EQ(run_command(d.display + " /usr/bin/xdotool windowunmap " + window), 0);
    ASSERT_TRUE(windowHidden(d.display, window));
    EXPECT_EQ(reasonsSent(d.sim, 3), (std::vector<std::string>{"0", "2", "2"}));
    ASSERT_TRUE(sendDeleteWindow(d.xvfb.display(), std::stoul(window, nullptr, 16)));
    EXPECT_EQ(app.exitStatus(), 0);
}

} // namespace

// `nimbra app` in a window on an X server of the test's own: on a fresh home
// it maps one 1024 x 768 window showing the first-use guide, a real click
// moves the guide on, and the window manager's close request (a
// WM_DELETE_WINDOW client message; Xvfb runs no window manager) ends the
// process with 0 after the termination steps; a new user on the service
// simulator types the demo account in with real keys and reaches the main
// screen. On a smaller screen the window is scaled down to fit, and under a
// window manager it fits with its frame. Headless, --screenshots writes the
// guide.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "app_child.h"
#include "service_simulator.h"
#include "temp_dir.h"
#include "ui_display_helper.h"

namespace
{

// A fresh home's application on a screen of width x height: the guide in a
// mapped window of that size (under a window manager, managed: scaled down
// further so that its frame fits too), a real click at its middle ends it
// and the login screen follows, and closing the window ends the program
// with 0.
void guideThenLoginInAWindow(const TempDir &home, int width, int height, bool managed = false)
{
    TestXvfb xvfb;
    ASSERT_TRUE(xvfb.start(std::to_string(width) + "x" + std::to_string(height)));
    const std::string display = "DISPLAY=" + xvfb.display();
    std::unique_ptr<App> manager;
    if (managed) {
        manager = startWindowManager(display, home.path());
        ASSERT_TRUE(manager) << "the window manager did not start";
    }
    App app({NIMBRA_BINARY, "app", "--home", home.path()}, {display, "NO_AT_BRIDGE=1"});
    ASSERT_EQ(app.lineStarting("screen "), "screen GuideViewController");

    // The mapped window, as the X server knows it.
    std::string info;
    const std::string window = mappedWindow(display, &info);
    ASSERT_FALSE(window.empty());
    int size[2] = {width, height};
    if (managed) {
        // The frame is known once mapped; the window then fits inside the
        // screen whole, title bar and borders included.
        int edges[4] = {};
        EXPECT_TRUE(framedWindowFits(display, window, width, height, edges))
            << "the framed window reaches out to " << edges[0] << "," << edges[1] << " - "
            << edges[2] << "," << edges[3];
        ASSERT_TRUE(windowSize(display, window, size, &info));
        EXPECT_NEAR(double(size[0]) / size[1], double(width) / height, 0.01) << info;
    } else {
        EXPECT_NE(info.find("Width: " + std::to_string(width) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Height: " + std::to_string(height) + "\n"), std::string::npos) << info;
    }

    // A click ends the guide; the login screen follows.
    ASSERT_EQ(click(display, window, size[0] / 2, size[1] / 2), 0);
    EXPECT_EQ(app.lineStarting("screen "), "screen LoginViewController");

    ASSERT_TRUE(sendDeleteWindow(xvfb.display(), std::stoul(window, nullptr, 16)));
    EXPECT_EQ(app.exitStatus(), 0);
}

TEST(NimbraApp, AWindowShowsTheGuideMovesOnAndClosesWithZero)
{
    TempDir home;
    ASSERT_NO_FATAL_FAILURE(guideThenLoginInAWindow(home, 1024, 768));
    // The engine kept its files on the home.
    EXPECT_TRUE(std::filesystem::is_directory(home.file("Documents/nimbraHD/gqm")));
}

// On a screen smaller than the window's 1024 x 768 the window is scaled
// down in proportion to fit, and clicks land where the user sees things.
TEST(NimbraApp, OnASmallerScreenTheWindowIsScaledDownToFit)
{
    TempDir home;
    guideThenLoginInAWindow(home, 800, 600);
}

// Under a window manager (a title bar and borders) the frame fits the
// screen too: nothing of the window is out of sight.
TEST(NimbraApp, UnderAWindowManagerTheFramedWindowFitsTheScreen)
{
    TempDir home;
    guideThenLoginInAWindow(home, 1024, 768, true);
}

TEST(NimbraApp, ANewUserTypesTheDemoAccountInAndReachesTheMainScreen)
{
    TestXvfb xvfb;
    ASSERT_TRUE(xvfb.start());
    TempDir home;
    TestProcess sim;
    ASSERT_TRUE(start_service_simulator(sim, home.path())) << "the simulator did not start";
    const std::string display = "DISPLAY=" + xvfb.display();
    App app({NIMBRA_BINARY, "app", "--home", home.path()}, {display, "NO_AT_BRIDGE=1"});
    // The simulator's configuration names this version as the newest: no
    // update box comes over the guide.
    ASSERT_EQ(app.lineStarting("screen "), "screen GuideViewController");
    const std::string window = mappedWindow(display);
    ASSERT_FALSE(window.empty());
    auto click = [&](int x, int y) { return ::click(display, window, x, y); };
    auto type = [&](const std::string &text) {
        return run_command(display + " /usr/bin/xdotool type --delay 30 " + text);
    };

    auto key = [&](const std::string &name) {
        return run_command(display + " /usr/bin/xdotool key " + name);
    };

    ASSERT_EQ(click(512, 354), 0);
    EXPECT_EQ(app.lineStarting("screen "), "screen LoginViewController");
    // As a desktop user fills a form: a click gives the name field the
    // keyboard (which lifts the form), Tab leads to the password and Return
    // sends it, with no click aimed at a field that may still be moving.
    ASSERT_EQ(click(512, 406), 0);
    ASSERT_EQ(type("demo"), 0);
    ASSERT_EQ(key("Tab"), 0);
    ASSERT_EQ(type("demo-pass"), 0);
    ASSERT_EQ(key("Return"), 0);
    // The main screen opens on the cloud box.
    EXPECT_EQ(app.lineStarting("screen RootViewController"),
              "screen RootViewController+WalkboxViewController");

    ASSERT_TRUE(sendDeleteWindow(xvfb.display(), std::stoul(window, nullptr, 16)));
    EXPECT_EQ(app.exitStatus(), 0);
}

TEST(NimbraApp, ScreenshotsOfAFreshHomeShowTheGuide)
{
    TempDir home, shots;
    std::string out;
    ASSERT_EQ(run_command(std::string(NIMBRA_BINARY) + " app --home " + home.path() +
                              " --screenshots " + shots.path() + " 2>&1",
                          &out),
              0)
        << out;
    EXPECT_NE(out.find("screen GuideViewController"), std::string::npos) << out;
    std::string png;
    ASSERT_EQ(
        run_command("/usr/bin/identify -format '%w %h' " + shots.file("01-GuideViewController.png"),
                    &png),
        0);
    EXPECT_EQ(png, "1024 768");

    // "shot" pictures an unchanged screen again (a panel that is a view).
    TempDir again;
    std::string shot = again.write("steps", "wait 1\nshot\n");
    ASSERT_EQ(run_command(std::string(NIMBRA_BINARY) + " app --home " + again.path() +
                              " --screenshots " + again.path() + " --script " + shot + " 2>&1",
                          &out),
              0)
        << out;
    EXPECT_TRUE(std::filesystem::exists(again.file("02-GuideViewController.png"))) << out;

    // A script the driver cannot run is refused before the launch.
    std::string script = shots.write("steps", "tap 10 20\njump 1 2\n");
    EXPECT_EQ(run_command(std::string(NIMBRA_BINARY) + " app --home " + home.path() + " --script " +
                              script + " 2>&1",
                          &out),
              2);
    EXPECT_NE(out.find(":2: not a step: jump 1 2"), std::string::npos) << out;
}

} // namespace

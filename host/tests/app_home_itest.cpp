// One `nimbra app` per home, in a window or headless: a start on a home
// whose program still runs waits for it to end (up to 10 s), and otherwise
// says why it does not start; it never runs beside it on the home's engine,
// user defaults and session.
#include <gtest/gtest.h>

#include <string>

#include "app_child.h"
#include "temp_dir.h"
#include "ui_display_helper.h"

namespace
{

// A headless run of the application on home.
std::vector<std::string> headless(const TempDir &home)
{
    return {NIMBRA_BINARY, "app", "--home", home.path(), "--headless"};
}

// Whether the log file at path holds text (once it does, within the limit).
bool logged(const std::string &path, const std::string &text)
{
    return wait_until([&] { return read_whole_file(path).find(text) != std::string::npos; });
}

// A program that has stopped answering (stopped, as one stuck on its way
// out) keeps its home: a second start waits for it, then says why it does
// not start, having started nothing; a third start, made while the first
// still holds the home, runs once the first has ended.
TEST(NimbraHome, AStartWaitsForTheProgramOnItsHomeAndNeverRunsBesideIt)
{
    TestXvfb xvfb;
    ASSERT_TRUE(xvfb.start());
    TempDir home, logs;
    const std::string display = "DISPLAY=" + xvfb.display();
    App first(
        {NIMBRA_BINARY, "app", "--home", home.path()},
        {display, "NO_AT_BRIDGE=1", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home.file("no-bus")});
    ASSERT_EQ(first.lineStarting("screen "), "screen GuideViewController");
    const pid_t pid = first.pid();
    ASSERT_EQ(kill(pid, SIGSTOP), 0);

    const std::string held = "another nimbra app (process " + std::to_string(pid) + ") runs on " +
                             home.path() + " and did not end within 10 s; this one does not start";
    {
        App second(headless(home), {}, logs.file("second"));
        EXPECT_EQ(second.exitStatus(), 1);
        const std::string said = read_whole_file(logs.file("second"));
        EXPECT_NE(said.find("waiting for the nimbra app (process " + std::to_string(pid) + ")"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find(held), std::string::npos) << said;
        EXPECT_EQ(said.find("screen "), std::string::npos) << said;
    }

    App third(headless(home), {}, logs.file("third"));
    ASSERT_TRUE(logged(logs.file("third"), "waiting for the nimbra app"));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    EXPECT_EQ(third.exitStatus(), 0);
    // Not the first use of the home any more: the login screen.
    EXPECT_NE(read_whole_file(logs.file("third")).find("screen LoginViewController"),
              std::string::npos)
        << read_whole_file(logs.file("third"));
}

} // namespace

// One `nimbra app` per home, in a window or headless: a start on a home
// whose program still runs waits for it to end (up to 10 s), and otherwise
// says why it does not start; it never runs beside it on the home's engine,
// user defaults and session. A download engine that cannot start (another
// engine holds the home's engine data) is said in words, on the program's
// standard error and on the screen.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <string>

#include "app_child.h"
#include "dt_task_store.h"
#include "nginx_server.h"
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

// Whether the file at path is locked by another process.
bool lockedElsewhere(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// Another engine (`nimbra get` of a download that never comes) holds the
// home's engine data: the application starts without an engine and says
// so on its standard error, in words with the code, and on the screen.
TEST(NimbraHome, AnEngineThatCannotStartIsSaidInWords)
{
    TestNginx web;
    ASSERT_TRUE(web.start());
    ASSERT_TRUE(write_whole_file(web.root() + "/film.bin", std::string(1 << 20, 'f')));
    ASSERT_TRUE(web.pause());
    TempDir home, logs;
    const std::string engine = home.file("Documents/nimbraHD/gqm");
    App other({NIMBRA_BINARY, "--data", engine, "get", "-d", home.file("elsewhere"),
               web.url("/film.bin")},
              {}, logs.file("other"));
    ASSERT_TRUE(wait_until([&] { return lockedElsewhere(engine + "/" DT_TASK_STORE_LOCK_NAME); }))
        << read_whole_file(logs.file("other"));

    const std::string script =
        logs.write("steps", "expect text 下载库初始化失败\n"
                            "expect text 下载、播放和登录暂不可用，请关闭应用后重新启动（错误码 " +
                                std::to_string(DT_ERR_STORE_IN_USE) + "）\n");
    App app({NIMBRA_BINARY, "app", "--home", home.path(), "--script", script}, {},
            logs.file("app"));
    EXPECT_EQ(app.exitStatus(), 0) << read_whole_file(logs.file("app"));
    EXPECT_NE(read_whole_file(logs.file("app"))
                  .find("nimbra: the download engine did not start: another nimbra is using the "
                        "data folder " +
                        engine + " [" + std::to_string(DT_ERR_STORE_IN_USE) + "]"),
              std::string::npos)
        << read_whole_file(logs.file("app"));
    web.resume();
}

} // namespace

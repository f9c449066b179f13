// `nimbra app` in a window on an X server of the test's own: on a fresh home
// it maps one 1024 x 768 window showing the first-use guide, a real click
// moves the guide on, and the window manager's close request (a
// WM_DELETE_WINDOW client message; Xvfb runs no window manager) ends the
// process with 0 after the termination steps; a new user on the service
// simulator types the demo account in with real keys and reaches the main
// screen. On a smaller screen the window is scaled down to fit. Headless,
// --screenshots writes the guide.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "service_simulator.h"
#include "temp_dir.h"
#include "ui_display_helper.h"
#include "wait_until.h"

// Last: its macros (None, Status, ...) would clash with the names above.
#include <X11/Xlib.h>

namespace
{

// The program as a child with its own environment additions, its output
// read line by line, its exit status awaited (bounded); killed if the test
// ends first.
class App
{
  public:
    App(const std::vector<std::string> &args, const std::vector<std::string> &env)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) < 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDOUT_FILENO);
            for (const std::string &e : env)
                putenv(const_cast<char *>(e.c_str()));
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        out_ = fds[0];
    }
    ~App()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    // The next line that starts with prefix; "" at the end of the output or
    // after 60 s.
    std::string lineStarting(const std::string &prefix)
    {
        for (;;) {
            size_t end;
            while ((end = pending_.find('\n')) != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            pollfd p{out_, POLLIN, 0};
            char buffer[512];
            ssize_t n;
            if (poll(&p, 1, 60000) <= 0 || (n = read(out_, buffer, sizeof buffer)) <= 0)
                return "";
            pending_.append(buffer, size_t(n));
        }
    }
    // The exit status, -1 when it did not end normally within 60 s.
    int exitStatus()
    {
        int status = 0;
        bool ended = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
        if (!ended)
            return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// What a window manager's close button sends a window.
bool sendDeleteWindow(const std::string &display, unsigned long window)
{
    Display *x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    bool sent = XSendEvent(x, window, False, NoEventMask, &event) != 0;
    XSync(x, False);
    XCloseDisplay(x);
    return sent;
}

// The id of the program's mapped window on display ("DISPLAY=..."), empty
// when none is mapped within the limit; info gets what xwininfo said of it.
std::string mappedWindow(const std::string &display, std::string *info = nullptr)
{
    std::string said;
    std::smatch id;
    if (!wait_until([&] {
            return run_command(display + " /usr/bin/xwininfo -name Nimbra 2>&1", &said) == 0 &&
                   said.find("Map State: IsViewable") != std::string::npos;
        }) ||
        !std::regex_search(said, id, std::regex("Window id: (0x[0-9a-f]+)")))
        return "";
    if (info)
        *info = said;
    return id.str(1);
}

// A real click at x, y of window on display; xdotool's status.
int click(const std::string &display, const std::string &window, int x, int y)
{
    return run_command(display + " /usr/bin/xdotool mousemove --window " + window + " " +
                       std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// A fresh home's application on a screen of width x height: the guide in a
// mapped window of that size, a real click at its middle ends it and the
// login screen follows, and closing the window ends the program with 0.
void guideThenLoginInAWindow(const TempDir &home, int width, int height)
{
    TestXvfb xvfb;
    ASSERT_TRUE(xvfb.start(std::to_string(width) + "x" + std::to_string(height)));
    const std::string display = "DISPLAY=" + xvfb.display();
    App app({NIMBRA_BINARY, "app", "--home", home.path()}, {display, "NO_AT_BRIDGE=1"});
    ASSERT_EQ(app.lineStarting("screen "), "screen GuideViewController");

    // The mapped window, as the X server knows it.
    std::string info;
    const std::string window = mappedWindow(display, &info);
    ASSERT_FALSE(window.empty());
    EXPECT_NE(info.find("Width: " + std::to_string(width) + "\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: " + std::to_string(height) + "\n"), std::string::npos) << info;

    // A click ends the guide; the login screen follows.
    ASSERT_EQ(click(display, window, width / 2, height / 2), 0);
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

    ASSERT_EQ(click(512, 354), 0);
    EXPECT_EQ(app.lineStarting("screen "), "screen LoginViewController");
    // A click gives the name field the keyboard, which lifts the form.
    ASSERT_EQ(click(512, 354), 0);
    ASSERT_EQ(type("demo"), 0);
    ASSERT_EQ(click(512, 134), 0); // the password field
    ASSERT_EQ(type("demo-pass"), 0);
    ASSERT_EQ(click(512, 205), 0); // "登录"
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

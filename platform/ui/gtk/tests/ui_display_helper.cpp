/*
 * Gives window tests an X display of their own and ways to act on a window from outside.
 * openTestDisplay starts Xvfb and GTK once per process, and showTestWindowHost puts a fresh host
 * on that display and waits for its first frame. Input then reaches the window through the X
 * server, by xdotool or XTest, so it takes the same path as a person's. Helpers that wait for a
 * child process or a condition keep turning the GLib loop meanwhile, since the window under test
 * runs on this same thread.
 */
#include "ui_display_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "ui_application.h"
#include "ui_glib_run_loop.h"
#include "ui_window_host.h"

// Last: X11's macros would clash with names of the kit.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

// Starts Xvfb and returns once it has named its display. A negative number lets the server pick a
// free one; otherwise ":" and the number are passed on. A screen of "1024x768" becomes the
// geometry "1024x768x24".
bool TestXvfb::start(const std::string &screen, int number)
{
    const std::string geometry = screen + "x24";
    const std::string chosen = number >= 0 ? ":" + std::to_string(number) : "";
    int fds[2];
    // Close-on-exec keeps both ends out of other programs this process starts; a stray write end
    // would hold the pipe open.
    if (pipe2(fds, O_CLOEXEC) < 0)
        return false;
    std::string fd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
        // Only the write end crosses into Xvfb, which writes the display
        // number to it once it accepts clients.
        fcntl(fds[1], F_SETFD, 0);
        std::vector<const char *> argv = {"Xvfb"};
        if (!chosen.empty())
            argv.push_back(chosen.c_str());
        for (const char *arg : {"-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(),
                                "-nolisten", "tcp", "-noreset"})
            argv.push_back(arg);
        argv.push_back(nullptr);
        execv("/usr/bin/Xvfb", const_cast<char *const *>(argv.data()));
        // _exit skips the parent's exit handlers and buffers copied by fork. Ending also closes
        // the write end, so the parent sees end of file at once.
        _exit(127);
    }
    // The parent's own write end must go, or read would never see end of file when Xvfb fails.
    close(fds[1]);
    std::string named;
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        // Only a hung Xvfb waits this long: one that fails closes the pipe.
        // With 40 busy loops on its two cores it named its display in 9.4 s.
        if (poll(&p, 1, 60000) <= 0)
            break;
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        // Collects the digits up to the newline: "99" and a newline make the display ":99".
        named += c;
    }
    close(fds[0]);
    // Covers a failed fork, a timeout and a server that ended early; stop does nothing when there
    // is no child.
    if (pid_ < 0 || named.empty()) {
        stop();
        return false;
    }
    display_ = ":" + named;
    return true;
}

void TestXvfb::stop()
{
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // Waits so that no zombie is left and the display is really given up on return. Clearing pid_
    // makes a second stop harmless.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool openTestDisplay()
{
    static TestXvfb xvfb;
    // Runs once; later calls get the same answer, a failure included. xvfb is static as well, so
    // the server outlives this call.
    static const bool open = [] {
        if (!xvfb.start())
            return false;
        // The environment is set before GTK starts, because GTK reads it while it initialises.
        setenv("DISPLAY", xvfb.display().c_str(), 1);
        setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        return bool(gtk_init_check(nullptr, nullptr));
    }();
    return open;
}

bool pumpUntil(const std::function<bool()> &done, unsigned seconds)
{
    return ui::turnGlibUntil(done, seconds);
}

// Returns the program's exit code, or -1 if it could not start, was ended by a signal or took over
// 30 seconds. args[0] must be a path, as PATH is not searched.
int runWhilePumping(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    GPid pid;
    // Without DO_NOT_REAP_CHILD GLib would reap the child itself, and the watch below could not
    // get its status.
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                       nullptr, &pid, nullptr))
        return -1;
    int status = -1;
    bool exited = false;
    struct Wait {
        int *status;
        bool *exited;
    } wait{&status, &exited};
    g_child_watch_add(
        pid,
        [](GPid child, gint st, void *data) {
            auto *w = static_cast<Wait *>(data);
            *w->status = st;
            *w->exited = true;
            g_spawn_close_pid(child);
        },
        &wait);
    pumpUntil([&] { return exited; }, 30);
    return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<ui::WindowHost> showTestWindowHost(const std::function<void()> &build)
{
    if (!openTestDisplay())
        return nullptr;
    // Earlier tests may have left a virtual clock, queued work or an application behind. All three
    // are put back before the new host is made.
    fnd::clockUseVirtual(false);
    fnd::RunLoop::main().reset();
    ui::Application::shared().reset();
    auto host = std::make_unique<ui::WindowHost>();
    ui::Application::shared().launch();
    // Runs after launch and before show, so that the first frame already holds what it builds.
    if (build)
        build();
    host->show();
    ui::WindowHost *shown = host.get();
    // Input or a screenshot before the first frame would meet an empty window. If none comes in
    // time, the host is destroyed and the result is null.
    if (!pumpUntil([shown] { return shown->framesDrawn() > 0; }))
        return nullptr;
    return host;
}

// The window must be realized, as it has no X id before that. The id is kept as text because
// xdotool takes it as an argument.
XInput::XInput(GtkWidget *window)
    : xid_(std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window))))
{
}

int XInput::run(std::vector<std::string> args) const
{
    args.insert(args.begin(), "/usr/bin/xdotool");
    return runWhilePumping(args);
}

bool XInput::click(double x, double y, int button, int count) const
{
    return clickInWindow(DisplayString(gdk_x11_display_get_xdisplay(gdk_display_get_default())),
                         std::stoul(xid_, nullptr, 0), x, y, button, count);
}

// Each step is a run of its own with the loop turning, so the window can handle the moves one by
// one. From 100 to 200 in 4 steps the pointer goes to 125, 150, 175 and 200. With no steps it is a
// press and release at the start.
bool XInput::drag(double fromX, double fromY, double toX, double toY, int steps) const
{
    auto at = [](double v) { return std::to_string(static_cast<int>(std::lround(v))); };
    if (run({"mousemove", "--window", xid_, at(fromX), at(fromY), "mousedown", "1"}) != 0)
        return false;
    for (int i = 1; i <= steps; ++i) {
        const double f = double(i) / steps;
        if (run({"mousemove", "--window", xid_, at(fromX + (toX - fromX) * f),
                 at(fromY + (toY - fromY) * f)}) != 0)
            return false;
    }
    return run({"mouseup", "1"}) == 0;
}

namespace
{

// Set by the X error handler below while a click is sent.
bool g_clickFailed = false;

} // namespace

bool clickInWindow(const std::string &display, unsigned long xid, double x, double y, int button,
                   int count)
{
    // A connection of its own, so that the requests and errors here do not mix with GTK's.
    Display *server = XOpenDisplay(display.c_str());
    if (server == nullptr)
        return false;
    // Xlib's own handler ends the process on an error (a window gone):
    // here it only fails the click.
    g_clickFailed = false;
    // The handler is a plain function pointer and can capture nothing, hence the global flag. It
    // applies to the whole process, so the former one is put back below.
    auto before = XSetErrorHandler([](Display *, XErrorEvent *) {
        g_clickFailed = true;
        return 0;
    });
    int event, error, major, minor, rootX = 0, rootY = 0;
    Window child;
    // XTest moves the pointer in root coordinates, so the window's point is translated first. That
    // call waits for a reply, so a bad window id has set the flag before the check below.
    bool ok = XTestQueryExtension(server, &event, &error, &major, &minor) &&
              XTranslateCoordinates(server, xid, DefaultRootWindow(server), static_cast<int>(x),
                                    static_cast<int>(y), &rootX, &rootY, &child);
    if (ok && !g_clickFailed) {
        XTestFakeMotionEvent(server, -1, rootX, rootY, CurrentTime);
        for (int i = 0; i < count; ++i) {
            XTestFakeButtonEvent(server, static_cast<unsigned>(button), True, CurrentTime);
            XTestFakeButtonEvent(server, static_cast<unsigned>(button), False, CurrentTime);
        }
    }
    // Brings in the errors of the requests above while this handler is still set. It does not wait
    // for the window to handle the click.
    XSync(server, False);
    ok = ok && !g_clickFailed;
    XSetErrorHandler(before);
    XCloseDisplay(server);
    return ok;
}

// Watches over its own connection, since X keeps an event mask per client and GTK's choice of
// events stays as it is. If the display cannot be opened, changes returns 0.
WindowPropertyWatch::WindowPropertyWatch(const std::string &display, unsigned long xid,
                                         const std::string &property)
    : server_(XOpenDisplay(display.c_str()))
{
    if (!server_)
        return;
    Display *server = static_cast<Display *>(server_);
    property_ = XInternAtom(server, property.c_str(), False);
    XSelectInput(server, xid, PropertyChangeMask);
    // Once this returns the server has the selection, so changes made after the constructor are
    // counted.
    XSync(server, False);
}

WindowPropertyWatch::~WindowPropertyWatch()
{
    if (server_)
        XCloseDisplay(static_cast<Display *>(server_));
}

// Returns the total since construction, not since the last call; compare two results to see what
// happened in between.
int WindowPropertyWatch::changes()
{
    if (!server_)
        return 0;
    Display *server = static_cast<Display *>(server_);
    // Whatever the server sent before this round trip has arrived.
    XSync(server, False);
    while (XPending(server) > 0) {
        XEvent event;
        XNextEvent(server, &event);
        // Adds 1 for a match and 0 otherwise. Events for other properties are taken off the queue
        // uncounted, and deleting the property counts as a change too.
        changes_ += event.type == PropertyNotify && event.xproperty.atom == property_;
    }
    return changes_;
}

// Sends the message a window manager sends when the close button is pressed, so the program can
// react as it would to a person. True means only that the event was sent, not that the window
// closed.
bool askWindowToClose(unsigned long xid)
{
    Display *display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = xid;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    message.xclient.data.l[1] = CurrentTime;
    bool sent = XSendEvent(display, xid, False, NoEventMask, &message) != 0;
    // Xlib buffers requests, so without a flush the message could wait until the next use of the
    // connection.
    XFlush(display);
    return sent;
}

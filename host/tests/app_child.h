// `nimbra app` in a window as a child process, for the tests that drive it
// with real X input (the host's window tests and the users' journeys).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "ui_display_helper.h"
#include "wait_until.h"

// Last: its macros (None, Status, ...) would clash with the names above.
#include <X11/Xlib.h>

// The program as a child with its own environment additions, its output
// read line by line (or, when log names a file, written there with its
// errors), its exit status awaited (bounded); killed if the test ends
// first.
class App
{
  public:
    App(const std::vector<std::string> &args, const std::vector<std::string> &env,
        const std::string &log = "")
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) < 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            int to = log.empty() ? fds[1] : open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(to, STDOUT_FILENO);
            if (!log.empty())
                dup2(to, STDERR_FILENO);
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
    // Whether it has ended (now or before); status gets its exit status,
    // -1 when it did not end normally.
    bool ended(int *status)
    {
        int raw = 0;
        if (pid_ > 0) {
            if (waitpid(pid_, &raw, WNOHANG) != pid_)
                return false;
            pid_ = -1;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        *status = status_;
        return true;
    }
    // The exit status, -1 when it did not end normally within limit.
    int exitStatus(std::chrono::milliseconds limit = std::chrono::seconds(60))
    {
        int status = -1;
        return wait_until([&] { return ended(&status); }, limit) ? status : -1;
    }
    // While it runs.
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int status_ = -1;
    int out_ = -1;
    std::string pending_;
};

// Sends window a client message of type (an atom's name) whose first word
// is the atom first (CurrentTime when null) and second word second: to the
// window itself, or to the root window for the window manager to act on.
inline bool sendClientMessage(const std::string &display, unsigned long window, bool toRoot,
                              const char *type, const char *first, long second)
{
    Display *x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, type, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first ? long(XInternAtom(x, first, False)) : CurrentTime;
    event.xclient.data.l[1] = second;
    bool sent = toRoot ? XSendEvent(x, DefaultRootWindow(x), False,
                                    SubstructureRedirectMask | SubstructureNotifyMask, &event)
                       : XSendEvent(x, window, False, NoEventMask, &event);
    XSync(x, False);
    XCloseDisplay(x);
    return sent;
}

// What a window manager's close button sends a window.
inline bool sendDeleteWindow(const std::string &display, unsigned long window)
{
    return sendClientMessage(display, window, false, "WM_PROTOCOLS", "WM_DELETE_WINDOW",
                             CurrentTime);
}

// What a desktop's close (a title bar's or a task bar's button, `wmctrl
// -c`) asks of the window manager: _NET_CLOSE_WINDOW for window, sent to
// the root window, after which the manager asks the window to close. The
// second word says it comes from a pager or task bar, as a user's.
inline bool askWindowManagerToClose(const std::string &display, unsigned long window)
{
    return sendClientMessage(display, window, true, "_NET_CLOSE_WINDOW", nullptr, 2);
}

// openbox on display ("DISPLAY=:N"), with a home of its own (no user's
// settings), once it manages the screen; null when it did not start.
inline std::unique_ptr<App> startWindowManager(const std::string &display, const std::string &home)
{
    auto manager = std::make_unique<App>(std::vector<std::string>{"/usr/bin/openbox"},
                                         std::vector<std::string>{display, "HOME=" + home});
    if (!wait_until([&] {
            std::string said;
            return run_command(display + " /usr/bin/xprop -root _NET_SUPPORTING_WM_CHECK", &said) ==
                       0 &&
                   said.find("window id") != std::string::npos;
        }))
        return nullptr;
    return manager;
}

// The window's place on the screen with the window manager's frame around
// it: left, top, right and bottom edges; false when the X server does not
// say.
inline bool framedEdges(const std::string &display, const std::string &window, int edges[4])
{
    std::string info, extents;
    std::smatch m;
    if (run_command(display + " /usr/bin/xwininfo -id " + window, &info) != 0 ||
        run_command(display + " /usr/bin/xprop -id " + window + " _NET_FRAME_EXTENTS", &extents) !=
            0 ||
        !std::regex_search(extents, m, std::regex("= (\\d+), (\\d+), (\\d+), (\\d+)")))
        return false;
    const int left = std::stoi(m[1]), right = std::stoi(m[2]), top = std::stoi(m[3]),
              bottom = std::stoi(m[4]);
    auto field = [&](const char *name) {
        std::smatch f;
        return std::regex_search(info, f, std::regex(std::string(name) + ":\\s+(-?\\d+)"))
                   ? std::stoi(f[1])
                   : -100000;
    };
    const int x = field("Absolute upper-left X"), y = field("Absolute upper-left Y");
    edges[0] = x - left;
    edges[1] = y - top;
    edges[2] = x + field("Width") + right;
    edges[3] = y + field("Height") + bottom;
    return true;
}

// Under a window manager: waits until the manager has framed window and
// the frame fits the screen of width x height whole, title bar and borders
// included; edges get where the frame reaches.
inline bool framedWindowFits(const std::string &display, const std::string &window, int width,
                             int height, int edges[4])
{
    return wait_until([&] {
        return framedEdges(display, window, edges) && edges[0] >= 0 && edges[1] >= 0 &&
               edges[2] <= width && edges[3] <= height && edges[3] - edges[1] < height;
    });
}

// The window's width and height as the X server has them; info gets what
// xwininfo said.
inline bool windowSize(const std::string &display, const std::string &window, int size[2],
                       std::string *info)
{
    std::smatch m;
    if (run_command(display + " /usr/bin/xwininfo -id " + window, info) != 0 ||
        !std::regex_search(*info, m, std::regex("Width: (\\d+)\n\\s+Height: (\\d+)")))
        return false;
    size[0] = std::stoi(m[1]);
    size[1] = std::stoi(m[2]);
    return true;
}

// The id of the program's mapped window on display ("DISPLAY=..."), empty
// when none is mapped within the limit; info gets what xwininfo said of it.
inline std::string mappedWindow(const std::string &display, std::string *info = nullptr)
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

// A real click at x, y of window on display ("DISPLAY=:N"), its press and
// release in one burst (clickInWindow); 0 once sent.
inline int click(const std::string &display, const std::string &window, int x, int y)
{
    const std::string server = display.substr(display.find('=') + 1);
    return clickInWindow(server, std::stoul(window, nullptr, 0), x, y) ? 0 : 1;
}

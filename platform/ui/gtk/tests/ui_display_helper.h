// What window tests share: an X server of the test's own (Xvfb, 1024 x 768 x 24), so that window
// tests need no display from the machine and never meet another test's.
#pragma once

#include <sys/types.h>

#include <memory>

#include <functional>
#include <string>
#include <vector>

class TestXvfb
{
  public:
    ~TestXvfb() { stop(); }
    // Starts Xvfb (screen "WIDTHxHEIGHT") and waits for it to name its
    // display, the first free one, or number when given; false when it
    // cannot start (number taken).
    bool start(const std::string &screen = "1024x768", int number = -1);
    void stop();
    // ":N"
    const std::string &display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// The process's display for window tests: an Xvfb started at the first
// call (stopped when the process ends), DISPLAY pointing at it, GTK opened
// on it with no input method server or accessibility bus. False when any
// of that fails.
bool openTestDisplay();

// Turns GLib's loop, blocking, until done holds or seconds pass (a GLib
// time-out wakes it); answers done().
bool pumpUntil(const std::function<bool()> &done, unsigned seconds = 30);
// Runs a command (argv[0] a full path) while GLib's loop keeps turning;
// its exit status, -1 when it did not run or end within 30 s.
int runWhilePumping(const std::vector<std::string> &args);

typedef struct _GtkWidget GtkWidget;
namespace ui
{
class WindowHost;
}

// The window host of a launched application, fresh from a reset run loop
// (on the real clock) and application, shown on the test display once
// build has made its tree; null when it never drew.
std::unique_ptr<ui::WindowHost> showTestWindowHost(const std::function<void()> &build);

// What a window manager's close button sends to the X window xid (of any
// process): a WM_DELETE_WINDOW client message. False when it could not.
bool askWindowToClose(unsigned long xid);

// Moves the pointer of display (":N") to the point (x, y) of the X window
// xid and clicks button there count times, in one burst of XTest requests,
// so that the server stamps each press and its release alike. Sent as
// separate xdotool steps, a busy machine may stop the sender between them
// for longer than a long press takes, and the tap becomes one. False when
// the display, its XTest or the window could not be reached.
bool clickInWindow(const std::string &display, unsigned long xid, double x, double y,
                   int button = 1, int count = 1);

// The changes that the X server has made so far to a property of the X
// window xid on display (":N"), of any process, from the watch's start.
class WindowPropertyWatch
{
  public:
    WindowPropertyWatch(const std::string &display, unsigned long xid,
                        const std::string &property);
    ~WindowPropertyWatch();
    WindowPropertyWatch(const WindowPropertyWatch &) = delete;
    WindowPropertyWatch &operator=(const WindowPropertyWatch &) = delete;
    // False when the display could not be reached.
    bool watching() const { return server_ != nullptr; }
    // The changes the server has made up to what it has done for the
    // requests it had when asked (a window of this process flushes and
    // syncs its own connection first).
    int changes();

  private:
    void *server_; // the watch's own connection (an Xlib Display)
    unsigned long property_ = 0;
    int changes_ = 0;
};

// Real input events (XTest, xdotool) for one window, sent while GLib's
// loop keeps turning.
class XInput
{
  public:
    explicit XInput(GtkWidget *window);
    // The window's X id, as xdotool names it.
    const std::string &xid() const { return xid_; }
    // xdotool with these arguments: its exit status.
    int run(std::vector<std::string> args) const;
    // Moves the pointer to a point of the window and clicks button there
    // (4 and 5 are the wheel), count times.
    bool click(double x, double y, int button = 1, int count = 1) const;
    // Presses the first button at from, moves to to in steps (each sent
    // by an xdotool run of its own while GLib's loop turns) and lets go.
    bool drag(double fromX, double fromY, double toX, double toY, int steps) const;

  private:
    std::string xid_;
};

// A user's journey through the application: `nimbra app` in a real window on
// an X server of the journey's own (a display of 90 to 99), on a fresh home
// pointed at the service simulator, driven only by X input events
// (xdotool clicks, typing, keys). What the user sees is read from the
// view-tree dump the program keeps for tests (--dump); every wait is on
// what the screen shows or the simulator holds, bounded as a user would
// wait. A tap is made once: one the window loses, or answers with nothing,
// fails the step, as it leaves a user stuck. A step that fails names itself
// and the screen on top, and leaves a picture of the screen.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "test_process.h"
#include "ui_display_helper.h"

class App;

// How long a user waits for the screen to answer a tap or a key: the window
// takes it and shows what answers it (a mark, a screen, a panel, a tip
// gone, the next thing to tap), and how long a box over what the user wants
// to tap may hold them. A few seconds: measured on the dev build (address
// sanitizer) on two cores with a busy loop beside them, eight-core load 16
// to 34, over every journey three times, the window took a click within
// 6.0 s at worst (70 ms as a rule, 0.35 s in nine of ten; the slowest while
// a video started or a photo opened), the screen answered within 3.0 s, and
// what the next tap was for showed within 4.1 s.
constexpr std::chrono::seconds kTapAnswer{8};
// How long for what the user waits on the service, the network, the engine
// or media for, seeing a wait box or a figure move (a login, a list or a
// file fetched, a computer of the local network found, a download, a video
// played to its end and its player closed): a minute, as the service's
// requests themselves may take that long before they give up.
constexpr std::chrono::seconds kServiceAnswer{60};

// One view of the dump, its frame in window coordinates.
struct ShownView {
    int depth = 0;
    std::string kind;
    double x = 0, y = 0, width = 0, height = 0;
    // Itself and its superviews neither hidden nor transparent, and inside
    // the window.
    bool visible = false;
    // What a user sees of it: visible, its middle inside the visible part
    // of every scroll view around it, and no view drawn later that hides
    // what is under it (a panel, a box, a bar, a picture, a list) over that
    // middle.
    bool seen = false;
    // The view that hides its middle (its kind and text), when one does.
    std::string coveredBy;
    // Its part inside the window and its scroll views (where a tap lands).
    double partLeft = 0, partTop = 0, partRight = 0, partBottom = 0;
    std::string text;
    std::string image;
};

// What the screen shows at one moment.
struct ShownScreen {
    std::string name;      // the program's "screen" line: the controllers shown
    size_t inputs = 0;     // button and key releases the window handled
    size_t animations = 0; // running now
    std::vector<ShownView> views;

    // The topmost seen view whose text is text (or, with whole false,
    // holds it); null when none.
    const ShownView *text(const std::string &text, bool whole = true) const;
    // The topmost seen view showing the picture named image.
    const ShownView *image(const std::string &image) const;
    // The topmost seen view of that kind.
    const ShownView *kind(const std::string &kind) const;
    // The visible texts, one a line, those covered or scrolled away marked
    // so (for failure messages).
    std::string texts() const;
    // The same screen with what the views drawn over others hide taken as
    // seen: what shows once they go.
    ShownScreen uncovered() const;
};

ShownScreen parseScreen(const std::string &dump);

class Journey
{
  public:
    explicit Journey(std::string name);
    ~Journey();

    // The simulator (with options; media made when media is set) on a
    // fresh home, an X server (managed by openbox when managed is set, as
    // a desktop's is) and the program's window (its environment with
    // appEnvironment's "NAME=value" added); false (with the reason) when
    // one of them did not start.
    bool start(const std::vector<std::string> &simulatorOptions = {}, bool media = false,
               const std::vector<std::string> &appEnvironment = {}, bool managed = false);
    // The same in two steps, for a journey that readies the home first or
    // starts the program again: the simulator and the X server, then the
    // program on the home (once the last one has ended).
    bool prepare(const std::vector<std::string> &simulatorOptions, bool media, bool managed);
    bool launch(const std::vector<std::string> &appEnvironment = {});

    // Names the step that the following calls belong to.
    void step(const std::string &what) { step_ = what; }

    // The screen now (empty before the first dump).
    ShownScreen screen() const;
    // Waits until holds(screen) (up to limit: kTapAnswer for the screen's
    // answer, kServiceAnswer where the user waits on the service); a
    // failure says what was awaited.
    bool waitFor(const std::string &what, const std::function<bool(const ShownScreen &)> &holds,
                 std::chrono::seconds limit = kTapAnswer);
    // Waits for a seen text (whole, or with whole false holding text), or
    // for the screen's name to hold part.
    bool waitText(const std::string &text, bool whole = true,
                  std::chrono::seconds limit = kTapAnswer);
    bool waitScreen(const std::string &part, std::chrono::seconds limit = kTapAnswer);
    // Waits for a seen picture named image.
    bool waitImage(const std::string &image, std::chrono::seconds limit = kTapAnswer);
    // Whether holds(screen) stays false over span: what stopping (a pause,
    // a network gone) shows, as only a stretch of time can; a failure says
    // what happened.
    bool staysFalse(const std::string &what, const std::function<bool(const ShownScreen &)> &holds,
                    std::chrono::seconds span);

    // Real input: a click at x, y of the window; a click at the middle of
    // the visible text, or picture, once shown (within limit, as for
    // tapFound); text typed; a key ("Return", "BackSpace", ...).
    bool tap(double x, double y);
    bool tapText(const std::string &text, std::chrono::seconds limit = kTapAnswer);
    bool tapImage(const std::string &image, std::chrono::seconds limit = kTapAnswer);
    // A tab of the main screen's menu column, by its name (the panels
    // behind the one shown have texts of their own that the dump lists).
    bool tapTab(const std::string &name);
    // Taps a tab, after which the screen whose name holds part is on top
    // within kTapAnswer.
    bool switchTab(const std::string &name, const std::string &part);
    // Taps a tip (a picture over the screen) away: gone within kTapAnswer.
    bool tapTipAway(const std::string &image);
    // A press at from, moved in steps to to, released there (a pull or a
    // swipe).
    bool drag(double fromX, double fromY, double toX, double toY);
    bool type(const std::string &text);
    bool key(const std::string &name);
    // The user closes the window (under a window manager, through it, as
    // its close button does) and the program ends with 0 within limit;
    // took gets the time from the close to the end of the process, and
    // hidden the time until the window went from the screen.
    bool closeWindow(std::chrono::seconds limit, std::chrono::milliseconds *took,
                     std::chrono::milliseconds *hidden = nullptr);
    // The window hidden (unmapped, as a desktop's "hide" does), until the X
    // server says so; and the window shown again (by the program itself).
    bool hideWindow();
    bool waitWindowShown();

    // A simulator server's port by its name ("cloudbox", "offline", ...).
    std::string port(const std::string &server) const;
    // What a GET of path on that server answers, or a POST of post when
    // given ("" when it failed).
    std::string simulator(const std::string &server, const std::string &path,
                          const std::string &post = "") const;
    // Waits until the simulator logged a request line that holds each of
    // parts (its servers log every request they decode).
    bool simulatorLogged(const std::vector<std::string> &parts);

    const TempDir &home() const { return home_; }
    // A picture (PNG) of the screen's part that view covers, in file.
    bool picture(const ShownView &view, const std::string &file);
    // A file of the journey's own work folder.
    std::string file(const std::string &name) const { return work_.file(name); }

    // Reports a failure of the current step: what went wrong, the screen on
    // top, its texts, and where its picture went. Always false.
    bool fail(const std::string &what);

    // Taps the middle of what find finds once it shows (within limit:
    // kServiceAnswer where it comes from the service), the screen at rest.
    // A view over it (a box, a panel) may hold the user kTapAnswer at
    // most, whatever the limit: longer fails the step, naming the view.
    bool tapFound(const std::string &what,
                  const std::function<const ShownView *(const ShownScreen &)> &find,
                  std::chrono::seconds limit = kTapAnswer);

  private:
    bool tapAt(const ShownView &view);
    // Runs xdotool with args, then waits (kTapAnswer) until the window
    // handled releases more button or key releases than before.
    bool input(const std::string &args, size_t releases);
    // Waits (kTapAnswer) until the window handled releases more button or
    // key releases than the before it counted when what was sent.
    bool taken(const std::string &what, size_t before, size_t releases);

    std::string name_;
    std::string step_ = "start";
    TempDir home_;
    TempDir work_;
    TestXvfb xvfb_;
    std::unique_ptr<App> windowManager_;
    bool managed_ = false;
    TestProcess simulator_;
    std::map<std::string, std::string> ports_;
    std::unique_ptr<App> app_;
    std::string window_;
    // The window's size over the screen's the dump speaks of.
    double scale_ = 1;
    // The simulator's output, read all along so that it never blocks on
    // a full pipe.
    std::thread reader_;
    std::atomic<bool> stopping_{false};
    std::mutex logLock_;
    std::string simulatorLog_;
};

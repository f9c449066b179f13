// The kit's screen in a GTK 3 window: the visible windows drawn in level
// order by the same renderer as the headless pictures, into memory, and
// handed to the X server as a finished picture; redrawn on the GTK frame
// clock after the run loop or an input event changed something, and at
// every frame of the display while a frame shows animations (each frame
// shows the layers' presentation at the application clock's time). The
// pointer, the
// wheel and the touchpad, and input-method commits reach the screens
// through the kit's screen input (a finger, a scroll view's drag, typed
// text); the editing keys
// of a GTK entry (arrows, Home and End, word moves and deletes with Ctrl,
// Shift to select, Ctrl+A, Delete, Backspace, Return) go to the first
// responder, and copy, cut and paste go through the desktop's clipboard.
// Over a web view the wheel goes to its page instead, and so does the
// pointer, unless the gesture recognisers of the views around the page take
// it: a press over a page is the kit's touch as well, and the page gets it
// (with what the pointer did meanwhile) as soon as no recogniser can claim
// it any more: at once without any, at the release for a click. Keys go to
// the page once a press landed in it. Closing the window hides it at once,
// then terminates the application; iconifying or hiding it, or the
// desktop's session lock,
// sends the application to the background, and showing it again brings it
// back. The window opens at the kit's screen size where the window manager
// places it, scaled down in proportion where the display's work area is
// smaller than the window with the window manager's frame. A window that an attached
// external screen shows opens a second GTK window of that screen's size,
// drawn by the same renderer, for as long as the screen shows it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui_geometry.h"
#include "ui_glib_run_loop.h"
#include "ui_screen_input.h"
#include "ui_window.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkIMContext GtkIMContext;
typedef struct _GdkEventButton GdkEventButton;
typedef struct _GdkEventMotion GdkEventMotion;
typedef struct _GdkEventScroll GdkEventScroll;
typedef struct _GdkEventKey GdkEventKey;
typedef union _GdkEvent GdkEvent;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _GdkFrameClock GdkFrameClock;
typedef struct _GdkEventWindowState GdkEventWindowState;
typedef struct _GDBusConnection GDBusConnection;

namespace ui
{

class Screen;
class WebView;

class WindowHost
{
  public:
    // gtk_init must have succeeded. The host turns the main run loop.
    explicit WindowHost(Size size = {1024, 768}, std::string title = "Nimbra");
    ~WindowHost();
    WindowHost(const WindowHost &) = delete;
    WindowHost &operator=(const WindowHost &) = delete;

    void show();
    // Runs until the window is closed (after the application's termination);
    // answers the process's exit status.
    int run();
    // Ends run() as closing the window does.
    void close();
    // Brings the window forward: shown again when iconified or hidden,
    // raised and given the focus (the window manager may decline).
    void present();
    GtkWidget *window() const { return window_; }
    // Where an input method's commits arrive.
    GtkIMContext *inputMethod() const { return im_; }
    // Asks for a frame (the kit changed outside the run loop and input).
    void setNeedsRedraw();
    // The title shown: the base title with the application badge.
    std::string currentTitle() const;
    size_t framesDrawn() const { return frames_; }
    // The GTK window showing what screen shows, null while it shows no
    // window; and the frames drawn in such windows.
    GtkWidget *externalWindow(const Screen &screen) const;
    size_t externalFramesDrawn() const { return external_frames_; }
    // Draws a frame and writes the window as the display shows it (read
    // back from the display server) to a PNG; false when a step fails.
    bool writeScreenshot(const std::string &path);

  private:
    // A window's frame as drawn in memory, kept from frame to frame.
    struct CanvasRelease {
        void operator()(cairo_surface_t *surface) const;
    };
    using Canvas = std::unique_ptr<cairo_surface_t, CanvasRelease>;
    // Draws a frame of widget through cr: draw paints it into canvas, and
    // the X server gets the finished pixels.
    static void paintFrame(GtkWidget *widget, cairo_t *cr, Canvas &canvas,
                           const std::function<void(cairo_t *)> &draw);

    // The second window of an external screen.
    struct External {
        WindowHost *host;
        std::weak_ptr<Screen> screen;
        GtkWidget *window;
        Canvas canvas;
    };
    // Opens a window for each external screen that shows one, closes those
    // whose screen shows none any more, and asks them all for a frame.
    void syncExternalWindows();
    static int onDrawExternal(GtkWidget *, cairo_t *cr, void *external);

    void commitText(const std::string &text);
    bool key(unsigned keyval, unsigned modifiers);
    // The first responder's selection to the desktop's clipboard (taken
    // out of the text with cut); the clipboard's text into it, once the
    // clipboard's owner has sent it.
    void copy(bool cut);
    void paste();
    // The web view whose page is the topmost thing under point, if any.
    static std::shared_ptr<WebView> webViewAt(Point point);
    // Hands a pointer or wheel event to a page, or keeps it for the page
    // that waits; false when no page takes it.
    bool forwardToPage(const GdkEvent *event, Point point);
    // A press of the first button over page: the kit's touch, and the
    // page's once the recognisers leave it.
    void pressOverPage(const std::shared_ptr<WebView> &page, const GdkEvent *event, Point point);
    // Keeps an event for the page that waits for the recognisers' verdict
    // (of motions only the latest), and hands the page all that was kept
    // once they leave the touch, or drops it once one claimed it.
    void holdForPage(const GdkEvent *event, Point point);
    void settlePage(TouchClaim claim);
    // The page takes the pointer and the keyboard.
    void givePointer(const std::shared_ptr<WebView> &page);

    static int onDraw(GtkWidget *, cairo_t *cr, void *self);
    static int onTick(GtkWidget *area, GdkFrameClock *, void *self);
    static int onButtonPress(GtkWidget *, GdkEventButton *event, void *self);
    static int onButtonRelease(GtkWidget *, GdkEventButton *event, void *self);
    static int onMotion(GtkWidget *, GdkEventMotion *event, void *self);
    static int onScroll(GtkWidget *, GdkEventScroll *event, void *self);
    static int onKeyPress(GtkWidget *, GdkEventKey *event, void *self);
    static int onKeyRelease(GtkWidget *, GdkEventKey *event, void *self);
    static int onDelete(GtkWidget *, void *, void *self);

    // The window's size on this display: the kit's screen, scaled down so
    // that it fits the work area with decorations (the window manager's
    // frame) around it.
    Size fittedSize(Size decorations = {}) const;
    // Once first mapped, the window manager's frame is known: a framed
    // window that reaches out of the work area is scaled down further and
    // moved in, so that no part of the screen is out of sight.
    void fitFrame();
    // A point of the window in the kit's screen.
    Point kitPoint(double x, double y) const;
    // Iconified, hidden or under a locked session is the background; the
    // window shown again is the foreground.
    void updateLifeCycle();
    void setInBackground(bool background);
    void watchSessionLock();
    static int onWindowState(GtkWidget *, GdkEventWindowState *event, void *self);
    static int onMapChange(GtkWidget *, GdkEvent *event, void *self);
    static void onCommit(GtkIMContext *, const char *text, void *self);

    Size size_;
    std::string title_;
    GlibRunLoop loop_;
    GtkWidget *window_ = nullptr;
    GtkWidget *area_ = nullptr;
    GtkIMContext *im_ = nullptr;
    Canvas canvas_;
    ScreenInput input_;
    std::weak_ptr<WebView> page_pointer_; // the page holding the pressed pointer
    std::weak_ptr<WebView> page_keys_;    // the page holding the keyboard
    // A press over a page the recognisers may still claim: the page, and
    // its events kept meanwhile (copies, freed by the host).
    struct HeldEvent {
        GdkEvent *event;
        Point point;
    };
    std::weak_ptr<WebView> page_waiting_;
    std::vector<HeldEvent> held_;
    bool waiting_ = false;
    std::vector<std::unique_ptr<External>> externals_;
    // Lets a clipboard answer that arrives after the host ended find out.
    std::shared_ptr<WindowHost *> alive_ = std::make_shared<WindowHost *>(this);
    bool ticking_ = false;
    bool animating_ = false; // the last frame showed an animation
    unsigned tick_ = 0;
    bool closed_ = false;
    double scale_ = 1; // window pixels per point of the kit's screen
    bool iconified_ = false;
    bool unmapped_ = false;
    bool framed_ = false; // fitFrame has run
    bool session_locked_ = false;
    bool in_background_ = false;
    GDBusConnection *session_bus_ = nullptr;
    unsigned lock_watch_ = 0;
    size_t frames_ = 0;
    size_t external_frames_ = 0;
};

} // namespace ui

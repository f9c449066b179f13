/*
 * Shows the kit's windows in one GTK window, each external screen in another, and feeds GTK's
 * input back into the kit. Every run loop turn queues a redraw; the draw handler paints the
 * windows into a canvas and sets the scale by which pointer positions are converted back. Pointer
 * events are first offered to a web view under them: a left press there also starts a kit touch,
 * and its events are held until the gesture recognisers claim or free it. Keys go to the page
 * holding the keyboard, else to the input method, then to the text input. A host is constructed,
 * shown, then run until closed, all on GLib's main context.
 */
#include "ui_window_host.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "fnd_clock.h"
#include "fnd_run_loop.h"
#include "ui_application.h"
#include "ui_external_window.h"
#include "ui_graphics.h"
#include "ui_key_focus.h"
#include "ui_single_instance.h"
#include "ui_text_input.h"
#include "ui_web_view.h"

namespace ui
{

namespace
{

// Null when there is no first responder or it takes no text. The pointer owns nothing, so look it
// up anew for each event rather than keep it.
TextInput *firstTextInput()
{
    return dynamic_cast<TextInput *>(Responder::firstResponder().get());
}

// A point of the screen in view's coordinates.
Point screenPointIn(const View &view, Point point)
{
    // A view without a superview has its frame in screen coordinates, so taking off the frame's
    // origin is enough.
    ViewPtr top = view.superview();
    if (!top)
        return {point.x - view.frame().minX(), point.y - view.frame().minY()};
    while (ViewPtr up = top->superview())
        top = up;
    // The root's frame is in screen coordinates: with the root at (0, 20), the screen point (100,
    // 80) is (100, 60) in it, and the conversion goes down from there.
    Point inWindow{point.x - top->frame().minX(), point.y - top->frame().minY()};
    return view.convertPointFromView(inWindow, top.get());
}

// The display's work area; false when there is no monitor.
bool workArea(GdkRectangle *area)
{
    GdkDisplay *display = gdk_display_get_default();
    GdkMonitor *monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // A display may name no primary monitor; its first one serves then.
    if (!monitor && display)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return false;
    gdk_monitor_get_workarea(monitor, area);
    return true;
}

} // namespace

// The size is the main screen's in kit points. Both sides must be above zero, as the aspect, the
// fitting and the drawing scale divide by them.
WindowHost::WindowHost(Size size, std::string title)
    : size_(size), title_(std::move(title)), loop_(fnd::RunLoop::main())
{
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The screen's size at most, in its proportions; smaller where the work
    // area is smaller. The window manager places the window.
    Size fitted = fittedSize();
    // The window manager's frame is not known before the window is mapped; fitFrame corrects this
    // size on the first map if the framed window does not fit.
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(fitted.width),
                                static_cast<int>(fitted.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(size.width / 4);
    hints.min_height = static_cast<int>(size.height / 4);
    hints.max_width = static_cast<int>(size.width);
    hints.max_height = static_cast<int>(size.height);
    // With the proportions fixed, one scale serves both axes, and onDraw can take it from the
    // width alone. For 1024 by 768 the window stays between 256 by 192 and full size.
    hints.min_aspect = hints.max_aspect = size.width / size.height;
    gtk_window_set_geometry_hints(
        GTK_WINDOW(window_), nullptr, &hints,
        GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE | GDK_HINT_ASPECT));
    gtk_window_set_title(GTK_WINDOW(window_), title_.c_str());
    area_ = gtk_drawing_area_new();
    // A drawing area refuses the focus by default, and without it no key events would arrive.
    gtk_widget_set_can_focus(area_, TRUE);
    // The area receives only the events named here, and the mask has to be set before show()
    // realizes the widget.
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                     GDK_SMOOTH_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                     GDK_KEY_RELEASE_MASK);
    gtk_container_add(GTK_CONTAINER(window_), area_);

    // The handlers hold a bare pointer to the host. They end when the destructor destroys the
    // window, so the host must not be moved or copied.
    g_signal_connect(area_, "draw", G_CALLBACK(onDraw), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(onButtonPress), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(onButtonRelease), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(onMotion), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(onScroll), this);
    g_signal_connect(area_, "key-press-event", G_CALLBACK(onKeyPress), this);
    g_signal_connect(area_, "key-release-event", G_CALLBACK(onKeyRelease), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    // Both signals share one handler, which tells them apart by the event's type.
    g_signal_connect(window_, "map-event", G_CALLBACK(onMapChange), this);
    g_signal_connect(window_, "unmap-event", G_CALLBACK(onMapChange), this);
    watchSessionLock();

    // Turns key presses, dead keys and composed input into text, which comes back through
    // onCommit.
    im_ = gtk_im_multicontext_new();
    g_signal_connect(im_, "commit", G_CALLBACK(onCommit), this);

    // Any turn may have changed the view tree, so each one asks for a frame. GTK merges the
    // requests made before the next frame into one draw.
    loop_.setTurnHandler([this] { setNeedsRedraw(); });
    Layer::setPresented(true);
    // A window on a desktop: URLs and files may go to the desktop's
    // applications.
    Application::setDesktopSession(true);
}

WindowHost::~WindowHost()
{
    // The subscription and the turn handler both point at this host, so they are taken back before
    // anything they use goes away.
    if (session_bus_) {
        g_dbus_connection_signal_unsubscribe(session_bus_, lock_watch_);
        g_object_unref(session_bus_);
    }
    loop_.setTurnHandler(nullptr);
    Layer::setPresented(false);
    // Only a callback still installed may be removed; onTick clears ticking_ when it takes itself
    // off.
    if (ticking_)
        gtk_widget_remove_tick_callback(area_, tick_);
    // Done while the External records still exist, because each window's draw handler points at
    // its record.
    for (auto &external : externals_)
        gtk_widget_destroy(external->window);
    // Events still waiting for a claim are copies the host owns.
    for (const HeldEvent &h : held_)
        gdk_event_free(h.event);
    // The input method must let go of the area's window before that window is destroyed.
    gtk_im_context_set_client_window(im_, nullptr);
    g_object_unref(im_);
    gtk_widget_destroy(window_);
}

void WindowHost::show()
{
    // Showing comes first: it realizes the area, which has no window to give the input method
    // until then.
    gtk_widget_show_all(window_);
    gtk_im_context_set_client_window(im_, gtk_widget_get_window(area_));
    gtk_im_context_focus_in(im_);
    gtk_widget_grab_focus(area_);
}

int WindowHost::run()
{
    // Each pass sleeps until there is something to dispatch, so closed_ is looked at only after an
    // event or a wake-up.
    while (!closed_)
        g_main_context_iteration(nullptr, TRUE);
    return 0;
}

void WindowHost::close()
{
    // A second call, as from a termination that closes the window again, does nothing.
    if (closed_)
        return;
    closed_ = true;
    // The window goes first, whatever the termination then takes; closed,
    // the host makes no move to the background of its hiding.
    gtk_widget_hide(window_);
    // Sends the hiding to the display now, since no loop turns while the termination runs.
    gdk_display_flush(gtk_widget_get_display(window_));
    Application::shared().terminate();
    // Wakes run() when called from outside an event.
    g_main_context_wakeup(nullptr);
}

void WindowHost::present()
{
    // A closed host keeps its hidden window until destruction, and presenting would bring it back.
    if (closed_)
        return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
}

// May be called as often as wanted: queued draws merge, and external windows are opened or closed
// only where something changed.
void WindowHost::setNeedsRedraw()
{
    gtk_widget_queue_draw(area_);
    syncExternalWindows();
}

GtkWidget *WindowHost::externalWindow(const Screen &screen) const
{
    // A screen that is gone locks to null and so matches nothing.
    for (const auto &external : externals_)
        if (external->screen.lock().get() == &screen)
            return external->window;
    return nullptr;
}

// First drops the windows whose screen is gone or shows nothing any more, then opens those still
// lacking, then queues a draw for all that remain.
void WindowHost::syncExternalWindows()
{
    std::erase_if(externals_, [](const std::unique_ptr<External> &external) {
        auto screen = external->screen.lock();
        if (screen && ExternalScreenWindow::shownOn(*screen))
            return false;
        // The GTK window goes before its record is erased, as its draw handler reads the record.
        gtk_widget_destroy(external->window);
        return true;
    });
    // A closed host still gives up external windows but opens none.
    if (closed_)
        return;
    for (const auto &screen : Screen::screens()) {
        if (screen == Screen::mainScreen() || !ExternalScreenWindow::shownOn(*screen) ||
            externalWindow(*screen))
            continue;
        // Allocated on its own so that its address, handed to the draw handler below, stays the
        // same when the list grows or shrinks.
        auto external = std::make_unique<External>(External{this, screen, nullptr, nullptr});
        Size size = screen->bounds().size;
        external->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(external->window), (title_ + ": external screen").c_str());
        gtk_window_set_resizable(GTK_WINDOW(external->window), FALSE);
        GtkWidget *area = gtk_drawing_area_new();
        gtk_widget_set_size_request(area, static_cast<int>(size.width),
                                    static_cast<int>(size.height));
        gtk_container_add(GTK_CONTAINER(external->window), area);
        g_signal_connect(area, "draw", G_CALLBACK(onDrawExternal), external.get());
        // The display is the application's to give up, not the user's.
        g_signal_connect(external->window, "delete-event", G_CALLBACK(gtk_true), nullptr);
        gtk_widget_show_all(external->window);
        externals_.push_back(std::move(external));
    }
    for (const auto &external : externals_)
        gtk_widget_queue_draw(external->window);
}

// Gives up the canvas's own reference; a cairo context that still has the surface as its source
// keeps it alive with a reference of its own.
void WindowHost::CanvasRelease::operator()(cairo_surface_t *surface) const
{
    cairo_surface_destroy(surface);
}

// The X server is given the finished pixels, one picture a frame. Drawn
// through the window's own surface, every layer of every frame was the
// server's work (scaled, too, where the window manager's frame made the
// window smaller), and a server kept busy by an animation's frames held
// back each click, which passes the window manager, through the server, on
// its way to the window.
void WindowHost::paintFrame(GtkWidget *widget, cairo_t *cr, Canvas &canvas,
                            const std::function<void(cairo_t *)> &draw)
{
    // Allocations are in logical units, the canvas in device pixels. An area 500 wide at factor 2
    // gets 1000 pixels, and the device scale lets draw go on counting to 500.
    const int factor = gtk_widget_get_scale_factor(widget);
    const int width = gtk_widget_get_allocated_width(widget) * factor;
    const int height = gtk_widget_get_allocated_height(widget) * factor;
    // The canvas is kept from frame to frame and made anew only when the pixel size changes.
    if (!canvas || cairo_image_surface_get_width(canvas.get()) != width ||
        cairo_image_surface_get_height(canvas.get()) != height) {
        canvas.reset(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
        cairo_surface_set_device_scale(canvas.get(), factor, factor);
    }
    cairo_t *drawing = cairo_create(canvas.get());
    // What draw leaves untouched is black, as on a fresh canvas.
    cairo_set_source_rgb(drawing, 0, 0, 0);
    cairo_paint(drawing);
    draw(drawing);
    cairo_destroy(drawing);
    cairo_set_source_surface(cr, canvas.get(), 0, 0);
    // The canvas is opaque and covers the whole widget, so its pixels replace what is there
    // instead of being blended.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
}

int WindowHost::onDrawExternal(GtkWidget *area, cairo_t *cr, void *data)
{
    auto *external = static_cast<External *>(data);
    paintFrame(area, cr, external->canvas, [external](cairo_t *drawing) {
        GraphicsContext context(drawing);
        // The screen or its window can go away between the request and the draw; the frame is then
        // plain black.
        if (auto screen = external->screen.lock())
            if (auto window = ExternalScreenWindow::shownOn(*screen))
                window->drawDisplay(context);
    });
    external->host->external_frames_++;
    return TRUE;
}

// With the title "Mail" a badge of 3 gives "Mail (3)"; zero or less gives the bare title.
std::string WindowHost::currentTitle() const
{
    int badge = Application::shared().applicationIconBadgeNumber();
    return badge > 0 ? title_ + " (" + std::to_string(badge) + ")" : title_;
}

// Reads the picture back from the window itself, so it saves what the display was given. False
// when no new frame comes within the limit, the pixels cannot be read or the file cannot be
// written.
bool WindowHost::writeScreenshot(const std::string &path)
{
    // The count tells a frame drawn after this request from an earlier one.
    size_t frames = frames_;
    setNeedsRedraw();
    if (!turnGlibUntil([&] { return frames_ > frames; }, 10))
        return false;
    // Waits until the display server has worked through the drawing sent so far, since the pixels
    // are read from it next.
    gdk_display_sync(gdk_display_get_default());
    GdkPixbuf *pixels = gdk_pixbuf_get_from_window(gtk_widget_get_window(area_), 0, 0,
                                                   gtk_widget_get_allocated_width(area_),
                                                   gtk_widget_get_allocated_height(area_));
    if (!pixels)
        return false;
    bool ok = gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixels);
    return ok;
}

int WindowHost::onDraw(GtkWidget *, cairo_t *cr, void *self)
{
    auto *host = static_cast<WindowHost *>(self);
    // For a screen 1024 wide in an area of 512 the scale is 0.5. kitPoint divides by the same
    // value, so clicks land on what was last drawn.
    host->scale_ = gtk_widget_get_allocated_width(host->area_) / host->size_.width;
    paintFrame(host->area_, cr, host->canvas_, [host](cairo_t *drawing) {
        cairo_scale(drawing, host->scale_, host->scale_);
        GraphicsContext context(drawing);
        Window::drawScreen(context, host->size_, fnd::clockNowMs() / 1000.0);
    });
    // Only a new title is set: each setting changes the window's name
    // properties, and the window manager draws its title bar anew for them.
    const std::string title = host->currentTitle();
    if (title != gtk_window_get_title(GTK_WINDOW(host->window_)))
        gtk_window_set_title(GTK_WINDOW(host->window_), title.c_str());
    host->frames_++;
    // While a frame shows animations, every frame of the display draws
    // anew; an animation of a layer that no frame shows (a hidden one)
    // draws none.
    host->animating_ = Layer::takeDrawnAnimations();
    // At most one tick callback is installed: ticking_ stays true until onTick removes it, and
    // further animated frames just keep it going.
    if (host->animating_ && !host->ticking_) {
        host->ticking_ = true;
        host->tick_ = gtk_widget_add_tick_callback(host->area_, onTick, host, nullptr);
    }
    return TRUE;
}

// Runs once per display frame. It stops itself after a frame that showed no animation, and the
// next animated frame installs it again.
int WindowHost::onTick(GtkWidget *area, GdkFrameClock *, void *self)
{
    auto *host = static_cast<WindowHost *>(self);
    if (!host->animating_) {
        host->ticking_ = false;
        return G_SOURCE_REMOVE;
    }
    gtk_widget_queue_draw(area);
    return G_SOURCE_CONTINUE;
}

std::shared_ptr<WebView> WindowHost::webViewAt(Point point)
{
    auto windows = Window::windows();
    // Walks the list from its end, so the last window is asked first. The first one hit decides,
    // and a page in a window behind it gets nothing.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const WindowPtr &window = *it;
        Point local{point.x - window->frame().minX(), point.y - window->frame().minY()};
        ViewPtr hit = window->hitTest(local, nullptr);
        if (!hit)
            continue;
        // The hit may be a view inside the web view, such as its scroll view, so the search climbs
        // through the superviews.
        for (ViewPtr v = hit; v; v = v->superview())
            if (auto web = std::dynamic_pointer_cast<WebView>(v))
                return web;
        return nullptr;
    }
    return nullptr;
}

// True means the page has the event or it is held for one; false leaves it to the kit.
bool WindowHost::forwardToPage(const GdkEvent *event, Point point)
{
    // While a claim is open the page must not see part of a click, so presses, moves and releases
    // queue in order. Scrolling is no part of the click and goes on.
    if (waiting_ && event->type != GDK_SCROLL) {
        holdForPage(event, point);
        return true;
    }
    std::shared_ptr<WebView> page;
    switch (event->type) {
    case GDK_BUTTON_PRESS:
        // A press inside a page gives it the pointer until the release and
        // the keyboard until a press elsewhere.
        page = page_pointer_.lock();
        // A further button pressed while a page has the pointer goes to that page, wherever the
        // pointer is.
        if (page)
            break;
        // During a touch that began elsewhere in the kit, another button must not start anything
        // in a page.
        if (input_.pointerPressed())
            return false;
        page = webViewAt(point);
        if (!page) {
            // A press outside any page takes the keyboard away from the page that had it, so keys
            // reach the kit again.
            if (auto keys = page_keys_.lock())
                keys->setKeyboardFocus(false);
            page_keys_.reset();
            return false;
        }
        // Only the left button makes kit touches, so only it has to wait for the recognisers;
        // other buttons go to the page at once.
        if (event->button.button == 1) {
            pressOverPage(page, event, point);
            return true;
        }
        givePointer(page);
        break;
    case GDK_BUTTON_RELEASE:
        page = page_pointer_.lock();
        // Any button's release ends the page's hold on the pointer, but the page still gets this
        // event.
        page_pointer_.reset();
        break;
    case GDK_MOTION_NOTIFY:
        page = page_pointer_.lock();
        // With nothing pressed the page under the pointer gets the move, for its hover effects. A
        // touch in the kit keeps its moves to itself.
        if (!page && !input_.pointerPressed())
            page = webViewAt(point);
        break;
    case GDK_SCROLL:
        // A wheel movement already under way in the kit stays there, even when the scrolling
        // brings a page under the pointer.
        if (!input_.wheelMoving())
            page = webViewAt(point);
        break;
    default:
        break;
    }
    if (!page)
        return false;
    page->forwardPointerEvent(event, screenPointIn(*page, point));
    return true;
}

void WindowHost::pressOverPage(const std::shared_ptr<WebView> &page, const GdkEvent *event,
                               Point point)
{
    // The touch starts first so that there is a claim to ask for. The press is held before
    // settling, so if the claim is decided at once the page gets it without delay.
    input_.pointerDown(point);
    page_waiting_ = page;
    waiting_ = true;
    holdForPage(event, point);
    settlePage(input_.pointerClaim());
}

void WindowHost::holdForPage(const GdkEvent *event, Point point)
{
    // The page needs where the pointer went, not every step of the way.
    if (event->type == GDK_MOTION_NOTIFY && !held_.empty() &&
        held_.back().event->type == GDK_MOTION_NOTIFY) {
        gdk_event_free(held_.back().event);
        held_.pop_back();
    }
    // GDK's event lasts only as long as its handler, so a copy is kept. A press, three moves and a
    // release leave the press, the last move and the release.
    held_.push_back({gdk_event_copy(event), point});
}

// Ends the waiting once the claim is decided: a free touch is replayed to the page, any other
// outcome drops the events. Does nothing when no press waits or the claim is still open.
void WindowHost::settlePage(TouchClaim claim)
{
    if (!waiting_ || claim == TouchClaim::Open)
        return;
    waiting_ = false;
    // The waiting state is emptied before the replay, so a call back into the host meanwhile finds
    // it settled.
    std::vector<HeldEvent> held = std::move(held_);
    held_.clear();
    auto page = std::exchange(page_waiting_, {}).lock();
    if (page && claim == TouchClaim::Free) {
        givePointer(page);
        for (const HeldEvent &h : held)
            page->forwardPointerEvent(h.event, screenPointIn(*page, h.point));
    }
    // The copies are freed in every case, also when the page is gone or a recogniser took the
    // touch.
    for (const HeldEvent &h : held)
        gdk_event_free(h.event);
}

void WindowHost::givePointer(const std::shared_ptr<WebView> &page)
{
    // The former page loses the keyboard before the new one gains it; a second press in the same
    // page does not make it lose the focus in between.
    if (auto keys = page_keys_.lock(); keys && keys != page)
        keys->setKeyboardFocus(false);
    page_keys_ = page;
    page_pointer_ = page;
    page->setKeyboardFocus(true);
}

void WindowHost::commitText(const std::string &text)
{
    input_.commitText(text);
    setNeedsRedraw();
}

// True when the key did something, which also queues a redraw. Plain characters are not handled
// here: they arrive as text through commitText.
bool WindowHost::key(unsigned keyval, unsigned modifiers)
{
    if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_KP_Tab || keyval == GDK_KEY_ISO_Left_Tab) {
        // Shift+Tab comes as a key value of its own on some keyboard layouts and as Tab with Shift
        // on others.
        const bool back = keyval == GDK_KEY_ISO_Left_Tab || (modifiers & GDK_SHIFT_MASK);
        if (!focusNextTextInput(back))
            return false;
        setNeedsRedraw();
        return true;
    }
    TextInput *input = firstTextInput();
    if (!input) {
        // Without a text input, Backspace is the one key offered to the kit as a key equivalent.
        if (keyval != GDK_KEY_BackSpace || !pressKeyEquivalent("\b"))
            return false;
        setNeedsRedraw();
        return true;
    }
    bool ctrl = modifiers & GDK_CONTROL_MASK;
    bool shift = modifiers & GDK_SHIFT_MASK;
    // Control picks the second movement, and Shift is passed on to the caret move. Up and Down
    // name the same movement twice, so Control changes nothing for them.
    auto move = [&](TextMovement plain, TextMovement withCtrl) {
        input->moveCaret(ctrl ? withCtrl : plain, shift);
    };
    switch (keyval) {
    case GDK_KEY_BackSpace:
        ctrl ? input->deleteWordBackward() : input->deleteBackward();
        break;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete:
        // Shift+Delete cuts, as Ctrl+X does; the Insert keys below likewise copy with Control and
        // paste with Shift.
        if (shift)
            copy(true);
        else
            ctrl ? input->deleteWordForward() : input->deleteForward();
        break;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        input->insertReturn();
        break;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        move(TextMovement::Left, TextMovement::WordLeft);
        break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        move(TextMovement::Right, TextMovement::WordRight);
        break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        move(TextMovement::Up, TextMovement::Up);
        break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        move(TextMovement::Down, TextMovement::Down);
        break;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home:
        move(TextMovement::LineStart, TextMovement::Start);
        break;
    case GDK_KEY_End:
    case GDK_KEY_KP_End:
        move(TextMovement::LineEnd, TextMovement::End);
        break;
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert:
        if (ctrl)
            copy(false);
        else if (shift)
            paste();
        else
            return false;
        break;
    default:
        if (!ctrl)
            return false;
        // Lowered so that the shortcuts also work with Caps Lock on or Shift held.
        switch (gdk_keyval_to_lower(keyval)) {
        case GDK_KEY_a:
            input->selectAll();
            break;
        case GDK_KEY_c:
            copy(false);
            break;
        case GDK_KEY_x:
            copy(true);
            break;
        case GDK_KEY_v:
            paste();
            break;
        default:
            return false;
        }
    }
    setNeedsRedraw();
    return true;
}

void WindowHost::copy(bool cut)
{
    TextInput *input = firstTextInput();
    std::string text = input ? input->copyableText() : "";
    // With nothing to copy the clipboard keeps its content, and a cut deletes nothing.
    if (text.empty())
        return;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                           static_cast<int>(text.size()));
    if (cut)
        input->deleteBackward();
}

void WindowHost::paste()
{
    // The text arrives later; it goes to the input that asked for it, if
    // that is still the first responder.
    struct Request {
        // Expires with the host, so an answer that comes after its destruction finds no host to
        // touch.
        std::weak_ptr<WindowHost *> host;
        std::weak_ptr<Responder> input;
    };
    // Ownership passes to the callback, which wraps the request in a unique_ptr and so frees it on
    // each way out.
    auto *request = new Request{alive_, Responder::firstResponder()};
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard *, const char *text, void *data) {
            std::unique_ptr<Request> request(static_cast<Request *>(data));
            auto host = request->host.lock();
            auto responder = request->input.lock();
            // The text is null when the clipboard holds none. A changed first responder drops the
            // paste rather than sending it to another input.
            if (!host || !text || !responder || responder != Responder::firstResponder())
                return;
            if (auto *input = dynamic_cast<TextInput *>(responder.get()))
                input->insertText(text);
            (*host)->setNeedsRedraw();
        },
        request);
}

int WindowHost::onButtonPress(GtkWidget *, GdkEventButton *event, void *self)
{
    auto *host = static_cast<WindowHost *>(self);
    gtk_widget_grab_focus(host->area_);
    // A double or triple click's presses came on their own before.
    if (event->type != GDK_BUTTON_PRESS)
        return TRUE;
    Point point = host->kitPoint(event->x, event->y);
    // For a left press over a page forwardToPage has already started the touch, so it is started
    // here only when no page took the press.
    if (!host->forwardToPage(reinterpret_cast<GdkEvent *>(event), point) && event->button == 1)
        host->input_.pointerDown(point);
    host->setNeedsRedraw();
    return TRUE;
}

int WindowHost::onButtonRelease(GtkWidget *, GdkEventButton *event, void *self)
{
    auto *host = static_cast<WindowHost *>(self);
    Point point = host->kitPoint(event->x, event->y);
    // Read before settling, which clears the flag.
    const bool waited = host->waiting_;
    // Forwarded before the touch ends, so that a waiting click has its release in the queue when
    // it is replayed.
    host->forwardToPage(reinterpret_cast<GdkEvent *>(event), point);
    if (event->button == 1) {
        // The touch ends: what the recognisers made of it decides whether
        // the page gets the click it waited with.
        host->settlePage(host->input_.pointerUp(point));
        // The replay gave the page the pointer, and its release went straight to the page without
        // passing forwardToPage. Without this reset the page would keep the pointer after the
        // click.
        if (waited)
            host->page_pointer_.reset();
    }
    host->setNeedsRedraw();
    return TRUE;
}

int WindowHost::onMotion(GtkWidget *, GdkEventMotion *event, void *self)
{
    auto *host = static_cast<WindowHost *>(self);
    Point point = host->kitPoint(event->x, event->y);
    const bool pressed = host->input_.pointerPressed();
    // The recognisers see the move first. The event is then held or forwarded, and only after that
    // is the claim settled, so a replay includes this very move.
    if (pressed)
        host->input_.pointerMove(point);
    const bool paged = host->forwardToPage(reinterpret_cast<GdkEvent *>(event), point);
    host->settlePage(host->input_.pointerClaim());
    // Moves without a pressed button change nothing in the kit.
    if (!pressed)
        return paged;
    host->setNeedsRedraw();
    return TRUE;
}

int WindowHost::onScroll(GtkWidget *, GdkEventScroll *event, void *self)
{
    auto *host = static_cast<WindowHost *>(self);
    Point point = host->kitPoint(event->x, event->y);
    if (host->forwardToPage(reinterpret_cast<GdkEvent *>(event), point))
        return TRUE;
    double dx = 0, dy = 0;
    // A wheel notch counts as one unit, positive to the right and down; smooth scrolling brings
    // its own, often fractional, deltas.
    switch (event->direction) {
    case GDK_SCROLL_UP:
        dy = -1;
        break;
    case GDK_SCROLL_DOWN:
        dy = 1;
        break;
    case GDK_SCROLL_LEFT:
        dx = -1;
        break;
    case GDK_SCROLL_RIGHT:
        dx = 1;
        break;
    case GDK_SCROLL_SMOOTH:
        gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent *>(event), &dx, &dy);
        break;
    }
    // The last argument marks the event that ends a smooth scroll, as when the fingers leave a
    // touchpad.
    host->input_.wheel(point, dx, dy,
                       gdk_event_is_scroll_stop_event(reinterpret_cast<GdkEvent *>(event)));
    host->setNeedsRedraw();
    return TRUE;
}

int WindowHost::onKeyPress(GtkWidget *, GdkEventKey *event, void *self)
{
    auto *host = static_cast<WindowHost *>(self);
    // A page with the keyboard gets every key, before the input method and the kit's shortcuts.
    if (auto page = host->page_keys_.lock()) {
        page->forwardKeyEvent(reinterpret_cast<GdkEvent *>(event));
        return TRUE;
    }
    if (gtk_im_context_filter_keypress(host->im_, event))
        return TRUE;
    // The mask leaves out Caps Lock and Num Lock, which would otherwise count as modifiers. An
    // unused key returns false, and GTK goes on with it.
    return host->key(event->keyval, event->state & gtk_accelerator_get_default_mod_mask());
}

int WindowHost::onKeyRelease(GtkWidget *, GdkEventKey *event, void *self)
{
    auto *host = static_cast<WindowHost *>(self);
    auto page = host->page_keys_.lock();
    // The kit acts on presses alone; releases matter only to a page.
    if (!page)
        return FALSE;
    page->forwardKeyEvent(reinterpret_cast<GdkEvent *>(event));
    return TRUE;
}

void WindowHost::onCommit(GtkIMContext *, const char *text, void *self)
{
    static_cast<WindowHost *>(self)->commitText(text);
}

// The largest size in the screen's proportions that fits the work area with its decorations, never
// above full size. For 1024 by 768 in an area of 1366 by 700 with 40 of title bar the scale is 660
// / 768, giving 880 by 660. Without a monitor the full size stands.
Size WindowHost::fittedSize(Size decorations) const
{
    GdkRectangle area;
    if (!workArea(&area))
        return size_;
    double scale = std::min({1.0, (area.width - decorations.width) / size_.width,
                             (area.height - decorations.height) / size_.height});
    return {std::floor(size_.width * scale), std::floor(size_.height * scale)};
}

void WindowHost::fitFrame()
{
    // Set before any early return, so the fitting is tried only once and later maps leave the
    // user's size and place alone.
    framed_ = true;
    GdkRectangle area, frame;
    if (!workArea(&area))
        return;
    gdk_window_get_frame_extents(gtk_widget_get_window(window_), &frame);
    // A framed window that lies wholly inside the work area stays where the window manager put it.
    if (frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width &&
        frame.y + frame.height <= area.y + area.height)
        return;
    int width, height;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    // What the frame adds around the content; only the content is scaled, so this is taken off the
    // work area first.
    const Size decorations{double(frame.width - width), double(frame.height - height)};
    const Size fitted = fittedSize(decorations);
    gtk_window_resize(GTK_WINDOW(window_), static_cast<int>(fitted.width),
                      static_cast<int>(fitted.height));
    // The frame's top-left corner (the default gravity's reference point),
    // kept where the framed window fits.
    const int right = area.x + area.width - static_cast<int>(fitted.width + decorations.width);
    const int bottom = area.y + area.height - static_cast<int>(fitted.height + decorations.height);
    // With a right limit of 486, a frame at 600 moves to 486 and one at 100 stays. The area's own
    // corner wins last, so the title bar stays reachable even if the limit lies before it.
    gtk_window_move(GTK_WINDOW(window_), std::max(area.x, std::min(frame.x, right)),
                    std::max(area.y, std::min(frame.y, bottom)));
}

// Undoes the scale of the last drawn frame: at 0.5, a click at 100 is the kit's 200.
Point WindowHost::kitPoint(double x, double y) const
{
    return {x / scale_, y / scale_};
}

void WindowHost::setInBackground(bool background)
{
    // Only a real change is reported, so overlapping reasons lead to a single call, and a closed
    // host reports nothing.
    if (closed_ || background == in_background_)
        return;
    in_background_ = background;
    if (background)
        Application::shared().enterBackground();
    else
        Application::shared().enterForeground();
    setNeedsRedraw();
}

// Any one reason puts the application in the background, and all must be gone before it returns:
// unlocking the session while the window is iconified changes nothing.
void WindowHost::updateLifeCycle()
{
    setInBackground(iconified_ || unmapped_ || session_locked_);
}

int WindowHost::onWindowState(GtkWidget *, GdkEventWindowState *event, void *self)
{
    auto *host = static_cast<WindowHost *>(self);
    host->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    host->updateLifeCycle();
    return FALSE;
}

int WindowHost::onMapChange(GtkWidget *, GdkEvent *event, void *self)
{
    auto *host = static_cast<WindowHost *>(self);
    host->unmapped_ = event->type == GDK_UNMAP;
    // Only a mapped window has a frame to measure, so the fitting waits for the first map event.
    if (!host->unmapped_ && !host->framed_)
        host->fitFrame();
    host->updateLifeCycle();
    return FALSE;
}

void WindowHost::watchSessionLock()
{
    // Only a session bus that is there already: asking for one would start
    // a bus of our own, which knows of no lock.
    if (!SingleInstance::sessionBusPresent())
        return;
    // The reference is the host's and is released in the destructor; null when the connection
    // fails, and then no lock is ever reported.
    session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session_bus_)
        return;
    // The desktop's screen saver says when the session locks and unlocks.
    lock_watch_ = g_dbus_connection_signal_subscribe(
        session_bus_, nullptr, "org.freedesktop.ScreenSaver", "ActiveChanged", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection *, const char *, const char *, const char *, const char *,
           GVariant *parameters, void *self) {
            // Reading a variant with a format that does not match its type is an error in GLib, so
            // signals of another shape are ignored.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
                return;
            // GLib writes a gboolean here, which is as wide as an int, so a bool would be too
            // small.
            gboolean active = FALSE;
            g_variant_get(parameters, "(b)", &active);
            auto *host = static_cast<WindowHost *>(self);
            host->session_locked_ = active;
            host->updateLifeCycle();
        },
        this, nullptr);
}

int WindowHost::onDelete(GtkWidget *, void *, void *self)
{
    static_cast<WindowHost *>(self)->close();
    // The host keeps its window until it is destroyed itself.
    return TRUE;
}

} // namespace ui

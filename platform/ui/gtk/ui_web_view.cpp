#include "ui_web_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fnd_run_loop.h"
#include "ui_glib_run_loop.h"
#include "ui_graphics.h"
#include "ui_web_cookies.h"

namespace ui
{

namespace
{

WebViewNavigationType navigationType(WebKitNavigationType type)
{
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        return WebViewNavigationType::LinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        return WebViewNavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return WebViewNavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return WebViewNavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        return WebViewNavigationType::FormResubmitted;
    default:
        return WebViewNavigationType::Other;
    }
}

// The engine's error as the platform names it: cancelled, interrupted by
// policy and no network at all (no route to any network) get their platform
// codes; anything else, a host that does not answer or refuses among them,
// keeps the engine's domain and code, which are none of those.
fnd::Error platformError(const GError *error)
{
    fnd::Error out{g_quark_to_string(error->domain), error->code, error->message};
    if (error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED)
        out = {fnd::kUrlErrorDomain, fnd::URL_ERR_CANCELLED, error->message};
    else if (error->domain == WEBKIT_POLICY_ERROR &&
             error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        out = {kWebKitErrorDomain, WEBKIT_ERR_FRAME_LOAD_INTERRUPTED, error->message};
    else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NETWORK_UNREACHABLE)
        out = {fnd::kUrlErrorDomain, fnd::URL_ERR_NOT_CONNECTED, error->message};
    return out;
}

// A web address on one of the ports the fetch standard calls bad (those of
// other protocols, which a page could abuse): the engine refuses them, for a
// typed address without a word to its client.
bool onBadPort(const std::string &url)
{
    static const int kBadPorts[] = {
        1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,
        42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,
        111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,  427,
        465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,  563,
        587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045, 5060,
        5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6697, 10080};
    GUri *uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return false;
    const char *scheme = g_uri_get_scheme(uri);
    const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                                g_ascii_strcasecmp(scheme, "https") == 0);
    const int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    return web &&
           std::find(std::begin(kBadPorts), std::end(kBadPorts), port) != std::end(kBadPorts);
}

// Tells the view the page's scroll position, size and viewport width,
// whenever any may have changed, through the "nimbraPage" message channel.
constexpr const char *kPageChannel = "nimbraPage";
// Where the engine's window lies: far from any screen's pixels.
constexpr int kOutsideTheScreen = -32000;
constexpr const char *kPageScript =
    "(function() {"
    "  function tell() {"
    "    var d = document.documentElement;"
    "    if (!d || !window.webkit) return;"
    "    window.webkit.messageHandlers.nimbraPage.postMessage("
    "      [window.scrollX, window.scrollY, d.scrollWidth, d.scrollHeight,"
    "       window.innerWidth].join(' '));"
    "  }"
    "  window.addEventListener('scroll', tell, {passive: true});"
    "  window.addEventListener('resize', tell);"
    "  window.addEventListener('load', tell);"
    "  document.addEventListener('DOMContentLoaded', function() {"
    "    tell();"
    "    if (window.ResizeObserver) new ResizeObserver(tell).observe(document.documentElement);"
    "  });"
    "})();";

// Every load's failure without a display.
const fnd::Error kNoDisplay{fnd::kUrlErrorDomain, fnd::URL_ERR_UNKNOWN,
                            "no display to show pages on"};

WebKitURIRequest *engineRequest(const fnd::UrlRequest &request)
{
    WebKitURIRequest *out = webkit_uri_request_new(request.url.c_str());
    if (SoupMessageHeaders *headers = webkit_uri_request_get_http_headers(out))
        for (const auto &[name, value] : request.headers)
            soup_message_headers_replace(headers, name.c_str(), value.c_str());
    return out;
}

} // namespace

// The page's scroll position as a scroll view. Its offset is set from the
// page's reports (following) or by the application, which scrolls the page.
class WebView::PageScrollView : public ScrollView
{
  public:
    PageScrollView(WebView &owner, const Rect &frame) : ScrollView(frame), owner_(owner) {}

    void follow(Point offset, Size size)
    {
        following_ = true;
        setContentSize(size);
        setContentOffset(offset);
        following_ = false;
    }

  protected:
    void contentOffsetDidChange() override
    {
        if (!following_)
            owner_.scrollPageTo(contentOffset());
    }

  private:
    WebView &owner_;
    bool following_ = false;
};

// The engine's signals, each with the web view as data.
struct WebView::Signals {
    static gboolean decidePolicy(WebKitWebView *web, WebKitPolicyDecision *decision,
                                 WebKitPolicyDecisionType type, WebView *self)
    {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest *request = webkit_navigation_action_get_request(action);
        fnd::UrlRequest asked(webkit_uri_request_get_uri(request));
        if (const char *method = webkit_uri_request_get_http_method(request))
            asked.method = method;
        auto d = self->delegate();
        bool allowed =
            !d ||
            d->shouldStartLoadWithRequest(
                *self, asked, navigationType(webkit_navigation_action_get_navigation_type(action)));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            // No second window: an allowed new-window request loads in place.
            webkit_policy_decision_ignore(decision);
            if (allowed)
                webkit_web_view_load_request(web, request);
            return TRUE;
        }
        if (allowed)
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static void loadChanged(WebKitWebView *, WebKitLoadEvent event, WebView *self)
    {
        if (event == WEBKIT_LOAD_STARTED) {
            self->failed_ = false;
            // Each page is measured at its own scale before it is fitted.
            webkit_web_view_set_zoom_level(self->web_, 1);
            if (auto d = self->delegate())
                d->webViewDidStartLoad(*self);
        } else if (event == WEBKIT_LOAD_FINISHED) {
            self->cancelTimeout();
            if (!self->failed_)
                if (auto d = self->delegate())
                    d->webViewDidFinishLoad(*self);
        }
    }

    static gboolean loadFailed(WebKitWebView *, WebKitLoadEvent, const char *uri, GError *error,
                               WebView *self)
    {
        WebLoadError failure{platformError(error), uri ? uri : ""};
        if (self->timed_out_ && failure.error.code == fnd::URL_ERR_CANCELLED)
            failure.error = {fnd::kUrlErrorDomain, fnd::URL_ERR_TIMED_OUT, "the request timed out"};
        self->failed(failure);
        return TRUE; // no error page of the engine's own
    }

    static void pageMessage(WebKitUserContentManager *, WebKitJavascriptResult *result,
                            WebView *self)
    {
        char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        double x = 0, y = 0, w = 0, h = 0, viewport = 0;
        if (text && sscanf(text, "%lf %lf %lf %lf %lf", &x, &y, &w, &h, &viewport) == 5 &&
            std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h) &&
            std::isfinite(viewport))
            self->pageGeometry({x, y}, {w, h}, viewport);
        g_free(text);
    }

    // The engine painted its window: new pixels, which the view draws on
    // the next turn of the run loop.
    static gboolean painted(GtkWidget *, cairo_t *, WebView *self)
    {
        if (self->drawing_)
            return FALSE;
        self->setNeedsDisplay();
        fnd::RunLoop::main().post([] {});
        return FALSE;
    }
};

WebView::WebView(const Rect &frame) : View(frame)
{
    scroll_ = std::make_shared<PageScrollView>(*this, bounds());
    scroll_->setUserInteractionEnabled(false);
    addSubview(scroll_);
    // Without a display GTK cannot make the engine's window (and aborts
    // when asked): the view stays empty.
    if (!gdk_display_get_default())
        return;
    // A real window, mapped but outside the screen: the engine lets a page
    // start media only while its view sits in an on-screen window, which an
    // offscreen one never is. It never takes the focus or shows in a task
    // list; the pointer and keys reach the page through the window host.
    engine_window_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_move(GTK_WINDOW(engine_window_), kOutsideTheScreen, kOutsideTheScreen);
    gtk_window_set_accept_focus(GTK_WINDOW(engine_window_), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(engine_window_), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(engine_window_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(engine_window_), TRUE);
    WebKitUserContentManager *content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::nimbraPage",
                     G_CALLBACK(Signals::pageMessage), this);
    webkit_user_content_manager_register_script_message_handler(content, kPageChannel);
    WebKitUserScript *script =
        webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    web_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    g_object_unref(content);
    WebKitSettings *settings = webkit_web_view_get_settings(web_);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    gtk_container_add(GTK_CONTAINER(engine_window_), GTK_WIDGET(web_));
    g_signal_connect(web_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
    g_signal_connect(web_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
    g_signal_connect(web_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
    g_signal_connect_after(web_, "draw", G_CALLBACK(Signals::painted), this);
    layoutSubviews();
    gtk_widget_show_all(engine_window_);
    WebCookieMirror::shared();
}

WebView::~WebView()
{
    cancelTimeout();
    if (!web_)
        return;
    // The engine may hold its widget a while longer: nothing reaches this
    // object from it any more.
    g_signal_handlers_disconnect_by_data(web_, this);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(web_), this);
    gtk_widget_destroy(engine_window_);
}

void WebView::cancelTimeout()
{
    if (timeout_)
        timeout_->invalidate();
    timeout_.reset();
}

void WebView::failLater(const fnd::Error &error, const std::string &url)
{
    std::weak_ptr<View> self = std::static_pointer_cast<View>(shared_from_this());
    fnd::RunLoop::main().post([self, error, url] {
        if (auto view = std::static_pointer_cast<WebView>(self.lock()))
            view->failed({error, url});
    });
}

void WebView::failed(const WebLoadError &error)
{
    cancelTimeout();
    failed_ = true;
    if (auto d = delegate())
        d->didFailLoadWithError(*this, error);
}

void WebView::startLoad(std::function<void()> load)
{
    if (!web_)
        return;
    auto waiting = std::make_shared<std::function<void()>>(std::move(load));
    waiting_load_ = waiting;
    // The weak hold expires with this view, so this is alive when it locks.
    WebCookieMirror::shared().whenApplied([this, weak = std::weak_ptr(waiting)] {
        if (auto load = weak.lock()) {
            waiting_load_.reset();
            (*load)();
        }
    });
}

void WebView::loadRequest(const fnd::UrlRequest &request)
{
    cancelTimeout();
    timed_out_ = false;
    if (!web_) {
        failLater(kNoDisplay, request.url);
        return;
    }
    if (onBadPort(request.url)) {
        failLater({kWebKitErrorDomain, WEBKIT_ERR_RESTRICTED_PORT,
                   "Not allowed to use restricted network port"},
                  request.url);
        return;
    }
    startLoad([this, request] {
        WebKitURIRequest *r = engineRequest(request);
        webkit_web_view_load_request(web_, r);
        g_object_unref(r);
    });
    if (request.timeout > 0 && std::isfinite(request.timeout))
        timeout_ = fnd::RunLoop::main().performAfter(request.timeout, [this, url = request.url] {
            timeout_.reset();
            if (waiting_load_) {
                // The engine never got it: the failure is told here.
                waiting_load_.reset();
                failed(
                    {{fnd::kUrlErrorDomain, fnd::URL_ERR_TIMED_OUT, "the request timed out"}, url});
                return;
            }
            if (!webkit_web_view_is_loading(web_))
                return;
            timed_out_ = true;
            webkit_web_view_stop_loading(web_);
        });
}

void WebView::loadHTMLString(const std::string &html, const std::string &baseUrl)
{
    cancelTimeout();
    if (!web_) {
        failLater(kNoDisplay, baseUrl);
        return;
    }
    startLoad([this, html, baseUrl] {
        webkit_web_view_load_html(web_, html.c_str(), baseUrl.empty() ? nullptr : baseUrl.c_str());
    });
}

void WebView::stopLoading()
{
    waiting_load_.reset();
    if (web_)
        webkit_web_view_stop_loading(web_);
}

void WebView::goBack()
{
    startLoad([this] { webkit_web_view_go_back(web_); });
}

void WebView::goForward()
{
    startLoad([this] { webkit_web_view_go_forward(web_); });
}

void WebView::reload()
{
    startLoad([this] { webkit_web_view_reload(web_); });
}

bool WebView::canGoBack() const
{
    return web_ && webkit_web_view_can_go_back(web_);
}
bool WebView::canGoForward() const
{
    return web_ && webkit_web_view_can_go_forward(web_);
}
bool WebView::isLoading() const
{
    return waiting_load_ || (web_ && webkit_web_view_is_loading(web_));
}

std::string WebView::currentUrl() const
{
    const char *uri = web_ ? webkit_web_view_get_uri(web_) : nullptr;
    return uri ? uri : "";
}

std::string WebView::stringByEvaluatingJavaScriptFromString(const std::string &script)
{
    if (!web_)
        return "";
    struct Answer {
        bool done = false;
        std::string text;
    };
    auto answer = std::make_shared<Answer>();
    // The callback may come after the wait gave up: it holds the answer.
    auto *pending = new std::shared_ptr<Answer>(answer);
    webkit_web_view_evaluate_javascript(
        web_, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject *source, GAsyncResult *result, void *data) {
            std::unique_ptr<std::shared_ptr<Answer>> held(
                static_cast<std::shared_ptr<Answer> *>(data));
            GError *error = nullptr;
            JSCValue *value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            Answer &a = **held;
            if (value) {
                if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
                    char *text = jsc_value_to_string(value);
                    a.text = text ? text : "";
                    g_free(text);
                }
                g_object_unref(value);
            }
            g_clear_error(&error);
            a.done = true;
        },
        pending);
    GlibRunLoop::Hold hold;
    gint64 limit = g_get_monotonic_time() + static_cast<gint64>(kScriptLimit * G_USEC_PER_SEC);
    guint wake = g_timeout_add(
        static_cast<guint>(kScriptLimit * 1000), [](void *) -> gboolean { return G_SOURCE_REMOVE; },
        nullptr);
    while (!answer->done && g_get_monotonic_time() < limit)
        g_main_context_iteration(nullptr, TRUE);
    if (!answer->done)
        return "";
    g_source_remove(wake);
    return answer->text;
}

ScrollView &WebView::scrollView() const
{
    return *scroll_;
}

void WebView::setScalesPageToFit(bool on)
{
    scales_to_fit_ = on;
    if (!web_)
        return;
    if (!on)
        webkit_web_view_set_zoom_level(web_, 1);
    else
        pageGeometry(page_scroll_, page_size_, page_viewport_);
}

double WebView::zoom() const
{
    return web_ ? webkit_web_view_get_zoom_level(web_) : 1;
}

void WebView::pageGeometry(Point scroll, Size size, double viewport)
{
    page_scroll_ = scroll;
    page_size_ = size;
    page_viewport_ = viewport;
    double z = zoom();
    // Only a page wider than its viewport is zoomed out: a page whose width
    // follows the viewport fits at any scale and keeps its own.
    if (scales_to_fit_ && size.width > viewport + 1 && size.width > 0) {
        double wanted = std::max(kMinimumZoom, bounds().size.width / size.width);
        if (wanted < z - 1e-6) {
            // The page lays out again at the new scale and reports once more.
            webkit_web_view_set_zoom_level(web_, wanted);
            return;
        }
    }
    scroll_->follow({scroll.x * z, scroll.y * z}, {size.width * z, size.height * z});
}

void WebView::scrollPageTo(Point offset)
{
    if (!web_)
        return;
    double z = zoom();
    char script[96];
    snprintf(script, sizeof script, "window.scrollTo(%.3f, %.3f)", offset.x / z, offset.y / z);
    webkit_web_view_evaluate_javascript(web_, script, -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

namespace
{

// Hands widget an event copy (taken over) as if its own window had
// received it.
void deliver(GtkWidget *widget, GdkEvent *copy)
{
    if (GdkWindow *target = gtk_widget_get_window(widget)) {
        g_set_object(&copy->any.window, target);
        gtk_widget_event(widget, copy);
    }
    gdk_event_free(copy);
}

} // namespace

void WebView::forwardPointerEvent(const GdkEvent *event, Point point)
{
    if (!web_)
        return;
    GdkEvent *copy = gdk_event_copy(event);
    switch (copy->type) {
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
        copy->button.x = point.x;
        copy->button.y = point.y;
        break;
    case GDK_MOTION_NOTIFY:
        copy->motion.x = point.x;
        copy->motion.y = point.y;
        break;
    case GDK_SCROLL:
        copy->scroll.x = point.x;
        copy->scroll.y = point.y;
        break;
    default:
        gdk_event_free(copy);
        return;
    }
    deliver(GTK_WIDGET(web_), copy);
}

void WebView::forwardKeyEvent(const GdkEvent *event)
{
    if (web_ && (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE))
        deliver(GTK_WIDGET(web_), gdk_event_copy(event));
}

void WebView::setKeyboardFocus(bool focused)
{
    // The engine gives the page keys only while its widget has the focus.
    // An offscreen window never gets the display's focus, so the widget is
    // told directly that it gained or lost it, as its toplevel would tell it.
    if (!web_)
        return;
    GtkWidget *widget = GTK_WIDGET(web_);
    GdkWindow *window = gtk_widget_get_window(widget);
    if (!window)
        return;
    if (focused)
        gtk_widget_grab_focus(widget);
    GdkEvent *change = gdk_event_new(GDK_FOCUS_CHANGE);
    change->focus_change.window = GDK_WINDOW(g_object_ref(window));
    change->focus_change.send_event = TRUE;
    change->focus_change.in = focused ? TRUE : FALSE;
    gtk_widget_send_focus_change(widget, change);
    gdk_event_free(change);
}

void WebView::layoutSubviews()
{
    Rect b = bounds();
    scroll_->setFrame(Rect(0, 0, b.size.width, b.size.height));
    if (!web_)
        return;
    // Only a new size is asked for: every request makes GTK lay the page
    // out again, and a page is not drawn until it has been.
    const int width = std::max(1, static_cast<int>(b.size.width));
    const int height = std::max(1, static_cast<int>(b.size.height));
    if (width == page_width_ && height == page_height_)
        return;
    page_width_ = width;
    page_height_ = height;
    gtk_widget_set_size_request(GTK_WIDGET(web_), width, height);
    gtk_window_resize(GTK_WINDOW(engine_window_), width, height);
}

void WebView::draw(GraphicsContext &context, const Rect &)
{
    // The engine may have asked for a new layout at the same size since GTK
    // last laid the page out (GTK does so at its own window's next frame,
    // which need not come before this one); it is laid out now, because GTK
    // refuses to draw a widget that waits for one. A page waiting for its
    // new size is drawn once GTK has given it.
    if (!web_)
        return;
    gtk_container_check_resize(GTK_CONTAINER(engine_window_));
    GtkWidget *page = GTK_WIDGET(web_);
    if (!gtk_widget_is_drawable(page) || gtk_widget_get_allocated_width(page) != page_width_ ||
        gtk_widget_get_allocated_height(page) != page_height_)
        return;
    cairo_t *cr = context.cairo();
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, bounds().size.width, bounds().size.height);
    cairo_clip(cr);
    drawing_ = true;
    gtk_widget_draw(GTK_WIDGET(web_), cr);
    drawing_ = false;
    cairo_restore(cr);
}

} // namespace ui

// The kit's web view: a real browser engine (WebKitGTK) living in a
// window of its own placed outside the screen, its pixels drawn into the
// view tree at the view's frame, so that views above it stay above it and the window and the PNGs
// show the same. Navigations are asked of the delegate with their type
// (from the engine's policy decisions), loads report start, finish and
// failure, and load errors carry the failing address and the platform's
// codes. It needs a display (Xvfb in tests) and GLib's loop turning;
// without a display it has no engine: it shows nothing, and every load
// fails at the next turn of the run loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fnd_url.h"
#include "fnd_value.h"
#include "ui_scroll_view.h"
#include "ui_view.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef union _GdkEvent GdkEvent;

namespace ui
{

// The engine's own error domain and the one code of it the kit passes on.
inline constexpr const char *kWebKitErrorDomain = "WebKitErrorDomain";
enum : int { WEBKIT_ERR_FRAME_LOAD_INTERRUPTED = 102, WEBKIT_ERR_RESTRICTED_PORT = 103 };

enum class WebViewNavigationType {
    LinkClicked = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = 5
};

// A failed load: the error, and the address that failed.
struct WebLoadError {
    fnd::Error error;
    std::string failingUrl;
};

class WebView;

// Every call optional.
class WebViewDelegate
{
  public:
    virtual ~WebViewDelegate() = default;
    virtual bool shouldStartLoadWithRequest(WebView &, const fnd::UrlRequest &,
                                            WebViewNavigationType)
    {
        return true;
    }
    virtual void webViewDidStartLoad(WebView &) {}
    virtual void webViewDidFinishLoad(WebView &) {}
    virtual void didFailLoadWithError(WebView &, const WebLoadError &) {}
};

class WebView : public View
{
  public:
    explicit WebView(const Rect &frame = {});
    ~WebView() override;
    const char *className() const override { return "UIWebView"; }

    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { delegate_ = std::move(delegate); }

    // Loads start once the shared cookie store's latest change reached the
    // engine, so that their first request carries its cookies.
    // The request's time-out is kept here (the engine has none): a load
    // still running then is stopped and fails with the timed-out code.
    void loadRequest(const fnd::UrlRequest &request);
    void loadHTMLString(const std::string &html, const std::string &baseUrl);
    void stopLoading();
    void goBack();
    void goForward();
    void reload();
    bool canGoBack() const;
    bool canGoForward() const;
    // A load waiting for the cookie store counts.
    bool isLoading() const;
    // The address shown now.
    std::string currentUrl() const;

    // Zooms a page wider than the view out until its width fits (never
    // in); off, the page shows at its own scale.
    bool scalesPageToFit() const { return scales_to_fit_; }
    static constexpr double kMinimumZoom = 0.25;
    void setScalesPageToFit(bool on);
    // The first subview: its content size and offset follow the page's
    // (in the view's points), and moving it scrolls the page.
    ScrollView &scrollView() const;

    // Runs script in the page and answers its result as text ("" for none
    // or an error). Waits for the page at most kScriptLimit seconds; the
    // application's own calls and timers wait meanwhile.
    std::string stringByEvaluatingJavaScriptFromString(const std::string &script);
    static constexpr double kScriptLimit = 10;

    void layoutSubviews() override;
    void draw(GraphicsContext &context, const Rect &rect) override;

    // The engine's widget (tests).
    WebKitWebView *engineView() const { return web_; }

    // Input from the window host, which hands the page what happens over
    // its frame: a button, motion or scroll event at point (this view's
    // coordinates), and keys while the page holds the keyboard (from a
    // click inside it until a click elsewhere).
    void forwardPointerEvent(const GdkEvent *event, Point point);
    void forwardKeyEvent(const GdkEvent *event);
    void setKeyboardFocus(bool focused);
    // The kit's touches over the page end here, in the view itself (its
    // scroll view only follows the page): the gesture recognisers of the
    // views around it see them, and the page takes the pointer from the
    // window host.
    void touchesBegan(const Touches &, const Event &) override {}
    void touchesMoved(const Touches &, const Event &) override {}
    void touchesEnded(const Touches &, const Event &) override {}
    void touchesCancelled(const Touches &, const Event &) override {}

  private:
    struct Signals;
    class PageScrollView;
    void failed(const WebLoadError &error);
    // Tells the delegate of a failure at the next turn, as the engine tells
    // its own.
    void failLater(const fnd::Error &error, const std::string &url);
    // The page told its scroll position, size and viewport width (CSS
    // pixels).
    void pageGeometry(Point scroll, Size size, double viewport);
    void scrollPageTo(Point offset);
    double zoom() const;
    void cancelTimeout();
    // Runs load once the cookie store is mirrored; a later load or a stop
    // drops one still waiting.
    void startLoad(std::function<void()> load);
    std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }

    std::weak_ptr<WebViewDelegate> delegate_;
    GtkWidget *engine_window_ = nullptr;
    WebKitWebView *web_ = nullptr;
    std::shared_ptr<fnd::Timer> timeout_;
    std::shared_ptr<std::function<void()>> waiting_load_;
    std::shared_ptr<PageScrollView> scroll_;
    // What the page last told, in CSS pixels.
    Point page_scroll_;
    Size page_size_;
    double page_viewport_ = 0;
    bool scales_to_fit_ = false;
    bool timed_out_ = false;
    bool failed_ = false;
    bool drawing_ = false; // the engine paints into the tree, not for itself
    int page_width_ = 0;   // the size asked of the page's widget
    int page_height_ = 0;
};

} // namespace ui

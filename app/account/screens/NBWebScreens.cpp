/*
 * Shows two web pages in a common frame of header, back button and web view. Each screen registers
 * its layout builder in its constructor, and the builder fills the screen's outlets when the view
 * is loaded. Other code drives the screens through methods added by name in create. The agreement
 * page loads the address it is given at once; the partner page keeps its address until it appears,
 * then inspects each request until the account site's session return turns up, which it passes to
 * the login logic before closing.
 */
#include "NBWebScreens.h"

#include "NBAccountAddresses.h"
#include "NBAccountScreenKit.h"
#include "NBAccountScreens.h"
#include "NBLogicLogin.h"
#include "NBScreens.h"
#include "NBServiceAddress.h"
#include "QZActivityIndicatorView.h"
#include "UIImage+QZUI.h"
#include "fnd_cookie_storage.h"
#include "ui_builder.h"

using namespace NBAccountScreens;

namespace
{

// A page with a header bar holding a back button and a title, and a web
// view below it; the owner's outlets are set by the caller.
struct WebPage {
    std::shared_ptr<ui::View> view;
    ui::ImageViewPtr background, header;
    ui::ViewPtr content;
    std::shared_ptr<ui::WebView> web;
};

// Owner needs a backAction method and must be a web view delegate. The button reaches it weakly,
// so the page does not keep its own controller alive.
template <typename Owner>
WebPage webPage(const std::shared_ptr<Owner> &owner, const char *title)
{
    WebPage p;
    p.view = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768));
    p.background = std::make_shared<ui::ImageView>(p.view->bounds());
    p.background->setBackgroundColor(ui::Color::rgba(236 / 255.0, 238 / 255.0, 241 / 255.0));
    p.header = std::make_shared<ui::ImageView>(ui::Rect(0, 0, 1024, 60));
    if (auto image = qz_imageNamed("switch_view_top"))
        p.header->setImage(image->resizable({5, 5, 5, 5}));
    // The back button lies inside the header, so the header must accept touches for taps to reach
    // it.
    p.header->setUserInteractionEnabled(true);
    auto caption = label({0, 0, 1024, 60}, title, 22, ui::Color::whiteColor());
    caption->setTextAlignment(ui::TextAlignment::Center);
    p.header->addSubview(caption);
    p.header->addSubview(button({12, 10, 84, 40}, "返回", action(owner, &Owner::backAction)));
    // The content starts under the 60-point bar and fills the rest: 60 + 708 = 768.
    p.content = std::make_shared<ui::View>(ui::Rect(0, 60, 1024, 708));
    p.web = std::make_shared<ui::WebView>(p.content->bounds());
    p.web->setDelegate(owner);
    p.content->addSubview(p.web);
    // Later views lie on top, so the background goes in first and the header last.
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{p.background, p.content, p.header})
        p.view->addSubview(v);
    return p;
}

ui::LayoutBuilders::Objects buildProtocol(const std::shared_ptr<fnd::Object> &owner)
{
    // With an owner of another class the cast gives null; the page is still built, but no outlets
    // are set.
    auto s = std::dynamic_pointer_cast<ProtocolViewController>(owner);
    WebPage p = webPage(s, "用户协议");
    if (s)
        s->protocolWebV = p.web;
    return {p.view};
}

ui::LayoutBuilders::Objects buildAlliance(const std::shared_ptr<fnd::Object> &owner)
{
    auto s = std::dynamic_pointer_cast<AllianceLoginViewController>(owner);
    WebPage p = webPage(s, "合作帐号登录");
    if (s) {
        s->webView = p.web;
        s->contentView = p.content;
        s->backGroundView = p.background;
        s->headerView = p.header;
    }
    return {p.view};
}

} // namespace

// The agreement.

std::shared_ptr<ProtocolViewController> ProtocolViewController::create()
{
    // The constructor is private, so make_shared could not call it.
    std::shared_ptr<ProtocolViewController> s(new ProtocolViewController());
    std::weak_ptr<ProtocolViewController> weak = s;
    // The screen holds this method itself, so capturing it strongly would form a cycle and it
    // would never be freed.
    s->addMethod("loadGalvorProtocol:", [weak](const fnd::Value &url) -> std::optional<fnd::Value> {
        if (auto self = weak.lock())
            self->loadGalvorProtocol(url.asString());
        return std::nullopt;
    });
    return s;
}

ProtocolViewController::ProtocolViewController() : ui::ViewController(kNBProtocolLayout)
{
    // The builder is shared by all instances; only the first one has to register it.
    if (!ui::LayoutBuilders::hasBuilder(kNBProtocolLayout))
        ui::LayoutBuilders::registerBuilder(kNBProtocolLayout, buildProtocol);
}

void ProtocolViewController::viewDidLoad()
{
    qz_showLoadingViewWithText(*protocolWebV, std::string("正在载入..."));
}

void ProtocolViewController::loadGalvorProtocol(const std::string &url)
{
    // Loads the layout if needed. Without this the web view outlet would still be null when the
    // method is called before the screen is presented.
    view();
    protocolWebV->loadRequest(fnd::UrlRequest(url));
}

void ProtocolViewController::webViewDidFinishLoad(ui::WebView &web)
{
    // Turns off WebKit's long-press callout. It is a style of the loaded document, so it has to be
    // set again after each load.
    web.stringByEvaluatingJavaScriptFromString("document.body.style.webkitTouchCallout='none';");
    qz_hideLoadingView(web);
}

void ProtocolViewController::backAction(ui::View *)
{
    dismissViewController(true);
}

// The partner login.

std::shared_ptr<AllianceLoginViewController> AllianceLoginViewController::create()
{
    std::shared_ptr<AllianceLoginViewController> s(new AllianceLoginViewController());
    std::weak_ptr<AllianceLoginViewController> weak = s;
    // Only stores the address. It must be set before the screen appears, because viewWillAppear is
    // what loads it.
    s->addMethod("setStrUrl:", [weak](const fnd::Value &url) -> std::optional<fnd::Value> {
        if (auto self = weak.lock())
            self->strUrl = url.asString();
        return std::nullopt;
    });
    return s;
}

AllianceLoginViewController::AllianceLoginViewController()
    : ui::ViewController(kNBAllianceLoginLayout)
{
    if (!ui::LayoutBuilders::hasBuilder(kNBAllianceLoginLayout))
        ui::LayoutBuilders::registerBuilder(kNBAllianceLoginLayout, buildAlliance);
}

// Each appearance starts again from strUrl. The cookies go before the request so that it carries
// none; the shared storage is emptied for all sites, not just the partner's.
void AllianceLoginViewController::viewWillAppear(bool)
{
    // The partner site must ask again whoever was signed in before.
    fnd::HttpCookieStorage::shared().deleteAllCookies();
    webView->loadRequest(fnd::UrlRequest(strUrl));
    qz_showLoadingViewWithText(*webView, std::string("正在载入..."));
}

void AllianceLoginViewController::webViewDidFinishLoad(ui::WebView &web)
{
    qz_hideLoadingView(web);
}

bool AllianceLoginViewController::shouldStartLoadWithRequest(ui::WebView &,
                                                             const fnd::UrlRequest &request,
                                                             ui::WebViewNavigationType)
{
    const std::string site = NBServiceAddress(kNBAccountSiteKey);
    // Without an account site there is no return address to recognise, so every page may load.
    if (site.empty())
        return true;
    const std::string &address = request.url;
    // Must match in full. The load is refused but the page stays open.
    if (address == site + "/qz_login_callback?action=notify_bind_success")
        return false;
    // rfind from position 0 is a prefix test, so further parameters may follow:
    // "session_login&a=1" matches as well.
    if (address.rfind(site + "/qz_login_callback?action=session_login", 0) != 0)
        return true;
    auto layer = uiLayer();
    if (layer)
        NBScreens::send(layer->loginVC, "showSessionLoginLoaddingView");
    // The login logic requests the address itself, so the web view is refused it below. The login
    // screen was told first, so its loading view is up before the request starts.
    logic().loginLogic->requestSessionLogin(address);
    dismissViewController(true);
    return false;
}

void AllianceLoginViewController::backAction(ui::View *)
{
    dismissViewController(true);
}

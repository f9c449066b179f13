/*
 * Runs the browser screen: a start page, an address bar, a web view made when the first page is
 * opened, and a bubble with the number of resources found. An address goes through loadUrl to the
 * web view, whose delegate calls update the bar and the logic and start detections. The reply
 * comes back as a notification and fills the bubble if it matches detectingURL, which ties a
 * result to its page. Alerts offer offline tasks, and their answers are told apart by tag.
 * homeAction drops the web view, and its absence is what marks the start page.
 */
#include "DetectViewController.h"

#include <gdk/gdk.h>

#include <cmath>

#include "DetectInputBoxViewController.h"
#include "DetectMainViewController.h"
#include "DetectQuicklinkScreens.h"
#include "DetectResourceViewController.h"
#include "NBCoreServices.h"
#include "NBDataManager.h"
#include "NBDetectRecords.h"
#include "NBDetectScreenKit.h"
#include "NBExtensions.h"
#include "NBLogicAuthority.h"
#include "NBLogicCenter.h"
#include "NBLogicDetect.h"
#include "NBLogicQuicklink.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBScreens.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "QZActivityIndicatorView.h"
#include "QZCommonKits+QZUI.h"
#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "UIWebViewNB.h"
#include "fnd_notification.h"
#include "fnd_user_defaults.h"
#include "ui_application.h"
#include "ui_builder.h"

namespace
{

constexpr const char *kLayout = "DetectViewController";
constexpr double kWidth = 944;
constexpr double kHeight = RootViewController::kHeight;

// The download site's scripts: each replaces a button's click handler by
// one that opens the stop page, which the browser then refuses.
std::vector<std::string> downloadSiteScripts(const std::string &stopPage)
{
    // The handler shared by the three scripts. Returning false cancels the clicked element's own
    // action, so opening the stop page is all that a click does.
    const std::string open = "function(){window.open('" + stopPage + "');return false;}";
    // Each script looks for its own element and returns quietly if it is missing, so the whole set
    // can be run on a page that has one of the lists, several or none. The third one covers every
    // link inside its list, the others a single button.
    return {"(function(){var p=document.getElementById('PlayBtn');if(!p)return;"
            "var b=p.parentNode.getElementsByClassName('download_btn')[0];"
            "if(b&&b.firstElementChild)b.firstElementChild.onclick=" +
                open + ";})();",
            "(function(){var c=document.getElementById('_all_check_0');if(!c)return;"
            "var b=c.parentNode.getElementsByClassName('dl_all')[0];if(b)b.onclick=" +
                open + ";})();",
            "(function(){var l=document.getElementById('download_list_0');if(!l)return;"
            "var a=l.getElementsByTagName('a');for(var i=0;i<a.length;i++)a[i].onclick=" +
                open + ";})();"};
}

ui::LayoutBuilders::Objects buildScreen(const std::shared_ptr<fnd::Object> &owner)
{
    auto screen = std::dynamic_pointer_cast<DetectViewController>(owner);
    std::weak_ptr<DetectViewController> weak = screen;
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kHeight));
    view->setBackgroundColor(ui::Color::white(1));
    // The bubble at the right edge of the page, half way down, under the
    // fixed arrow of the first-use hint that names it: found image with the
    // count, or the not-found button. It shows on the start page too (as
    // not found), where that hint first appears.
    auto bubble = std::make_shared<ui::View>(ui::Rect(kWidth - 78, 320, 64, 64));
    auto found = std::make_shared<ui::ImageView>(bubble->bounds());
    found->setImage(qz_imageNamed("detect_resource_found"));
    found->setHidden(true);
    auto count = NBDetect::label({0, 18, 64, 28}, "", 18, ui::Color::whiteColor());
    count->setTextAlignment(ui::TextAlignment::Center);
    auto none = NBDetect::button(bubble->bounds(), "", [weak] {
        if (auto s = weak.lock())
            s->detectAction();
    });
    none->setImage(qz_imageNamed("detect_resource_nofound"));
    // An invisible button over the whole bubble. The not-found button is hidden once something is
    // found, so without this one the count could not be tapped.
    auto tap = std::make_shared<ui::Button>(ui::ButtonType::Custom, bubble->bounds());
    tap->addHandler(
        [weak](ui::Control &) {
            if (auto s = weak.lock())
                s->detectAction();
        },
        ui::ControlEventTouchUpInside);
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{found, count, none, tap})
        bubble->addSubview(v);
    view->addSubview(bubble);
    if (screen) {
        screen->setView(view);
        screen->detectView = bubble;
        screen->detectLabel = count;
        screen->detectImgView = found;
        screen->detectNoFoundedBtn = none;
        // The loading view for a task being created covers the whole screen, not just the bubble.
        screen->loadingView = view;
    }
    return {view};
}

} // namespace

void registerDetectViewLayout()
{
    ui::LayoutBuilders::registerBuilder(kLayout, buildScreen);
}

DetectViewController::DetectViewController() : ui::ViewController(kLayout) {}

// observe is called after construction because self() needs a shared pointer that already owns the
// object, which the constructor does not have.
std::shared_ptr<DetectViewController> DetectViewController::create()
{
    std::shared_ptr<DetectViewController> screen(new DetectViewController());
    screen->observe();
    return screen;
}

std::shared_ptr<DetectViewController> DetectViewController::self()
{
    return std::static_pointer_cast<DetectViewController>(sharedController());
}

DetectViewController::~DetectViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    // An id of 0 means that observe never ran and there is nothing to remove.
    if (quicklinkObserver_)
        NBDetect::detectData().uQuicklinkCount.removeObserver(quicklinkObserver_);
    if (webView)
        webView->stopLoading();
}

// The handlers capture a weak pointer, as the notification center and the shared record live
// longer than this screen and must not keep it alive.
void DetectViewController::observe()
{
    auto &center = fnd::NotificationCenter::defaultCenter();
    std::weak_ptr<DetectViewController> weak = self();
    center.addObserver(this, "rspDetectResource:", [weak](const fnd::Notification &n) {
        if (auto s = weak.lock())
            s->rspDetectResource(NBNotification::parameter(n));
    });
    center.addObserver(this, "rspCreatMutiVaveriTask:", [weak](const fnd::Notification &n) {
        // An error means no batch ran (the logic has made its offer): the
        // counts are those of an earlier batch.
        if (auto s = weak.lock(); s && !NBError::isError(NBNotification::parameter(n)))
            s->rspCreatMutiVaveriTask();
    });
    center.addObserver(this, ui::kApplicationDidEnterBackgroundNotification,
                       [weak](const fnd::Notification &) {
                           if (auto s = weak.lock())
                               s->enteredBackground();
                       });
    quicklinkObserver_ =
        NBDetect::detectData().uQuicklinkCount.addObserver([weak](uint32_t, uint32_t count) {
            if (auto s = weak.lock())
                s->quicklinkCountChanged(count);
        });
}

void DetectViewController::viewDidLoad()
{
    // Must come before the size is read: uQuicklinkCount is the base from which the bar counts new
    // links, and a base taken too early would show the loaded ones as added.
    NBDetect::quicklinkLogic().getQuicklinkListDataToCache();
    uQuicklinkCount = static_cast<uint32_t>(NBDetect::detectData().marDetectQuicklinkList->size());
    mainVC = DetectMainViewController::create(self());
    ui::ViewPtr page = mainVC->view();
    page->setFrame({0, kPageTop, kWidth, kHeight - kPageTop});
    view()->addSubview(page);
    inputboxVC = DetectInputBoxViewController::create(self());
    ui::ViewPtr box = inputboxVC->view();
    box->setFrame({0, 0, kWidth, DetectInputBoxViewController::kBarHeight});
    view()->addSubview(box);
    // The start page and the bar were added over the bubble, which the layout had put in first;
    // this lifts it back on top.
    view()->bringSubviewToFront(detectView.get());
    inputboxVC->setInputBoxState(NBInputBoxInitial, false);
    refreshBtnState();
    panGesture = std::make_shared<ui::PanGestureRecognizer>();
    panGesture->setDelegate(self());
    std::weak_ptr<DetectViewController> weak = self();
    panGesture->addHandler([weak](ui::GestureRecognizer &pan) {
        // The pan serves as a trigger: its beginning opens the panel once, and the rest of the
        // movement is ignored.
        if (auto s = weak.lock(); s && pan.state() == ui::GestureState::Began)
            s->detectAction();
    });
    view()->addGestureRecognizer(panGesture);
}

// Decides for the screen's own pan; other recognizers that ask here are let through.
bool DetectViewController::gestureRecognizerShouldBegin(ui::GestureRecognizer &recognizer)
{
    if (&recognizer != panGesture.get())
        return true;
    const ui::Point v = panGesture->velocityInView(view().get());
    // Accepts a movement to the left that is more sideways than vertical. A velocity of (-300,
    // 120) opens the panel, while (-100, 250) is left to scrolling and (200, 0) is refused for its
    // direction.
    return v.x < 0 && std::abs(v.x) > std::abs(v.y);
}

void DetectViewController::viewWillDisappear(bool)
{
    if (auto layer = NBDetect::uiLayer(); layer && layer->vaveriVC)
        layer->vaveriVC->viewWillAppear(false);
}

// ---- opening pages ---------------------------------------------------------------------

bool DetectViewController::createWebView()
{
    // An existing web view is used again, so its back and forward history survives the next
    // address.
    if (webView)
        return true;
    // The browser engine needs a display; without one no page can show.
    if (!gdk_display_get_default())
        return false;
    webView = std::make_shared<ui::WebView>(ui::Rect(0, kPageTop, kPageWidth, kPageHeight));
    webView->setScalesPageToFit(true);
    webView->setDelegate(self());
    // Index 0 puts the page under the start page, the bar and the bubble. It becomes visible when
    // loadUrl hides the start page.
    view()->insertSubview(webView, 0);
    return true;
}

void DetectViewController::loadUrl(std::string text)
{
    bCanPlaySounds = true;
    // Loads the view if needed, because viewDidLoad creates mainVC and inputboxVC, which are used
    // below.
    view();
    if (!createWebView()) {
        QZCommonKits::MessageBox(std::string("您可以尝试刷新界面，或返回上一个界面"),
                                 std::string("网页加载失败"));
        return;
    }
    mainVC->view()->setHidden(true);
    // The bar shows the readable form of the address, while the request and the detection below
    // use the loadable one.
    inputboxVC->urlTF->setText(NBDetect::displayText(text));
    currentRequestURL = text;
    inputboxVC->setInputBoxState(NBInputBoxRegular, true);
    const std::string address = NBDetect::loadableURL(text);
    webView->loadRequest(fnd::UrlRequest(address));
    // Started here because shouldStartLoadWithRequest detects clicked links alone. When the page
    // finishes, the same address is not detected again as long as detectingURL still holds it.
    detectWithLoadUrl(address);
}

bool DetectViewController::urlDownloadableWithRequestUrl(const std::string &url)
{
    const std::string suffix = "download.php";
    // The length is checked first because the subtraction is unsigned: a 5-character address minus
    // 12 would wrap to a huge position. An address ending in "download.php" passes here, one
    // ending in "download.php?id=3" depends on urlDownloadable.
    const bool php = url.size() >= suffix.size() &&
                     url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (!NBDetect::detectLogic().urlDownloadable(url) && !php)
        return false;
    // Kept until the alert is answered, since answerDownloadable is given a button index and no
    // address.
    downloadableURL = url;
    QZCommonKits::MessageBox(std::string("确认添加任务到离线空间？"), std::string("链接可下载"),
                             NBDetectAlertDownloadable, self(),
                             QZCommonKits::Buttons{"取消", "确定"});
    // True tells shouldStartLoadWithRequest to refuse the page, as the user is being asked about a
    // download instead.
    return true;
}

// ---- tool bar ----------------------------------------------------------------------------

void DetectViewController::backAction()
{
    bCanPlaySounds = true;
    // Set before the page changes, so that a resource panel opened in the meantime waits for the
    // new result and does not list the old page's.
    NBDetect::detectData().bLogicDetecting.set(true);
    showResourceBubbleWithCount(0);
    // With no address here, a late reply for the page being left is dropped, and the page returned
    // to is detected even if it has the address just detected.
    detectingURL.clear();
    if (webView)
        webView->goBack();
}

// Prepares the same state as backAction before moving, for the same reasons.
void DetectViewController::fowardAction()
{
    bCanPlaySounds = true;
    NBDetect::detectData().bLogicDetecting.set(true);
    showResourceBubbleWithCount(0);
    detectingURL.clear();
    if (webView)
        webView->goForward();
}

void DetectViewController::refreshAction()
{
    bCanPlaySounds = true;
    // webViewDidFinishLoad skips the report for an address equal to this one, so a reloaded page
    // would not be reported again without the reset.
    strPreviousReportOpenUrl.clear();
    if (webView)
        webView->reload();
}

void DetectViewController::stopLoadAction()
{
    if (webView)
        webView->stopLoading();
}

void DetectViewController::homeAction()
{
    // The web view has to be gone before the buttons are refreshed, as they take their state from
    // it.
    resetDetectView();
    refreshBtnState();
    strPreviousReportOpenUrl.clear();
    NBDetect::detectLogic().clearDetectResourceList();
}

// Saves the page that last finished loading, even if another is loading now. Without a title or an
// address nothing is saved or reported.
bool DetectViewController::saveAction()
{
    if (strFinishedLoadWebName.empty() || strFinishedLoaWebURL.empty())
        return false;
    const int32_t result = NBDetect::quicklinkLogic().addQuicklinkWithParam(
        NBDetect::displayText(strFinishedLoadWebName), NBDetect::displayText(strFinishedLoaWebURL));
    if (result == kNBQuicklinkErrorDuplicate)
        QZCommonKits::MessageBox(NBMessageDescription::descriptionByCode(806));
    else if (result != 0)
        QZCommonKits::MessageBox("添加到收藏失败！错误码：" + std::to_string(result));
    // The shared record is filled before report is called. A failed attempt is reported too, with
    // its error code as the result.
    NBReportData &report = NBDetect::reportData();
    report.iActionPromoter = 0;
    report.strName = strFinishedLoadWebName;
    report.strURL = strFinishedLoaWebURL;
    report.lResult = result;
    NBDetect::report(24);
    return result == 0;
}

// The web view stays alive behind the hidden screen, so a playing video has to be paused by hand.
void DetectViewController::closeDetectViewAction()
{
    if (webView && UIWebViewNB::hasVideo(*webView))
        UIWebViewNB::pause(*webView);
    if (auto root = NBDetect::rootScreen())
        root->hideBottomLayerRightView();
}

void DetectViewController::detectAction()
{
    auto root = NBDetect::rootScreen();
    if (!root)
        return;
    if (webView)
        webView->setKeyboardFocus(false);
    // The root screen is handed the view and a callback, not the controller. This member keeps the
    // controller alive until the callback releases it.
    resourceVC = DetectResourceViewController::create(self());
    std::weak_ptr<DetectViewController> weak = self();
    root->showTopLayerRightView(resourceVC->view(), [weak] {
        if (auto s = weak.lock())
            s->resourceVC.reset();
    });
}

void DetectViewController::addQuicklinkAction()
{
    auto root = NBDetect::rootScreen();
    if (!root)
        return;
    // Held in the member for the same reason as resourceVC: its view alone would not keep the
    // controller alive.
    addQuicklinkVC = DetectAddQuicklinkViewController::create(self());
    std::weak_ptr<DetectViewController> weak = self();
    root->showTopLayerRightView(addQuicklinkVC->view(), [weak] {
        if (auto s = weak.lock())
            s->addQuicklinkVC.reset();
    });
}

// ---- detection ----------------------------------------------------------------------------

void DetectViewController::startDetection(const std::string &url)
{
    // Stored before the request, since rspDetectResource compares the reply with it and a reply
    // may come at once. The bubble is emptied so that the last page's count does not stand for the
    // new one.
    detectingURL = url;
    showResourceBubbleWithCount(0);
    NBDetect::detectLogic().reqDetectResource(url);
}

void DetectViewController::detectWithLoadUrl(const std::string &url)
{
    if (url != "about:blank" && url.size() > 9)
        startDetection(url);
}

// Detects a clicked link as soon as its load begins. The comparison with detectingURL avoids a
// second request for a page already in work.
void DetectViewController::detectWithShouldStartLoadRequestUrl(const std::string &url,
                                                               ui::WebViewNavigationType type)
{
    if (type == ui::WebViewNavigationType::LinkClicked && url != "about:blank" && url.size() > 5 &&
        url != detectingURL)
        startDetection(url);
}

// Covers the loads that did not come from a clicked link, such as going back. Links are left out
// because they were detected when their load began.
void DetectViewController::detectWithDidFinishLoadRequestUrl(const std::string &url)
{
    if (theWebviewNavigationType != ui::WebViewNavigationType::LinkClicked &&
        url != "about:blank" && url.size() > 5 && url != detectingURL)
        startDetection(url);
}

// Takes an array whose first element is the address the detection was for. A reply for another
// page, or one arriving when no page is being detected, is dropped.
void DetectViewController::rspDetectResource(const fnd::Value &parameter)
{
    if (!parameter.isArray() || parameter.size() == 0 || !parameter[0].isString() ||
        parameter[0].asString() != detectingURL || detectingURL.empty())
        return;
    // Copied because detectingURL can change before the delayed reset below compares against it.
    const std::string page = detectingURL;
    // The bubble is filled when the array holds the address and nothing more. A result of -1 from
    // the fetch leaves the bubble as it is.
    if (parameter.size() < 2) {
        const size_t count = NBDetect::detectData().marDetectResourceIDList->size();
        if (NBDetect::detectLogic().getDetectResourceListInfoFromGQM() != -1)
            showResourceBubbleWithCount(count);
    }
    // Forget the page a little later, but only while no other detection
    // (a link followed meanwhile) has taken its place: a reset of a newer
    // detection would drop its reply and leave its bubble empty.
    std::weak_ptr<DetectViewController> weak = self();
    fnd::RunLoop::main().performAfter(kDetectingResetDelay, [weak, page] {
        if (auto s = weak.lock(); s && s->detectingURL == page)
            s->detectingURL.clear();
    });
}

void DetectViewController::showResourceBubbleWithCount(size_t count)
{
    // The bubble's parts are outlets and exist once the view is loaded.
    view();
    detectLabel->setText(NBDetect::bubbleText(count));
    detectImgView->setHidden(count == 0);
    detectNoFoundedBtn->setHidden(count != 0);
    // The sound plays once per page opened: loading, going back or forward, refreshing and
    // following a link arm the flag, and the first count above 0 uses it up. A count of 0 leaves
    // it armed for the result still to come.
    if (count > 0 && bCanPlaySounds) {
        bCanPlaySounds = false;
        if (auto layer = NBDetect::uiLayer())
            layer->nb_playSounds(NBSoundResourcesFound);
    }
}

// ---- state ----------------------------------------------------------------------------

void DetectViewController::refreshBtnState()
{
    // The bar is created in viewDidLoad, so there is nothing to update before that.
    if (!inputboxVC)
        return;
    DetectInputBoxViewController &box = *inputboxVC;
    box.fowardBtn->setEnabled(webView && webView->canGoForward());
    box.backBtn->setEnabled(webView && webView->canGoBack());
    // Enabled exactly while a web view exists, which lets answerCreated read this button as a sign
    // that the start page is showing.
    box.homeBtn->setEnabled(webView != nullptr);
    box.saveBtn->setEnabled(webView && currentRequestURL != "about:blank" &&
                            !currentRequestURL.empty());
}

// Returns to the start page: ends a running load, lets go of the web view with its history, and
// puts bubble, bar and count base back to their first state.
void DetectViewController::resetDetectView()
{
    if (webView && webView->isLoading()) {
        webView->stopLoading();
        // The stopped load is passed on as a cancelled one, so that the bar, the logic and the
        // report learn that it ended. didFailLoadWithError shows no message box for -999.
        fnd::Error cancelled;
        cancelled.domain = fnd::kUrlErrorDomain;
        cancelled.code = -999;
        cancelled.message = "The operation couldn’t be completed. (NSURLErrorDomain error -999.)";
        didFailLoadWithError(*webView, ui::WebLoadError{cancelled, currentRequestURL});
    }
    if (webView) {
        // Detached before release, so that a late callback from the old web view does not reach
        // this screen.
        webView->setDelegate({});
        webView->removeFromSuperview();
        webView.reset();
    }
    showResourceBubbleWithCount(0);
    // A new base for the bar's "+n" label, which from here on counts links added after the return
    // to the start page.
    uQuicklinkCount = static_cast<uint32_t>(NBDetect::detectData().marDetectQuicklinkList->size());
    inputboxVC->quicklinkaddCountLabel->setText("");
    inputboxVC->setInputBoxState(NBInputBoxInitial, false);
    mainVC->view()->setHidden(false);
}

// Ignores the count it is given and compares the list with the base taken earlier: base 5 and 7
// links give "+2", base 5 and 4 links give an empty label. The difference is signed because an
// unsigned one would wrap when links were removed.
void DetectViewController::quicklinkCountChanged(uint32_t)
{
    if (!inputboxVC)
        return;
    const auto now = static_cast<int64_t>(NBDetect::detectData().marDetectQuicklinkList->size());
    const int64_t added = now - static_cast<int64_t>(uQuicklinkCount);
    inputboxVC->quicklinkaddCountLabel->setText(added > 0 ? "+" + std::to_string(added) : "");
}

// Acts when a password is set: the page and the address field both give up keyboard focus. Either
// may be missing if nothing has been opened yet.
void DetectViewController::enteredBackground()
{
    if (!NBCoreServices::existPassWord())
        return;
    if (webView)
        webView->setKeyboardFocus(false);
    if (inputboxVC)
        inputboxVC->urlTF->resignFirstResponder();
}

// ---- web view ----------------------------------------------------------------------------

bool DetectViewController::shouldStartLoadWithRequest(ui::WebView &, const fnd::UrlRequest &request,
                                                      ui::WebViewNavigationType type)
{
    // Remembered for detectWithDidFinishLoadRequestUrl, as the finish callback brings no
    // navigation type.
    theWebviewNavigationType = type;
    const std::string url = request.url;
    currentRequestURL = url;
    const std::string otherApp =
        fnd::UserDefaults::standard().stringForKey(kNBDetectOtherAppLinkKey);
    // An empty setting is ruled out first, so that it does not match an empty address.
    if (!otherApp.empty() && url == otherApp)
        return false;
    if (!NBDetect::detectLogic().logicDetect_webViewShouldStartLoadWithURL(url))
        return false;
    // Comes after the two refusals because it puts up an alert: an address that is refused anyway
    // should not lead to a question.
    if (urlDownloadableWithRequestUrl(url))
        return false;
    // The bar follows pages reached by link or history; for an address passed to loadUrl the text
    // is already set there.
    if (type == ui::WebViewNavigationType::LinkClicked ||
        type == ui::WebViewNavigationType::BackForward) {
        bCanPlaySounds = true;
        if (NBString::legalStrURL(url))
            inputboxVC->urlTF->setText(NBDetect::displayText(url));
    }
    detectWithShouldStartLoadRequestUrl(url, type);
    refreshBtnState();
    return true;
}

void DetectViewController::webViewDidStartLoad(ui::WebView &web)
{
    const std::string url = web.currentUrl();
    // If the web view has no address yet, the one stored by shouldStartLoadWithRequest stays in
    // use.
    if (!url.empty())
        currentRequestURL = url;
    inputboxVC->inputBox_webViewDidStartLoadURL(currentRequestURL);
    NBDetect::detectLogic().logicDetect_webViewDidStartLoadURL(currentRequestURL);
    refreshBtnState();
}

void DetectViewController::webViewDidFinishLoad(ui::WebView &web)
{
    // Turns off the menu WebKit opens on a long press. The style belongs to the document, so it is
    // set again for each finished page.
    web.stringByEvaluatingJavaScriptFromString("document.body.style.webkitTouchCallout='none';");
    const std::string page = web.currentUrl();
    // A page that finishes several times in a row under one address is reported once.
    // refreshAction and homeAction clear the stored address to allow a new report.
    if (page != strPreviousReportOpenUrl) {
        NBReportData &report = NBDetect::reportData();
        report.strURL = page;
        report.lResult = 0;
        NBDetect::report(23);
        strPreviousReportOpenUrl = page;
    }
    currentRequestURL = page;
    inputboxVC->inputBox_webViewDidFinishLoadURL(currentRequestURL);
    NBDetect::detectLogic().logicDetect_webViewDidFinishLoadURL(currentRequestURL);
    // Title and address come from the document itself; saveAction uses this pair later, so it
    // always refers to a finished page.
    strFinishedLoadWebName = web.stringByEvaluatingJavaScriptFromString("document.title");
    strFinishedLoaWebURL = web.stringByEvaluatingJavaScriptFromString("document.location.href");
    refreshBtnState();
    detectWithDidFinishLoadRequestUrl(page);
    // A page without a title gets no history entry.
    if (!strFinishedLoadWebName.empty() && !strFinishedLoaWebURL.empty())
        NBDetect::quicklinkLogic().addHistoryWithParam(
            NBDetect::displayText(strFinishedLoadWebName),
            NBDetect::displayText(strFinishedLoaWebURL));
    preventGalvor(page);
}

// Runs after the page has finished, because the scripts change elements that must already exist;
// run earlier they would find none and do nothing.
void DetectViewController::preventGalvor(const std::string &url)
{
    if (!webView)
        return;
    const std::string stopPage = NBDetectStopPageURL();
    if (!stopPage.empty()) {
        // The stop page is "http://HOST/stophere": the site is its first part.
        const std::string site =
            stopPage.substr(0, stopPage.size() - std::string("stophere").size());
        if (url.compare(0, site.size(), site) == 0) {
            for (const std::string &script : downloadSiteScripts(stopPage))
                webView->stringByEvaluatingJavaScriptFromString(script);
            return;
        }
    }
    if (NBDetectIsDirectorySitePage(url))
        webView->stringByEvaluatingJavaScriptFromString("iosClientVerCallBack(2)");
}

void DetectViewController::didFailLoadWithError(ui::WebView &, const ui::WebLoadError &failure)
{
    currentRequestURL = failure.failingUrl;
    const int64_t code = failure.error.code;
    // These three codes bring up no message box; -999 is also the one resetDetectView sends for a
    // load it stopped. The bar, the logic and the report still receive them below.
    if (code != -999 && code != 102 && code != -1009)
        QZCommonKits::MessageBox(std::string("您可以尝试刷新界面，或返回上一个界面"),
                                 std::string("网页加载失败"));
    inputboxVC->inputBox_webViewDidFailLoadWithError(failure);
    NBDetect::detectLogic().logicDetect_webViewDidFailLoadWithError(fnd::Value(failure.error));
    refreshBtnState();
    NBReportData &report = NBDetect::reportData();
    report.strURL = failure.failingUrl;
    report.lResult = static_cast<int32_t>(code);
    NBDetect::report(23);
}

// ---- offline tasks ----------------------------------------------------------------------

void DetectViewController::clickedButtonAtIndex(ui::AlertView &alert, int index)
{
    // Both kinds of alert have this screen as delegate, and the tag given when the box was made
    // tells which question was answered.
    if (alert.tag() == NBDetectAlertDownloadable)
        answerDownloadable(index);
    else if (alert.tag() == NBDetectAlertCreated)
        answerCreated(index);
}

void DetectViewController::answerDownloadable(int index)
{
    // Buttons count from 0, so 1 is the confirming one; cancelling does nothing more.
    if (index != 1)
        return;
    // Checked before the request, so that a full space is explained at once and no loading view
    // appears.
    if (!NBSupportCore::shareSupportCore()
             ->logicLayer->authorityLogic->vaveriRenewalAndCreatLimit()) {
        QZCommonKits::MessageBox(std::string("您的离线空间已满，请清理后重试。"),
                                 std::string("创建失败"));
        return;
    }
    std::weak_ptr<DetectViewController> weak = self();
    // Listening starts before the task is created, so that an immediate reply is caught.
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, "rspCreatVaveriTask:", [weak](const fnd::Notification &n) {
            if (auto s = weak.lock())
                s->rspCreatVaveriTask(NBNotification::parameter(n));
        });
    qz_showLoadingViewWithText(*loadingView, std::string("正在创建..."));
    NBDetect::reportData().iActionPromoter = 3;
    // The task is passed as name and then address. The name is a fixed text, because just the
    // address was kept when the alert was shown.
    if (const auto &create = NBDetect::detectLogic().links.createOfflineTask)
        create(fnd::Value(fnd::Array{fnd::Value("未知文件名"), fnd::Value(downloadableURL)}));
}

void DetectViewController::rspCreatVaveriTask(const fnd::Value &parameter)
{
    // The resource panel uses the same notification name, so listening on would answer its tasks
    // here as well. Removal is by this object and leaves the panel's own registration in place.
    fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspCreatVaveriTask:");
    qz_hideLoadingView(*loadingView);
    if (NBError::isError(parameter)) {
        const int64_t code = parameter.asError().code;
        // Stays 805 unless a code below has its own text: -15 gives 718, while an unlisted -3
        // keeps 805.
        int text = 805;
        if (code == 102409)
            text = 716;
        else if (code == 107538 || code == -19)
            text = 717;
        else if (code == 11 || code == -15)
            text = 718;
        NBMessageDescription::showDescriptionByCode(text);
        return;
    }
    QZCommonKits::MessageBox(std::string("创建离线任务成功!"), std::string(""),
                             NBDetectAlertCreated, self(), QZCommonKits::Buttons{"确认", "查看"});
}

// Reads the totals of the finished batch from the shared record. The box has the same tag as the
// one for a single task, so its second button also leads to answerCreated.
void DetectViewController::rspCreatMutiVaveriTask()
{
    const NBVaveriData &offline = *NBSupportCore::data().vaveriData;
    QZCommonKits::MessageBox("共创建" + std::to_string(offline.uMutiTaskCount) +
                                 "个离线任务，成功" +
                                 std::to_string(offline.uMutiTaskSuccessfulCount) + "个，失败" +
                                 std::to_string(offline.uMutiTaskFailedCount) + "个",
                             std::string("创建离线任务完成!"), NBDetectAlertCreated, self(),
                             QZCommonKits::Buttons{"确认", "查看"});
}

void DetectViewController::answerCreated(int index)
{
    if (index == 1) {
        // Looked up when the user answers, not when the task was made, because the row is a
        // position in a list that may have changed since.
        const int64_t row = NBDetect::detectLogic().vaveriIndexByVaveriTaskId(
            NBDetect::detectData().ullVaveriTaskIdCreated);
        if (row == kNBDetectNoTaskIndex) {
            closeDetectViewAction();
            return;
        }
        // This way out does not pass through closeDetectViewAction, so the video is paused here
        // too.
        if (webView && UIWebViewNB::hasVideo(*webView))
            UIWebViewNB::pause(*webView);
        // The file is opened once the browser is out of the way. The row is captured by value
        // because this method has returned by then.
        if (auto root = NBDetect::rootScreen())
            root->hideBottomLayerRightViewWithCompletion([row] {
                if (auto layer = NBDetect::uiLayer())
                    NBScreens::send(layer->vaveriVC, "openFileAtIndex:", fnd::Value(row));
            });
    }
    // A disabled home button means the start page is showing, and the address left in the field is
    // cleared. With a page open the text stays, as it names that page.
    if (inputboxVC && !inputboxVC->homeBtn->isEnabled())
        inputboxVC->urlTF->setText("");
}

// The in-app browser: the address box on top, the start page while no
// page is shown, and a web view behind both once a page is opened. Every
// navigation goes through the detection logic's interception rules; each
// new page starts a detection of its downloadable links, whose count shows
// in a bubble that opens the detected-resource list. Finished pages go to
// the history and can be saved as quick links; a downloadable link is
// offered as an offline task; the download buttons of our own download
// site are neutralised. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "RootViewController.h"
#include "fnd_value.h"
#include "ui_alert_view.h"
#include "ui_button.h"
#include "ui_gesture.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_view_controller.h"
#include "ui_web_view.h"

class DetectInputBoxViewController;
class DetectMainViewController;
class DetectResourceViewController;
class DetectAddQuicklinkViewController;

// The user-defaults key of the App Store link of our other application,
// which pages may not open; unset, no navigation matches it.
inline constexpr const char *kNBDetectOtherAppLinkKey = "NBDetectOtherAppStoreLink";

class DetectViewController : public ui::ViewController,
                             public ui::WebViewDelegate,
                             public ui::AlertViewDelegate,
                             public ui::GestureRecognizerDelegate
{
  public:
    static std::shared_ptr<DetectViewController> create();
    ~DetectViewController() override;
    const char *className() const override { return "DetectViewController"; }

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    // ---- called by the address box, the start page and the quick-link screens ------
    void loadUrl(std::string text);
    // YES when url is directly downloadable and the user was asked to make
    // it an offline task.
    bool urlDownloadableWithRequestUrl(const std::string &url);
    void backAction();
    void fowardAction();
    void refreshAction();
    void stopLoadAction();
    void homeAction();
    // YES when the finished page was saved as a quick link.
    bool saveAction();
    void closeDetectViewAction();
    void detectAction();
    // A pan that begins leftward, more than up or down, opens the found
    // resources as the detect button does; other pans are left to the page
    // and its lists: a drag down a page (selecting its text) that drifts a
    // little left at its start stays the page's.
    bool gestureRecognizerShouldBegin(ui::GestureRecognizer &recognizer) override;
    // Opens the add-quick-link screen in the main screen's top panel.
    void addQuicklinkAction();

    // ---- detection ------------------------------------------------------------------
    void detectWithLoadUrl(const std::string &url);
    void detectWithShouldStartLoadRequestUrl(const std::string &url,
                                             ui::WebViewNavigationType type);
    void detectWithDidFinishLoadRequestUrl(const std::string &url);
    void rspDetectResource(const fnd::Value &parameter);
    void showResourceBubbleWithCount(size_t count);
    // The detection counted for page (a reply that matched) is forgotten 1 s
    // later, unless another detection took its place meanwhile.
    static constexpr double kDetectingResetDelay = 1.0;

    void refreshBtnState();
    void resetDetectView();

    // ---- web view -------------------------------------------------------------------
    bool shouldStartLoadWithRequest(ui::WebView &, const fnd::UrlRequest &request,
                                    ui::WebViewNavigationType type) override;
    void webViewDidStartLoad(ui::WebView &) override;
    void webViewDidFinishLoad(ui::WebView &) override;
    void didFailLoadWithError(ui::WebView &, const ui::WebLoadError &error) override;
    void clickedButtonAtIndex(ui::AlertView &alert, int index) override;

    // Rewires a finished page of our own sites: the download site's
    // buttons open the refused stop page; the directory site is told that
    // it runs in this client.
    void preventGalvor(const std::string &url);

    // State.
    std::shared_ptr<ui::WebView> webView;
    std::shared_ptr<DetectInputBoxViewController> inputboxVC;
    std::shared_ptr<DetectMainViewController> mainVC;
    std::shared_ptr<DetectResourceViewController> resourceVC;
    std::shared_ptr<ui::PanGestureRecognizer> panGesture;
    std::shared_ptr<DetectAddQuicklinkViewController> addQuicklinkVC;
    std::string currentRequestURL;
    std::string detectingURL;
    std::string downloadableURL;
    std::string strFinishedLoadWebName;
    std::string strFinishedLoaWebURL;
    std::string strPreviousReportOpenUrl;
    ui::WebViewNavigationType theWebviewNavigationType = ui::WebViewNavigationType::Other;
    bool bCanPlaySounds = false;
    uint32_t uQuicklinkCount = 0;

    // Outlets, set by the layout "DetectViewController".
    ui::ViewPtr detectView;
    ui::LabelPtr detectLabel;
    ui::ImageViewPtr detectImgView;
    ui::ButtonPtr detectNoFoundedBtn;
    ui::ViewPtr loadingView;

    // The web view's place: under the address box, behind everything.
    static constexpr double kPageTop = 45;
    static constexpr double kPageWidth = 944;
    static constexpr double kPageHeight = RootViewController::kHeight - kPageTop;

  private:
    DetectViewController();
    void observe();
    // False without a display to run the browser engine on.
    bool createWebView();
    void startDetection(const std::string &url);
    void answerDownloadable(int index);
    void answerCreated(int index);
    void rspCreatVaveriTask(const fnd::Value &parameter);
    void rspCreatMutiVaveriTask();
    void quicklinkCountChanged(uint32_t count);
    void enteredBackground();
    std::shared_ptr<DetectViewController> self();

    uint64_t quicklinkObserver_ = 0;
};

void registerDetectViewLayout();

// A local file (a picture) in a web view over the root screen, under a
// toolbar with its name and a done button; reports each finished load or
// the load's failure to its delegate. Main thread; the web view needs a
// display.
#pragma once

#include <memory>
#include <string>

#include "fnd_value.h"
#include "ui_label.h"
#include "ui_view_controller.h"
#include "ui_web_view.h"

class WebViewViewController;

// Both optional.
class WebViewViewControllerDelegate
{
  public:
    virtual ~WebViewViewControllerDelegate() = default;
    virtual void webViewDidFinishedOpenFile(WebViewViewController &) {}
    virtual void webViewDidFailedOpenFile(WebViewViewController &, const fnd::Value & /*error*/) {}
};

class WebViewViewController : public ui::ViewController, public ui::WebViewDelegate
{
  public:
    WebViewViewController() : ui::ViewController("WebViewViewController") {}
    const char *className() const override { return "WebViewViewController"; }

    std::shared_ptr<ui::WebView> webView;
    std::shared_ptr<ui::Label> fileNameL;
    ui::ViewPtr toolBar;
    ui::ButtonPtr doneButton;
    // Not retained: the file-open controller owns this screen.
    std::weak_ptr<WebViewViewControllerDelegate> delegate;
    // Run by the done button after the view is gone (the owner lets go).
    std::function<void()> onDone;

    void loadView() override;
    void viewDidLoad() override;
    void openFileWithName(const std::string &name, const std::string &url, const ui::ViewPtr &view);
    void doneAction();

    void webViewDidFinishLoad(ui::WebView &) override;
    void didFailLoadWithError(ui::WebView &, const ui::WebLoadError &error) override;
};

/*
 * Builds a web view under a bar with a title and a done button, and loads one URL into it.
 * loadView creates the views that the later calls use, and viewDidLoad makes the controller the
 * web view's delegate. Load results then go on to the controller's own delegate if it still
 * exists.
 */
#include "WebViewViewController.h"

#include "ui_button.h"

namespace
{
constexpr double kBarHeight = 44;
}

void WebViewViewController::loadView()
{
    auto root = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 768));
    root->setBackgroundColor(ui::Color::whiteColor());
    toolBar = std::make_shared<ui::View>(ui::Rect(0, 0, 1024, kBarHeight));
    toolBar->setBackgroundColor(ui::Color::white(0.15));
    fileNameL = std::make_shared<ui::Label>(ui::Rect(120, 0, 784, kBarHeight));
    fileNameL->setTextColor(ui::Color::whiteColor());
    fileNameL->setTextAlignment(ui::TextAlignment::Center);
    doneButton = std::make_shared<ui::Button>(ui::ButtonType::Custom,
                                              ui::Rect(1024 - 90, 0, 80, kBarHeight));
    doneButton->setTitle("完成");
    doneButton->setTitleColor(ui::Color::whiteColor());
    // The controller holds the button and the button holds this handler, so a strong capture would
    // keep the controller alive for good.
    std::weak_ptr<WebViewViewController> weak =
        std::static_pointer_cast<WebViewViewController>(shared_from_this());
    doneButton->addHandler(
        [weak](ui::Control &) {
            if (auto self = weak.lock())
                self->doneAction();
        },
        ui::ControlEventTouchUpInside);
    toolBar->addSubview(fileNameL);
    toolBar->addSubview(doneButton);
    webView = std::make_shared<ui::WebView>(ui::Rect(0, kBarHeight, 1024, 768 - kBarHeight));
    webView->setScalesPageToFit(true);
    root->addSubview(webView);
    root->addSubview(toolBar);
    setView(root);
}

void WebViewViewController::viewDidLoad()
{
    webView->setDelegate(std::static_pointer_cast<WebViewViewController>(shared_from_this()));
}

void WebViewViewController::openFileWithName(const std::string &name, const std::string &url,
                                             const ui::ViewPtr &parent)
{
    // The label is created in loadView, so the view has to be loaded before this call. A null
    // parent skips only the attaching; the request still starts.
    fileNameL->setText(name);
    if (parent)
        parent->addSubview(view());
    webView->loadRequest(fnd::UrlRequest(url));
}

void WebViewViewController::doneAction()
{
    view()->removeFromSuperview();
    // Runs last because the owner may drop its reference here; the button handler's locked pointer
    // keeps the controller alive until this returns.
    if (onDone)
        onDone();
}

void WebViewViewController::webViewDidFinishLoad(ui::WebView &)
{
    if (auto d = delegate.lock())
        d->webViewDidFinishedOpenFile(*this);
}

void WebViewViewController::didFailLoadWithError(ui::WebView &, const ui::WebLoadError &error)
{
    if (auto d = delegate.lock())
        d->webViewDidFailedOpenFile(*this, fnd::Value(error.error));
}

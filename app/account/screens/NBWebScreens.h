// The account screens that show a web page: the user agreement (presented
// by the registration screen) and the partner-login page (presented by the
// login screen), which watches the pages the partner site loads and hands
// the account site's session-login return to the login logic. Landscape
// only. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "ui_image_view.h"
#include "ui_view_controller.h"
#include "ui_web_view.h"

class ProtocolViewController : public ui::ViewController, public ui::WebViewDelegate
{
  public:
    static std::shared_ptr<ProtocolViewController> create();
    const char *className() const override { return "ProtocolViewController"; }
    void viewDidLoad() override;

    // Loads the document at url (a plain request).
    void loadGalvorProtocol(const std::string &url);
    void webViewDidFinishLoad(ui::WebView &web) override;
    void backAction(ui::View *sender);

    std::shared_ptr<ui::WebView> protocolWebV;

  private:
    ProtocolViewController();
};

class AllianceLoginViewController : public ui::ViewController, public ui::WebViewDelegate
{
  public:
    static std::shared_ptr<AllianceLoginViewController> create();
    const char *className() const override { return "AllianceLoginViewController"; }
    void viewWillAppear(bool animated) override;

    bool shouldStartLoadWithRequest(ui::WebView &web, const fnd::UrlRequest &request,
                                    ui::WebViewNavigationType type) override;
    void webViewDidFinishLoad(ui::WebView &web) override;
    void backAction(ui::View *sender);

    std::string strUrl;
    std::shared_ptr<ui::WebView> webView;
    ui::ViewPtr contentView;
    ui::ImageViewPtr backGroundView, headerView;

  private:
    AllianceLoginViewController();
};

// The LAN share's first page while no sharing computer was ever found: a
// short explanation, the search button (which replaces the stack by a host
// screen), the how-to button and the close button; and the how-to panel,
// which explains how to share files from a computer and slides up over the
// main screen. Main thread only.
#pragma once

#include <memory>

#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_view.h"
#include "ui_view_controller.h"

class WirelessShareGuideViewController : public ui::ViewController
{
  public:
    static std::shared_ptr<WirelessShareGuideViewController> create();
    const char *className() const override { return "WirelessShareGuideViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void goToSearchHost();
    void detailAction();
    void cancelAction();

    // Set by the layout "WirelessShareGuideViewController".
    ui::ButtonPtr howTouseBtn;
    ui::ButtonPtr cancelButton;
    ui::ButtonPtr searchButton;

  private:
    WirelessShareGuideViewController();
};

class WirelessShareGuideDetail : public ui::View
{
  public:
    // A panel from its layout.
    static std::shared_ptr<WirelessShareGuideDetail> load();
    explicit WirelessShareGuideDetail(const ui::Rect &frame) : ui::View(frame) {}
    const char *className() const override { return "WirelessShareGuideDetail"; }

    // Adds the panel to view below its bottom and slides it up in 0.2 s;
    // the cover shows once it is in place.
    void showShareGuideContentAt(const ui::ViewPtr &view);
    void backAction();

    ui::ImageViewPtr headerImageView;
    ui::ImageViewPtr backImgageView;
    ui::ViewPtr coverView;
};

void registerWirelessShareGuideLayouts();

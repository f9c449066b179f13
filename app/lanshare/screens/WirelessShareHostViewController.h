// The LAN share's host screen: searches the local network for sharing
// computers, shows them as a grid of tiles (address, name, file count)
// under one of four state views (searching, finished, cancelled, nothing
// found), asks for a share's password with the password panel, and opens
// the chosen computer's root folder in a shared-file screen. Main thread
// only.
#pragma once

#include <memory>

#include "NBGridView.h"
#include "WirelessSharePassWordView.h"
#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_view_controller.h"

// One tile.
class WirelessShareHostCell : public ui::View
{
  public:
    explicit WirelessShareHostCell(const ui::Rect &frame) : ui::View(frame) {}
    const char *className() const override { return "WirelessShareHostCell"; }
    ui::LabelPtr ipLabel;
    ui::LabelPtr hostLable;
    ui::LabelPtr fileNumLable;
};

class WirelessShareHostViewController : public ui::ViewController,
                                        public QZGridViewDataSource,
                                        public QZGridViewDelegate,
                                        public WirelessSharePassWordViewDelegate
{
  public:
    // Observes the search replies and network changes for its whole life.
    static std::shared_ptr<WirelessShareHostViewController> create();
    ~WirelessShareHostViewController() override;
    const char *className() const override { return "WirelessShareHostViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Buttons; a null sender is the screen itself.
    void startSearchAction(ui::View *sender);
    void cancelSearchAction();
    void howToUseAction();
    void cancelAction();
    void networkStatusChanged();
    void openServer();
    void startSearchingAnimation();
    void showSearchCancelView();

    // Grid.
    ui::ViewPtr gridViewCellForRow(QZGridView &grid, int row, int column,
                                   const ui::ViewPtr &reused) override;
    int numberColumnsOfRowInGridView(QZGridView &) override { return kColumns; }
    double gapBetweenRowsInGridView(QZGridView &) override { return kGap; }
    ui::Size cellSizeInGridView(QZGridView &) override { return {kTile, kTile}; }
    int numberCellsInGridView(QZGridView &) override;
    void gridViewDidSelectCellAtRow(QZGridView &grid, int row, int column) override;

    void wirelessSharePassWordViewDidFinishVerifying(WirelessSharePassWordView &view,
                                                     bool success) override;

    // Outlets, set by the layout "WirelessShareHostViewController".
    std::shared_ptr<NBGridView> gridView;
    ui::ViewPtr searchingView, searchFinishView, searchCancelView, searchNofileView;
    ui::ButtonPtr stopSearchButton, startSearchButton, startSearchButton2, startSearchButton3;
    ui::ButtonPtr howToUseButton, howToUseButton2, cancelButton;
    ui::LabelPtr hostCountLable, hostCountLable2;
    std::weak_ptr<ui::ImageView> searchMagnifier;
    bool bViewAppear = false;
    // The password panel while it is up.
    std::shared_ptr<WirelessSharePassWordView> passWordView;

    static constexpr int kColumns = 4;
    static constexpr double kTile = 153;
    static constexpr double kGap = 10;
    static constexpr double kCircleRadius = 20;
    static constexpr double kCirclePeriod = 1.0;

  private:
    WirelessShareHostViewController();
    void observe();
    void rspRefreshWirelessShareHost(const fnd::Value &parameter);
    void rspRefreshWirelessShareHostFinish(const fnd::Value &parameter);
    void rspRefreshWirelessShareTask(const fnd::Value &parameter);
    // A failed search: the message (unless the user stopped it or the
    // screen is covered), then the cancelled view.
    void searchFailed(const fnd::Value &error);
    void showStateView(const ui::ViewPtr &shown);
    void showPassWordView();
};

void registerWirelessShareHostLayouts();

// The cloud-play tab: the signed-in user's history in dated sections with
// a pull-down refresh and a load-more footer, a row menu to delete, and a
// tap that opens a video in the player (through the file-open controller)
// or a BT task's file list. A busy overlay covers the list while an open
// runs; a tap on it offers to cancel the open. Everything goes through the
// cloud-play logic's requests and replies. Main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "NBSelectionMenu.h"
#include "NBTableViewController.h"
#include "NBTextField.h"
#include "VodBTViewController.h"
#include "VodTableViewCell.h"
#include "ui_alert_view.h"

class NBLogicVod;

class VodViewController : public NBTableViewController,
                          public ui::AlertViewDelegate,
                          public LoadFailedViewDelegate
{
  public:
    // Overlay tags: the action under way.
    static constexpr int kTagDeleting = 0;
    static constexpr int kTagOpeningBt = 212;
    static constexpr int kTagOpeningVideo = 213;
    // The empty history's header ("VodNoFileView"): its controls.
    static constexpr int kTagWebSite = 100;
    static constexpr int kTagSetting = 101;

    static std::shared_ptr<VodViewController> create();
    ~VodViewController() override;
    const char *className() const override { return "VodViewController"; }

    uint32_t uSelectedIndex = 0;
    ui::ViewPtr loadingView;
    std::weak_ptr<LoadFailedView> failedView;
    std::weak_ptr<NBSelectionMenu> selectionMenu;
    // The BT task's file panel while it is open.
    std::shared_ptr<VodBTViewController> vodBTViewController;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    bool useRefreshFooter() override { return true; }
    void refreshTriggered() override;
    void refreshFooterTriggered() override;

    int numberOfSectionsInTableView(ui::TableView &) override;
    int numberOfRowsInSection(ui::TableView &, int section) override;
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;
    std::string titleForHeaderInSection(ui::TableView &, int section) override;
    ui::ViewPtr viewForHeaderInSection(ui::TableView &, int section) override;
    double heightForHeaderInSection(ui::TableView &, int) override { return 29; }
    double heightForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override
    {
        return VodTableViewCell::kHeight;
    }
    void didSelectRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;

    void showLoadingVForOpenFile(int tag, const char *text = "正在打开...");
    void hideLoadingVforOpenFile();
    void cancelGesture();
    void dismissCancelMessageBox();
    void vodTableViewCellStretchAction(ui::Button &button, const ui::IndexPath &path);
    void clickedButtonAtIndex(ui::AlertView &alert, int index) override;
    void showLoadFailedView();
    void removeLoadFailedView();
    void reloadAction() override;
    void vodurlAction();
    void showSettingAction();

  private:
    VodViewController();
    NBLogicVod &logic();
    NBVodData &vodData();
    std::optional<uint32_t> listIndexFor(const ui::IndexPath &path);
    void observe(const std::string &name,
                 std::function<void(VodViewController &, const fnd::Value &)> handler);
    void rspVodPlayList(const fnd::Value &answer);
    void rspVodGetScreenShot(const fnd::Value &answer);
    void rspVodOpenBT(const fnd::Value &answer);
    void rspVodDeleteTask(const fnd::Value &answer);
    void rspVodOpenVideo(const fnd::Value &answer);
    void rspVodVideoPlayedEnd(const fnd::Value &answer);
    void updateNoFileState();
    static bool checkNetworkEnable();

    std::shared_ptr<ui::TableView> table_;
};

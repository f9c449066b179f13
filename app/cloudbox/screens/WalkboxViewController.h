// The cloud-box tab of the main screen: the signed-in user's files in the
// cloud box (failed uploads after them), a pull-down refresh whose header
// also tells the used and total cloud space, an upload button that opens
// the photo upload screen, and per row: a tap opens the file online
// (fetched into the buffer folder, then handed to the file-open
// controller), the row menu downloads it to the device or deletes it. All
// requests go to the cloud-box logic, whose reply notifications drive the
// screen; the screen reads the cloud-box record directly. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "NBSelectionMenu.h"
#include "NBTableViewController.h"
#include "NBTextField.h"
#include "QZToast.h"
#include "UIView+NB.h"
#include "WalkboxTableViewCell.h"
#include "ui_alert_view.h"
#include "ui_scroll_view.h"

class NBWalkboxCellData;

class WalkboxViewController : public NBTableViewController,
                              public ui::AlertViewDelegate,
                              public WalkboxTableViewCellDelegate,
                              public LoadFailedViewDelegate
{
  public:
    // The tag of the question that cancels an open.
    static constexpr int kCancelOpenTag = 112;
    // Files above this size are not opened online (20 MiB).
    static constexpr uint64_t kOpenOnlineLimit = 20971520;

    static std::shared_ptr<WalkboxViewController> create();
    ~WalkboxViewController() override;
    const char *className() const override { return "WalkboxViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void refreshTriggered() override;

    int numberOfRowsInSection(ui::TableView &, int) override;
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;
    double heightForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override
    {
        return WalkboxTableViewCell::kHeight;
    }
    void didSelectRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;

    void uploadAction();
    void openFileWithData(const NBWalkboxCellData &record, const ui::IndexPath &indexPath);
    void modifyCell(WalkboxTableViewCell &cell, const ui::IndexPath &indexPath);
    void cellAction(long index, const ui::IndexPath &indexPath);
    void flyAnimationForDownloadedCell(const ui::TableViewCellPtr &cell);
    void showTitleToast(ui::View &sender);
    void showLoadFailedView();
    void reTryAction();
    void updateNoFileState();
    void reloadTableView();
    void showLoadingVForOpenFile();
    void hideLoadingVforOpenFile();
    void showCancelMessageBox();
    void dismissCancelMessageBox();

    void walkboxTableViewCellStretchAction(ui::Button &button,
                                           const ui::IndexPath &indexPath) override;
    void clickedButtonAtIndex(ui::AlertView &alert, int index) override;
    void reloadAction() override { reTryAction(); }

    uint32_t uNumberOfCells = 0;
    ui::IndexPath indexPathForOpenWith;
    uint32_t uSelectedIndex = 0;
    NBView::OpenLoading openLoading;
    std::shared_ptr<QZToast> toastView;
    std::shared_ptr<LoadFailedView> loadFailedView;
    std::weak_ptr<NBSelectionMenu> selectionMenu;

    // Outlets, set by the layout "WalkboxViewController".
    std::shared_ptr<ui::TableView> walkboxTableView;
    ui::ViewPtr contentView;
    ui::ButtonPtr uploadBtn;
    ui::ViewPtr loadingSuperView;
    std::shared_ptr<ui::ScrollView> noFileView;

    // The row menu's panel left of the anchor, so that its arrow points at
    // the more button.
    static constexpr double kMenuShiftLeft = 174;
    // Closer than this to the screen's top, the toast goes below its button.
    static constexpr double kToastTopMargin = 45;

  private:
    WalkboxViewController() : NBTableViewController("WalkboxViewController") {}
    std::shared_ptr<WalkboxViewController> self();
    using Handler = std::function<void(WalkboxViewController &, const fnd::Value &)>;
    void observe(const std::string &name, Handler handler);
    // The record at a table row: the listed files, then the failed ones.
    std::shared_ptr<NBWalkboxCellData> recordAt(int row) const;
    uint32_t fileCount() const;

    void rspGetWalkboxFileList(const fnd::Value &error);
    void rspRemoveWalkboxFile(const fnd::Value &error);
    void rspOpenWalkboxFile(const fnd::Value &error);
    void rspWalkboxUsedSpaceChange(const fnd::Value &error);
    void rspLogin(const fnd::Value &error);
};

// Registers the layout "WalkboxViewController".
void registerWalkboxListLayout();

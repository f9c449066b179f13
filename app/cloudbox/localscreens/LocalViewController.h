// The local downloads screen, in the main screen's content area: the
// engine's local tasks (from the local download logic's records), kept
// current by the download module's 2 s poll while the screen shows; a tap
// pauses a waiting or running task, resumes a paused or failed one and
// opens a finished file through the file-open controller (a video from
// where its last play ended); a long press on a finished file offers the
// open-in menu; a row's delete button (or a finished row's menu) deletes
// after a confirmation. A bar under the list shows the device's free and
// total space. On the mobile network with tasks running, every task is
// paused until the user chooses to go on; a download that finishes while
// the application is not active brings a local notification. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "LocalTableViewCell.h"
#include "NBSelectionMenu.h"
#include "NBTableViewController.h"
#include "NBTaskRecords.h"
#include "ui_alert_view.h"
#include "ui_document_preview.h"
#include "ui_gesture.h"

// The message box tags of the screen.
enum LocalAlertTag : int {
    LocalAlertDelete = 332,
    LocalAlertMobileNetwork = 333,
};

class LocalViewController : public NBTableViewController, public ui::AlertViewDelegate
{
  public:
    static std::shared_ptr<LocalViewController> create();
    ~LocalViewController() override;
    const char *className() const override { return "LocalViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void didReceiveMemoryWarning() override;
    bool useRefreshHeader() override { return false; }

    int numberOfRowsInSection(ui::TableView &, int) override;
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;
    void didSelectRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;

    void reloadTableView();
    void updateSpaceView();
    void openFileWithData(const std::shared_ptr<NBLocalCellData> &record, int row);
    void handleLongPress(ui::GestureRecognizer &recognizer);
    void deleteAction(ui::View *sender);
    void moreAction(ui::View *button);
    void handleDeleteAction();
    void handleNetworkChange(int32_t status);
    void clickedButtonAtIndex(ui::AlertView &alert, int index) override;
    // The picture of a thumbnail file, kept by path until a memory warning.
    ui::ImagePtr imageForThumPath(const std::string &path);

    // The free and total bytes of the device (its own answer unless a test
    // sets another source).
    void setDiskSpaceSource(std::function<std::pair<uint64_t, uint64_t>()> source)
    {
        diskSpace_ = std::move(source);
    }

    // Outlets.
    std::shared_ptr<ui::TableView> localTableView;
    ui::ViewPtr contentView;
    ui::ViewPtr noFileView;
    ui::ViewPtr loadingSuperView;
    ui::ImageViewPtr spaceProgressBackground;
    ui::ImageViewPtr spaceProgressForeground;
    ui::LabelPtr spaceLabel;

    std::shared_ptr<ui::DocumentInteractionController> docInteractionController;
    uint32_t uNumberOfCells = 0;
    ui::TableViewCellPtr theDeletedCell;
    uint32_t openningTaskId = 0;
    std::map<std::string, ui::ImagePtr> dicThumnailImage;
    bool bReloadRunningTaskComplete = true;
    std::weak_ptr<NBSelectionMenu> selectionMenu;

    static constexpr double kMenuShiftLeft = 174;
    static constexpr double kMenuRaise = 23;

  private:
    LocalViewController() : NBTableViewController("LocalViewController") {}
    std::shared_ptr<LocalViewController> self();
    void observe(const std::string &name, std::function<void(const fnd::Value &)> handler);
    std::shared_ptr<NBLocalCellData> recordAt(int row) const;
    // Reloads the records from the logic (message 501 on failure); false
    // while the engine still reads its task store: the logic then brings
    // the list with "rspGetLocalFileList:".
    bool reloadList();
    // Refreshes the running rows and keeps the 2 s poll on while tasks run.
    void queryStatus();
    void reloadRow(const fnd::Value &position);
    // The row's cell shows record, its thumbnail read through the screen's cache.
    void configureCell(LocalTableViewCell &cell, const NBLocalCellData &record, int row);
    // A request naming the task at row by its position and id.
    static fnd::Value requestFor(int row, const NBLocalCellData &record);
    void showLoadingVForOpenFile(const std::string &text);
    void hideLoadingVforOpenFile();

    // Replies and events.
    void createDownloadTaskSuccess();
    void rspGetLocalFileList(const fnd::Value &error);
    void rspQueryDownloadStatus();
    void downloadFinishedNotification(const fnd::Value &position);
    void rspPauseOrResume(const fnd::Value &error, int failureCode);
    void rspRemoveLocalFile(const fnd::Value &error);
    void rspLocalPlayVideoEnd();

    std::function<std::pair<uint64_t, uint64_t>()> diskSpace_;
};

// Registers the layout "LocalViewController".
void registerLocalListLayout();

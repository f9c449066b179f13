// What the offline task list and a BT task's file list share: a table of
// offline task records whose rows open a finished file online (a video
// through cloud play, another file through the buffer and the file-open
// controller), download it to the device (a video through the version
// choice), and offer a menu of actions from each row's more button. A
// request about a row carries the record's index in the logic's list
// (logicIndex) and whether it is a BT sub-file (inBt). While a file opens
// online the cancellable loading view covers the screen and the main
// screen's menu bar; every other request covers the screen with the plain
// loading view until its reply. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NBSelectionMenu.h"
#include "NBTableViewController.h"
#include "NBTaskRecords.h"
#include "UIView+NB.h"
#include "VaveriDownloadSelectionView.h"
#include "VaveriTableViewCell.h"
#include "fnd_notification.h"
#include "ui_alert_view.h"

// The message box tags of the offline screens.
enum VaveriAlertTag : int {
    VaveriAlertCancelBt = 112,
    VaveriAlertCancelVideo = 113,
    VaveriAlertCancelFile = 114,
    VaveriAlertRecreate = 115,
    VaveriAlertTranscoding = 705,
    VaveriAlertRedownload = 10278,
};

// The largest file (other than a video) opened online: 20 MiB.
inline constexpr uint64_t kVaveriOpenOnlineLimit = 20971520;

class VaveriTaskScreen : public NBTableViewController,
                         public ui::AlertViewDelegate,
                         public VaveriDownloadSelectionViewDelegate
{
  public:
    ~VaveriTaskScreen() override;

    // Opening online.
    void showLoadingVForOpenFile(int tag);
    void hideLoadingVforOpenFile();
    void showCancelMessageBox();
    void dismissCancelMessageBox();
    void showVideoTransWait();

    // Downloading to the device: the row of sender (a control in a cell).
    void downloadAction(ui::View *sender);
    void selectionViewDidSelected(const std::string &url) override;
    void flyAnimationForDownloadedCell(const ui::TableViewCellPtr &cell);

    // A row's more button.
    void moreActiondAction(ui::View *button);
    void showSelectionByPoint(ui::Point point, ui::View *sender);

    void clickedButtonAtIndex(ui::AlertView &alert, int index) override;
    void viewWillDisappear(bool animated) override;

    // The visible row of a control inside one of the table's cells.
    std::optional<uint32_t> rowOfSender(const ui::View *sender) const;
    // The sender's row becomes the selected one; its record, or null when
    // the sender is in no row (the selection kept) or the row has none.
    std::shared_ptr<NBVaveriCellData> selectRowOf(const ui::View *sender);

    uint32_t uSelectedIndex = 0;
    ui::IndexPath indexPathForOpenWith;
    NBView::OpenLoading openLoading;
    std::weak_ptr<NBSelectionMenu> selectionMenu;

    // Outlets.
    std::shared_ptr<ui::TableView> vaveriTableView;
    ui::ViewPtr loadingSuperView;
    ui::ViewPtr contentView;
    ui::ButtonPtr cancelButton;

    static constexpr double kFlyDelay = 0.5;
    static constexpr double kSelectionViewTop = 122;
    static constexpr double kMenuShiftLeft = 174;
    static constexpr double kMenuRaise = 17;

  protected:
    explicit VaveriTaskScreen(std::string builderName) : NBTableViewController(std::move(builderName)) {}
    std::shared_ptr<VaveriTaskScreen> self();

    // The rows: how many, the record of one (none past the end), its index
    // in the logic's list, and whether the records are BT sub-files.
    virtual size_t rowCount() const = 0;
    virtual std::shared_ptr<NBVaveriCellData> recordAtRow(size_t row) const = 0;
    virtual uint32_t logicIndex(uint32_t row) const = 0;
    virtual bool inBt() const = 0;
    virtual int32_t btFolderIndex() const { return 0; }
    // Whether a video download switches off the main screen's menu bar and
    // content area until the version choice closes.
    virtual bool locksContent() const = 0;
    // The more menu of a row: titles with what each does.
    using MenuItem = std::pair<std::string, std::function<void()>>;
    virtual std::vector<MenuItem> menuForRecord(const NBVaveriCellData &record,
                                                ui::View *sender) = 0;
    // The answer of a box of another tag (button 1 only).
    virtual void confirmed(int /*tag*/) {}
    // After a file fetched for opening is handed to the file-open controller.
    virtual void didOpenFile(const NBVaveriCellData &) {}

    // The finished record of row (at path) opened online.
    void openFinishedRecord(const NBVaveriCellData &record, const ui::IndexPath &path, uint32_t row);
    // The cell's texts and more button; the icon is the caller's.
    void fillCell(VaveriTableViewCell &cell, const NBVaveriCellData &record);
    // A cell of the layout from the reuse queue or new.
    std::shared_ptr<VaveriTableViewCell> dequeueCell(ui::TableView &table, const char *identifier,
                                                     const char *layout);

    // The plain loading view over the screen.
    void showLoading(const std::string &text);
    void endLoading();
    // An observer of one reply: removed first thing when it arrives.
    void observeOnce(const std::string &name, std::function<void(const fnd::Value &)> handler);
    // A permanent observer, removed at destruction.
    void observe(const std::string &name, std::function<void(const fnd::Value &)> handler);

  public:
    // Reply handlers, observed around their requests.
    void rspVodOpenVideo(const fnd::Value &parameter);
    void rspOpenVaveriTask(const fnd::Value &parameter);
    void rspVaveriVideoPlayedEnd();
    void rspGetVodUrlForDownload();
    void rspDownloadTask(const fnd::Value &parameter);

  private:
    void startFileDownload();
};

// The error code of a reply parameter (0 for success).
int64_t VaveriReplyCode(const fnd::Value &parameter);

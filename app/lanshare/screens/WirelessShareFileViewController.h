// One screen per folder of a sharing computer: lists the folder's entries,
// opens subfolders (a new screen of this kind, with its own copy of its
// entries), hands videos to the player through the file-open screen,
// fetches other files (up to 20 MiB) into the buffer folder and opens them
// there, and makes local download tasks of files. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "NBFullNameLabel.h"
#include "NBTableViewController.h"
#include "NBWirelessShareData.h"
#include "UIView+NB.h"
#include "ui_alert_view.h"
#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_table_view_cell.h"

// One row.
class WirelessShareFileCell : public ui::TableViewCell
{
  public:
    WirelessShareFileCell();
    const char *className() const override { return "WirelessShareFileCell"; }
    std::shared_ptr<NBFullNameLabel> fileNameLable;
    ui::ButtonPtr downloadButton;
    ui::ImageViewPtr folderImgView;
    ui::LabelPtr fileSizeLable;
    ui::ImageViewPtr filetypeImgView;
    // The download button's touch-up (the button's tag is the row).
    std::function<void(ui::View &sender)> onDownload;
};

// Loading-view and message-box tags.
enum WirelessShareFileTag : int {
    kWirelessShareReconnectTag = 101,
    kWirelessShareOpenFileTag = 102,
    kWirelessShareOpenFolderTag = 103,
};

class WirelessShareFileViewController : public NBTableViewController,
                                        public ui::AlertViewDelegate
{
  public:
    // list: the folder's entries (the screen keeps this list); path: the
    // folder on the computer ("/" for the root).
    static std::shared_ptr<WirelessShareFileViewController>
    create(NBWirelessShareFileList list, const std::string &title, const std::string &path);
    ~WirelessShareFileViewController() override;
    const char *className() const override { return "WirelessShareFileViewController"; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool useRefreshHeader() override { return false; }

    int numberOfRowsInSection(ui::TableView &, int) override;
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &table,
                                               const ui::IndexPath &path) override;
    double heightForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override { return 70; }
    void didSelectRowAtIndexPath(ui::TableView &table, const ui::IndexPath &path) override;

    void downloadAction(ui::View &sender);
    void naviBackAction();
    void cancelAction();
    void showLoadingVForOpenFile(int tag);
    void hideLoadingVforOpenFile();
    void showCancelMessageBox();
    void didDismissWithButtonIndex(ui::AlertView &alert, int index) override;
    void flyAnimationForDownloadedCell(const WirelessShareFileCell &cell);

    // The image name of a file type number.
    static std::string imageNameForFileType(int32_t type);
    // The message box text of a failed download (by the reply's code).
    static std::string downloadFailureText(int64_t code);

    NBWirelessShareFileList arCurrentList;
    std::string strCurrentPath;
    uint32_t uSelectIndex = 0;
    std::optional<ui::IndexPath> indexPathForOpenWith;
    // Set by the layout "WirelessShareFileViewController".
    ui::ViewPtr loadingView;
    NBView::OpenLoading openLoading;

    static constexpr uint64_t kMaxOpenSize = 20971520; // 20 MiB
    static constexpr double kWidth = 944;

  private:
    WirelessShareFileViewController();
    void setNavigationBarStyle();
    void openFolder(const NBWirelessShareFileCellData &entry);
    void playVideo(const NBWirelessShareFileCellData &entry);
    void openFile(const NBWirelessShareFileCellData &entry, uint32_t row);
    void rspRefreshWirelessShareTask(const fnd::Value &parameter);
    void rspOpenWirelessTask(const fnd::Value &parameter);
    void rspCreateWirelessShareTask(const fnd::Value &parameter);
    void rspWirelessPlayVideoEnd();
    // The entry at the row, bounds-safe (past the end: the first).
    std::shared_ptr<NBWirelessShareFileCellData> entryAt(uint32_t row) const;
    void setReportList();
    template <typename Handler> void listen(const char *name, Handler handler);
    void stopListening(const char *name);
};

void registerWirelessShareFileLayouts();

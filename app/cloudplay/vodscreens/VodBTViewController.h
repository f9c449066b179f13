// The side panel that lists the files of one BT task of the cloud-play
// history and plays a chosen file. The list screen makes it when the BT
// file list has arrived and shows it in the main screen's right panel; a
// lost session closes it. No refresh, no row menu. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "NBTableViewController.h"
#include "VodTableViewCell.h"
#include "ui_alert_view.h"
#include "ui_button.h"
#include "ui_label.h"

class VodBTViewController : public NBTableViewController, public ui::AlertViewDelegate
{
  public:
    static constexpr int kTagOpeningVideo = 213;
    static constexpr double kWidth = 480;

    static std::shared_ptr<VodBTViewController> create();
    ~VodBTViewController() override;
    const char *className() const override { return "VodBTViewController"; }

    ui::LabelPtr titleLabel;
    ui::ButtonPtr closeBtn;
    ui::ViewPtr loadingView;
    int32_t uBtFolderIndex = 0;
    std::optional<ui::IndexPath> selectedIndexPath;
    // The panel is to close (the close button or a lost session).
    std::function<void()> onClose;

    void loadView() override;
    bool useRefreshHeader() override { return false; }
    bool useRefreshFooter() override { return false; }
    int numberOfRowsInSection(ui::TableView &, int) override;
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;
    double heightForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override
    {
        return VodTableViewCell::kHeight;
    }
    void didSelectRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override;

    void closeAction();
    void cancelGesture();
    void hideLoadingVforOpenFile();
    void clickedButtonAtIndex(ui::AlertView &alert, int index) override;

  private:
    VodBTViewController();
    void observe(const std::string &name, void (VodBTViewController::*handler)(const fnd::Value &));
    void rspVodOpenVideo(const fnd::Value &answer);
    void rspVodVideoPlayedEnd(const fnd::Value &);
    void rspVodGetScreenShot(const fnd::Value &answer);

    std::shared_ptr<ui::TableView> table_;
};

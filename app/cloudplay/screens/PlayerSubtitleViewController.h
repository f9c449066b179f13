// The small subtitle list the player screen shows in a popover: at most
// four of the play record's subtitles, each idle, downloading or in use;
// a choice asks the player logic to download and load it, "关闭字幕" turns
// subtitles off. The cloud-play logic's list answer and the player logic's
// download answer refresh it. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "fnd_notification.h"
#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_simple_controls.h"
#include "ui_table_view.h"
#include "ui_table_view_cell.h"
#include "ui_view_controller.h"

class PlayerSubtitleViewControllerDelegate
{
  public:
    virtual ~PlayerSubtitleViewControllerDelegate() = default;
    virtual void unloadSubTitle() {}
    virtual void subtitleViewWillDismiss() {}
};

// enumSubtitleViewState.
enum PlayerSubtitleViewState : int32_t {
    PlayerSubtitleLoading = 0,
    PlayerSubtitleLoadFailed = 1,
    PlayerSubtitleLoaded = 2,
};

class PlayerSubtitleCell : public ui::TableViewCell
{
  public:
    static constexpr const char *kIdentifier = "PlayerSubtitleCell";
    PlayerSubtitleCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, kIdentifier) {}
    const char *className() const override { return kIdentifier; }
    void awakeFromBuilder() override;

    ui::LabelPtr nameL;
    ui::ImageViewPtr lineImgV;
    std::shared_ptr<ui::Button> controlBtn;
    std::shared_ptr<ui::ActivityIndicatorView> activityView;
    ui::LabelPtr failedL;
};

class PlayerSubtitleViewController : public ui::ViewController,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate
{
  public:
    static constexpr const char *kLayoutName = "PlayerSubtitleViewController";
    static constexpr int kMaxRows = 4;

    static std::shared_ptr<PlayerSubtitleViewController> create();
    ~PlayerSubtitleViewController() override;
    const char *className() const override { return kLayoutName; }
    void viewDidLoad() override;

    int32_t enumSubtitleViewState() const { return state_; }
    void setEnumSubtitleViewState(int32_t state);

    void rspVodGetSubTitle(const fnd::Notification &notification);
    void rspDownloadSubTileFile(const fnd::Notification &notification);
    void unloadSubtitle();
    void closeAction(ui::View *sender);

    int numberOfRowsInSection(ui::TableView &, int section) override;
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &table,
                                               const ui::IndexPath &path) override;
    void didSelectRowAtIndexPath(ui::TableView &table, const ui::IndexPath &path) override;

    // Outlets.
    std::shared_ptr<ui::TableView> subtitleTableView;
    ui::LabelPtr subtitleLoadFailedL;
    ui::LabelPtr noSubtitleL;
    std::shared_ptr<ui::ActivityIndicatorView> subtitleLoadingActivityView;
    ui::ImageViewPtr backgroundImgV;

    std::optional<ui::IndexPath> selectedIndexPath;
    std::weak_ptr<PlayerSubtitleViewControllerDelegate> subTitleDelegate;

  private:
    PlayerSubtitleViewController();
    void showListLabels(bool hasEntries);
    void putCloseButton();

    int32_t state_ = PlayerSubtitleLoading;
};

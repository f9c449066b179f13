// The links the detection found in the page on screen, one row each, in
// the main screen's top panel: a tap makes the link an offline task, or
// opens the task already made from it in the offline screen. The rows are
// the detection record's; a list opened while a detection runs fills when
// it ends. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "NBFullNameLabel.h"
#include "fnd_value.h"
#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_table_view.h"
#include "ui_table_view_cell.h"
#include "ui_view_controller.h"

class ResourceCell : public ui::TableViewCell
{
  public:
    explicit ResourceCell(const ui::Rect &frame);
    const char *className() const override { return "ResourceCell"; }

    ui::ImageViewPtr fileIcon;
    std::shared_ptr<NBFullNameLabel> titleLabel;
    ui::LabelPtr subtitleLabel;
    ui::ButtonPtr downloadButton;
    ui::ButtonPtr checkButton;
};

class DetectResourceViewController : public ui::ViewController,
                                     public ui::TableViewDataSource,
                                     public ui::TableViewDelegate
{
  public:
    static std::shared_ptr<DetectResourceViewController>
    create(std::weak_ptr<class DetectViewController> browser);
    ~DetectResourceViewController() override;
    const char *className() const override { return "DetectResourceViewController"; }
    void viewDidLoad() override;

    int numberOfRowsInSection(ui::TableView &, int) override;
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &table,
                                               const ui::IndexPath &path) override;
    void didSelectRowAtIndexPath(ui::TableView &table, const ui::IndexPath &path) override;
    void closeAction();
    void rspCreatVaveriTask(const fnd::Value &parameter);
    void showDownloadHud();
    void hideDownloadHud();

    size_t uSelectedIndex = 0;

    // Outlets, set by the layout "DetectResourceViewController".
    ui::ViewPtr contentView;
    std::shared_ptr<ui::TableView> tableView;
    ui::LabelPtr naviTitleLabel;
    ui::ImageViewPtr naviBg;
    ui::ButtonPtr closeBtn;
    ui::LabelPtr emptyLabel;
    ui::ViewPtr downloadHud;

    static constexpr double kHudFade = 0.2;
    static constexpr double kHudShown = 1.5;

  private:
    explicit DetectResourceViewController(std::weak_ptr<class DetectViewController> browser);
    void detectingChanged();

    std::weak_ptr<class DetectViewController> browser_;
    uint64_t detectingObserver_ = 0;
};

void registerDetectResourceLayouts();

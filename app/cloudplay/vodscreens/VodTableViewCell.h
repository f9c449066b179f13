// A row of the cloud-play history and of a BT task's files: thumbnail,
// name, video length and the button that opens the row's menu.
#pragma once

#include <functional>
#include <memory>

#include "NBPlayRecords.h"
#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_table_view.h"
#include "ui_table_view_cell.h"

class VodTableViewCell : public ui::TableViewCell
{
  public:
    static constexpr const char *kIdentifier = "vodTableViewCell";
    static constexpr double kHeight = 72;

    static std::shared_ptr<VodTableViewCell> make(double width);
    const char *className() const override { return "VodTableViewCell"; }

    ui::ImageViewPtr thumbnailImageView;
    ui::LabelPtr fileNameLabel;
    ui::ButtonPtr stretchButton;
    ui::LabelPtr playedTimeRecordLabel;
    ui::IndexPath indexPath;
    // The stretch button's press with the row's index path.
    std::function<void(ui::Button &, const ui::IndexPath &)> onStretch;

    void modifyContentWithData(NBVodCellData &item);

  private:
    VodTableViewCell();
};

// The rows of the offline task lists: one cell class per row height (65
// points under the all filter and in a BT task's file list, 80 under the
// video filter), each from its own layout with the same outlets, and what
// the rows show of a task record: the icon by file type, the name without
// the page-title strings when that switch is on, the size and the state
// text. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "NBFullNameLabel.h"
#include "NBTaskRecords.h"
#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_table_view_cell.h"

class VaveriTableViewCell : public ui::TableViewCell
{
  public:
    explicit VaveriTableViewCell(const std::string &reuseIdentifier, double height);
    const char *className() const override { return "VaveriTableViewCell"; }

    ui::ImageViewPtr fileTypeImage;
    std::shared_ptr<NBFullNameLabel> fileNameLable;
    ui::LabelPtr fileSizeLable;
    ui::LabelPtr taskStatusLable;
    ui::ButtonPtr moreActionBotton;
};

class VaveriTableViewVideoCell : public VaveriTableViewCell
{
  public:
    VaveriTableViewVideoCell();
    const char *className() const override { return "VaveriTableViewVideoCell"; }
};

inline constexpr const char *kVaveriCellIdentifier = "VaveriTableIdentifier";
inline constexpr const char *kVaveriVideoCellIdentifier = "VaveriTableIVideodentifier";
inline constexpr double kVaveriCellHeight = 65;
inline constexpr double kVaveriVideoCellHeight = 80;

// Registers the cells' layouts ("VaveriTableViewCell",
// "VaveriTableViewVideoCell") and the empty-list notice ("VaveriNoFileView").
void registerVaveriCellLayouts();

// A cell from its layout (the given owner), sized to width.
std::shared_ptr<VaveriTableViewCell> makeVaveriCell(const std::string &layout, double width);

namespace VaveriCellText
{

// The icon's image name of a file type number.
std::string imageNameForFileType(int32_t fileType);
// The state's text ("保留3天" for a finished task with 3 days left); none
// for a state without one, which leaves the label as it was.
std::optional<std::string> stateText(const NBVaveriCellData &record);
// The task's name, without the page-title strings when that switch is on.
std::string displayName(const NBVaveriCellData &record);
// Name, size and state text into the cell; the full-name popup inside
// popupView.
void fill(VaveriTableViewCell &cell, const NBVaveriCellData &record, const ui::ViewPtr &popupView);

} // namespace VaveriCellText

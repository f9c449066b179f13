// A row of the local downloads screen: the file type icon or thumbnail, the
// name, the progress bar with size and percentage, the speed (with the part
// that offline acceleration adds), the state icon, and the delete button of
// an unfinished task or the more button of a finished one. What a row shows
// of a task record is worked out by the functions of LocalCellText, so that
// it can be checked without drawing. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "NBFullNameLabel.h"
#include "NBTaskRecords.h"
#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_table_view_cell.h"

// The row's progress: a stretched track with the filled part over it.
class LocalProgressBar : public ui::View
{
  public:
    static constexpr double kHeight = 12;
    explicit LocalProgressBar(const ui::Rect &frame);
    const char *className() const override { return "LocalProgressBar"; }
    float progress() const { return progress_; }
    // 0 to 1; the filled part is (width - 2) x progress wide.
    void setProgress(float progress);
    ui::ImageViewPtr foregroundImageView;

  private:
    float progress_ = 0;
};

class LocalTableViewCell : public ui::TableViewCell
{
  public:
    static constexpr double kHeight = 72;
    LocalTableViewCell();
    const char *className() const override { return "LocalTableViewCell"; }

    // Fills the row from record; the picture of a thumbnail file comes from
    // imageForThumPath, the name's full-text popup shows in popupView.
    void configure(const NBLocalCellData &record, int row,
                   const std::function<ui::ImagePtr(const std::string &)> &imageForThumPath,
                   const ui::ViewPtr &popupView);

    ui::ImageViewPtr fileTypeImageView;
    ui::ImageViewPtr thumbImageView;
    ui::ImageViewPtr taskStateImageView;
    std::shared_ptr<NBFullNameLabel> filenameLabel;
    ui::LabelPtr progressLabel;
    ui::LabelPtr rateLabel;
    ui::ButtonPtr deleteButton;
    ui::ButtonPtr moreActionButton;
    std::shared_ptr<LocalProgressBar> progressBar;
    ui::ImageViewPtr videoIcon;
};

inline constexpr const char *kLocalCellIdentifier = "LocalTableViewCell";

namespace LocalCellText
{

std::string iconForFileType(int32_t fileType);
// ⌊downloaded × 100 / size⌋ / 100; 0 while the size is not known.
float progress(const NBLocalCellData &record);
// "12.50M - 40%" of an unfinished task, the size alone of a finished one,
// "取回失败" (with the reason before it) of a failed one.
std::string progressText(const NBLocalCellData &record);
// The speed of a downloading task ("%@/s", or "%@/s(+%@/s)" with offline
// acceleration), "等待下载" of a waiting one, "" otherwise.
std::string rateText(const NBLocalCellData &record);
// The name as shown: without the page-title strings when that switch is on.
std::string displayName(const NBLocalCellData &record);

} // namespace LocalCellText

// Registers the layout "LocalTableViewCell".
void registerLocalCellLayout();

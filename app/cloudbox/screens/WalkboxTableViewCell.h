// A row of the cloud-box screen: the file type icon (a tap on it shows the
// whole name in a toast), the name, the size, the time of the last change
// ("上传失败" for a failed upload) and the more button that opens the row
// menu. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "NBFullNameLabel.h"
#include "NBWalkboxRecords.h"
#include "ui_button.h"
#include "ui_image_view.h"
#include "ui_label.h"
#include "ui_table_view.h"
#include "ui_table_view_cell.h"

class WalkboxTableViewCellDelegate
{
  public:
    virtual ~WalkboxTableViewCellDelegate() = default;
    virtual void walkboxTableViewCellStretchAction(ui::Button &button,
                                                   const ui::IndexPath &indexPath) = 0;
};

class WalkboxTableViewCell : public ui::TableViewCell
{
  public:
    static constexpr double kHeight = 72;
    // The name label's tag: the full-name toast reads its text.
    static constexpr int kNameTag = 34;
    static constexpr const char *kIdentifier = "WalkboxTableIdentifier";
    static constexpr const char *kLayoutName = "WalkboxTableViewCell";

    WalkboxTableViewCell();
    const char *className() const override { return "WalkboxTableViewCell"; }

    // A cell from the layout, as wide as width.
    static std::shared_ptr<WalkboxTableViewCell> make(double width);

    // Fills the row; failed: the record is a failed upload.
    void modifyContentWithData(const NBWalkboxCellData &record, bool failed);
    static std::string imageNameForFileType(int32_t fileType);
    void moreButtonAction(ui::Button &button);

    ui::ImageViewPtr fileTypeImageView;
    std::shared_ptr<NBFullNameLabel> fileNameLabel;
    ui::ButtonPtr fullNameButton;
    ui::ButtonPtr moreButton;
    ui::LabelPtr fileSizeLabel;
    ui::LabelPtr uploadTimeLabel;
    ui::IndexPath indexPath;
    std::weak_ptr<WalkboxTableViewCellDelegate> delegate;
};

// Registers the layout "WalkboxTableViewCell".
void registerWalkboxCellLayout();

/*
 * Builds a list row in code and fills it from one history item. A table makes a cell once through
 * make, then reuses it for other rows, so modifyContentWithData sets the name, picture and length
 * afresh, while the owner sets indexPath and onStretch.
 */
#include "VodTableViewCell.h"

#include "NBDataManager.h"
#include "NBExtensions.h"
#include "NBSupportCore.h"
#include "QZCommonKitsNB.h"
#include "UIImage+QZUI.h"

VodTableViewCell::VodTableViewCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, kIdentifier)
{
}

std::shared_ptr<VodTableViewCell> VodTableViewCell::make(double width)
{
    std::shared_ptr<VodTableViewCell> cell(new VodTableViewCell());
    cell->setFrame(ui::Rect(0, 0, width, kHeight));
    cell->thumbnailImageView = std::make_shared<ui::ImageView>(ui::Rect(12, 8, 80, 56));
    // The name ends 12 points before the button: at a width of 944 it spans 104 to 868 and the
    // button starts at 880.
    cell->fileNameLabel = std::make_shared<ui::Label>(ui::Rect(104, 10, width - 180, 26));
    cell->fileNameLabel->setFont(ui::Font::systemFont(16));
    cell->playedTimeRecordLabel = std::make_shared<ui::Label>(ui::Rect(104, 40, 160, 20));
    cell->playedTimeRecordLabel->setFont(ui::Font::systemFont(13));
    cell->playedTimeRecordLabel->setTextColor(ui::Color::white(0.45));
    cell->stretchButton = std::make_shared<ui::Button>(ui::ButtonType::Custom,
                                                       ui::Rect(width - 64, 14, 48, 44));
    cell->stretchButton->setTitle("…");
    cell->stretchButton->setTitleColor(ui::Color::white(0.35));
    // The cell owns the button and the button owns this handler, so a strong pointer here would
    // keep the cell alive for good. The index path is read at the press, which gives the row the
    // cell shows then.
    std::weak_ptr<VodTableViewCell> weak = cell;
    cell->stretchButton->addHandler(
        [weak](ui::Control &sender) {
            auto self = weak.lock();
            if (self && self->onStretch)
                self->onStretch(static_cast<ui::Button &>(sender), self->indexPath);
        },
        ui::ControlEventTouchUpInside);
    for (const ui::ViewPtr &view :
         {ui::ViewPtr(cell->thumbnailImageView), ui::ViewPtr(cell->fileNameLabel),
          ui::ViewPtr(cell->playedTimeRecordLabel), ui::ViewPtr(cell->stretchButton)})
        cell->contentView()->addSubview(view);
    return cell;
}

void VodTableViewCell::modifyContentWithData(NBVodCellData &item)
{
    const NBAppData &app = *NBSupportCore::data().appData;
    std::string name = item.strFileName.value_or("");
    if (app.bWebStringFilterEnable && app.marWebStringToFilter) {
        fnd::Array filter(app.marWebStringToFilter->begin(), app.marWebStringToFilter->end());
        name = NBString::filterWebString(name, fnd::Value(filter));
    }
    fileNameLabel->setText(name);
    // A reused cell still holds the last row's picture, so it is cleared before the new one is
    // chosen.
    thumbnailImageView->setImage(nullptr);
    if (item.bIsBt) {
        thumbnailImageView->setImage(qz_imageNamed("vod_bt"));
    } else {
        NBText shot = item.strSmallShotUrl();
        if (shot)
            thumbnailImageView->setImageWithUrl(*shot, qz_imageNamed("local_filetype_movie"));
        else
            thumbnailImageView->setImage(qz_imageNamed("local_filetype_movie"));
    }
    // An item whose length formats as zero shows an empty label.
    std::string length = QZCommonKitsNB::formatTimeBySecond(item.iVideoTime);
    playedTimeRecordLabel->setText(length == "00:00:00" ? "" : length);
}

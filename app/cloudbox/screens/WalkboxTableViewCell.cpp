/*
 * Builds the row in code at a default width and fills it from a record. make goes through the
 * layout registered by registerWalkboxCellLayout, so that registration has to come first, and then
 * fits the row to the table. The row keeps no record: the list sets indexPath and delegate
 * whenever it fills the row, and the more button hands both back through moreButtonAction.
 */
#include "WalkboxTableViewCell.h"

#include "QZCommonKitsNB.h"
#include "QZFoundation.h"
#include "UIImage+QZUI.h"
#include "UIView+NB.h"
#include "ui_builder.h"

namespace
{

const ui::Color kFailedColor = ui::Color::rgba(0.86, 0.23, 0.23);
constexpr double kDefaultWidth = 944;
constexpr double kButtonSide = 44;

} // namespace

WalkboxTableViewCell::WalkboxTableViewCell()
    : ui::TableViewCell(ui::TableViewCellStyle::Default, kIdentifier)
{
    setFrame({0, 0, kDefaultWidth, kHeight});
    contentView()->setFrame(bounds());
    fileTypeImageView = std::make_shared<ui::ImageView>(ui::Rect(14, 11, 50, 50));
    fileTypeImageView->setContentMode(ui::ContentMode::ScaleAspectFit);
    // Over the icon: a tap there shows the whole name, a tap elsewhere opens.
    fullNameButton =
        std::make_shared<ui::Button>(ui::ButtonType::Custom, fileTypeImageView->frame());
    // For the default width right is 944 - 44 - 24 = 876, so the name is 786 wide and ends at 866,
    // clear of the more button, which starts at 884.
    const double left = 80, right = kDefaultWidth - kButtonSide - 24;
    fileNameLabel = std::make_shared<NBFullNameLabel>(ui::Rect(left, 10, right - left - 10, 24));
    fileNameLabel->setFont(ui::Font::systemFont(17));
    fileNameLabel->setTextColor(NBView::kRowNameColor);
    fileNameLabel->setBackgroundColor(ui::Color::clear());
    fileNameLabel->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    fileNameLabel->setTag(kNameTag);
    fileSizeLabel = NBView::rowDetailLabel({left, 40, 120, 18});
    uploadTimeLabel = NBView::rowDetailLabel({left + 130, 40, 240, 18});
    moreButton = std::make_shared<ui::Button>(
        ui::ButtonType::Custom,
        ui::Rect(kDefaultWidth - kButtonSide - 16, (kHeight - kButtonSide) / 2, kButtonSide,
                 kButtonSide));
    moreButton->setImage(qz_imageNamed("vaveri_more_btn"));
    moreButton->setAutoresizingMask(ui::AutoresizingFlexibleLeftMargin);
    // No weak pointer to the cell can be taken inside its constructor, so the handler holds plain
    // this and must not run after the cell is gone.
    moreButton->addHandler(
        [this](ui::Control &sender) { moreButtonAction(static_cast<ui::Button &>(sender)); },
        ui::ControlEventTouchUpInside);
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             fileTypeImageView, fullNameButton, fileNameLabel, fileSizeLabel, uploadTimeLabel,
             moreButton})
        contentView()->addSubview(v);
}

// Returns null when the layout gives no objects or its first one is not this cell type; callers
// must test for that.
std::shared_ptr<WalkboxTableViewCell> WalkboxTableViewCell::make(double width)
{
    ui::LayoutBuilders::Objects objects = ui::LayoutBuilders::load(kLayoutName, nullptr);
    auto cell = objects.empty() ? nullptr
                                : std::dynamic_pointer_cast<WalkboxTableViewCell>(objects.front());
    if (!cell)
        return nullptr;
    ui::Rect frame = cell->frame();
    // The masks set in the constructor matter here: the name takes up the change in width and the
    // more button keeps its distance from the right edge.
    frame.size.width = width;
    cell->setFrame(frame);
    return cell;
}

void WalkboxTableViewCell::modifyContentWithData(const NBWalkboxCellData &record, bool failed)
{
    fileNameLabel->setText(record.strFileName.value_or(""));
    fileTypeImageView->setImage(qz_imageNamed(imageNameForFileType(record.iType)));
    fileSizeLabel->setText(QZString::qz_stringWithFileSize(record.ullFileSize));
    uploadTimeLabel->setText(failed ? std::string("上传失败")
                                    : QZCommonKitsNB::dateStringFromUnixTime(
                                          static_cast<int32_t>(record.ullLastModifiedTime)));
    // Set on both paths because cells are reused: a row that last showed a failed upload would
    // otherwise keep the red.
    uploadTimeLabel->setTextColor(failed ? kFailedColor : NBView::kRowDetailColor);
}

std::string WalkboxTableViewCell::imageNameForFileType(int32_t fileType)
{
    static const char *const kImages[] = {"txt", "pic", "music", "mov", "pdf",
                                          "doc", "xls", "ppt",   "rar", "app"};
    if (fileType < 1 || fileType > 20)
        return "walkbox_filetype_unknow";
    // Two neighbouring types share an image: 7 gives (7 - 1) / 2 = 3 and 8 gives 7 / 2 = 3, both
    // "mov". The range test above keeps the index within 0 to 9, and type 0 gets the unknown icon.
    return std::string("walkbox_filetype_") + kImages[(fileType - 1) / 2];
}

void WalkboxTableViewCell::moreButtonAction(ui::Button &button)
{
    // A row whose list is gone, or that has not been given a delegate, ignores the tap.
    if (auto d = delegate.lock())
        d->walkboxTableViewCellStretchAction(button, indexPath);
}

void registerWalkboxCellLayout()
{
    ui::LayoutBuilders::registerBuilder(WalkboxTableViewCell::kLayoutName, [](const auto &) {
        return ui::LayoutBuilders::Objects{std::make_shared<WalkboxTableViewCell>()};
    });
}

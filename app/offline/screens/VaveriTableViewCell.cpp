/*
 * Places the rows' parts against a fixed design width and fills them from task records. Builders
 * registered by layout name create the cells, makeVaveriCell gives a cell the table's width, and
 * the autoresizing masks then stretch the name and carry the more button along. The video cell
 * runs the common constructor first and afterwards shifts its parts to make room for the
 * thumbnail. The text half turns a record into strings; fill leaves the icon to its caller.
 */
#include "VaveriTableViewCell.h"

#include "NBExtensions.h"
#include "NBSupportCore.h"
#include "QZFoundation.h"
#include "UIImage+QZUI.h"
#include "UIView+NB.h"
#include "UIView+QZUI.h"
#include "ui_builder.h"

namespace
{

// Width the parts are placed against before the real one is known. Changing it alone moves nothing
// visible once a cell is resized, because the margins are derived from it.
constexpr double kDefaultWidth = 944;
constexpr double kMoreSide = 44;

ui::LayoutBuilders::Objects buildCell(bool video)
{
    std::shared_ptr<VaveriTableViewCell> cell;
    if (video)
        cell = std::make_shared<VaveriTableViewVideoCell>();
    else
        cell = std::make_shared<VaveriTableViewCell>(kVaveriCellIdentifier, kVaveriCellHeight);
    return {cell};
}

ui::LayoutBuilders::Objects buildNoFileView()
{
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kDefaultWidth, 300));
    view->setBackgroundColor(ui::Color::clear());
    // Centred by hand: 944 / 2 - 48 puts the 96 point image at x 424 to 520.
    auto image = std::make_shared<ui::ImageView>(ui::Rect(kDefaultWidth / 2 - 48, 70, 96, 96));
    image->setImage(qz_imageNamed("walkbox_noFileImg"));
    auto label = std::make_shared<ui::Label>(ui::Rect(0, 180, kDefaultWidth, 30));
    label->setText("离线空间还没有任务");
    label->setFont(ui::Font::systemFont(17));
    label->setTextColor(NBView::kRowDetailColor);
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setBackgroundColor(ui::Color::clear());
    // Flexible margins on both sides keep the two parts centred when the notice takes another
    // width; neither part is stretched.
    for (const ui::ViewPtr &v : {ui::ViewPtr(image), ui::ViewPtr(label)}) {
        v->setAutoresizingMask(ui::AutoresizingFlexibleLeftMargin |
                               ui::AutoresizingFlexibleRightMargin);
        view->addSubview(v);
    }
    return {view};
}

} // namespace

VaveriTableViewCell::VaveriTableViewCell(const std::string &reuseIdentifier, double height)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, reuseIdentifier)
{
    setFrame({0, 0, kDefaultWidth, height});
    // Sized now, so that the parts placed below keep their margins when the
    // cell takes the table's width.
    contentView()->setFrame(bounds());
    // The icon leaves 10.5 points above and below. For a 65 point row it is 44 points, the text
    // starts at 14 + 44 + 14 = 72 and is 944 - 72 - 44 - 30 = 798 wide, so it ends at 870, 14
    // points before the more button at 884.
    const double icon = height - 21;
    fileTypeImage = std::make_shared<ui::ImageView>(ui::Rect(14, (height - icon) / 2, icon, icon));
    fileTypeImage->setContentMode(ui::ContentMode::ScaleAspectFit);
    const double left = 14 + icon + 14;
    const double textWidth = kDefaultWidth - left - kMoreSide - 30;
    fileNameLable = std::make_shared<NBFullNameLabel>(ui::Rect(left, height / 2 - 24, textWidth, 24));
    fileNameLable->setFont(ui::Font::systemFont(17));
    fileNameLable->setTextColor(NBView::kRowNameColor);
    fileNameLable->setBackgroundColor(ui::Color::clear());
    fileSizeLable = NBView::rowDetailLabel({left, height / 2 + 3, 120, 18});
    taskStatusLable = NBView::rowDetailLabel({left + 130, height / 2 + 3, 200, 18});
    moreActionBotton = std::make_shared<ui::Button>(
        ui::ButtonType::Custom,
        ui::Rect(kDefaultWidth - kMoreSide - 16, (height - kMoreSide) / 2, kMoreSide, kMoreSide));
    moreActionBotton->setImage(qz_imageNamed("vaveri_more_btn"));
    // A flexible left margin pins the button to the right edge, while the name below grows by the
    // same amount, so the gap between them stays the same at any width.
    moreActionBotton->setAutoresizingMask(ui::AutoresizingFlexibleLeftMargin);
    fileNameLable->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    for (const ui::ViewPtr &v :
         std::initializer_list<ui::ViewPtr>{fileTypeImage, fileNameLable, fileSizeLable,
                                            taskStatusLable, moreActionBotton})
        contentView()->addSubview(v);
}

VaveriTableViewVideoCell::VaveriTableViewVideoCell()
    : VaveriTableViewCell(kVaveriVideoCellIdentifier, kVaveriVideoCellHeight)
{
    // A thumbnail is wider than an icon.
    fileTypeImage->setFrame({14, 8, 96, 64});
    // The common constructor placed the text at 87 for an 80 point row (14 + 59 + 14). Moving it
    // by 44 to 131 clears the thumbnail, which ends at 110. These two labels keep their widths.
    for (const auto &label : {fileSizeLable, taskStatusLable})
        label->setFrame(label->frame().offsetBy(44, 0));
    // The name gives up in width what it gains in x, from 783 to 739 points, so its right edge
    // stays at 870 and does not run under the more button.
    fileNameLable->setFrame(
        {fileNameLable->frame().origin.x + 44, fileNameLable->frame().origin.y,
         fileNameLable->frame().size.width - 44, fileNameLable->frame().size.height});
}

void registerVaveriCellLayouts()
{
    ui::LayoutBuilders::registerBuilder("VaveriTableViewCell",
                                        [](const auto &) { return buildCell(false); });
    ui::LayoutBuilders::registerBuilder("VaveriTableViewVideoCell",
                                        [](const auto &) { return buildCell(true); });
    ui::LayoutBuilders::registerBuilder("VaveriNoFileView",
                                        [](const auto &) { return buildNoFileView(); });
}

std::shared_ptr<VaveriTableViewCell> makeVaveriCell(const std::string &layout, double width)
{
    // The cast gives null when the layout yields no such cell, and callers have to check for that.
    auto cell = std::dynamic_pointer_cast<VaveriTableViewCell>(UIViewX::viewWithNib(layout, nullptr));
    if (cell) {
        // The height stays as the layout set it, since it differs between the two cell classes.
        ui::Rect frame = cell->frame();
        frame.size.width = width;
        cell->setFrame(frame);
    }
    return cell;
}

namespace VaveriCellText
{

std::string imageNameForFileType(int32_t fileType)
{
    // One name for each pair of neighbouring type numbers, in order; an added or moved entry
    // shifts the icons of the types after it.
    static const char *const kNames[] = {"walkbox_filetype_txt",   "walkbox_filetype_pic",
                                         "walkbox_filetype_music", "walkbox_filetype_mov",
                                         "walkbox_filetype_pdf",   "walkbox_filetype_doc",
                                         "walkbox_filetype_xls",   "walkbox_filetype_ppt",
                                         "walkbox_filetype_rar",   "walkbox_filetype_app"};
    // Guards the table index below: 0, negative numbers and large ones such as 999 get the unknown
    // icon.
    if (fileType < 1 || fileType > 20)
        return "walkbox_filetype_unknow";
    // Types 7 and 8 both give index 3, the movie icon, and type 20 gives 19 / 2 = 9, the last
    // entry.
    return kNames[(fileType - 1) / 2];
}

std::optional<std::string> stateText(const NBVaveriCellData &record)
{
    switch (record.uTaskState) {
    case VaveriTaskStateWaiting:
        return "云端等待下载";
    case VaveriTaskStateDownloading:
        return "云端下载中";
    case VaveriTaskStatePaused:
        return "云端暂停中";
    case VaveriTaskStateFinished:
        return "保留" + std::to_string(record.uLeftDays) + "天";
    case VaveriTaskStateFailed:
        return "云端下载失败";
    case VaveriTaskStateExpired:
        return "已过期";
    case VaveriTaskStateDeleted:
        return "云端已删除";
    default:
        return std::nullopt;
    }
}

std::string displayName(const NBVaveriCellData &record)
{
    // A record without a name shows as empty text.
    std::string name = record.strTaskName.value_or("");
    const auto &data = NBSupportCore::shareSupportCore()->dataManager;
    const auto &app = data ? data->appData : nullptr;
    // The name goes out unfiltered unless the app data exists, the switch is on and there is a
    // list, so a row can be filled before the app data is loaded.
    if (!app || !app->bWebStringFilterEnable || !app->marWebStringToFilter)
        return name;
    // The filter takes its list as a generic value, so the strings are wrapped one by one on each
    // call.
    fnd::Array list;
    for (const std::string &text : *app->marWebStringToFilter)
        list.push_back(fnd::Value(text));
    return NBString::filterWebString(name, fnd::Value(std::move(list)));
}

void fill(VaveriTableViewCell &cell, const NBVaveriCellData &record, const ui::ViewPtr &popupView)
{
    cell.fileNameLable->setText(displayName(record));
    cell.fileNameLable->setFullNameSuperView(popupView);
    cell.fileSizeLable->setText(QZString::qz_stringWithFileSize(record.ullTaskSize));
    if (auto text = stateText(record))
        cell.taskStatusLable->setText(*text);
}

} // namespace VaveriCellText

/*
 * Draws one row of the local downloads list and works out the texts it shows. configure() takes a
 * task record, asks the LocalCellText functions for name, size, percentage and speed, and picks
 * the pictures, the visible controls and the button from the task's type and state. Cells are
 * reused for other records, so configure() has to set or hide whatever an earlier record may have
 * left behind. LocalProgressBar turns a fraction into the width of its filled part. The
 * LocalCellText functions need no cell.
 */
#include "LocalTableViewCell.h"

#include "NBExtensions.h"
#include "NBSupportCore.h"
#include "QZFoundation.h"
#include "UIImage+QZUI.h"
#include "UIView+NB.h"
#include "ui_builder.h"

namespace
{

// The row is laid out for this width; the autoresizing masks adapt the name and the buttons when
// the frame changes later.
constexpr double kDefaultWidth = 944;
constexpr double kButtonSide = 44;
// Finished pictures below this size show themselves when no thumbnail is made.
constexpr uint64_t kSmallPicture = 10240;
// Where the texts begin, right of the picture.
constexpr double kTextLeft = 80;
// The progress text beside the progress bar; a failed row has no bar, and
// its text (the failure's words) takes the bar's place too.
const ui::Rect kProgressFrame{kTextLeft + 272, 38, 220, 18};
// Both frames end at x = 572: 80 + 272 + 220 for the progress text, 80 + 492 for the failure text.
const ui::Rect kFailureFrame{kTextLeft, 38, 492, 18};

// A missing image gives nullptr, so the view stays empty and resizable() is not called on nothing.
ui::ImagePtr stretched(const std::string &name, const ui::EdgeInsets &caps)
{
    auto image = qz_imageNamed(name);
    return image ? image->resizable(caps) : nullptr;
}

bool isPicture(int32_t type)
{
    return type == 3 || type == 4;
}

bool isVideo(int32_t type)
{
    return type == 7 || type == 8;
}

} // namespace

// Only the origin and the width of frame count; the height is always kHeight. The filled part lies
// one point inside the track and has width 0 until setProgress() sizes it.
LocalProgressBar::LocalProgressBar(const ui::Rect &frame)
    : ui::View({frame.origin.x, frame.origin.y, frame.size.width, kHeight})
{
    setBackgroundColor(ui::Color::clear());
    auto track = std::make_shared<ui::ImageView>(bounds());
    track->setImage(stretched("local_progress_background", {6, 10, 6, 10}));
    track->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    foregroundImageView = std::make_shared<ui::ImageView>(ui::Rect(1, 1, 0, 9));
    foregroundImageView->setImage(stretched("local_progress_foreground", {4, 4, 4, 4}));
    addSubview(track);
    addSubview(foregroundImageView);
}

void LocalProgressBar::setProgress(float progress)
{
    progress_ = progress;
    ui::Rect frame = foregroundImageView->frame();
    // The 2 leaves one point free at each end of the track: a bar 260 wide at progress 0.4 is
    // filled for 258 x 0.4 = 103.2 points.
    frame.size.width = (bounds().width() - 2) * progress;
    foregroundImageView->setFrame(frame);
}

LocalTableViewCell::LocalTableViewCell()
    : ui::TableViewCell(ui::TableViewCellStyle::Default, kLocalCellIdentifier)
{
    setFrame({0, 0, kDefaultWidth, kHeight});
    // The content view needs its full default size before the subviews are placed, because their
    // flexible widths and margins are relative to it on a later resize.
    contentView()->setFrame(bounds());
    fileTypeImageView = std::make_shared<ui::ImageView>(ui::Rect(14, 11, 50, 50));
    fileTypeImageView->setContentMode(ui::ContentMode::ScaleAspectFit);
    thumbImageView = std::make_shared<ui::ImageView>(ui::Rect(14, 11, 50, 50));
    thumbImageView->setContentMode(ui::ContentMode::ScaleAspectFill);
    // A filled picture is cut at its frame, never drawn over the name.
    thumbImageView->setClipsToBounds(true);
    videoIcon = std::make_shared<ui::ImageView>(ui::Rect(25, 22, 28, 28));
    videoIcon->setImage(qz_imageNamed("local_video_play"));
    // right is 944 - 44 - 24 = 876, so the name runs from 80 to 866 and ends 18 points before the
    // buttons, which start at 884.
    const double left = kTextLeft, right = kDefaultWidth - kButtonSide - 24;
    filenameLabel = std::make_shared<NBFullNameLabel>(ui::Rect(left, 10, right - left - 10, 24));
    filenameLabel->setFont(ui::Font::systemFont(17));
    filenameLabel->setTextColor(NBView::kRowNameColor);
    filenameLabel->setBackgroundColor(ui::Color::clear());
    filenameLabel->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    progressBar = std::make_shared<LocalProgressBar>(ui::Rect(left, 41, 260, 12));
    progressLabel = NBView::rowDetailLabel(kProgressFrame);
    taskStateImageView = std::make_shared<ui::ImageView>(ui::Rect(left + 500, 37, 20, 20));
    rateLabel = NBView::rowDetailLabel({left + 526, 38, 200, 18});
    // Both buttons get the same frame, at x = 884 and (72 - 44) / 2 = 14 from the top, so
    // configure() must show exactly one of them.
    auto button = [&](const char *image) {
        auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom,
                                              ui::Rect(kDefaultWidth - kButtonSide - 16,
                                                       (kHeight - kButtonSide) / 2, kButtonSide,
                                                       kButtonSide));
        b->setImage(qz_imageNamed(image));
        b->setAutoresizingMask(ui::AutoresizingFlexibleLeftMargin);
        return b;
    };
    deleteButton = button("local_delete_btn");
    moreActionButton = button("vaveri_more_btn");
    // The order here is the drawing order: the thumbnail covers the type icon, and the play icon
    // lies over the middle of both.
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             fileTypeImageView, thumbImageView, videoIcon, filenameLabel, progressBar,
             progressLabel, taskStateImageView, rateLabel, deleteButton, moreActionButton})
        contentView()->addSubview(v);
}

void LocalTableViewCell::configure(
    const NBLocalCellData &record, int row,
    const std::function<ui::ImagePtr(const std::string &)> &imageForThumPath,
    const ui::ViewPtr &popupView)
{
    filenameLabel->setText(LocalCellText::displayName(record));
    filenameLabel->setFullNameSuperView(popupView);
    deleteButton->setTag(row);
    deleteButton->setHidden(false);
    moreActionButton->setTag(row);
    moreActionButton->setHidden(true);

    const int32_t type = record.uTaskType;
    const bool finished = record.uTaskState == NBLocalTaskFinished;
    NBLocalCellData &mutableRecord = const_cast<NBLocalCellData &>(record);
    // Only pictures and videos are asked for a thumbnail; other types keep the icon of their type.
    NBText thumb = (isPicture(type) || isVideo(type)) ? mutableRecord.strThumPath() : std::nullopt;
    const bool hasThumb = !NBString::nullForString(thumb);
    // A thumbnail is a file of the thumbnail folder, or the address on the
    // image servers that a record with a GCID is given until then.
    const bool thumbIsAddress = hasThumb && thumb->find("://") != std::string::npos;
    // Type 4 also counts as a picture but never takes this path; only a finished type 3 file of at
    // most 10239 bytes with a known path does.
    const bool smallPicture =
        finished && type == 3 && record.ullTaskFileSize < kSmallPicture && record.strTaskPath;
    // Cleared first because the branch without a thumbnail may set no picture, and a reused cell
    // would then still show that of its former row.
    thumbImageView->setImage(nullptr);
    // A small finished picture is read from its own file, which also spares the request when its
    // thumbnail is still an address. A thumbnail file of a picture goes through imageForThumPath,
    // and the remaining cases are loaded by setImageWithUrl.
    if (!hasThumb || (isPicture(type) && thumbIsAddress && smallPicture)) {
        fileTypeImageView->setImage(qz_imageNamed(LocalCellText::iconForFileType(type)));
        if (smallPicture)
            thumbImageView->setImage(imageForThumPath(*record.strTaskPath));
    } else if (isPicture(type) && !thumbIsAddress) {
        fileTypeImageView->setImage(qz_imageNamed("local_filetype_pic"));
        thumbImageView->setImage(imageForThumPath(*thumb));
    } else {
        fileTypeImageView->setImage(
            qz_imageNamed(isPicture(type) ? "local_filetype_pic" : "local_filetype_movie"));
        thumbImageView->setImageWithUrl(*thumb, nullptr);
    }

    progressLabel->setText(LocalCellText::progressText(record));
    progressLabel->setFrame(record.uTaskState == NBLocalTaskFailed ? kFailureFrame
                                                                   : kProgressFrame);
    rateLabel->setText(LocalCellText::rateText(record));
    // Any state other than finished and failed counts as unfinished here, including one that the
    // switch below does not list.
    const bool unfinished = !finished && record.uTaskState != NBLocalTaskFailed;
    progressBar->setHidden(!unfinished);
    // Set even while the bar is hidden, so that a reused cell does not show an old width when the
    // bar returns.
    progressBar->setProgress(LocalCellText::progress(record));
    videoIcon->setHidden(!(finished && isVideo(type)));
    taskStateImageView->setHidden(!unfinished);
    rateLabel->setHidden(record.uTaskState != NBLocalTaskWaiting &&
                         record.uTaskState != NBLocalTaskDownloading);
    // The delete button was made visible above, so only a finished task has to swap the two
    // buttons. A failed task needs no icon, since the state view is hidden for it.
    switch (record.uTaskState) {
    case NBLocalTaskWaiting:
        taskStateImageView->setImage(qz_imageNamed("local_task_state_waiting"));
        break;
    case NBLocalTaskDownloading:
        taskStateImageView->setImage(qz_imageNamed("local_task_state_downloading"));
        break;
    case NBLocalTaskPaused:
        taskStateImageView->setImage(qz_imageNamed("local_task_state_pause"));
        break;
    case NBLocalTaskFinished:
        deleteButton->setHidden(true);
        moreActionButton->setHidden(false);
        break;
    default:
        break;
    }
}

namespace LocalCellText
{

// Two neighbouring type numbers share one icon: 5 and 6 give index 2, "music", and 20 gives 19 / 2
// = 9, "app". The range test keeps the index within the ten names.
std::string iconForFileType(int32_t fileType)
{
    static const char *const kIcons[] = {"txt", "pic", "music", "movie", "pdf",
                                         "doc", "xls", "ppt",   "zip",   "app"};
    if (fileType < 1 || fileType > 20)
        return "local_filetype_unknow";
    return std::string("local_filetype_") + kIcons[(fileType - 1) / 2];
}

// Multiplying before the integer division keeps whole percents, rounded down: 2 of 3 bytes give
// 200 / 3 = 66 and so 0.66, and 999 of 1000 stay at 0.99. The test for 0 prevents a division by
// zero.
float progress(const NBLocalCellData &record)
{
    if (record.ullTaskFileSize == 0)
        return 0;
    return static_cast<float>(record.ullTaskDownloadedSize * 100 / record.ullTaskFileSize) / 100;
}

std::string progressText(const NBLocalCellData &record)
{
    std::string size = QZString::qz_stringWithFileSize(record.ullTaskFileSize);
    switch (record.uTaskState) {
    case NBLocalTaskFinished:
        return size;
    case NBLocalTaskFailed:
        if (record.strTaskFailedReason)
            return *record.strTaskFailedReason + ",取回失败";
        return "取回失败";
    default:
        // progress() returns hundredths as a float, whose product with 100 may lie slightly below
        // the whole number. Adding 0.5 before the cut restores it: 0.4 becomes 40.5 and then 40.
        return size + " - " + std::to_string(static_cast<int>(progress(record) * 100 + 0.5f)) + "%";
    }
}

std::string rateText(const NBLocalCellData &record)
{
    switch (record.uTaskState) {
    case NBLocalTaskWaiting:
        return "等待下载";
    case NBLocalTaskDownloading: {
        std::string speed = QZString::qz_stringWithFileSize(record.uTaskDownloadSpeed) + "/s";
        // The second speed is added only for a task with bIsVaveriTask set, as in
        // "speed/s(+extra/s)"; the two values are shown side by side, not summed.
        if (!record.bIsVaveriTask)
            return speed;
        return speed + "(+" + QZString::qz_stringWithFileSize(record.uVaveriDownloadSpeed) + "/s)";
    }
    default:
        return "";
    }
}

std::string displayName(const NBLocalCellData &record)
{
    std::string name = record.strTaskName.value_or("");
    // The name is returned unfiltered while there is no data manager or the switch is off. Once a
    // data manager exists, its appData must exist too, as it is read without a test.
    const auto &core = NBSupportCore::shareSupportCore();
    if (!core->dataManager)
        return name;
    const NBAppData &app = *core->dataManager->appData;
    if (!app.bWebStringFilterEnable)
        return name;
    // Without any strings to filter the list stays an empty array, so filterWebString() receives
    // an array in either case.
    fnd::Value list{fnd::Array{}};
    if (app.marWebStringToFilter)
        for (const std::string &text : *app.marWebStringToFilter)
            list.append(fnd::Value(text));
    return NBString::filterWebString(name, list);
}

} // namespace LocalCellText

// The builder ignores its argument and makes a new cell on each call, so no two users of the
// layout share one.
void registerLocalCellLayout()
{
    ui::LayoutBuilders::registerBuilder("LocalTableViewCell", [](const auto &) {
        return ui::LayoutBuilders::Objects{std::make_shared<LocalTableViewCell>()};
    });
}

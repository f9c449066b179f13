/*
 * Carries the work the task lists share: making cells, the more menu, opening a finished task
 * online and downloading it to the device. A request first registers a one-shot observer for its
 * reply, then calls the logic; the reply handler takes down the loading view and shows an error or
 * goes on. The chosen row travels in uSelectedIndex, which selectRowOf sets and later replies and
 * message box answers read, so it must not change while one is pending. Message boxes are told
 * apart by their tags in clickedButtonAtIndex.
 */
#include "VaveriTaskScreen.h"

#include "NBDataManager.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "QZCommonKits+QZUI.h"
#include "QZCommonKitsNB.h"
#include "UIView+NB.h"
#include "UIView+QZUI.h"
#include "VaveriScreenKit.h"
#include "fnd_run_loop.h"

#include <algorithm>

using namespace VaveriScreenKit;

namespace
{

const char *const kOpening = "正在打开...";
const char *const kPreparing = "准备下载...";
const char *const kFetchingUrls = "正在获取下载地址...";

bool isVideo(int32_t fileType)
{
    // The same two type numbers that get the movie icon. They decide both how a task is opened and
    // whether a download first asks for a version.
    return fileType == 7 || fileType == 8;
}

} // namespace

int64_t VaveriReplyCode(const fnd::Value &parameter)
{
    // The error's domain is dropped, so a caller that must tell domains apart has to read the
    // error itself. A reply that is no error gives 0.
    return NBError::isError(parameter) ? parameter.asError().code : 0;
}

VaveriTaskScreen::~VaveriTaskScreen()
{
    // The observers capture a bare this, so they have to be gone before the object is.
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<VaveriTaskScreen> VaveriTaskScreen::self()
{
    // Needs an owning shared pointer, so it cannot be used in the constructor or the destructor.
    return std::static_pointer_cast<VaveriTaskScreen>(shared_from_this());
}

// The observer stays until the destructor, unless observeOnce is called for the same name, which
// removes it. A name should therefore be used with one of the two methods.
void VaveriTaskScreen::observe(const std::string &name,
                               std::function<void(const fnd::Value &)> handler)
{
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, name, [handler = std::move(handler)](const fnd::Notification &n) {
            handler(NBNotification::parameter(n));
        });
}

void VaveriTaskScreen::observeOnce(const std::string &name,
                                   std::function<void(const fnd::Value &)> handler)
{
    auto &center = fnd::NotificationCenter::defaultCenter();
    // A request repeated before its reply would otherwise leave two observers, and the handler
    // would run twice.
    center.removeObserver(this, name);
    center.addObserver(this, name,
                       [this, name, handler = std::move(handler)](const fnd::Notification &n) {
                           fnd::Value parameter = NBNotification::parameter(n);
                           // Removing the observer can destroy this closure together with its
                           // handler, so the handler is copied and the parameter read beforehand.
                           // Removing it before the call also lets the handler register for the
                           // same name again.
                           auto keep = handler;
                           fnd::NotificationCenter::defaultCenter().removeObserver(this, name);
                           keep(parameter);
                       });
}

void VaveriTaskScreen::showLoading(const std::string &text)
{
    if (loadingSuperView)
        NBView::showLoading(*loadingSuperView, text);
}

void VaveriTaskScreen::endLoading()
{
    if (loadingSuperView)
        NBView::hideLoading(*loadingSuperView);
}

// ---- the table's rows -------------------------------------------------------------------

std::shared_ptr<VaveriTableViewCell>
VaveriTaskScreen::dequeueCell(ui::TableView &table, const char *identifier, const char *layout)
{
    // The identifier has to be the one the layout's cells carry; with another one no made cell
    // would be found again.
    auto cell = std::dynamic_pointer_cast<VaveriTableViewCell>(
        table.dequeueReusableCellWithIdentifier(identifier));
    if (cell)
        return cell;
    cell = makeVaveriCell(layout, table.bounds().width());
    if (!cell)
        return nullptr;
    // Wired once, when the cell is made: a reused cell keeps its wiring.
    std::weak_ptr<VaveriTaskScreen> weak = self();
    // The weak reference keeps the cell from owning the screen whose table holds it.
    cell->moreActionBotton->addHandler(
        [weak](ui::Control &sender) {
            if (auto s = weak.lock())
                s->moreActiondAction(&sender);
        },
        ui::ControlEventTouchUpInside);
    return cell;
}

void VaveriTaskScreen::fillCell(VaveriTableViewCell &cell, const NBVaveriCellData &record)
{
    VaveriCellText::fill(cell, record, view());
}

std::optional<uint32_t> VaveriTaskScreen::rowOfSender(const ui::View *sender) const
{
    if (!sender || !vaveriTableView)
        return std::nullopt;
    // Climbs from the sender's parent to the nearest cell and asks the table where that cell is
    // now, so the answer holds after rows have moved or the cell was reused. The section is
    // dropped, as the lists are addressed by row alone.
    for (auto v = sender->superview(); v; v = v->superview())
        if (auto cell = std::dynamic_pointer_cast<ui::TableViewCell>(v)) {
            auto path = vaveriTableView->indexPathForCell(*cell);
            if (!path)
                return std::nullopt;
            return static_cast<uint32_t>(path->row);
        }
    return std::nullopt;
}

// ---- the more menu ----------------------------------------------------------------------

void VaveriTaskScreen::moreActiondAction(ui::View *button)
{
    if (!button)
        return;
    // The menu points at the button's horizontal middle, kMenuRaise above its bottom edge. The
    // point is converted to the screen's view because the menu is shown there, and the left shift
    // is then applied in that view's coordinates.
    ui::Point point = button->convertPointToView(
        {button->bounds().width() / 2, button->bounds().height() - kMenuRaise}, view().get());
    point.x -= kMenuShiftLeft;
    showSelectionByPoint(point, button);
}

std::shared_ptr<NBVaveriCellData> VaveriTaskScreen::selectRowOf(const ui::View *sender)
{
    auto row = rowOfSender(sender);
    if (!row)
        return nullptr;
    // Stored before the lookup, so the index changes even if the row has no record. A sender
    // outside the rows leaves the earlier selection alone.
    uSelectedIndex = *row;
    return recordAtRow(*row);
}

void VaveriTaskScreen::showSelectionByPoint(ui::Point point, ui::View *sender)
{
    auto record = selectRowOf(sender);
    if (!record)
        return;
    std::vector<MenuItem> items = menuForRecord(*record, sender);
    if (items.empty())
        return;
    // Split into two lists in the same order, so that the index the menu reports picks the
    // matching action.
    std::vector<std::string> titles;
    std::vector<std::function<void()>> actions;
    for (auto &[title, action] : items) {
        titles.push_back(title);
        actions.push_back(std::move(action));
    }
    // The closure takes its own copy of the actions, because the user chooses after this method
    // has returned.
    selectionMenu = NBSelectionMenu::showSelectionMenuAtView(
        view(), point, titles,
        [actions](long index) {
            // The sign is tested before the cast, since -1 as size_t would be a huge number. An
            // index outside the list does nothing.
            if (index >= 0 && static_cast<size_t>(index) < actions.size())
                actions[static_cast<size_t>(index)]();
        },
        [] {});
}

void VaveriTaskScreen::viewWillDisappear(bool animated)
{
    // The pointer is weak, so a menu that has already gone is simply skipped.
    if (auto menu = selectionMenu.lock())
        menu->removeFromSuperview();
    selectionMenu.reset();
    NBTableViewController::viewWillDisappear(animated);
}

// ---- opening online ---------------------------------------------------------------------

void VaveriTaskScreen::openFinishedRecord(const NBVaveriCellData &record, const ui::IndexPath &path,
                                          uint32_t row)
{
    // The order of the tests matters: videos are streamed and so escape the size limit, which
    // applies to the other types; a file of exactly kVaveriOpenOnlineLimit bytes is still opened.
    // For such a file uSelectedIndex must already be this row, because rspOpenVaveriTask looks the
    // record up by it and this method does not set it.
    if (record.iFileType == 999) {
        NBMessageDescription::showDescriptionByCode(711);
    } else if (isVideo(record.iFileType)) {
        showLoadingVForOpenFile(VaveriAlertCancelVideo);
        observeOnce("rspVodOpenVideo:", [this](const fnd::Value &p) { rspVodOpenVideo(p); });
        vaveriLogic().reqOpenVodVideo(static_cast<int32_t>(logicIndex(row)), inBt(),
                                      static_cast<uint32_t>(btFolderIndex()));
    } else if (record.ullTaskSize > kVaveriOpenOnlineLimit) {
        NBMessageDescription::showDescriptionByCode(710);
    } else {
        // Kept for the reply, which needs the row's cell to place the options view.
        indexPathForOpenWith = path;
        showLoadingVForOpenFile(VaveriAlertCancelFile);
        observeOnce("rspOpenVaveriTask:", [this](const fnd::Value &p) { rspOpenVaveriTask(p); });
        vaveriLogic().reqOpenVaveriTask(logicIndex(row), inBt());
    }
}

void VaveriTaskScreen::showLoadingVForOpenFile(int tag)
{
    // The menu bar only: the content area holds this screen, and switching
    // it off would keep the tap that offers to cancel from the loading
    // view, which covers the rows already.
    setMainScreenEnabled(false, false);
    if (!loadingSuperView)
        return;
    std::weak_ptr<VaveriTaskScreen> weak = self();
    openLoading.show(*loadingSuperView, kOpening, [weak] {
        if (auto s = weak.lock())
            s->showCancelMessageBox();
    });
    // The tag says which kind of opening is running. showCancelMessageBox passes it on to the
    // message box, and clickedButtonAtIndex uses it to cancel the matching request.
    loadingSuperView->setTag(tag);
}

void VaveriTaskScreen::hideLoadingVforOpenFile()
{
    // Done even without a loading view, because showLoadingVForOpenFile also switches the menu bar
    // off before it checks for one.
    setMainScreenEnabled(true, false);
    if (loadingSuperView)
        openLoading.hide(*loadingSuperView);
}

void VaveriTaskScreen::showCancelMessageBox()
{
    // The button order counts: "是" has index 1, the one index clickedButtonAtIndex acts on.
    QZCommonKits::MessageBox(std::string("取消在线打开文件？"), std::string("提示"),
                             loadingSuperView ? loadingSuperView->tag() : 0, self(),
                             QZCommonKits::Buttons{"否", "是"});
}

void VaveriTaskScreen::dismissCancelMessageBox()
{
    auto box = QZCommonKits::getCurrentMessageBox();
    if (!box)
        return;
    const int tag = box->tag();
    // With the reply here there is nothing left to cancel, so the question is withdrawn. Boxes
    // with other tags, such as the transcoding one, stay up.
    if (tag == VaveriAlertCancelBt || tag == VaveriAlertCancelVideo || tag == VaveriAlertCancelFile)
        QZCommonKits::killCurrentMessageBox();
}

void VaveriTaskScreen::rspVodOpenVideo(const fnd::Value &parameter)
{
    hideLoadingVforOpenFile();
    dismissCancelMessageBox();
    if (NBError::isError(parameter)) {
        // Codes 1 and 2 lead to the offer to download instead; the other codes end in a message.
        switch (VaveriReplyCode(parameter)) {
        case -1:
            return NBMessageDescription::showDescriptionByCode(701);
        case 1:
        case 2:
            return showVideoTransWait();
        case 33:
            return NBMessageDescription::showDescriptionByCode(712);
        case 3:
            return NBMessageDescription::showDescriptionByCode(714);
        case 4:
            return NBMessageDescription::showDescriptionByCode(715);
        default:
            return NBMessageDescription::showDescriptionByCode(709);
        }
    }
    // On success the result is read from the shared play data, not from the reply's parameter.
    const auto &play = data().playData;
    if (!play)
        return;
    sendToFileOpen("setStrFileName:", fnd::Value(play->strVideoName.value_or("")));
    sendToFileOpen("setUllFileSize:", fnd::Value(play->ullFileSize));
    sendToFileOpen("setStrCookies:", fnd::Value(play->strCookie.value_or("")));
    // Registered before playback starts, so that a close reported early is not missed.
    observeOnce("rspPlayerClose:", [this](const fnd::Value &) { rspVaveriVideoPlayedEnd(); });
    // Sent last, after the name, size and cookies are set. The array follows the selector's order:
    // normal URL, high URL, start time.
    sendToFileOpen("vodPlayWithStrURL:highURL:startTime:",
                   fnd::Value(fnd::Array{fnd::Value(play->strNormalUrl.value_or("")),
                                         fnd::Value(play->strHighUrl.value_or("")),
                                         fnd::Value(static_cast<int64_t>(play->iVideoStartTime))}));
}

void VaveriTaskScreen::rspVaveriVideoPlayedEnd()
{
    // The fraction is cut off, so 12.9 becomes 12. This comes before recordPlayPos, so that a
    // callback reading the play data finds the new end time.
    if (const auto &play = data().playData)
        play->iVideoEndTime = static_cast<int32_t>(play->fVideoCurrentTime);
    if (const auto &record = vaveriLogic().links.recordPlayPos)
        record();
}

void VaveriTaskScreen::showVideoTransWait()
{
    const auto &play = data().playData;
    std::string title = "云端转码中，暂时无法打开，是否取回本地？";
    // A remaining time is shown when play data exists and the wait is not marked as over 24 hours.
    // A negative wait counts as 0, since -1 cast to uint32_t would read as 4294967295 seconds.
    if (play && !play->bTransWaitOver24Hours)
        title = "转码完成还需要" +
                QZCommonKitsNB::getTimeStringFromSeconds(
                    static_cast<uint32_t>(std::max(play->iTransWaitTime, 0))) +
                "，是否取回本地？";
    // The second button leads to startFileDownload, which fetches the task without offering a
    // choice of versions.
    QZCommonKits::MessageBox(std::nullopt, title, VaveriAlertTranscoding, self(),
                             QZCommonKits::Buttons{"取消", "是的"});
}

void VaveriTaskScreen::rspOpenVaveriTask(const fnd::Value &parameter)
{
    hideLoadingVforOpenFile();
    dismissCancelMessageBox();
    if (NBError::isError(parameter)) {
        const fnd::Error &error = parameter.asError();
        // Code -11 of the logic's own domain ends quietly. The domain is compared too, so the same
        // number from elsewhere still shows the message.
        if (!(error.domain == kNBLogicErrorDomain && error.code == -11))
            NBMessageDescription::showDescriptionByCode(709);
        return;
    }
    auto record = recordAtRow(uSelectedIndex);
    auto cell = std::dynamic_pointer_cast<VaveriTableViewCell>(
        vaveriTableView ? vaveriTableView->cellForRowAtIndexPath(indexPathForOpenWith) : nullptr);
    // The options view is anchored to the cell's icon, so without the cell the opening ends here.
    if (!record || !cell)
        return;
    const ui::Rect icon = cell->fileTypeImage->frame();
    // A one point rectangle at the icon's centre, in the table's coordinates because the table is
    // passed as the superview. For a 65 point cell at y 130 with its icon at (14, 10.5) and 44
    // points wide, it lies at x 14 + 22 = 36 and y 130 + 10.5 + 22 = 162.5.
    const ui::Rect options(icon.origin.x + icon.size.width / 2,
                           cell->frame().origin.y + icon.origin.y + icon.size.height / 2, 1, 1);
    sendToFileOpen("setStrFileName:", fnd::Value(record->strTaskName.value_or("")));
    sendToFileOpen(
        "setRectOptionsView:",
        fnd::Value(fnd::Array{fnd::Value(options.origin.x), fnd::Value(options.origin.y),
                              fnd::Value(options.size.width), fnd::Value(options.size.height)}));
    sendToFileOpen("setOptionsSuperview:", fnd::Value(vaveriTableView));
    sendToFileOpen("setUllFileSize:", fnd::Value(record->ullTaskSize));
    didOpenFile(*record);
    const auto &buffer = data().bufferData;
    // Without buffer data an empty path and type 0 are sent. The start time is 0, as this path
    // does not resume at a position.
    sendToFileOpen("fileOpenWithStrURL:fileType:startTime:",
                   fnd::Value(fnd::Array{
                       fnd::Value(buffer ? buffer->strBufferFilePath.value_or("") : std::string()),
                       fnd::Value(static_cast<int64_t>(buffer ? buffer->uFileType : 0)),
                       fnd::Value(int64_t{0})}));
}

// ---- downloading to the device ----------------------------------------------------------

void VaveriTaskScreen::downloadAction(ui::View *sender)
{
    // The check tells the user itself, so nothing is shown here.
    if (!checkNetworkEnable())
        return;
    auto record = selectRowOf(sender);
    if (!record)
        return;
    // A video needs its version URLs before the user can choose, so its download starts in
    // selectionViewDidSelected; other files start at once.
    if (isVideo(record->iFileType)) {
        showLoading(kFetchingUrls);
        if (locksContent())
            setMainScreenEnabled(false, true);
        observeOnce("rspGetVodUrlForDownload:",
                    [this](const fnd::Value &) { rspGetVodUrlForDownload(); });
        vaveriLogic().reqGetVodUrlForDownload(logicIndex(uSelectedIndex), inBt());
    } else {
        showLoading(kPreparing);
        startFileDownload();
    }
}

void VaveriTaskScreen::startFileDownload()
{
    // Also reached from the transcoding message box, long after the tap, which is why the row
    // comes from uSelectedIndex and not from a parameter.
    observeOnce("rspDownloadTask:", [this](const fnd::Value &p) { rspDownloadTask(p); });
    vaveriLogic().reqDownloadVaveriTask(logicIndex(uSelectedIndex), inBt());
}

void VaveriTaskScreen::rspGetVodUrlForDownload()
{
    endLoading();
    // The reply is not read: the choice offers what the record holds now.
    auto selection = std::dynamic_pointer_cast<VaveriDownloadSelectionView>(
        UIViewX::viewWithNib("VaveriDownloadSelectionView", shared_from_this()));
    auto root = rootVC();
    const bool lock = locksContent();
    // With no panel to close, the closed block below would not run, so the lock set by
    // downloadAction is released here.
    if (!selection || !root) {
        if (lock)
            setMainScreenEnabled(true, true);
        return;
    }
    selection->delegate = self();
    auto record = recordAtRow(uSelectedIndex);
    selection->downloadingCellData = record;
    selection->uIndex = uSelectedIndex;
    selection->bInBT = inBt();
    // Builds the buttons from downloadingCellData, so it follows that assignment, and sizes the
    // panel, so it precedes showing it. The local record keeps the weakly held data alive
    // meanwhile.
    selection->redrawSelectionView();
    RootViewController::Block closed;
    if (lock)
        closed = [] { setMainScreenEnabled(true, true); };
    root->showViewFromBottom(selection, kSelectionViewTop, std::move(closed));
    // The main screen ignores a show while a panel moves, and then never
    // runs the closed block: switch the menu bar and content back on now
    // rather than leave them dead.
    if (lock && !selection->superview())
        setMainScreenEnabled(true, true);
}

void VaveriTaskScreen::selectionViewDidSelected(const std::string &url)
{
    // The panel stays up behind the loading view. rspDownloadTask hides it on success, so after a
    // failure the user can pick another version.
    showLoading(kPreparing);
    observeOnce("rspDownloadTask:", [this](const fnd::Value &p) { rspDownloadTask(p); });
    vaveriLogic().reqDownloadVaveriVideoTask(logicIndex(uSelectedIndex), NBText(url), inBt());
}

void VaveriTaskScreen::rspDownloadTask(const fnd::Value &parameter)
{
    endLoading();
    // Each error case returns from the method, so a failed download neither closes the panel nor
    // starts the animation.
    if (NBError::isError(parameter)) {
        switch (VaveriReplyCode(parameter)) {
        case 3173:
            return NBMessageDescription::showDescriptionByCode(704);
        case 102416:
        case 102409:
            return NBMessageDescription::showDescriptionByCode(703);
        case -1:
            return NBMessageDescription::showDescriptionByCode(701);
        case 2:
            return NBMessageDescription::showDescriptionByCode(712);
        default:
            return NBMessageDescription::showDescriptionByCode(702);
        }
    }
    if (auto root = rootVC())
        root->hideViewFromBottom();
    std::weak_ptr<VaveriTaskScreen> weak = self();
    // The cell is looked up when the delay ends, not now, because the table may have changed by
    // then. The screen may be gone too, hence the weak reference.
    fnd::RunLoop::main().performAfter(kFlyDelay, [weak] {
        auto s = weak.lock();
        if (s && s->vaveriTableView)
            s->flyAnimationForDownloadedCell(s->vaveriTableView->cellForRowAtIndexPath(
                {0, static_cast<int>(s->uSelectedIndex)}));
    });
}

void VaveriTaskScreen::flyAnimationForDownloadedCell(const ui::TableViewCellPtr &given)
{
    auto from = std::dynamic_pointer_cast<VaveriTableViewCell>(given);
    auto root = rootVC();
    if (!from || !root || !vaveriTableView)
        return;
    // A copy flies, so the real row stays in the table. It is built from the plain layout for
    // video rows as well, and its more button is not wired.
    auto copy = makeVaveriCell("VaveriTableViewCell", from->bounds().width());
    if (!copy)
        return;
    copy->fileTypeImage->setImage(from->fileTypeImage->image());
    copy->fileNameLable->setText(from->fileNameLable->text());
    copy->fileSizeLable->setText(from->fileSizeLable->text());
    copy->taskStatusLable->setText(from->taskStatusLable->text());
    // Same frame and same parent as the original, so the copy starts exactly over its row.
    copy->setFrame(from->frame());
    vaveriTableView->addSubview(copy);
    root->flyToLocalAnimationWithView(copy);
}

// ---- message box answers ----------------------------------------------------------------

void VaveriTaskScreen::clickedButtonAtIndex(ui::AlertView &alert, int index)
{
    // The boxes put the confirming button second; index 0 declines and changes nothing.
    if (index != 1)
        return;
    switch (alert.tag()) {
    case VaveriAlertCancelVideo:
        // The cancel link may be unset; the loading view is taken down and the menu bar switched
        // on either way.
        if (const auto &cancel = vaveriLogic().links.cancelVideoOpen)
            cancel();
        hideLoadingVforOpenFile();
        break;
    case VaveriAlertCancelFile:
        vaveriLogic().cancelOpenVaveriTask();
        hideLoadingVforOpenFile();
        break;
    case VaveriAlertTranscoding:
        startFileDownload();
        break;
    default:
        // Tags not handled above, VaveriAlertCancelBt among them, are passed on with the
        // confirmation already given.
        confirmed(alert.tag());
        break;
    }
}

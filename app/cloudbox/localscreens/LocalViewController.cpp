/*
 * Shows the local download tasks as a table with a disk space bar below, and turns taps, long
 * presses and confirmed deletions into requests. Requests go to the local logic or the download
 * module; the answers come back as notifications, which create() subscribes to and which refresh
 * single rows or the whole table. The shared marTaskList is the source of the rows, and a task's
 * position in it is its row number. uNumberOfCells holds the count of the last table load and
 * bounds later row lookups. Opening a finished file hands its details to the file-open screen, and
 * a video's position is stored when its player closes.
 */
#include "LocalViewController.h"

#include <algorithm>

#include "NBExtensions.h"
#include "NBLogicCenter.h"
#include "NBLogicLocal.h"
#include "NBMessageDescription.h"
#include "NBModularManager.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBScreens.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "QZCommonKits+QZUI.h"
#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "UIView+NB.h"
#include "fnd_file_manager.h"
#include "fnd_user_defaults.h"
#include "ui_application.h"
#include "ui_builder.h"

namespace
{

constexpr double kWidth = 944;
constexpr double kHeight = 768;
// Used for the bar's height and also taken off the table's height, so the two meet without
// overlapping.
constexpr double kSpaceBarHeight = 56;
// The user defaults entry under this key is a dictionary from task ID, written as text, to the
// last play position. With another key the positions already stored would no longer be found.
constexpr const char *kPlayPositions = "localVideoRecorde";
const ui::Color kTextColor = ui::Color::rgba(0.35, 0.38, 0.42);

// Nothing is tested on the way, so the logic layer and its local logic must exist before a method
// that uses them runs.
NBLogicLocal &localLogic()
{
    return *NBSupportCore::shareSupportCore()->logicLayer->localLogic;
}

// Returns nullptr while there is no module manager, so callers have to test the result.
std::shared_ptr<NBModularDownload> downloadModule()
{
    const auto &modules = NBSupportCore::shareSupportCore()->modularManager;
    return modules ? modules->downloadModular() : nullptr;
}

std::shared_ptr<NBUILayer> uiLayer()
{
    return NBCurrentUILayer();
}

// Without a UI layer the message is dropped, and the caller is not told.
void sendToFileOpen(const std::string &selector, const fnd::Value &argument)
{
    if (auto layer = uiLayer())
        NBScreens::send(layer->fileOpenVC, selector, argument);
}

ui::ImagePtr stretched(const std::string &name, const ui::EdgeInsets &caps)
{
    auto image = qz_imageNamed(name);
    return image ? image->resizable(caps) : nullptr;
}

// Builds the whole view tree and then stores its parts in the owner. An owner of another class, or
// none, still gets a view, but no fields are filled; this is why the screen's methods test its
// views before use.
ui::LayoutBuilders::Objects buildList(const std::shared_ptr<fnd::Object> &owner)
{
    auto screen = std::dynamic_pointer_cast<LocalViewController>(owner);
    auto view = NBView::tabScreenView(ui::Rect(0, 0, kWidth, kHeight), screen);
    view->setBackgroundColor(ui::Color::whiteColor());
    auto content = std::make_shared<ui::View>(view->bounds());
    content->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    auto title = NBView::tabBar(kWidth, "本地文件");
    auto table = std::make_shared<ui::TableView>(ui::Rect(
        0, NBView::kTabBarHeight, kWidth, kHeight - NBView::kTabBarHeight - kSpaceBarHeight));
    table->setRowHeight(LocalTableViewCell::kHeight);
    table->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);

    auto noFile = std::make_shared<ui::View>(ui::Rect(0, 120, kWidth, 240));
    noFile->setBackgroundColor(ui::Color::clear());
    // Half the width minus half the picture centres it: 472 - 48 = 424, with 424 points left on
    // the other side.
    auto image = std::make_shared<ui::ImageView>(ui::Rect(kWidth / 2 - 48, 40, 96, 96));
    image->setImage(qz_imageNamed("walkbox_noFileImg"));
    auto notice = std::make_shared<ui::Label>(ui::Rect(0, 150, kWidth, 30));
    notice->setText("还没有下载到本地的文件");
    notice->setFont(ui::Font::systemFont(17));
    notice->setTextColor(kTextColor);
    notice->setTextAlignment(ui::TextAlignment::Center);
    notice->setBackgroundColor(ui::Color::clear());
    noFile->addSubview(image);
    noFile->addSubview(notice);

    auto bar =
        std::make_shared<ui::View>(ui::Rect(0, kHeight - kSpaceBarHeight, kWidth, kSpaceBarHeight));
    bar->setBackgroundColor(ui::Color::rgba(247 / 255.0, 248 / 255.0, 250 / 255.0));
    bar->setAutoresizingMask(ui::AutoresizingFlexibleTopMargin | ui::AutoresizingFlexibleWidth);
    auto track = std::make_shared<ui::ImageView>(ui::Rect(20, 14, 560, 28));
    // Starts empty at the track's origin; updateSpaceView() later gives it a share of the track's
    // 560 points.
    auto filled = std::make_shared<ui::ImageView>(ui::Rect(20, 14, 0, 28));
    auto label = std::make_shared<ui::Label>(ui::Rect(600, 14, kWidth - 620, 28));
    label->setFont(ui::Font::systemFont(14));
    label->setTextColor(kTextColor);
    label->setBackgroundColor(ui::Color::clear());
    bar->addSubview(track);
    bar->addSubview(filled);
    bar->addSubview(label);

    auto loading = std::make_shared<ui::View>(view->bounds());
    // This view covers the whole screen and is added last, so it must not take touches itself or
    // the list under it could not be used.
    loading->setUserInteractionEnabled(false);
    content->addSubview(title);
    content->addSubview(table);
    content->addSubview(noFile);
    content->addSubview(bar);
    view->addSubview(content);
    view->addSubview(loading);
    if (screen) {
        screen->contentView = content;
        screen->localTableView = table;
        screen->noFileView = noFile;
        screen->loadingSuperView = loading;
        screen->spaceProgressBackground = track;
        screen->spaceProgressForeground = filled;
        screen->spaceLabel = label;
        screen->setTableView(table);
    }
    return {view};
}

} // namespace

// The handlers hold a plain pointer, because a shared one kept by the notification center would
// keep the screen alive and its destructor would not run. The pointer stays valid only as long as
// the destructor removes the observer.
std::shared_ptr<LocalViewController> LocalViewController::create()
{
    std::shared_ptr<LocalViewController> screen(new LocalViewController());
    LocalViewController *s = screen.get();
    s->observe("rspQueryDownloadStatus:", [s](const fnd::Value &) { s->rspQueryDownloadStatus(); });
    s->observe("downloadFinishedNotification:",
               [s](const fnd::Value &p) { s->downloadFinishedNotification(p); });
    s->observe("downloadFailedNotification:", [s](const fnd::Value &p) { s->reloadRow(p); });
    s->observe("getThumbnailSuccess:", [s](const fnd::Value &p) { s->reloadRow(p); });
    s->observe("createDownloadTaskSuccess",
               [s](const fnd::Value &) { s->createDownloadTaskSuccess(); });
    s->observe("rspGetLocalFileList:", [s](const fnd::Value &p) { s->rspGetLocalFileList(p); });
    s->observe("rspRemoveLocalFile:", [s](const fnd::Value &p) { s->rspRemoveLocalFile(p); });
    // Pausing and resuming share one handler; the number is the message code shown if the request
    // failed.
    s->observe("rspPauseLocalFile:", [s](const fnd::Value &p) { s->rspPauseOrResume(p, 504); });
    s->observe("rspResumeLocalFile:", [s](const fnd::Value &p) { s->rspPauseOrResume(p, 505); });
    // Only an answer without a parameter reloads the table; with any other parameter the rows stay
    // as they are.
    s->observe("rspVodGetScreenShot:", [s](const fnd::Value &p) {
        if (p.isNull())
            s->reloadTableView();
    });
    s->observe("networkStatusChanged:", [s](const fnd::Value &p) {
        s->handleNetworkChange(static_cast<int32_t>(p.asInt()));
    });
    // Loading the rows again runs displayName() for each one shown, which applies the changed
    // filter. The number of rows is not affected, so the empty notice is left alone.
    s->observe("reloadDataByFilterWebName", [s](const fnd::Value &) {
        if (s->localTableView)
            s->localTableView->reloadData();
    });
    return screen;
}

LocalViewController::~LocalViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<LocalViewController> LocalViewController::self()
{
    return std::static_pointer_cast<LocalViewController>(shared_from_this());
}

// Passes the handler just the parameter of the notification. Registering under this is what lets
// the destructor remove all handlers at once, and openFileWithData() a single one by name.
void LocalViewController::observe(const std::string &name,
                                  std::function<void(const fnd::Value &)> handler)
{
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, name, [handler = std::move(handler)](const fnd::Notification &n) {
            handler(NBNotification::parameter(n));
        });
}

// ---- appearing ----------------------------------------------------------------------------

void LocalViewController::viewDidLoad()
{
    NBTableViewController::viewDidLoad();
    if (spaceProgressBackground)
        spaceProgressBackground->setImage(
            stretched("local_space_progress_background", {14, 2, 14, 2}));
    if (spaceProgressForeground)
        spaceProgressForeground->setImage(
            stretched("local_space_progress_foreground", {14, 2, 14, 2}));
}

// The table is reloaded before the status query, so the rows and uNumberOfCells match the new list
// when answers arrive. If the engine is busy the query is skipped here, and rspGetLocalFileList()
// sends it later.
void LocalViewController::viewWillAppear(bool animated)
{
    NBTableViewController::viewWillAppear(animated);
    const bool listed = reloadList();
    reloadTableView();
    // The engine's running tasks are asked for once its list is there.
    if (listed)
        queryStatus();
    // Opens the gate of rspQueryDownloadStatus(), which ignores answers while this is false.
    bReloadRunningTaskComplete = true;
    updateSpaceView();
}

void LocalViewController::queryStatus()
{
    if (auto module = downloadModule())
        module->reqQueryDownloadStatus(fnd::Value());
}

// Stops the status polling and takes down an open menu before the screen goes. The menu is held
// weakly, so it may already be gone by then.
void LocalViewController::viewWillDisappear(bool animated)
{
    if (auto module = downloadModule())
        module->killQueryTimer();
    if (auto menu = selectionMenu.lock())
        menu->removeFromSuperview();
    selectionMenu.reset();
    NBTableViewController::viewWillDisappear(animated);
}

void LocalViewController::didReceiveMemoryWarning()
{
    NBTableViewController::didReceiveMemoryWarning();
    // The pictures are only a cache of files; imageForThumPath() reads them again when a row next
    // needs one.
    dicThumnailImage.clear();
}

// Repeats the steps of appearing to bring in the new task. Before the view is loaded there is
// nothing to refresh, and the first appearance loads the list itself.
void LocalViewController::createDownloadTaskSuccess()
{
    if (isViewLoaded())
        viewWillAppear(false);
}

// Returns false only when the engine is busy and the list will follow by notification. Any other
// error shows message 501 but still returns true, so the caller goes on with the list that is
// there.
bool LocalViewController::reloadList()
{
    fnd::Value error = localLogic().getLocalFileList();
    if (NBLogicLocal::isEngineBusy(error))
        return false;
    if (NBError::isError(error))
        NBMessageDescription::showDescriptionByCode(501);
    return true;
}

// The list the logic asked for again while the engine was busy.
void LocalViewController::rspGetLocalFileList(const fnd::Value &error)
{
    // Off screen only the rows are refreshed; an error message or a status query would be out of
    // place, and viewWillAppear() loads and asks again on return.
    if (!isAppeared())
        return reloadTableView();
    if (NBError::isError(error))
        return NBMessageDescription::showDescriptionByCode(501);
    reloadTableView();
    queryStatus();
}

// ---- the table ----------------------------------------------------------------------------

std::shared_ptr<NBLocalCellData> LocalViewController::recordAt(int row) const
{
    // Rows can come from notifications or from a table loaded earlier, so a position outside the
    // list gives nullptr. The negative test must come before the cast, which would turn -1 into a
    // huge index.
    const auto &list = NBSupportCore::data().localData->marTaskList;
    if (!list || row < 0 || static_cast<size_t>(row) >= list->size())
        return nullptr;
    return (*list)[static_cast<size_t>(row)];
}

// The order matters: reloadData() leads to numberOfRowsInSection(), which updates uNumberOfCells,
// and only then can the empty notice be decided.
void LocalViewController::reloadTableView()
{
    if (localTableView)
        localTableView->reloadData();
    if (noFileView)
        noFileView->setHidden(uNumberOfCells != 0);
}

int LocalViewController::numberOfRowsInSection(ui::TableView &, int)
{
    const auto &list = NBSupportCore::data().localData->marTaskList;
    // Kept for reloadRow(), handleLongPress() and handleDeleteAction(), which must not go beyond
    // the rows the table knows, even if the shared list has grown since.
    uNumberOfCells = list ? static_cast<uint32_t>(list->size()) : 0;
    return static_cast<int>(uNumberOfCells);
}

ui::TableViewCellPtr LocalViewController::cellForRowAtIndexPath(ui::TableView &table,
                                                                const ui::IndexPath &path)
{
    auto cell = std::dynamic_pointer_cast<LocalTableViewCell>(
        table.dequeueReusableCellWithIdentifier(kLocalCellIdentifier));
    if (!cell) {
        cell = std::make_shared<LocalTableViewCell>();
        // A new cell has the default width; giving it the table's width lets the masks stretch the
        // name and move the buttons to the right edge.
        ui::Rect frame = cell->frame();
        frame.size.width = table.bounds().width();
        cell->setFrame(frame);
        // Wired once, when the cell is made: a reused cell keeps its wiring.
        std::weak_ptr<LocalViewController> weak = self();
        cell->deleteButton->addHandler(
            [weak](ui::Control &sender) {
                if (auto s = weak.lock())
                    s->deleteAction(&sender);
            },
            ui::ControlEventTouchUpInside);
        cell->moreActionButton->addHandler(
            [weak](ui::Control &sender) {
                if (auto s = weak.lock())
                    s->moreAction(&sender);
            },
            ui::ControlEventTouchUpInside);
        auto press = std::make_shared<ui::LongPressGestureRecognizer>();
        press->addHandler([weak](ui::GestureRecognizer &r) {
            if (auto s = weak.lock())
                s->handleLongPress(r);
        });
        cell->addGestureRecognizer(press);
    }
    auto record = recordAt(path.row);
    if (!record)
        return cell;
    // A type 7 video without a thumbnail but with a GCID has a screenshot requested whenever its
    // row is built. The row is still filled at once, and the rspVodGetScreenShot: answer reloads
    // the table.
    if (record->uTaskType == 7 && !record->strThumPath() && record->strGcid)
        localLogic().reqGetScreenShot(static_cast<uint32_t>(path.row));
    configureCell(*cell, *record, path.row);
    return cell;
}

// Shared by cellForRowAtIndexPath() and rspQueryDownloadStatus(), so a row looks the same
// whichever way it is refreshed. The picture callback holds the screen weakly and gives no picture
// once it is gone.
void LocalViewController::configureCell(LocalTableViewCell &cell, const NBLocalCellData &record,
                                        int row)
{
    std::weak_ptr<LocalViewController> weak = self();
    cell.configure(
        record, row,
        [weak](const std::string &p) {
            auto s = weak.lock();
            return s ? s->imageForThumPath(p) : nullptr;
        },
        view());
}

ui::ImagePtr LocalViewController::imageForThumPath(const std::string &path)
{
    if (auto at = dicThumnailImage.find(path); at != dicThumnailImage.end())
        return at->second;
    auto image = ui::Image::fromFile(path);
    // A failed load is not remembered, so a thumbnail file that is written later is found on the
    // next try.
    if (image)
        dicThumnailImage[path] = image;
    return image;
}

// Positions arrive as notification parameters: one that is no number, or lies beyond the last
// loaded row, is ignored. With 5 rows loaded, 4 is accepted and 5 is not.
void LocalViewController::reloadRow(const fnd::Value &position)
{
    if (!position.isNumber() || !localTableView || position.asUInt() >= uNumberOfCells)
        return;
    localTableView->reloadRowsAtIndexPaths({{0, static_cast<int>(position.asUInt())}});
}

// Fills the existing cells of the running tasks directly instead of reloading the table; rows
// without a cell or record are skipped. The flag keeps a second call from starting inside the
// first.
void LocalViewController::rspQueryDownloadStatus()
{
    if (!bReloadRunningTaskComplete || !localTableView)
        return;
    bReloadRunningTaskComplete = false;
    const auto &running = NBSupportCore::data().localData->marRunningTaskIndexList;
    // Works on a copy, so a change to the shared list during the loop cannot invalidate the
    // iteration.
    std::vector<uint32_t> rows = running ? *running : std::vector<uint32_t>{};
    for (uint32_t row : rows) {
        auto record = recordAt(static_cast<int>(row));
        auto cell = std::dynamic_pointer_cast<LocalTableViewCell>(
            localTableView->cellForRowAtIndexPath({0, static_cast<int>(row)}));
        if (record && cell)
            configureCell(*cell, *record, static_cast<int>(row));
    }
    bReloadRunningTaskComplete = true;
}

// The row update and the sound happen in any case, while the system notification is only for an
// app that is not active. If the position leads to no record, the message goes out without a name.
void LocalViewController::downloadFinishedNotification(const fnd::Value &position)
{
    reloadRow(position);
    auto layer = uiLayer();
    if (layer)
        layer->nb_playSounds(2);
    ui::Application &app = ui::Application::shared();
    if (app.applicationState() == ui::ApplicationState::Active)
        return;
    auto record = position.isNumber() ? recordAt(static_cast<int>(position.asUInt())) : nullptr;
    ui::LocalNotification notification;
    notification.alertBody =
        (record ? record->strTaskName.value_or("") : std::string()) + " 已下载完成，点击查看";
    notification.alertAction = "查看";
    notification.hasAction = true;
    app.presentLocalNotificationNow(notification);
}

// ---- a tap --------------------------------------------------------------------------------

fnd::Value LocalViewController::requestFor(int row, const NBLocalCellData &record)
{
    // Pause, resume and remove requests all use this pair of row and task ID: row 3 with task 42
    // gives [3, 42].
    return fnd::Value(fnd::Array{fnd::Value(row), fnd::Value(uint64_t{record.uTaskID})});
}

// The task's state decides what a tap does: a running or waiting task is paused, a paused or
// failed one resumed, a finished one opened. The loading view of the first two stays until
// rspPauseOrResume() hides it.
void LocalViewController::didSelectRowAtIndexPath(ui::TableView &table, const ui::IndexPath &path)
{
    table.deselectRowAtIndexPath(path, true);
    auto record = recordAt(path.row);
    if (!record)
        return NBMessageDescription::showDescriptionByCode(502);
    switch (record->uTaskState) {
    case NBLocalTaskWaiting:
    case NBLocalTaskDownloading:
        localLogic().reqPauseLocalFile(requestFor(path.row, *record));
        return showLoadingVForOpenFile("操作中");
    case NBLocalTaskPaused:
    case NBLocalTaskFailed:
        localLogic().reqResumeLocalFile(requestFor(path.row, *record));
        return showLoadingVForOpenFile("操作中");
    case NBLocalTaskFinished:
        // The record can outlive its file, so the disk is checked at the moment of the tap.
        if (record->strTaskPath && fnd::fileExists(*record->strTaskPath))
            return openFileWithData(record, path.row);
        {
            auto alert = std::make_shared<ui::AlertView>(
                "提示", "该文件已不存在", std::weak_ptr<ui::AlertViewDelegate>(), "确定");
            alert->show();
        }
        return;
    default:
        return;
    }
}

// The loading view is hidden first, on success and failure alike, or the side controls would stay
// locked. If the engine is busy, the newer list arrives through rspGetLocalFileList().
void LocalViewController::rspPauseOrResume(const fnd::Value &error, int failureCode)
{
    hideLoadingVforOpenFile();
    if (NBError::isError(error))
        return NBMessageDescription::showDescriptionByCode(failureCode);
    reloadList();
    reloadTableView();
}

// Locks the side controls as long as the request runs. Each use needs a later
// hideLoadingVforOpenFile(), which is the only place here that unlocks them; the answer handlers
// call it.
void LocalViewController::showLoadingVForOpenFile(const std::string &text)
{
    if (auto layer = uiLayer(); layer && layer->rootVC && layer->rootVC->leftControlView)
        layer->rootVC->leftControlView->setUserInteractionEnabled(false);
    if (loadingSuperView)
        NBView::showLoading(*loadingSuperView, text);
}

void LocalViewController::hideLoadingVforOpenFile()
{
    if (auto layer = uiLayer(); layer && layer->rootVC && layer->rootVC->leftControlView)
        layer->rootVC->leftControlView->setUserInteractionEnabled(true);
    if (loadingSuperView)
        NBView::hideLoading(*loadingSuperView);
}

// ---- opening --------------------------------------------------------------------------------

void LocalViewController::openFileWithData(const std::shared_ptr<NBLocalCellData> &record, int row)
{
    NBReportData &report = *NBSupportCore::data().reportData;
    const int32_t type = record->uTaskType;
    // Types 0 and 999 are not opened: the user sees message 506, and the attempt is reported with
    // result -21 before returning.
    if (type == 0 || type == 999) {
        NBMessageDescription::showDescriptionByCode(506);
        report.lResult = -21;
        report.iActionFileIndex = row;
        return NBSendUsageEvent(10);
    }
    // Remembered until the player closes, because rspLocalPlayVideoEnd() gets no task from its
    // notification and stores the position under this ID.
    openningTaskId = record->uTaskID;
    sendToFileOpen("setStrFileName:", fnd::Value(record->strTaskName.value_or("")));
    sendToFileOpen("setUllFileSize:", fnd::Value(record->ullTaskFileSize));
    // The open-in choices appear from the middle of the row.
    auto cell = localTableView ? localTableView->cellForRowAtIndexPath({0, row}) : nullptr;
    if (cell) {
        // The anchor is x, y, width and height in the cell's own coordinates, which is why the
        // cell is sent along: a row of 944 by 72 gives 472, 36, 1, 1.
        sendToFileOpen("setRectOptionsView:",
                       fnd::Value(fnd::Array{fnd::Value(cell->bounds().width() / 2),
                                             fnd::Value(cell->bounds().height() / 2),
                                             fnd::Value(1.0), fnd::Value(1.0)}));
        sendToFileOpen("setOptionsSuperview:", fnd::Value(cell));
    }
    fnd::Value positions = fnd::UserDefaults::standard().objectForKey(kPlayPositions);
    int64_t start = positions[std::to_string(record->uTaskID)].asInt();
    report.lResult = 0;
    if (type == 7) {
        // Removing before adding keeps a single handler even when an earlier video ended without
        // this notification.
        fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspPlayerClose:");
        observe("rspPlayerClose:", [this](const fnd::Value &) { rspLocalPlayVideoEnd(); });
        NBPlayData &play = *NBSupportCore::data().playData;
        // The play data is shared with later use, so it is reset before the new values go in;
        // nothing of the previous video may remain in it.
        play.resetProperties();
        play.strVideoName = record->strTaskName;
        play.iVideoStartTime = static_cast<int32_t>(start);
        play.strGcid = record->strGcid;
        play.strCid = record->strCID;
        play.iPlayType = 1;
        play.ullFileSize = record->ullTaskFileSize;
    } else {
        if (type == 5) {
            NBSupportCore::data().playData->resetProperties();
            NBSupportCore::data().playData->strVideoName = record->strTaskName;
        }
        // Everything except type 7 is reported as -23, although the file is still passed on for
        // opening below.
        report.lResult = -23;
    }
    report.iActionFileIndex = row;
    NBSendUsageEvent(10);
    // Sent last, since the name, size and anchor set above must already be in place when the file
    // is opened.
    sendToFileOpen("fileOpenWithStrURL:fileType:startTime:",
                   fnd::Value(fnd::Array{fnd::Value(record->strTaskPath.value_or("")),
                                         fnd::Value(type), fnd::Value(start)}));
}

void LocalViewController::rspLocalPlayVideoEnd()
{
    // An ID of 0 means that no opened file is waiting for its position, so nothing is stored. The
    // handler removes itself here and is registered again by the next video.
    if (openningTaskId != 0) {
        fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspPlayerClose:");
        fnd::UserDefaults &defaults = fnd::UserDefaults::standard();
        fnd::Value positions = defaults.objectForKey(kPlayPositions);
        // The first position ever saved finds no dictionary yet. Afterwards the stored one is
        // read, changed and written back whole, which keeps the entries of other tasks.
        if (!positions.isDictionary())
            positions = fnd::Value(fnd::Dictionary());
        // The cast drops any fraction, so 83.7 is stored as 83.
        positions.set(
            std::to_string(openningTaskId),
            fnd::Value(static_cast<int64_t>(NBSupportCore::data().playData->fVideoCurrentTime)));
        defaults.setObject(kPlayPositions, positions);
    }
    openningTaskId = 0;
}

void LocalViewController::handleLongPress(ui::GestureRecognizer &recognizer)
{
    // A long press reports several states; acting only on the first opens the menu once.
    if (recognizer.state() != ui::GestureState::Began || !localTableView)
        return;
    auto path =
        localTableView->indexPathForRowAtPoint(recognizer.locationInView(localTableView.get()));
    if (!path || path->row < 0 || static_cast<uint32_t>(path->row) >= uNumberOfCells)
        return;
    auto record = recordAt(path->row);
    auto cell = localTableView->cellForRowAtIndexPath(*path);
    // Only a finished task has a complete file to offer to other apps.
    if (!record || !cell || record->uTaskState != NBLocalTaskFinished)
        return;
    if (docInteractionController)
        docInteractionController->dismissMenuAnimated(false);
    // The member keeps the controller alive while its menu is shown; a local variable would
    // release it at the end of this method. A former menu is closed first.
    docInteractionController = ui::DocumentInteractionController::interactionControllerWithURL(
        "file://" + record->strTaskPath.value_or(""));
    docInteractionController->presentOptionsMenuFromRect(
        {cell->bounds().width() / 2, cell->bounds().height() / 2, 1, 1}, *cell, true);
}

// ---- deleting -------------------------------------------------------------------------------

void LocalViewController::moreAction(ui::View *button)
{
    if (!button)
        return;
    // The menu's anchor is the middle of the button's width, kMenuRaise above its lower edge,
    // converted to the screen view because the menu is placed there.
    ui::Point point = button->convertPointToView(
        {button->bounds().width() / 2, button->bounds().height() - kMenuRaise}, view().get());
    point.x -= kMenuShiftLeft;
    std::weak_ptr<LocalViewController> weak = self();
    std::weak_ptr<ui::View> sender = button->shared();
    // The callback holds both the screen and the button weakly, since either may be gone when the
    // choice is made. Index 0 is the single entry, and it leads to the same question as the delete
    // button.
    selectionMenu = NBSelectionMenu::showSelectionMenuAtView(
        view(), point, {"删除"},
        [weak, sender](long index) {
            auto s = weak.lock();
            auto b = sender.lock();
            if (s && b && index == 0)
                s->deleteAction(b.get());
        },
        [] {});
}

// Climbs from the button to the cell around it and remembers that cell; the row is looked up only
// after the user confirms. Without a cell the question still appears, but confirming it deletes
// nothing.
void LocalViewController::deleteAction(ui::View *sender)
{
    theDeletedCell = nullptr;
    for (auto v = sender ? sender->superview() : nullptr; v; v = v->superview())
        if (auto cell = std::dynamic_pointer_cast<ui::TableViewCell>(v)) {
            theDeletedCell = cell;
            break;
        }
    QZCommonKits::MessageBox(std::nullopt, std::string("确认删除？"), LocalAlertDelete, self(),
                             QZCommonKits::Buttons{"取消", "确定"});
}

// Finds the row that shows the remembered cell now, as the table may have changed while the
// question was open. If no row or record matches, the table is just reloaded and no request is
// sent.
void LocalViewController::handleDeleteAction()
{
    std::optional<int> row;
    for (uint32_t i = 0; localTableView && theDeletedCell && i < uNumberOfCells; ++i)
        if (localTableView->cellForRowAtIndexPath({0, static_cast<int>(i)}) == theDeletedCell) {
            row = static_cast<int>(i);
            break;
        }
    auto record = row ? recordAt(*row) : nullptr;
    if (!record)
        return reloadTableView();
    showLoadingVForOpenFile("删除中");
    localLogic().reqRemoveLocalFile(requestFor(*row, *record));
}

// After an error the rows stay as they are. After success the space bar is updated too, because
// the removed file has changed the free space.
void LocalViewController::rspRemoveLocalFile(const fnd::Value &error)
{
    hideLoadingVforOpenFile();
    if (NBError::isError(error))
        return NBMessageDescription::showDescriptionByCode(503);
    if (auto layer = uiLayer())
        layer->nb_playSounds(1);
    reloadTableView();
    updateSpaceView();
}

// Index 1 is the second button, "确定" or "继续". The first button needs no action: nothing has been
// deleted yet, and the downloads were already paused before the question.
void LocalViewController::clickedButtonAtIndex(ui::AlertView &alert, int index)
{
    if (alert.tag() == LocalAlertDelete && index == 1)
        handleDeleteAction();
    else if (alert.tag() == LocalAlertMobileNetwork && index == 1)
        localLogic().resumeAllRunningTask();
}

// ---- the mobile network and the space bar ------------------------------------------------------

void LocalViewController::handleNetworkChange(int32_t status)
{
    const auto &running = NBSupportCore::data().localData->marRunningTaskIndexList;
    if (status != 2 || !running || running->empty())
        return;
    // Paused before asking, so that no download continues over the mobile network while the
    // question waits. A message box already open is closed first, so the two do not overlap.
    localLogic().pasueAllRunningTask();
    QZCommonKits::killCurrentMessageBox();
    QZCommonKits::MessageBox(std::string(""), std::string("当前为3G网络，是否继续下载?"),
                             LocalAlertMobileNetwork, self(),
                             QZCommonKits::Buttons{"暂停", "继续"});
}

void LocalViewController::updateSpaceView()
{
    // If diskSpace_ is set, its pair of free and total replaces the values of the device.
    auto [free, total] =
        diskSpace_ ? diskSpace_()
                   : std::pair{NBDevice::getFreeDiskSpace(), NBDevice::getTotalDiskSpace()};
    if (spaceLabel)
        spaceLabel->setText("剩余 " + NBString::nb_stringWithFileSize(free) + " / 总空间 " +
                            NBString::nb_stringWithFileSize(total));
    // The text is shown even for a total of 0, but the bar is not, as its share would be a
    // division by zero.
    if (total == 0 || !spaceProgressForeground || !spaceProgressBackground)
        return;
    ui::Rect frame = spaceProgressForeground->frame();
    // The filled part is the used share: 16 free of 64 gives 48 / 64 x 560 = 420 points. Limiting
    // free to total keeps the subtraction from going below zero.
    frame.size.width = static_cast<double>(total - std::min(free, total)) /
                       static_cast<double>(total) * spaceProgressBackground->frame().size.width;
    spaceProgressForeground->setFrame(frame);
}

// Ties buildList() to the name "LocalViewController"; it must be registered before a layout of
// that name is asked for.
void registerLocalListLayout()
{
    ui::LayoutBuilders::registerBuilder("LocalViewController", buildList);
}

/*
 * Shows the uploaded files followed by the failed uploads as one table, and turns taps into
 * requests to the cloud-box logic. The records stay in the shared support data: requests go out by
 * row number, the answers arrive as the notifications observed in create, and the handlers read
 * the lists again or reload the table. fileCount is the border between the two kinds of row, and
 * the row menu, opening and drawing all decide by it. Opening and deleting block parts of the
 * interface while they run, so their answer handlers lift the block before they look at the
 * result.
 */
#include "WalkboxViewController.h"

#include "NBExtensions.h"
#include "NBLogicCenter.h"
#include "NBLogicWalkbox.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBScreenKit.h"
#include "NBScreens.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "PhotoLibraryViewController.h"
#include "QZActivityIndicatorView.h"
#include "QZCommonKits+QZUI.h"
#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "UIView+NB.h"
#include "UIView+QZUI.h"
#include "ui_builder.h"

namespace
{

constexpr double kWidth = 944; // the main screen's content area
constexpr double kHeight = 768;
const ui::Color kTextColor = ui::Color::rgba(0.35, 0.38, 0.42);

NBLogicWalkbox &walkboxLogic()
{
    // Needs the support core, its logic layer and the cloud-box logic to exist already.
    return *NBSupportCore::shareSupportCore()->logicLayer->walkboxLogic;
}

std::shared_ptr<NBUILayer> uiLayer()
{
    return NBCurrentUILayer();
}

// The UI layer's network check (it shows "无网络连接" itself).
bool checkNetworkEnable()
{
    auto layer = uiLayer();
    // Without a UI layer the answer is no, so the action that asked is not started.
    return layer && layer->checkNetworkEnable();
}

void setMenuBarEnabled(bool enabled)
{
    if (auto layer = uiLayer(); layer && layer->rootVC && layer->rootVC->leftControlView)
        layer->rootVC->leftControlView->setUserInteractionEnabled(enabled);
}

void sendToFileOpen(const std::string &selector, const fnd::Value &argument)
{
    if (auto layer = uiLayer())
        NBScreens::send(layer->fileOpenVC, selector, argument);
}

fnd::Value rowRequest(int row)
{
    // The row goes out as an array with one number, in the table's numbering over both lists.
    return fnd::Value(fnd::Array{fnd::Value(row)});
}

ui::ViewPtr makeNoFileView(const ui::Rect &frame)
{
    auto noFile = std::make_shared<ui::ScrollView>(frame);
    noFile->setBackgroundColor(ui::Color::whiteColor());
    // Lets the notice be pulled down although its content is no taller than the view, which
    // pull-to-refresh on an empty box needs.
    noFile->setAlwaysBounceVertical(true);
    noFile->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    // Half the image's width left of the middle: at 944 wide it spans 424 to 520.
    auto image = std::make_shared<ui::ImageView>(ui::Rect(frame.width() / 2 - 48, 160, 96, 96));
    image->setImage(qz_imageNamed("walkbox_noFileImg"));
    auto line = [&](const std::string &text, double y, double size) {
        auto label = std::make_shared<ui::Label>(ui::Rect(0, y, frame.width(), 30));
        label->setText(text);
        label->setFont(ui::Font::systemFont(size));
        label->setTextColor(kTextColor);
        label->setTextAlignment(ui::TextAlignment::Center);
        label->setBackgroundColor(ui::Color::clear());
        noFile->addSubview(label);
    };
    noFile->addSubview(image);
    line("云盒里还没有文件", 270, 17);
    line("点右上角的“上传照片”，把相册里的照片存进云盒", 300, 14);
    return noFile;
}

ui::LayoutBuilders::Objects buildList(const std::shared_ptr<fnd::Object> &owner)
{
    // Without an owner of this type the views are still built, but no handler is attached and no
    // screen field is set.
    auto screen = std::dynamic_pointer_cast<WalkboxViewController>(owner);
    auto view = NBView::tabScreenView(ui::Rect(0, 0, kWidth, kHeight), screen);
    view->setBackgroundColor(ui::Color::whiteColor());
    view->setClipsToBounds(true);

    auto bar = NBView::tabBar(kWidth, "云盒");
    // Left of the main screen's find-resource button; the photo picker's
    // popover points at it from below.
    auto upload = std::make_shared<ui::Button>(
        ui::ButtonType::Custom, ui::Rect(640, NBView::kTabBarHeight / 2 - 20, 120, 40));
    // The 12-point insets keep the corners of the image unstretched at the button's size.
    if (auto image = qz_imageNamed("walkbox_upload_btn"))
        upload->setBackgroundImage(image->resizable({12, 12, 12, 12}));
    if (auto image = qz_imageNamed("walkbox_upload_btn_down"))
        upload->setBackgroundImage(image->resizable({12, 12, 12, 12}), ui::ControlStateHighlighted);
    upload->setTitle("上传照片");
    upload->setTitleColor(ui::Color::whiteColor());
    bar->addSubview(upload);

    auto content = std::make_shared<ui::View>(
        ui::Rect(0, NBView::kTabBarHeight, kWidth, kHeight - NBView::kTabBarHeight));
    content->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    auto table = std::make_shared<ui::TableView>(content->bounds());
    table->setRowHeight(WalkboxTableViewCell::kHeight);
    table->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    auto noFile = std::static_pointer_cast<ui::ScrollView>(makeNoFileView(content->bounds()));
    content->addSubview(table);
    // Added after the table, so it covers the table until updateNoFileState hides it.
    content->addSubview(noFile);

    auto loading = std::make_shared<ui::View>(view->bounds());
    // This view lies over the whole screen, so it must let touches through while idle; cellAction
    // turns its interaction on during a delete and rspRemoveWalkboxFile turns it off again.
    loading->setUserInteractionEnabled(false);
    view->addSubview(bar);
    view->addSubview(content);
    view->addSubview(loading);
    if (screen) {
        // Weak, since the screen holds the button and the button holds this handler: a strong
        // pointer would make a cycle.
        std::weak_ptr<WalkboxViewController> weak = screen;
        upload->addHandler(
            [weak](ui::Control &) {
                if (auto s = weak.lock())
                    s->uploadAction();
            },
            ui::ControlEventTouchUpInside);
        screen->walkboxTableView = table;
        screen->contentView = content;
        screen->uploadBtn = upload;
        screen->loadingSuperView = loading;
        screen->noFileView = noFile;
        screen->setTableView(table);
    }
    return {view};
}

} // namespace

std::shared_ptr<WalkboxViewController> WalkboxViewController::create()
{
    std::shared_ptr<WalkboxViewController> made(new WalkboxViewController());
    // Observers are added here and not in the constructor because observe calls self, which needs
    // the shared_ptr made above.
    made->observe("rspGetWalkboxFileList:", &WalkboxViewController::rspGetWalkboxFileList);
    made->observe("rspRemoveWalkboxFile:", &WalkboxViewController::rspRemoveWalkboxFile);
    made->observe("rspOpenWalkboxFile:", &WalkboxViewController::rspOpenWalkboxFile);
    made->observe("rspWalkboxUsedSpaceChange:", &WalkboxViewController::rspWalkboxUsedSpaceChange);
    made->observe("rspLogin:", &WalkboxViewController::rspLogin);
    // Logging out asks the logic for nothing; the table just reads the shared lists again.
    made->observe("notificationLogoutSuccess",
                  [](WalkboxViewController &s, const fnd::Value &) { s.reloadTableView(); });
    return made;
}

WalkboxViewController::~WalkboxViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<WalkboxViewController> WalkboxViewController::self()
{
    return std::static_pointer_cast<WalkboxViewController>(shared_from_this());
}

void WalkboxViewController::observe(const std::string &name, Handler handler)
{
    // The stored closure holds the screen weakly, so registering does not prolong its life; the
    // raw this serves as the key for removal in the destructor.
    std::weak_ptr<WalkboxViewController> weak = self();
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, name, [weak, handler = std::move(handler)](const fnd::Notification &n) {
            if (auto s = weak.lock())
                handler(*s, NBNotification::parameter(n));
        });
}

// ---- appearing ----------------------------------------------------------------------------

void WalkboxViewController::viewDidLoad()
{
    NBTableViewController::viewDidLoad();
    // Pulling the empty box down refreshes it as the table would.
    if (noFileView)
        noFileView->setDelegate(self());
    // Uses the count held so far; numberOfRowsInSection corrects it at the next reload.
    updateNoFileState();
}

void WalkboxViewController::viewWillAppear(bool animated)
{
    NBTableViewController::viewWillAppear(animated);
    reloadTableView();
}

void WalkboxViewController::viewWillDisappear(bool animated)
{
    // The menu acts on a row of this screen, so it must not stay open once the screen goes.
    // selectionMenu is weak, so a menu already gone needs no handling.
    if (auto menu = selectionMenu.lock())
        menu->removeFromSuperview();
    selectionMenu.reset();
    NBTableViewController::viewWillDisappear(animated);
}

void WalkboxViewController::rspLogin(const fnd::Value &error)
{
    // Null stands for a successful login; another value changes nothing here.
    if (!error.isNull())
        return;
    // The login can come before the screen was ever shown, so the view is loaded first to give the
    // refresh its table.
    qz_preloadView(*this);
    NBSupportCore::data().reportData->iActionPromoter = 1;
    forceRefresh();
}

// ---- the list -----------------------------------------------------------------------------

void WalkboxViewController::refreshTriggered()
{
    NBReportData &report = *NBSupportCore::data().reportData;
    // Only -1 is replaced, so a value set just before a forced refresh, such as the 1 of rspLogin
    // or the 3 of a finished upload, is kept.
    if (report.iActionPromoter == -1)
        report.iActionPromoter = 0;
    walkboxLogic().reqGetWalkboxFileList(fnd::Value(fnd::Array{fnd::Value("")}));
}

void WalkboxViewController::rspGetWalkboxFileList(const fnd::Value &error)
{
    if (NBError::isError(error)) {
        showLoadFailedView();
    } else {
        reloadTableView();
    }
    // Reached after failure as well as success, so that the refresh is brought to an end either
    // way.
    refreshCompleted();
}

void WalkboxViewController::rspWalkboxUsedSpaceChange(const fnd::Value &error)
{
    auto header = refreshHeaderView();
    if (NBError::isError(error)) {
        // The size shown before is hidden rather than left standing as if it were current.
        if (header)
            header->spaceSizeLabel()->setHidden(true);
        return NBMessageDescription::showDescriptionByCode(405);
    }
    const NBWalkboxData &box = *NBSupportCore::data().walkboxData;
    if (header) {
        header->spaceSizeLabel()->setHidden(false);
        header->setStrCurrentSpaceSize(NBString::nb_stringWithFileSize(box.ullCloudUsedSpace) +
                                       "/" +
                                       NBString::nb_stringWithFileSize(box.ullCloudTotalSpace));
    }
    reloadTableView();
}

// Counts uploaded files only and gives 0 when there is no list yet. Rows from this number on are
// failed uploads.
uint32_t WalkboxViewController::fileCount() const
{
    const auto &list = NBSupportCore::data().walkboxData->marWalkboxList;
    return list ? static_cast<uint32_t>(list->size()) : 0;
}

// Maps a table row to its record across both lists. With 3 files and 2 failed uploads, row 1 is
// file 1, row 4 is failed upload 4 - 3 = 1, and row 5 gives null.
std::shared_ptr<NBWalkboxCellData> WalkboxViewController::recordAt(int row) const
{
    if (row < 0)
        return nullptr;
    const NBWalkboxData &box = *NBSupportCore::data().walkboxData;
    size_t at = static_cast<size_t>(row);
    if (box.marWalkboxList && at < box.marWalkboxList->size())
        return (*box.marWalkboxList)[at];
    // Cannot wrap below zero: a row smaller than the file count has already returned, and without
    // a file list the count is 0.
    at -= fileCount();
    if (box.marFailedList && at < box.marFailedList->size())
        return (*box.marFailedList)[at];
    return nullptr;
}

void WalkboxViewController::reloadTableView()
{
    if (walkboxTableView)
        walkboxTableView->reloadData();
}

void WalkboxViewController::updateNoFileState()
{
    if (noFileView)
        noFileView->setHidden(uNumberOfCells != 0);
}

int WalkboxViewController::numberOfRowsInSection(ui::TableView &, int)
{
    const auto &failed = NBSupportCore::data().walkboxData->marFailedList;
    // Kept as a member because updateNoFileState and rspRemoveWalkboxFile use it between reloads.
    uNumberOfCells = fileCount() + (failed ? static_cast<uint32_t>(failed->size()) : 0);
    // Asked at every reload: the notice shows exactly while the list is empty.
    updateNoFileState();
    return static_cast<int>(uNumberOfCells);
}

ui::TableViewCellPtr WalkboxViewController::cellForRowAtIndexPath(ui::TableView &table,
                                                                  const ui::IndexPath &path)
{
    auto cell = std::dynamic_pointer_cast<WalkboxTableViewCell>(
        table.dequeueReusableCellWithIdentifier(WalkboxTableViewCell::kIdentifier));
    if (!cell) {
        cell = WalkboxTableViewCell::make(table.bounds().width());
        // The table must be given some cell, so a missing layout yields a blank row instead of
        // null.
        if (!cell)
            return std::make_shared<ui::TableViewCell>();
        cell->fileNameLabel->setFullNameSuperView(view());
        // Wired once, when the cell is made: a reused cell keeps its wiring.
        std::weak_ptr<WalkboxViewController> weak = self();
        // The toast handler needs no row number, as showTitleToast finds the name from the tapped
        // button itself; that is why wiring it once is enough.
        cell->fullNameButton->addHandler(
            [weak](ui::Control &sender) {
                if (auto s = weak.lock())
                    s->showTitleToast(sender);
            },
            ui::ControlEventTouchUpInside);
    }
    modifyCell(*cell, path);
    return cell;
}

void WalkboxViewController::modifyCell(WalkboxTableViewCell &cell, const ui::IndexPath &path)
{
    auto record = recordAt(path.row);
    cell.delegate = std::static_pointer_cast<WalkboxTableViewCellDelegate>(self());
    // Set at every fill, because a reused cell still carries the path of its former row and would
    // hand that to the row menu.
    cell.indexPath = path;
    if (record)
        cell.modifyContentWithData(*record, static_cast<uint32_t>(path.row) >= fileCount());
}

// ---- load failure ---------------------------------------------------------------------------

void WalkboxViewController::showLoadFailedView()
{
    // At most one failure view: a second failed load leaves the one already shown in place.
    if (loadFailedView || !contentView)
        return;
    loadFailedView = LoadFailedView::loadFromLayout();
    if (!loadFailedView)
        return;
    loadFailedView->setDelegate(std::static_pointer_cast<LoadFailedViewDelegate>(self()));
    loadFailedView->setCenter(
        {contentView->bounds().width() / 2, contentView->bounds().height() / 2});
    contentView->addSubview(loadFailedView);
}

void WalkboxViewController::reTryAction()
{
    // Tested before anything is removed, so that offline the failure view and its retry button
    // stay.
    if (!checkNetworkEnable())
        return;
    if (loadFailedView)
        loadFailedView->removeFromSuperview();
    // Must be cleared, or showLoadFailedView would refuse to show the next failure.
    loadFailedView = nullptr;
    if (auto header = refreshHeaderView())
        header->setHidden(false);
    forceRefresh();
}

// ---- opening --------------------------------------------------------------------------------

void WalkboxViewController::didSelectRowAtIndexPath(ui::TableView &table, const ui::IndexPath &path)
{
    // The network test comes first, so its notice can appear for a failed row too. Failed rows are
    // never opened, having no entry in the file list.
    if (checkNetworkEnable() && path.row >= 0 && static_cast<uint32_t>(path.row) < fileCount()) {
        // Remembered for rspOpenWalkboxFile, whose notification does not say which row it answers.
        uSelectedIndex = static_cast<uint32_t>(path.row);
        if (auto record = recordAt(path.row))
            openFileWithData(*record, path);
    }
    // Runs for each tap, also one that opened nothing, so that the row is drawn afresh.
    table.reloadRowsAtIndexPaths({path});
}

void WalkboxViewController::openFileWithData(const NBWalkboxCellData &record,
                                             const ui::IndexPath &path)
{
    // A file of exactly the limit still opens; one byte more gives message 413.
    if (record.ullFileSize > kOpenOnlineLimit)
        return NBMessageDescription::showDescriptionByCode(413);
    // Written before the event is sent, so that the report data names this row by then. A file of
    // unknown type is reported as well, since its test comes after.
    NBSupportCore::data().reportData->iActionFileIndex = path.row;
    NBSendUsageEvent(6);
    if (record.iType == 0) {
        // Announced as the logic would, so that one handler shows it.
        NBNotificationCenter::postNotificationName(
            "rspOpenWalkboxFile:", NBError::logicError(-21, "未知类型，无法打开"), this);
        return;
    }
    // Set before the request, so that the answer finds the path even if it comes at once.
    indexPathForOpenWith = path;
    showLoadingVForOpenFile();
    walkboxLogic().reqOpenWalkboxFile(rowRequest(path.row));
}

void WalkboxViewController::showLoadingVForOpenFile()
{
    // The main menu stays off until hideLoadingVforOpenFile, so each way out of an opening has to
    // go through that method.
    setMenuBarEnabled(false);
    if (!loadingSuperView)
        return;
    std::weak_ptr<WalkboxViewController> weak = self();
    openLoading.show(*loadingSuperView, "正在打开...", [weak] {
        if (auto s = weak.lock())
            s->showCancelMessageBox();
    });
}

void WalkboxViewController::hideLoadingVforOpenFile()
{
    setMenuBarEnabled(true);
    if (loadingSuperView)
        openLoading.hide(*loadingSuperView);
}

void WalkboxViewController::showCancelMessageBox()
{
    // The buttons count from 0, so "是" is index 1, the one clickedButtonAtIndex acts on; "否" lets
    // the opening go on.
    QZCommonKits::MessageBox(std::string("取消在线打开文件？"), std::string("提示"), kCancelOpenTag,
                             self(), QZCommonKits::Buttons{"否", "是"});
}

void WalkboxViewController::dismissCancelMessageBox()
{
    auto box = QZCommonKits::getCurrentMessageBox();
    // The tag is compared so that a message box put up by something else is left open.
    if (box && box->tag() == kCancelOpenTag)
        QZCommonKits::killCurrentMessageBox();
}

void WalkboxViewController::clickedButtonAtIndex(ui::AlertView &alert, int index)
{
    if (alert.tag() != kCancelOpenTag || index != 1)
        return;
    walkboxLogic().reqCancelOpen(fnd::Value());
    // Called here directly, so the screen is usable again without waiting for an answer to the
    // cancel.
    hideLoadingVforOpenFile();
}

void WalkboxViewController::rspOpenWalkboxFile(const fnd::Value &error)
{
    // Both calls come before the result is looked at: the menu must work again after a failure
    // too, and the question about cancelling no longer has a purpose.
    hideLoadingVforOpenFile();
    dismissCancelMessageBox();
    if (NBError::isError(error)) {
        const fnd::Error &e = error.asError();
        // Logic code -11 ends quietly. Of the rest, -21 from the logic domain gives 414 and other
        // errors give 412.
        if (e.domain == kNBLogicErrorDomain && e.code == -11)
            return;
        return NBMessageDescription::showDescriptionByCode(
            e.domain == kNBLogicErrorDomain && e.code == -21 ? 414 : 412);
    }
    // The list may have become shorter since the tap. Testing against fileCount also keeps
    // recordAt from going on into the failed uploads.
    auto record =
        uSelectedIndex < fileCount() ? recordAt(static_cast<int>(uSelectedIndex)) : nullptr;
    // A row scrolled out of sight is no longer where the user looks.
    auto cell =
        walkboxTableView ? walkboxTableView->cellForRowAtIndexPath(indexPathForOpenWith) : nullptr;
    if (!record || !cell)
        return;
    const NBBufferData &buffer = *NBSupportCore::data().bufferData;
    // The name, place and size are sent first, because the last message starts the opening and
    // relies on what was set before it.
    sendToFileOpen("setStrFileName:", fnd::Value(record->strFileName.value_or("")));
    // A 1 by 1 rectangle in the table's coordinates, as the table is sent as its superview: a row
    // whose frame starts at y 144 gives the point 27, 166.
    sendToFileOpen("setRectOptionsView:",
                   fnd::Value(fnd::Array{fnd::Value(27.0), fnd::Value(cell->frame().origin.y + 22),
                                         fnd::Value(1.0), fnd::Value(1.0)}));
    sendToFileOpen("setOptionsSuperview:", fnd::Value(walkboxTableView));
    sendToFileOpen("setUllFileSize:", fnd::Value(record->ullFileSize));
    sendToFileOpen("fileOpenWithStrURL:fileType:startTime:",
                   fnd::Value(fnd::Array{fnd::Value(buffer.strBufferFilePath.value_or("")),
                                         fnd::Value(buffer.uFileType), fnd::Value(0)}));
}

// ---- the row menu -----------------------------------------------------------------------------

void WalkboxViewController::walkboxTableViewCellStretchAction(ui::Button &button,
                                                              const ui::IndexPath &path)
{
    // The middle of the button's lower edge, converted to the screen's view because the menu is
    // placed there and not in the row.
    ui::Point anchor = button.convertPointToView(
        {button.bounds().width() * 0.5, button.bounds().height()}, view().get());
    std::vector<std::string> titles;
    // The order of the titles is what cellAction decodes: for a file 0 is the download and 1 the
    // delete, while a failed upload has the delete alone at 0.
    if (path.row >= 0 && static_cast<uint32_t>(path.row) < fileCount())
        titles = {"下载到本地", "删除"};
    else
        titles = {"删除"};
    std::weak_ptr<WalkboxViewController> weak = self();
    selectionMenu = NBSelectionMenu::showSelectionMenuAtView(
        view(), {anchor.x - kMenuShiftLeft, anchor.y - 15}, titles,
        [weak, path](long index) {
            if (auto s = weak.lock())
                s->cellAction(index, path);
        },
        [] {});
}

void WalkboxViewController::cellAction(long index, const ui::IndexPath &path)
{
    if (!checkNetworkEnable())
        return;
    // Must be settled before the index is read, as index 0 on a failed row means delete and not
    // download.
    const bool failed = path.row < 0 || static_cast<uint32_t>(path.row) >= fileCount();
    if (failed || index == 1) {
        if (loadingSuperView) {
            loadingSuperView->setTag(0);
            qz_showLoadingViewWithText(*loadingSuperView, std::string("删除中"));
            // The overlay now takes the touches, so no other row can be tapped until
            // rspRemoveWalkboxFile releases it.
            loadingSuperView->setUserInteractionEnabled(true);
        }
        walkboxLogic().reqRemoveWalkboxFile(rowRequest(path.row));
        return;
    }
    if (index != 0)
        return;
    // Unlike opening and removing, this request gives its result as a return value, so it is
    // handled right here.
    fnd::Value error = walkboxLogic().reqDownloadWalkboxFile(rowRequest(path.row));
    if (!NBError::isError(error)) {
        // The row may have scrolled out of sight by now; the animation method accepts a null cell
        // and does nothing.
        if (walkboxTableView)
            flyAnimationForDownloadedCell(walkboxTableView->cellForRowAtIndexPath(path));
        return;
    }
    // The code alone decides here, not the domain: 3173 gives 408, the two codes after it share
    // 407, and other codes give 406.
    switch (error.asError().code) {
    case 3173:
        return NBMessageDescription::showDescriptionByCode(408);
    case 102409:
    case 102416:
        return NBMessageDescription::showDescriptionByCode(407);
    default:
        return NBMessageDescription::showDescriptionByCode(406);
    }
}

void WalkboxViewController::rspRemoveWalkboxFile(const fnd::Value &error)
{
    // Undone before the error test, or a failed delete would leave the screen blocked.
    if (loadingSuperView) {
        qz_hideLoadingView(*loadingSuperView);
        loadingSuperView->setUserInteractionEnabled(false);
    }
    if (NBError::isError(error))
        return NBMessageDescription::showDescriptionByCode(411);
    // The test keeps the unsigned count from wrapping below zero. The reload then counts the lists
    // anew, so this value stands only until the table asks.
    if (uNumberOfCells > 0)
        uNumberOfCells--;
    reloadTableView();
}

void WalkboxViewController::flyAnimationForDownloadedCell(const ui::TableViewCellPtr &given)
{
    auto from = std::dynamic_pointer_cast<WalkboxTableViewCell>(given);
    auto layer = uiLayer();
    if (!from || !layer || !layer->rootVC || !walkboxTableView)
        return;
    // A copy flies because the table owns the real cell and may reuse it for another row. It takes
    // its contents from what the cell shows, so no record is needed.
    auto copy = WalkboxTableViewCell::make(from->bounds().width());
    if (!copy)
        return;
    copy->fileTypeImageView->setImage(from->fileTypeImageView->image());
    copy->fileNameLabel->setText(from->fileNameLabel->text());
    copy->fileSizeLabel->setText(from->fileSizeLabel->text());
    copy->uploadTimeLabel->setText(from->uploadTimeLabel->text());
    // Placed exactly over the original in the table before the root screen takes over the
    // animation.
    copy->setFrame(from->frame());
    walkboxTableView->addSubview(copy);
    layer->rootVC->flyToLocalAnimationWithView(copy);
}

// ---- the full-name toast and the upload -------------------------------------------------------

void WalkboxViewController::showTitleToast(ui::View &sender)
{
    // The icon button and the name label are both children of the cell's content view, so the
    // label can be found by its tag from the button's parent.
    ui::ViewPtr row = sender.superview();
    if (!row || !walkboxTableView)
        return;
    if (!toastView) {
        toastView = std::make_shared<QZToast>();
        toastView->setDuration(2.0);
        toastView->setPreferredSize({200, 44});
    }
    auto name =
        std::dynamic_pointer_cast<ui::Label>(row->viewWithTag(WalkboxTableViewCell::kNameTag));
    toastView->setText(name ? name->text() : std::string());
    toastView->setTextInsets({10, 10, 17, 10});
    toastView->setImage(qz_imageNamed("detail_toast_bg"));
    // Must run before the frame is read below, as the placing needs the size that belongs to this
    // text.
    toastView->layoutText();
    const ui::Size toast = toastView->frame().size;
    const ui::Rect at = sender.frame();
    // Puts three quarters of the toast left of the icon's middle, and its bottom on the icon's top
    // edge. With a toast 200 wide and the icon's middle at 39, x is 39 - 150 = -111, which the
    // limits below move to the table's left edge.
    ui::Point point = row->convertPointToView(
        {at.origin.x + at.width() / 2 - 0.75 * toast.width, at.origin.y - toast.height},
        walkboxTableView.get());
    const double left = walkboxTableView->contentOffset().x;
    const double width = walkboxTableView->bounds().width();
    // Keeps the toast inside the visible width: in a table 944 wide, a toast of 200 may start at
    // 744 at the most.
    if (point.x < left)
        point.x = left;
    else if (point.x + toast.width > left + width)
        point.x = left + width - toast.width;
    // Compared in the screen's coordinates, since the table may be scrolled. Too near the top, the
    // toast moves below the icon: a toast 44 high starting at -33 goes to -33 + 50 + 44 = 61, the
    // lower edge of an icon at 11.
    if (walkboxTableView->convertPointToView(point, view().get()).y < kToastTopMargin) {
        toastView->setImage(qz_imageNamed("detail_toast_bg2"));
        toastView->setTextInsets({17, 10, 17, 10});
        point.y += at.height() + toast.height;
    }
    toastView->showAbove(walkboxTableView, point);
}

void WalkboxViewController::uploadAction()
{
    auto layer = uiLayer();
    if (!layer || !uploadBtn)
        return;
    auto photos = PhotoLibraryViewController::create();
    // Stored before opening, because this property keeps the photo screen alive once the local
    // pointer is gone; its observers hold it weakly.
    layer->photoLibraryVC = photos;
    photos->openPhotoLibrary(*uploadBtn);
}

void registerWalkboxListLayout()
{
    // Registered under the name of the screen, which buildList receives as the owner to connect.
    ui::LayoutBuilders::registerBuilder("WalkboxViewController", buildList);
}

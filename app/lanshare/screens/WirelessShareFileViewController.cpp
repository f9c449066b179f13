/*
 * Shows the entries of one shared folder as a table and turns taps on rows and buttons into
 * requests to the sharing logic. Opening a folder or file and creating a download run
 * asynchronously: the screen listens for a named notification, starts the request, blocks input
 * under a loading view, and the rsp... handler undoes both before it acts on the result.
 * uSelectIndex ties the two halves together, since the handlers look the entry up again by that
 * row. A folder reply pushes another screen of this class, so the navigation stack mirrors the
 * path walked so far. Videos skip the fetch and go straight to the player by URL.
 */
#include "WirelessShareFileViewController.h"

#include <algorithm>

#include "NBLanShareScreens.h"
#include "NBLogicWirelessShare.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBScreens.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "QZActivityIndicatorView.h"
#include "QZCommonKits+QZUI.h"
#include "QZFoundation.h"
#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "fnd_notification.h"
#include "ui_builder.h"
#include "ui_font.h"
#include "ui_gesture.h"
#include "ui_navigation_controller.h"

namespace
{

constexpr const char *kScreenLayout = "WirelessShareFileViewController";
constexpr const char *kCellLayout = "WirelessShareFileCell";
constexpr const char *kSpecialFolderName = "Tavimo已完成任务";
constexpr double kRowHeight = 70;
// The name label is 26 high. At 13 it ends at 39, just above the size label at 42; at 22 it is
// centred in the 70 high row (22 + 26 + 22) for entries that show no size.
constexpr double kNameTopFile = 13;
constexpr double kNameTopFolder = 22;
// The bar's left button: its title's width and this much room, at most
// kBackMaxWidth.
constexpr double kBackPadding = 28;
constexpr double kBackMaxWidth = 350;

using NBLanShare::kInk;

// What the file-open screen (built elsewhere, reached by layout name) is
// sent; the multi-argument operations take a list of their arguments.
namespace FileOpen
{
constexpr const char *kFileName = "setStrFileName:";
constexpr const char *kFileSize = "setUllFileSize:";
constexpr const char *kCookies = "setStrCookies:";
constexpr const char *kOptionsRect = "setRectOptionsView:";
constexpr const char *kOptionsSuperview = "setOptionsSuperview:";
constexpr const char *kVodPlay = "vodPlayWithStrURL:highURL:startTime:";
constexpr const char *kFileOpen = "fileOpenWithStrURL:fileType:startTime:";
} // namespace FileOpen

using Screen = WirelessShareFileViewController;

// Builds the view tree and hands its parts to the owner if that is a screen of this class; for
// another owner the view is still returned, just not wired up. The loading view is added after the
// table so that it lies over the rows.
ui::LayoutBuilders::Objects buildScreen(const std::shared_ptr<fnd::Object> &owner)
{
    auto screen = std::dynamic_pointer_cast<Screen>(owner);
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, Screen::kWidth, 704));
    view->setBackgroundColor(ui::Color::whiteColor());
    auto table = std::make_shared<ui::TableView>(view->bounds());
    table->setRowHeight(kRowHeight);
    auto loading = std::make_shared<ui::View>(view->bounds());
    loading->setBackgroundColor(ui::Color::clear());
    loading->setHidden(true);
    loading->setUserInteractionEnabled(false);
    view->addSubview(table);
    view->addSubview(loading);
    if (screen) {
        screen->setView(view);
        screen->setTableView(table);
        screen->loadingView = loading;
    }
    return {view};
}

ui::LayoutBuilders::Objects buildCell(const std::shared_ptr<fnd::Object> &)
{
    return {std::make_shared<WirelessShareFileCell>()};
}

// Goes through the layout registry, so registerWirelessShareFileLayouts() must have run before.
// Gives null when the layout yields nothing or its first object is not a cell of this class.
std::shared_ptr<WirelessShareFileCell> newCell()
{
    auto objects = ui::LayoutBuilders::load(kCellLayout, nullptr);
    return objects.empty() ? nullptr
                           : std::dynamic_pointer_cast<WirelessShareFileCell>(objects.front());
}

// Adds a slash only where one is missing: "/" and "Docs" give "/Docs", "/Docs" and "A" give
// "/Docs/A". An empty folder gives the bare name, without a leading slash.
std::string joinPath(const std::string &folder, const std::string &name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

NBDataManager &dataManager()
{
    return NBSupportCore::data();
}

// Null while there is no UI layer.
ui::ViewControllerPtr fileOpenScreen()
{
    auto layer = NBLanShare::uiLayer();
    return layer ? layer->fileOpenVC : nullptr;
}

} // namespace

// Must run before one of these screens loads its view or a row is built, because both are looked
// up by layout name.
void registerWirelessShareFileLayouts()
{
    ui::LayoutBuilders::registerBuilder(kScreenLayout, buildScreen);
    ui::LayoutBuilders::registerBuilder(kCellLayout, buildCell);
}

// ---- the row ---------------------------------------------------------------------------------

WirelessShareFileCell::WirelessShareFileCell()
    : ui::TableViewCell(ui::TableViewCellStyle::Default, kCellLayout)
{
    setFrame({0, 0, WirelessShareFileViewController::kWidth, kRowHeight});
    // Both icons occupy the same box, centred in the row (10 + 50 + 10 = 70).
    // cellForRowAtIndexPath shows at most one of them.
    folderImgView = std::make_shared<ui::ImageView>(ui::Rect(24, 10, 50, 50));
    filetypeImgView = std::make_shared<ui::ImageView>(ui::Rect(24, 10, 50, 50));
    fileNameLable = std::make_shared<NBFullNameLabel>(ui::Rect(90, kNameTopFile, 640, 26));
    fileNameLable->setFont(ui::Font::systemFont(18));
    fileNameLable->setTextColor(ui::Color::black());
    fileNameLable->setBackgroundColor(ui::Color::clear());
    fileSizeLable = std::make_shared<ui::Label>(ui::Rect(90, 42, 300, 20));
    fileSizeLable->setFont(ui::Font::systemFont(14));
    fileSizeLable->setTextColor(kInk);
    fileSizeLable->setBackgroundColor(ui::Color::clear());
    downloadButton =
        std::make_shared<ui::Button>(ui::ButtonType::Custom, ui::Rect(820, 18, 96, 34));
    downloadButton->setTitle("下载");
    downloadButton->setTitleColor(kInk);
    downloadButton->setTitleColor(ui::Color::whiteColor(), ui::ControlStateHighlighted);
    downloadButton->setBackgroundImage(NBLanShare::stretchable("common_btn.png", 10));
    // The handler keeps a bare this, which relies on the button not outliving its cell. onDownload
    // is read at the moment of the tap, so a reused cell runs the callback of the row it shows
    // now.
    downloadButton->addHandler(
        [this](ui::Control &sender) {
            if (onDownload)
                onDownload(sender);
        },
        ui::ControlEventTouchUpInside);
    // The list type is spelled out because the members are pointers to different view classes,
    // from which a plain braced list could not deduce a common type.
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             folderImgView, filetypeImgView, fileNameLable, fileSizeLable, downloadButton})
        contentView()->addSubview(v);
}

// ---- the screen ------------------------------------------------------------------------------

WirelessShareFileViewController::WirelessShareFileViewController()
    : NBTableViewController(kScreenLayout)
{
}

// A null list is replaced by an empty one, so the other methods can dereference arCurrentList
// without a check. The constructor is private, which rules out make_shared; the screen has to be
// owned by a shared_ptr because its callbacks take weak pointers to it.
std::shared_ptr<WirelessShareFileViewController>
WirelessShareFileViewController::create(NBWirelessShareFileList list, const std::string &title,
                                        const std::string &path)
{
    std::shared_ptr<Screen> screen(new Screen());
    screen->arCurrentList =
        list ? std::move(list)
             : std::make_shared<std::vector<std::shared_ptr<NBWirelessShareFileCellData>>>();
    screen->strCurrentPath = path;
    screen->setTitle(title);
    return screen;
}

// Registrations are keyed by the screen's address. Removing them here keeps the notification
// center from holding entries for an address that a later object could reuse.
WirelessShareFileViewController::~WirelessShareFileViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

// Calls the given member function with the notification's parameter. The old registration under
// the same name goes first, so asking twice before a reply does not run the handler twice. The
// weak pointer lets the screen be destroyed while a reply is still outstanding; the notification
// then does nothing.
template <typename Handler> void WirelessShareFileViewController::listen(const char *name,
                                                                         Handler handler)
{
    std::weak_ptr<Screen> weak = std::static_pointer_cast<Screen>(sharedController());
    auto &center = fnd::NotificationCenter::defaultCenter();
    center.removeObserver(this, name);
    center.addObserver(this, name, [weak, handler](const fnd::Notification &n) {
        if (auto s = weak.lock())
            ((*s).*handler)(NBNotification::parameter(n));
    });
}

void WirelessShareFileViewController::stopListening(const char *name)
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this, name);
}

// This is the sole place where the bar is styled, and setNavigationBarStyle() gives up without a
// navigation controller. The screen therefore has to be on a navigation stack before its view
// loads, or it gets no back and close buttons.
void WirelessShareFileViewController::viewDidLoad()
{
    NBTableViewController::viewDidLoad();
    setNavigationBarStyle();
}

void WirelessShareFileViewController::viewWillAppear(bool)
{
    // Done on each appearance, not just the first: after a subfolder is popped, the shared current
    // list must be this folder's again rather than the subfolder's.
    NBLanShare::shareData().arWirelessShareCurrentFileList = arCurrentList;
    if (auto table = tableView())
        table->reloadData();
    if (auto navigation = navigationController())
        navigation->setNavigationBarHidden(false, false);
}

void WirelessShareFileViewController::setNavigationBarStyle()
{
    auto navigation = navigationController();
    if (!navigation)
        return;
    const auto &bar = navigation->navigationBar();
    UIViewX::setWidth(*bar, kWidth);
    constexpr int kBarBackTag = 0x5eb;
    bar->titleLabel()->setTextColor(ui::Color::black());
    // The bar belongs to the navigation controller and outlives this screen, so the tag marks a
    // background that an earlier screen has already put in. Without the check each folder level
    // would stack up one more image. Index 0 keeps it beneath the bar's other views.
    if (!bar->viewWithTag(kBarBackTag)) {
        auto back = std::make_shared<ui::ImageView>(
            ui::Rect(0, 0, kWidth, ui::NavigationBar::kHeight));
        back->setImage(NBLanShare::stretchable("switch_view_top.png", 10));
        back->setTag(kBarBackTag);
        bar->insertSubview(back, 0);
    }

    std::weak_ptr<Screen> weak = std::static_pointer_cast<Screen>(sharedController());
    const auto &stack = navigation->viewControllers();
    auto me = std::find(stack.begin(), stack.end(), sharedController());
    // The back button carries the title of the screen below this one. The begin() test guards the
    // me - 1 step, and the end() test covers a screen that is not on the stack; both give an empty
    // title.
    std::string below = me != stack.begin() && me != stack.end() ? (*(me - 1))->title() : "";
    auto left = std::make_shared<ui::Button>(ui::ButtonType::Custom);
    left->setTitle(below);
    left->titleLabel()->setFont(ui::Font::systemFont(13));
    left->setTitleColor(ui::Color::black());
    left->setTitleColor(ui::Color::whiteColor(), ui::ControlStateHighlighted);
    const double titleWidth = ui::measureText(below, ui::Font::systemFont(13)).width;
    // A title 100 wide gives a button 128 wide; from a title width of 322 on, the limit of 350
    // applies. The padding of 28 covers the side insets set below (18 + 5) and leaves 5 to spare.
    left->setFrame({0, 7, std::min(titleWidth + kBackPadding, kBackMaxWidth), 30});
    // Only sideways: the title's box is its text's height, so vertical
    // insets would cut the text.
    left->setTitleEdgeInsets({0, 18, 0, 5});
    // The insets cut into the whole button, not into the title's own width.
    left->setContentHorizontalAlignment(ui::HorizontalAlignment::Fill);
    left->titleLabel()->setTextAlignment(ui::TextAlignment::Center);
    left->setBackgroundImage(qz_stretchableImage(
        qz_imageNamed("wireless_navigation_back.png"), 25, 10));
    // The screen owns this button through its navigation item, so a strong pointer in the handler
    // would form a cycle and keep both alive.
    left->addHandler(
        [weak](ui::Control &) {
            if (auto s = weak.lock())
                s->naviBackAction();
        },
        ui::ControlEventTouchUpInside);
    navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(left);
    // The built-in back button would pop without running naviBackAction(), which also decides
    // whether the bar gets hidden.
    navigationItem().hidesBackButton = true;

    auto close = NBLanShare::button({878, 8, 55, 32}, "关闭");
    close->setBackgroundImage(NBLanShare::stretchable("common_btn.png", 10));
    close->addHandler(
        [weak](ui::Control &) {
            if (auto s = weak.lock())
                s->cancelAction();
        },
        ui::ControlEventTouchUpInside);
    navigationItem().rightBarButtonItem = std::make_shared<ui::BarButtonItem>(close);
    navigation->updateBar();
}

int WirelessShareFileViewController::numberOfRowsInSection(ui::TableView &, int)
{
    return static_cast<int>(arCurrentList->size());
}

// Two neighbouring type numbers share one picture: 1 and 2 give (type - 1) / 2 = 0, "txt"; 7 gives
// 3, "mov"; 20 gives 9, "app". The range check keeps the index within the ten names, so 0 and 999
// get the unknown picture.
std::string WirelessShareFileViewController::imageNameForFileType(int32_t type)
{
    static const char *const kNames[] = {"txt", "pic", "music", "mov", "pdf",
                                         "doc", "xls", "ppt",   "rar", "app"};
    if (type < 1 || type > 20)
        return "walkbox_filetype_unknow";
    return std::string("walkbox_filetype_") + kNames[(type - 1) / 2];
}

// Fills a recycled cell, or a new one if none is free. Since a recycled cell still has the look of
// its former row, the visibility flags and the name's position are set again for each kind of
// entry. An entry that is neither file nor folder shows just its name.
ui::TableViewCellPtr WirelessShareFileViewController::cellForRowAtIndexPath(
    ui::TableView &table, const ui::IndexPath &path)
{
    auto cell = std::dynamic_pointer_cast<WirelessShareFileCell>(
        table.dequeueReusableCellWithIdentifier(kCellLayout));
    if (!cell)
        cell = newCell();
    const auto &entries = *arCurrentList;
    if (!cell || path.row < 0 || static_cast<size_t>(path.row) >= entries.size())
        return cell;
    const NBWirelessShareFileCellData &entry = *entries[static_cast<size_t>(path.row)];
    cell->fileNameLable->setFullNameSuperView(view());
    cell->fileNameLable->setText(entry.strTaskName.value_or(""));
    const bool file = entry.uFileProperty == LanEntryFile;
    const bool folder =
        entry.uFileProperty == LanEntryFolder || entry.uFileProperty == LanEntrySpecialFolder;
    cell->downloadButton->setHidden(!file);
    cell->fileSizeLable->setHidden(!file);
    cell->filetypeImgView->setHidden(!file);
    cell->folderImgView->setHidden(!folder);
    if (file) {
        // The tag is how downloadAction() learns the row, so it has to be refreshed whenever the
        // cell is given to another file.
        cell->downloadButton->setTag(path.row);
        std::weak_ptr<Screen> weak = std::static_pointer_cast<Screen>(sharedController());
        // Held weakly because the screen holds the table and the table holds its cells; a strong
        // pointer would close that circle.
        cell->onDownload = [weak](ui::View &sender) {
            if (auto s = weak.lock())
                s->downloadAction(sender);
        };
        cell->fileSizeLable->setText(QZString::qz_stringWithFileSize(entry.ullTaskSize));
        cell->filetypeImgView->setImage(qz_imageNamed(imageNameForFileType(entry.iFileType)));
        UIViewX::setTop(*cell->fileNameLable, kNameTopFile);
    } else if (folder) {
        // Both the kind and the name must match: a special folder with another name, or with none,
        // gets the plain folder icon.
        const bool special = entry.uFileProperty == LanEntrySpecialFolder &&
                             entry.strTaskName == std::string(kSpecialFolderName);
        cell->folderImgView->setImage(
            qz_imageNamed(special ? "wireless_folder_tavimo.png" : "wireless_folder.png"));
        UIViewX::setTop(*cell->fileNameLable, kNameTopFolder);
    } else {
        UIViewX::setTop(*cell->fileNameLable, kNameTopFolder);
    }
    return cell;
}

// Null means just one thing, an empty list, so that is what callers check for. A negative row cast
// to uint32_t becomes a huge number and ends up at the first entry as well.
std::shared_ptr<NBWirelessShareFileCellData> WirelessShareFileViewController::entryAt(
    uint32_t row) const
{
    const auto &entries = *arCurrentList;
    if (entries.empty())
        return nullptr;
    return entries[row < entries.size() ? row : 0];
}

void WirelessShareFileViewController::setReportList()
{
    NBLanShare::setReportEntries(arCurrentList);
}

// Remembers the row, reports the tap and then opens the entry by kind. The index and the list are
// stored before report(42) so that they belong to this tap. The tap is reported even when the list
// is empty and there is nothing to open.
void WirelessShareFileViewController::didSelectRowAtIndexPath(ui::TableView &table,
                                                              const ui::IndexPath &path)
{
    table.deselectRowAtIndexPath(path, true);
    // Has to stay unchanged until the reply: rspRefreshWirelessShareTask() and
    // rspOpenWirelessTask() find the tapped entry through it. The loading view and the blocked bar
    // help with that.
    uSelectIndex = static_cast<uint32_t>(path.row);
    auto entry = entryAt(uSelectIndex);
    dataManager().reportData->iActionFileIndex = path.row;
    setReportList();
    NBLanShare::report(42);
    if (!entry)
        return;
    if (entry->uFileProperty == LanEntryFolder || entry->uFileProperty == LanEntrySpecialFolder)
        openFolder(*entry);
    else if (entry->uFileProperty == LanEntryFile)
        openFile(*entry, uSelectIndex);
    table.reloadRowsAtIndexPaths({path});
}

// Listening and the loading view come before the request, so a reply posted while the request call
// is still running is neither missed nor followed by a loading view that stays up. Host and
// password come from the shared data; the path is this folder's path plus the entry's name.
void WirelessShareFileViewController::openFolder(const NBWirelessShareFileCellData &entry)
{
    listen("rspRefreshWirelessShareTask:", &Screen::rspRefreshWirelessShareTask);
    showLoadingVForOpenFile(kWirelessShareOpenFolderTag);
    const NBWirelessShareData &share = NBLanShare::shareData();
    NBLanShare::logic().reqRefreshWirelessShareTask(
        share.uCurrentHostIndex, joinPath(strCurrentPath, entry.strTaskName.value_or("")),
        share.strPassWord);
}

// Sorts files into three ways: play, refuse, or fetch and open. Refusals show a message and also
// post an error under the name used for the normal reply, so that observers of that name hear of
// the failure too.
void WirelessShareFileViewController::openFile(const NBWirelessShareFileCellData &entry,
                                               uint32_t row)
{
    constexpr int32_t kVideo = 7, kNoType = 0, kUnknownType = 999;
    // Videos leave here before the size check, so kMaxOpenSize does not apply to them.
    if (entry.iFileType == kVideo) {
        playVideo(entry);
        return;
    }
    if (entry.iFileType == kNoType || entry.iFileType == kUnknownType) {
        NBMessageDescription::showDescriptionByCode(1001);
        NBNotificationCenter::postNotificationName(
            "rspOpenWirelessShareTask:", NBError::logicError(-21, "未知类型，无法打开"), this);
        return;
    }
    // A file of exactly 20971520 bytes still opens; one byte more is refused.
    if (entry.ullTaskSize > kMaxOpenSize) {
        NBMessageDescription::showDescriptionByCode(710);
        NBNotificationCenter::postNotificationName(
            "rspOpenWirelessShareTask:", NBError::logicError(-16, "文件太大，无法打开"), this);
        return;
    }
    // Kept for rspOpenWirelessTask(), which needs the row's cell to place the options view.
    indexPathForOpenWith = ui::IndexPath{0, static_cast<int>(row)};
    showLoadingVForOpenFile(kWirelessShareOpenFileTag);
    listen("rspOpenWirelessShareTask:", &Screen::rspOpenWirelessTask);
    setReportList();
    NBLanShare::logic().reqOpenWirelessTask(row);
}

// Prepares the file-open screen and the shared play data, then sends the play command last, so
// name, size and play data are in place when playing starts. No loading view is shown here.
void WirelessShareFileViewController::playVideo(const NBWirelessShareFileCellData &entry)
{
    std::weak_ptr<Screen> weak = std::static_pointer_cast<Screen>(sharedController());
    // Registered by hand because rspWirelessPlayVideoEnd() takes no parameter, which listen()
    // would pass. Removing first again keeps it to one registration.
    fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspPlayerClose:");
    fnd::NotificationCenter::defaultCenter().addObserver(
        this, "rspPlayerClose:", [weak](const fnd::Notification &) {
            if (auto s = weak.lock())
                s->rspWirelessPlayVideoEnd();
        });
    const std::string name = entry.strTaskName.value_or("");
    auto fileOpen = fileOpenScreen();
    NBScreens::send(fileOpen, FileOpen::kFileName, fnd::Value(name));
    NBScreens::send(fileOpen, FileOpen::kFileSize, fnd::Value(entry.ullTaskSize));
    NBScreens::send(fileOpen, FileOpen::kCookies, fnd::Value("kaka"));
    NBPlayData &play = *dataManager().playData;
    // Comes before the assignments; after them it would undo the values just set.
    play.resetProperties();
    play.strHighUrl = entry.strVodURL;
    play.strNormalUrl = std::string();
    play.strCookie = entry.strCid;
    // An entry without a cid is stored as "0" here, while strCookie above takes the optional as it
    // is.
    play.strCid = entry.strCid.value_or("0");
    play.ullFileSize = entry.ullTaskSize;
    play.strVideoName = name;
    play.iPlayType = PlayTypeLanShare;
    // The entry's URL travels as the second argument, the high URL, with the first left empty,
    // matching strHighUrl and strNormalUrl above. Playing starts at 0.
    NBScreens::send(fileOpen, FileOpen::kVodPlay,
                    fnd::Value(fnd::Array{fnd::Value(""), fnd::Value(entry.strVodURL.value_or("")),
                                          fnd::Value(0)}));
}

// Ends the listening first, so one playback destroys its task once. The task id is read from the
// shared play data when the player closes; it is not remembered when playback starts.
void WirelessShareFileViewController::rspWirelessPlayVideoEnd()
{
    stopListening("rspPlayerClose:");
    NBLanShare::logic().destoryWirelessShareVodTask(dataManager().playData->uVodTaskId, true);
}

// Answers openFolder(). The loading view and the listener go before the early returns, so that
// input is released on cancel and failure too. A cancel by the user ends silently; an error offers
// a new search, whose answer arrives in didDismissWithButtonIndex() under the reconnect tag.
void WirelessShareFileViewController::rspRefreshWirelessShareTask(const fnd::Value &parameter)
{
    hideLoadingVforOpenFile();
    stopListening("rspRefreshWirelessShareTask:");
    if (NBLanShare::isUserCancel(parameter))
        return;
    if (NBError::isError(parameter)) {
        QZCommonKits::MessageBox(std::string("电脑连接失败，是否重新搜索？"), std::nullopt,
                                 kWirelessShareReconnectTag,
                                 std::static_pointer_cast<Screen>(sharedController()),
                                 {"取消", "重新搜索"});
        return;
    }
    auto entry = entryAt(uSelectIndex);
    auto navigation = navigationController();
    if (!entry || !navigation)
        return;
    const std::string name = entry->strTaskName.value_or("");
    // The new screen gets a fresh vector, so a later change to the shared list's contents does not
    // alter the rows of a screen already on the stack. The copy is shallow: the entries themselves
    // are still shared.
    auto next = create(std::make_shared<std::vector<std::shared_ptr<NBWirelessShareFileCellData>>>(
                           *NBLanShare::shareData().marWirelessShareFileList),
                       name, joinPath(strCurrentPath, name));
    navigation->pushViewController(next, true);
}

// Answers openFile() once the file has been fetched. Name, size and position are sent before the
// open command, which comes last and takes the path from the shared buffer data.
void WirelessShareFileViewController::rspOpenWirelessTask(const fnd::Value &parameter)
{
    stopListening("rspOpenWirelessShareTask:");
    hideLoadingVforOpenFile();
    if (NBLanShare::isUserCancel(parameter))
        return;
    if (NBError::isError(parameter)) {
        QZCommonKits::MessageBox(std::string("打开失败"));
        return;
    }
    auto entry = entryAt(uSelectIndex);
    auto table = tableView();
    if (!entry || !table || !indexPathForOpenWith)
        return;
    auto cell = table->cellForRowAtIndexPath(*indexPathForOpenWith);
    if (!cell)
        return; // the row scrolled away: nothing is opened
    const std::string name = entry->strTaskName.value_or("");
    auto fileOpen = fileOpenScreen();
    NBScreens::send(fileOpen, FileOpen::kFileName, fnd::Value(name));
    // A 1 by 1 anchor for the options view, in the table's coordinates because the table is sent
    // as its superview. A cell whose top is at 140 gives the point (27, 162).
    NBScreens::send(fileOpen, FileOpen::kOptionsRect,
                    fnd::Value(fnd::Array{fnd::Value(27.0),
                                          fnd::Value(UIViewX::top(*cell) + 22), fnd::Value(1.0),
                                          fnd::Value(1.0)}));
    NBScreens::send(fileOpen, FileOpen::kOptionsSuperview, fnd::Value(table));
    NBScreens::send(fileOpen, FileOpen::kFileSize, fnd::Value(entry->ullTaskSize));
    dataManager().playData->strVideoName = name;
    NBScreens::send(fileOpen, FileOpen::kFileOpen,
                    fnd::Value(fnd::Array{
                        fnd::Value(dataManager().bufferData->strBufferFilePath.value_or("")),
                        fnd::Value(entry->iFileType), fnd::Value(0)}));
}

// Connection failures are looked up first and win over the codes below. An unlisted code is
// appended to the general text, so that the user can still quote the number.
std::string WirelessShareFileViewController::downloadFailureText(int64_t code)
{
    if (auto text = NBLanShare::connectionFailureText(code))
        return *text;
    switch (code) {
    case 3173:
        return "本地空间不足";
    case 102409:
        return "文件已存在";
    case 102416:
        return "任务已存在";
    default:
        return "创建任务失败 " + std::to_string(code);
    }
}

// Starts a download of the row stored in the button's tag. The loading view and the listener are
// set up only after the request was accepted, so a refusal leaves neither behind; this counts on
// the reply being posted after the request call has returned.
void WirelessShareFileViewController::downloadAction(ui::View &sender)
{
    const int row = sender.tag();
    uSelectIndex = static_cast<uint32_t>(row);
    setReportList();
    fnd::Value refused = NBLanShare::logic().reqCreateWirelessShareTask(uSelectIndex, arCurrentList);
    if (NBError::isError(refused)) {
        QZCommonKits::MessageBox(std::string("创建任务失败"));
        return;
    }
    qz_showLoadingViewWithText(*view(), std::string("操作中"));
    listen("rspCreateWirelessShareTask:", &Screen::rspCreateWirelessShareTask);
}

void WirelessShareFileViewController::rspCreateWirelessShareTask(const fnd::Value &parameter)
{
    qz_hideLoadingView(*view());
    stopListening("rspCreateWirelessShareTask:");
    if (NBError::isError(parameter)) {
        QZCommonKits::MessageBox(downloadFailureText(parameter.asError().code));
        return;
    }
    // The cell may have scrolled out of view by now. Then just the animation is left out; the
    // success notification below is posted either way.
    if (auto table = tableView())
        if (auto cell = std::dynamic_pointer_cast<WirelessShareFileCell>(
                table->cellForRowAtIndexPath({0, static_cast<int>(uSelectIndex)})))
            flyAnimationForDownloadedCell(*cell);
    NBNotificationCenter::postNotificationName("createDownloadTaskSuccess", fnd::Value(), this);
}

// Animates a look-alike, so the real row stays in the table. The copy gets the cell's frame and is
// added to the same table, which makes it start exactly on top of the original. Its download
// button is hidden and its onDownload stays unset.
void WirelessShareFileViewController::flyAnimationForDownloadedCell(
    const WirelessShareFileCell &cell)
{
    auto root = NBLanShare::rootScreen();
    auto table = tableView();
    auto copy = newCell();
    if (!root || !table || !copy)
        return;
    copy->folderImgView->setImage(cell.folderImgView->image());
    copy->folderImgView->setHidden(cell.folderImgView->isHidden());
    copy->fileNameLable->setText(cell.fileNameLable->text());
    copy->fileSizeLable->setText(cell.fileSizeLable->text());
    copy->filetypeImgView->setImage(cell.filetypeImgView->image());
    copy->downloadButton->setHidden(true);
    copy->setFrame(cell.frame());
    table->addSubview(copy);
    root->flyToLocalAnimationWithView(copy);
}

void WirelessShareFileViewController::naviBackAction()
{
    auto navigation = navigationController();
    if (!navigation)
        return;
    // With two screens on the stack, the pop uncovers the bottom one, which is shown without a
    // bar. From deeper levels the bar stays, because another screen with a bar lies below.
    if (navigation->viewControllers().size() == 2)
        navigation->setNavigationBarHidden(true, false);
    navigation->popViewController(true);
}

void WirelessShareFileViewController::cancelAction()
{
    NBLanShare::closePanel();
}

// Blocks the left controls and the navigation bar so that the user cannot leave while a request is
// pending. The tag records which request that is, for showCancelMessageBox(). Must be paired with
// hideLoadingVforOpenFile(), or both stay blocked.
void WirelessShareFileViewController::showLoadingVForOpenFile(int tag)
{
    auto root = NBLanShare::rootScreen();
    if (root && root->leftControlView)
        root->leftControlView->setUserInteractionEnabled(false);
    std::weak_ptr<Screen> weak = std::static_pointer_cast<Screen>(sharedController());
    openLoading.show(*loadingView, "正在打开...", [weak] {
        if (auto s = weak.lock())
            s->showCancelMessageBox();
    });
    loadingView->setHidden(false);
    loadingView->setTag(tag);
    if (auto navigation = navigationController())
        navigation->navigationBar()->setUserInteractionEnabled(false);
}

// Undoes showLoadingVForOpenFile(). It can run twice for one request, on the user's cancel and
// again when the reply comes in. Tag 0 makes a late showCancelMessageBox() return without asking.
void WirelessShareFileViewController::hideLoadingVforOpenFile()
{
    auto root = NBLanShare::rootScreen();
    if (root && root->leftControlView)
        root->leftControlView->setUserInteractionEnabled(true);
    openLoading.hide(*loadingView);
    loadingView->setHidden(true);
    loadingView->setTag(0);
    if (auto navigation = navigationController())
        navigation->navigationBar()->setUserInteractionEnabled(true);
}

void WirelessShareFileViewController::showCancelMessageBox()
{
    const int tag = loadingView->tag();
    if (tag != kWirelessShareOpenFileTag && tag != kWirelessShareOpenFolderTag)
        return;
    // The box takes over the loading view's tag, so the answer still names the right request after
    // the loading view has been reset.
    QZCommonKits::MessageBox(
        std::string(tag == kWirelessShareOpenFolderTag ? "取消打开文件夹？" : "取消在线打开文件？"),
        std::string("提示"), tag, std::static_pointer_cast<Screen>(sharedController()),
        {"否", "是"});
}

void WirelessShareFileViewController::didDismissWithButtonIndex(ui::AlertView &alert, int index)
{
    // Button 1 is the confirming one in the boxes sent here ("是" or "重新搜索"). With another index
    // the pending request and its loading view simply carry on.
    if (index != 1)
        return;
    switch (alert.tag()) {
    case kWirelessShareOpenFolderTag:
        // The loading view goes at once, without waiting for a reply; the reply handlers drop one
        // that is marked as a user cancel.
        NBLanShare::logic().cancelOpenWirelessFolder();
        hideLoadingVforOpenFile();
        break;
    case kWirelessShareOpenFileTag:
        NBLanShare::logic().cancelOpenWirelessTask();
        hideLoadingVforOpenFile();
        break;
    case kWirelessShareReconnectTag:
        NBLanShare::replaceStackWithHostScreen(*this);
        break;
    default:
        break;
    }
}

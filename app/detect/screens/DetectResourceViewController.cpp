/*
 * Shows the current detection's resources in a panel and turns a tapped row into an offline task,
 * or opens the task already made. The layout builders create the views and hand them to the
 * controller, which keeps no list of its own: a row number is an index into the shared
 * marDetectResourceList. A tap on a new row stores that index in uSelectedIndex, starts listening
 * for "rspCreatVaveriTask:" and sends the request; the reply then marks the stored row. The panel
 * can be opened before a detection has ended, so an observer on bLogicDetecting refreshes the rows
 * later.
 */
#include "DetectResourceViewController.h"

#include "DetectViewController.h"
#include "NBAppRecords.h"
#include "NBDataManager.h"
#include "NBDetectRecords.h"
#include "NBDetectScreenKit.h"
#include "NBExtensions.h"
#include "NBLogicDetect.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBScreens.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "QZActivityIndicatorView.h"
#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "fnd_notification.h"
#include "ui_builder.h"

namespace
{

constexpr const char *kLayout = "DetectResourceViewController";
constexpr const char *kCellLayout = "ResourceCell";
constexpr double kWidth = 600;
constexpr double kHeight = RootViewController::kHeight;
constexpr double kRowHeight = 64;

using Screen = DetectResourceViewController;

// Builds the panel and, if the owner is a Screen, passes it the views as outlets. With another
// owner or none the view is still returned, just not wired to a controller.
ui::LayoutBuilders::Objects buildScreen(const std::shared_ptr<fnd::Object> &owner)
{
    auto screen = std::dynamic_pointer_cast<Screen>(owner);
    // The button's handler holds the screen weakly: the screen owns the view, the view owns the
    // button, and a strong capture would close that ring and keep all of them alive.
    std::weak_ptr<Screen> weak = screen;
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kHeight));
    view->setBackgroundColor(ui::Color::rgba(236 / 255.0, 238 / 255.0, 241 / 255.0));
    auto content = std::make_shared<ui::View>(view->bounds());
    auto bar = std::make_shared<ui::ImageView>(ui::Rect(0, 0, kWidth, 48));
    auto title = NBDetect::label({0, 10, kWidth, 28}, "", 20, ui::Color::black());
    title->setTextAlignment(ui::TextAlignment::Center);
    auto close = NBDetect::button({kWidth - 66, 8, 56, 32}, "关闭", [weak] {
        if (auto s = weak.lock())
            s->closeAction();
    });
    auto table = std::make_shared<ui::TableView>(ui::Rect(0, 48, kWidth, kHeight - 48));
    table->setRowHeight(kRowHeight);
    auto empty = NBDetect::label({0, 300, kWidth, 30}, "当前页面没有发现可下载的资源", 18);
    empty->setTextAlignment(ui::TextAlignment::Center);
    // Starts hidden so that the text does not claim an empty result before viewDidLoad has looked
    // at the list.
    empty->setHidden(true);
    auto hud = std::make_shared<ui::View>(ui::Rect(kWidth / 2 - 110, 320, 220, 80));
    hud->setBackgroundColor(ui::Color::rgba(0, 0, 0, 0.75));
    hud->layer()->setCornerRadius(8);
    auto hudText =
        NBDetect::label({0, 26, 220, 28}, "已添加到离线空间", 18, ui::Color::whiteColor());
    hudText->setTextAlignment(ui::TextAlignment::Center);
    hud->addSubview(hudText);
    // The message stays in the view tree at alpha 0 and is faded in by showDownloadHud. It is last
    // in the list below, so it lies over the table.
    hud->setAlpha(0);
    for (const ui::ViewPtr &v :
         std::initializer_list<ui::ViewPtr>{bar, title, close, table, empty, hud})
        content->addSubview(v);
    view->addSubview(content);
    if (screen) {
        screen->setView(view);
        screen->contentView = content;
        screen->tableView = table;
        screen->naviTitleLabel = title;
        screen->naviBg = bar;
        screen->closeBtn = close;
        screen->emptyLabel = empty;
        screen->downloadHud = hud;
    }
    return {view};
}

ui::LayoutBuilders::Objects buildCell(const std::shared_ptr<fnd::Object> &)
{
    auto cell = std::make_shared<ResourceCell>(ui::Rect(0, 0, kWidth, kRowHeight));
    cell->fileIcon = std::make_shared<ui::ImageView>(ui::Rect(14, 12, 40, 40));
    cell->titleLabel = std::make_shared<NBFullNameLabel>(ui::Rect(66, 8, 440, 26));
    cell->titleLabel->setFont(ui::Font::systemFont(17));
    cell->subtitleLabel = NBDetect::label({66, 36, 300, 20}, "", 13);
    cell->downloadButton = NBDetect::button({kWidth - 80, 14, 64, 36}, "下载", nullptr);
    // Shares its frame with downloadButton; cellForRowAtIndexPath hides one of the two, so they
    // never show together.
    cell->checkButton = NBDetect::button({kWidth - 80, 14, 64, 36}, "✔", nullptr);
    cell->checkButton->setTitleColor(ui::Color::rgba(0.2, 0.6, 0.2));
    // The whole row is the tap target: the buttons only show the state.
    cell->downloadButton->setUserInteractionEnabled(false);
    cell->checkButton->setUserInteractionEnabled(false);
    for (const ui::ViewPtr &v :
         std::initializer_list<ui::ViewPtr>{cell->fileIcon, cell->titleLabel, cell->subtitleLabel,
                                            cell->downloadButton, cell->checkButton})
        cell->contentView()->addSubview(v);
    return {cell};
}

} // namespace

void registerDetectResourceLayouts()
{
    ui::LayoutBuilders::registerBuilder(kLayout, buildScreen);
    ui::LayoutBuilders::registerBuilder(kCellLayout, buildCell);
}

// The layout name doubles as the reuse identifier, which is why cellForRowAtIndexPath can use one
// constant both to dequeue a cell and to build a new one.
ResourceCell::ResourceCell(const ui::Rect &frame)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, kCellLayout)
{
    setFrame(frame);
}

DetectResourceViewController::DetectResourceViewController(
    std::weak_ptr<DetectViewController> browser)
    : ui::ViewController(kLayout), browser_(std::move(browser))
{
}

// The observer is added here and not in the constructor because its weak pointer needs a shared
// pointer that already owns the object. The returned id is kept for the destructor.
std::shared_ptr<DetectResourceViewController>
DetectResourceViewController::create(std::weak_ptr<DetectViewController> browser)
{
    std::shared_ptr<Screen> screen(new Screen(std::move(browser)));
    std::weak_ptr<Screen> weak = screen;
    screen->detectingObserver_ =
        NBDetect::detectData().bLogicDetecting.addObserver([weak](bool, bool) {
            if (auto s = weak.lock())
                s->detectingChanged();
        });
    return screen;
}

// Both registrations live in objects that outlast the panel, so they are undone here. The one at
// the notification center is still there when the panel closes before the reply to a creation
// request.
DetectResourceViewController::~DetectResourceViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    NBDetect::detectData().bLogicDetecting.removeObserver(detectingObserver_);
}

void DetectResourceViewController::viewDidLoad()
{
    auto me = std::static_pointer_cast<Screen>(sharedController());
    tableView->setDataSource(me);
    tableView->setDelegate(me);
    naviBg->setImage(NBDetect::stretchable("switch_view_top", 25, 30, 25, 30));
    NBDetect::skinCloseButton(*closeBtn);
    NBDetectData &detect = NBDetect::detectData();
    // During a detection the list is not fetched and the empty text stays hidden, as the result is
    // not known yet; detectingChanged fills the table later.
    if (detect.bLogicDetecting.get()) {
        emptyLabel->setHidden(true);
    } else {
        NBDetect::detectLogic().getDetectResourceListInfoFromGQM();
        // Read after the fetch above, since that call can change the list this test looks at.
        const bool any = !detect.marDetectResourceList->empty();
        if (any)
            tableView->reloadData();
        emptyLabel->setHidden(any);
    }
    naviTitleLabel->setText("发现资源(" + std::to_string(detect.marDetectResourceList->size()) +
                            ")");
}

// Runs when bLogicDetecting changes, whichever way, so it judges by the lists and not by the flag.
// No ids means there is nothing to show.
void DetectResourceViewController::detectingChanged()
{
    NBDetectData &detect = NBDetect::detectData();
    if (detect.marDetectResourceIDList->empty())
        return;
    // Differing sizes mean the records do not match the ids yet: 12 ids with 0 records fetches
    // them, 12 with 12 goes straight to the reload.
    if (detect.marDetectResourceIDList->size() != detect.marDetectResourceList->size())
        NBDetect::detectLogic().getDetectResourceListInfoFromGQM();
    // The observer is active from create on, so a change can arrive before the view is loaded and
    // the outlets are set.
    if (isViewLoaded())
        tableView->reloadData();
}

int DetectResourceViewController::numberOfRowsInSection(ui::TableView &, int)
{
    return static_cast<int>(NBDetect::detectData().marDetectResourceList->size());
}

ui::TableViewCellPtr DetectResourceViewController::cellForRowAtIndexPath(ui::TableView &table,
                                                                         const ui::IndexPath &path)
{
    auto cell = std::dynamic_pointer_cast<ResourceCell>(
        table.dequeueReusableCellWithIdentifier(kCellLayout));
    if (!cell)
        cell = std::dynamic_pointer_cast<ResourceCell>(UIViewX::viewWithNib(kCellLayout, nullptr));
    const auto &list = *NBDetect::detectData().marDetectResourceList;
    // The list is shared and can shrink between the table's row count and this call. Such a row
    // gets its cell back without new content instead of reading past the end.
    if (size_t(path.row) >= list.size())
        return cell;
    const NBDetectResourceData &record = *list[size_t(path.row)];
    std::string name = record.strResourceName.value_or("");
    const NBAppData &app = *NBSupportCore::data().appData;
    // The filter changes the shown name only; the record keeps the name as it was detected. The
    // words are wrapped one by one because filterWebString takes them as a single array value.
    if (app.bWebStringFilterEnable) {
        fnd::Array filters;
        for (const std::string &text : *app.marWebStringToFilter)
            filters.push_back(fnd::Value(text));
        name = NBString::filterWebString(name, fnd::Value(std::move(filters)));
    }
    cell->titleLabel->setFullNameSuperView(view());
    cell->titleLabel->setText(name);
    // A size of 0 stands for a size that is not known, so it is shown as text and not as zero
    // bytes.
    cell->subtitleLabel->setText(record.ullResourceSize > 0
                                     ? NBString::nb_stringWithFileSize(record.ullResourceSize)
                                     : "未知大小");
    cell->fileIcon->setImage(
        qz_imageNamed(NBDetect::resourceIconName(record.enumNBURLType, record.enumResourceType)));
    // Both flags are set for the row even though one would seem enough, because a reused cell
    // still carries the state of the row it showed before.
    cell->downloadButton->setHidden(record.bResourceDownloaded);
    cell->checkButton->setHidden(!record.bResourceDownloaded);
    return cell;
}

// Splits on bResourceDownloaded: a finished row leads to its task, another row requests one. A row
// past the list does neither and is not reloaded.
void DetectResourceViewController::didSelectRowAtIndexPath(ui::TableView &table,
                                                           const ui::IndexPath &path)
{
    const size_t row = static_cast<size_t>(path.row);
    // rspCreatVaveriTask takes the row to mark from here, so it must be stored before the request
    // goes out.
    uSelectedIndex = row;
    const auto &list = *NBDetect::detectData().marDetectResourceList;
    auto root = NBDetect::rootScreen();
    if (row < list.size() && list[row]->bResourceDownloaded) {
        const int64_t index = NBDetect::detectLogic().vaveriIndexByCreatedTask(row);
        auto browser = browser_.lock();
        // Without a task to open, the panel and the browser are just closed, and no file is
        // opened.
        if (root && index == kNBDetectNoTaskIndex) {
            root->hideTopLayerRightView();
            if (browser)
                browser->closeDetectViewAction();
        } else if (root) {
            // The steps are nested so that they run in order: the panel goes first, then the
            // browser under it, and the file is opened after both. The root screen is looked up
            // again in the callback because it may be gone by then.
            root->hideTopLayerRightViewWithCompletion([index] {
                auto root = NBDetect::rootScreen();
                if (!root)
                    return;
                root->hideBottomLayerRightViewWithCompletion([index] {
                    if (auto layer = NBDetect::uiLayer())
                        NBScreens::send(layer->vaveriVC, "openFileAtIndex:", fnd::Value(index));
                });
            });
        }
    } else if (row < list.size()) {
        std::weak_ptr<Screen> weak = std::static_pointer_cast<Screen>(sharedController());
        // Registered before the request is sent, so that a reply delivered during the request
        // itself is not missed.
        fnd::NotificationCenter::defaultCenter().addObserver(
            this, "rspCreatVaveriTask:", [weak](const fnd::Notification &n) {
                if (auto s = weak.lock())
                    s->rspCreatVaveriTask(NBNotification::parameter(n));
            });
        if (root)
            qz_showLoadingViewWithText(*root->view(), std::string("正在创建..."));
        NBDetect::detectLogic().reqCreateVaveriTaskByResource(row);
    }
    if (row < list.size())
        table.reloadRowsAtIndexPaths({path});
}

void DetectResourceViewController::closeAction()
{
    if (auto root = NBDetect::rootScreen())
        root->hideTopLayerRightView();
}

// Ends one creation request: takes down the loading view, stops listening, then marks the row or
// shows a message chosen by the error code.
void DetectResourceViewController::rspCreatVaveriTask(const fnd::Value &parameter)
{
    // Makes sure the view is loaded, since the table and the message used below are outlets set by
    // the layout.
    view();
    if (auto root = NBDetect::rootScreen())
        qz_hideLoadingView(*root->view());
    // The browser screen listens for the same notification name. Staying registered would make
    // this panel mark a row for a task that was created there.
    fnd::NotificationCenter::defaultCenter().removeObserver(this, "rspCreatVaveriTask:");
    const auto &list = *NBDetect::detectData().marDetectResourceList;
    auto markOffline = [&] {
        // The list may have become shorter while the reply was on its way; the stored index then
        // points at nothing and no row is marked.
        if (uSelectedIndex >= list.size())
            return;
        list[uSelectedIndex]->bResourceDownloaded = true;
        tableView->reloadRowsAtIndexPaths({ui::IndexPath{0, static_cast<int>(uSelectedIndex)}});
    };
    if (!NBError::isError(parameter)) {
        markOffline();
        showDownloadHud();
        return;
    }
    const int64_t code = parameter.asError().code;
    // This code marks the row just as a success does, but shows message 716 in place of the fading
    // one. The other codes leave the row as it was: -15 shows 718, and a code not named here, such
    // as 5, shows 804.
    if (code == 102409) {
        NBMessageDescription::showDescriptionByCode(716);
        markOffline();
    } else if (code == 107538 || code == -19) {
        NBMessageDescription::showDescriptionByCode(717);
    } else if (code == 11 || code == -15) {
        NBMessageDescription::showDescriptionByCode(718);
    } else {
        NBMessageDescription::showDescriptionByCode(804);
    }
}

// Fades the message in for 0.2 s, leaves it for 1.5 s and fades it out for 0.2 s, about 1.9 s
// altogether. The wait begins when the first fade has ended, and its weak pointer does not keep a
// closed panel alive.
void DetectResourceViewController::showDownloadHud()
{
    ui::View *hud = downloadHud.get();
    std::weak_ptr<Screen> weak = std::static_pointer_cast<Screen>(sharedController());
    ui::View::animate(
        kHudFade, [hud] { hud->setAlpha(1); },
        [weak](bool) {
            fnd::RunLoop::main().performAfter(kHudShown, [weak] {
                if (auto s = weak.lock())
                    s->hideDownloadHud();
            });
        });
}

void DetectResourceViewController::hideDownloadHud()
{
    ui::View *hud = downloadHud.get();
    ui::View::animate(kHudFade, [hud] { hud->setAlpha(0); });
}

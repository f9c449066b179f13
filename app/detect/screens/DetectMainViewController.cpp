/*
 * Runs the browser's start page, with a search field for the chosen engine above a table of quick
 * links, and supplies the icon rows that the address bar's history shares. The table reads
 * marDetectQuicklinkList directly, and an observer on uQuicklinkCount reloads it when links come
 * or go. Searches and row taps fill in the report record and then load through the weak browser_.
 * The layouts must be registered before the page or a row is loaded.
 */
#include "DetectMainViewController.h"

#include "DetectQuicklinkScreens.h"
#include "DetectViewController.h"
#include "NBAppRecords.h"
#include "NBDataManager.h"
#include "NBDetectRecords.h"
#include "NBDetectScreenKit.h"
#include "NBLogicQuicklink.h"
#include "NBSupportCore.h"
#include "RootViewController.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "fnd_notification.h"
#include "ui_builder.h"
#include "ui_text_input.h"

namespace
{

constexpr const char *kPageLayout = "DetectMainViewController";
constexpr const char *kCellLayout = "HistoryCell";
constexpr double kWidth = 944;
constexpr double kHeight = DetectViewController::kPageHeight;
constexpr double kRowHeight = 60;

using Page = DetectMainViewController;

ui::LayoutBuilders::Objects buildPage(const std::shared_ptr<fnd::Object> &owner)
{
    auto page = std::dynamic_pointer_cast<Page>(owner);
    std::weak_ptr<Page> weak = page;
    // Wraps a page method as a button handler that holds the page weakly, since the page owns the
    // buttons through its view.
    auto act = [weak](void (Page::*action)()) {
        return [weak, action] {
            if (auto p = weak.lock())
                ((*p).*action)();
        };
    };
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kHeight));
    view->setBackgroundColor(ui::Color::rgba(236 / 255.0, 238 / 255.0, 241 / 255.0));
    auto searchBg = std::make_shared<ui::ImageView>(ui::Rect(120, 40, 600, 50));
    searchBg->setImage(NBDetect::stretchable("detect_url_input_bg", 10, 10, 10, 10));
    searchBg->setBackgroundColor(ui::Color::white(1));
    auto engine = NBDetect::button({126, 45, 60, 40}, "", act(&Page::searchEngineAction));
    auto field = std::make_shared<ui::TextField>(ui::Rect(192, 50, 520, 30));
    field->setFont(ui::Font::systemFont(18));
    field->setPlaceholder("搜索资源");
    auto search = NBDetect::button({730, 40, 96, 50}, "搜索", act(&Page::searchAction));
    search->setBackgroundImage(NBDetect::stretchable("detect_search_btn_n", 20, 20, 20, 20));
    search->setTitleColor(ui::Color::whiteColor());
    auto title = NBDetect::label({120, 116, 300, 28}, "我的快捷链接", 18, ui::Color::white(0.2));
    auto add = NBDetect::button({620, 112, 96, 36}, "添加", act(&Page::addAction));
    add->setBackgroundImage(NBDetect::stretchable("detect_main_add_btn", 15, 15, 15, 15));
    auto edit = NBDetect::button({730, 112, 96, 36}, "编辑", act(&Page::editAction));
    edit->setBackgroundImage(NBDetect::stretchable("detect_main_add_btn", 15, 15, 15, 15));
    auto table = std::make_shared<ui::TableView>(ui::Rect(120, 160, 706, 520));
    table->setRowHeight(kRowHeight);
    // This strip with the done button lies over the bottom of the page and is shown only while the
    // table is being edited.
    auto complete = std::make_shared<ui::View>(ui::Rect(0, kHeight - 56, kWidth, 56));
    complete->setBackgroundColor(ui::Color::white(0.9));
    auto done = NBDetect::button({kWidth / 2 - 60, 8, 120, 40}, "完成", act(&Page::completeAction));
    done->setBackgroundImage(NBDetect::stretchable("detect_main_complete_btn", 15, 15, 15, 15));
    complete->addSubview(done);
    complete->setHidden(true);
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             searchBg, engine, field, search, title, add, edit, table, complete})
        view->addSubview(v);
    if (page) {
        page->setView(view);
        page->searchBg = searchBg;
        page->searchEngineButton = engine;
        page->searchTF = field;
        page->searchButton = search;
        page->addButton = add;
        page->editButton = edit;
        page->tableView = table;
        page->completeView = complete;
        page->completeButton = done;
    }
    return {view};
}

// Takes no owner, as the outlets belong to the cell itself.
ui::LayoutBuilders::Objects buildCell(const std::shared_ptr<fnd::Object> &)
{
    auto cell = std::make_shared<HistoryCell>(ui::Rect(0, 0, 706, kRowHeight));
    cell->favicon = std::make_shared<ui::ImageView>(ui::Rect(14, 14, 32, 32));
    cell->titleLabel = NBDetect::label({60, 8, 600, 24}, "", 17, ui::Color::white(0.15));
    cell->subtitleLabel = NBDetect::label({60, 32, 600, 20}, "", 13);
    for (const ui::ViewPtr &v :
         std::initializer_list<ui::ViewPtr>{cell->favicon, cell->titleLabel, cell->subtitleLabel})
        cell->contentView()->addSubview(v);
    return {cell};
}

} // namespace

// The cell layout also serves the address bar's history table, so this must run before that table
// shows rows.
void registerDetectMainLayouts()
{
    ui::LayoutBuilders::registerBuilder(kPageLayout, buildPage);
    ui::LayoutBuilders::registerBuilder(kCellLayout, buildCell);
}

// ---- rows ------------------------------------------------------------------------------------

HistoryCell::HistoryCell(const ui::Rect &frame)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, kCellLayout)
{
    // The base class gets kCellLayout as reuse identifier, the same string that dequeue asks for;
    // if they differed, cells would never be found for reuse.
    setFrame(frame);
}

// Takes a used cell if the table has one and otherwise builds one from the layout. A used cell
// still carries its last row's texts and icon, so callers must fill it again.
std::shared_ptr<HistoryCell> HistoryCell::dequeue(ui::TableView &table)
{
    auto cell = std::dynamic_pointer_cast<HistoryCell>(
        table.dequeueReusableCellWithIdentifier(kCellLayout));
    if (!cell)
        cell = std::dynamic_pointer_cast<HistoryCell>(UIViewX::viewWithNib(kCellLayout, nullptr));
    return cell;
}

// Looks for the icon in three steps: the cache, the favicon service, and after kFallbackDelay the
// site's own icon. If all fail the picture stays empty and nothing is cached, so the next call
// tries again.
void HistoryCell::loadFavicon(const std::string &url)
{
    // The cell may have served another row: its request handle, waiting fallback and picture are
    // dropped before the new icon is sought.
    request_.reset();
    if (fallback_)
        fallback_->invalidate();
    favicon->setImage(nullptr);
    // One key serves both sources. An icon found through the fallback is stored under the service
    // address, so the next lookup for that address hits the cache without asking the service
    // again.
    const std::string key = NBDetect::faviconServiceURL(url).value_or(
        "favicon:" + NBDetect::siteFaviconURL(url).value_or(url));
    if (auto cached = ui::RemoteImageCache::shared().imageForKey(key)) {
        favicon->setImage(cached);
        return;
    }
    std::weak_ptr<HistoryCell> weak = std::static_pointer_cast<HistoryCell>(shared());
    // Captures copies, because it runs after loadFavicon has returned. An address that yields no
    // site icon URL ends the search here.
    auto fallBack = [weak, url, key] {
        auto cell = weak.lock();
        auto site = NBDetect::siteFaviconURL(url);
        if (!cell || !site)
            return;
        cell->request_ = ui::RemoteImageRequest::start(
            *site, [weak, key](const ui::ImagePtr &image, const fnd::Error &) {
                auto cell = weak.lock();
                if (!cell || !image)
                    return;
                ui::RemoteImageCache::shared().setImage(key, image);
                cell->favicon->setImage(image);
            });
    };
    // Puts the fallback off and keeps its timer in the cell, so that the next loadFavicon can call
    // it off.
    auto later = [weak, fallBack] {
        if (auto cell = weak.lock())
            cell->fallback_ = fnd::RunLoop::main().performAfter(kFallbackDelay, fallBack);
    };
    auto service = NBDetect::faviconServiceURL(url);
    // With no service address the search goes straight to the fallback, still after the delay.
    if (!service) {
        later();
        return;
    }
    request_ = ui::RemoteImageRequest::start(
        *service, [weak, later, key](const ui::ImagePtr &image, const fnd::Error &) {
            auto cell = weak.lock();
            if (!cell)
                return;
            if (!image) {
                later();
                return;
            }
            ui::RemoteImageCache::shared().setImage(key, image);
            cell->favicon->setImage(image);
        });
}

// ---- the page ---------------------------------------------------------------------------------

DetectMainViewController::DetectMainViewController(std::weak_ptr<DetectViewController> browser)
    : ui::ViewController(kPageLayout), browser_(std::move(browser))
{
}

std::shared_ptr<DetectMainViewController>
DetectMainViewController::create(std::weak_ptr<DetectViewController> browser)
{
    return std::shared_ptr<Page>(new Page(std::move(browser)));
}

// The notification center and the count outlive the page, so both registrations are taken back.
// countObserver_ is unset if the view was never loaded.
DetectMainViewController::~DetectMainViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
    if (countObserver_)
        NBDetect::detectData().uQuicklinkCount.removeObserver(countObserver_);
}

void DetectMainViewController::viewDidLoad()
{
    auto me = std::static_pointer_cast<Page>(sharedController());
    tableView->setDataSource(me);
    tableView->setDelegate(me);
    currentSearchEngine = NBSupportCore::data().appData->defaultAppSearchEngine;
    updateSearchEngineIcon();
    // The links are read before the count observer is added, so a count change during this read
    // does not call the page; the reloadData at the end shows them.
    NBDetect::quicklinkLogic().getQuicklinkListDataToCache();
    std::weak_ptr<Page> weak = me;
    countObserver_ = NBDetect::detectData().uQuicklinkCount.addObserver([weak](uint32_t, uint32_t) {
        if (auto p = weak.lock())
            p->quicklinkCountChanged();
    });
    auto &center = fnd::NotificationCenter::defaultCenter();
    center.addObserver(this, ui::keyboard::kWillShow, [weak](const fnd::Notification &) {
        if (auto p = weak.lock())
            p->keyboardWillShow();
    });
    center.addObserver(this, ui::keyboard::kWillHide, [weak](const fnd::Notification &) {
        if (auto p = weak.lock())
            p->keyboardWillHide();
    });
    tableView->reloadData();
}

// Adds a tap recognizer that puts the keyboard away. It is made once and reused, and the check of
// its view keeps a repeated notification from adding it twice.
void DetectMainViewController::keyboardWillShow()
{
    if (!tapGesture) {
        tapGesture = std::make_shared<ui::TapGestureRecognizer>();
        std::weak_ptr<Page> weak = std::static_pointer_cast<Page>(sharedController());
        tapGesture->addHandler([weak](ui::GestureRecognizer &) {
            if (auto p = weak.lock())
                p->dismissKeyboard();
        });
        tapGesture->setDelegate(std::static_pointer_cast<Page>(sharedController()));
    }
    // isViewLoaded comes first, so a notification does not cause the layout to be loaded.
    if (isViewLoaded() && !tapGesture->view())
        view()->addGestureRecognizer(tapGesture);
}

// Without the keyboard the recognizer is taken off, so taps go to the table rows undisturbed. The
// object is kept for next time.
void DetectMainViewController::keyboardWillHide()
{
    if (tapGesture && isViewLoaded())
        view()->removeGestureRecognizer(tapGesture.get());
}

// Walks from the touched view up through its parents and refuses the touch if one is a button. A
// tap on the label inside the search button thus stays with the button instead of only closing the
// keyboard.
bool DetectMainViewController::gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer &,
                                                                   const ui::Touch &touch)
{
    for (auto v = touch.view(); v; v = v->superview())
        if (dynamic_cast<ui::Button *>(v.get()))
            return false;
    return true;
}

void DetectMainViewController::dismissKeyboard()
{
    searchTF->resignFirstResponder();
}

// When the last link is removed, editing ends and the done strip goes away, as there is nothing
// left to edit. In other cases the editing state is kept and only the rows are read again.
void DetectMainViewController::quicklinkCountChanged()
{
    if (NBDetect::detectData().marDetectQuicklinkList->empty()) {
        tableView->setEditing(false, true);
        completeView->setHidden(true);
    }
    tableView->reloadData();
}

// A new menu is loaded for each opening. The delegate and the current engine are set before it is
// shown, so the first picture is right and an early touch is reported.
void DetectMainViewController::searchEngineAction()
{
    searchEnginesMenu = SearchEnginesMenu::load();
    if (!searchEnginesMenu)
        return;
    searchEnginesMenu->delegate = std::static_pointer_cast<Page>(sharedController());
    searchEnginesMenu->setSearchEngine(currentSearchEngine);
    searchEnginesMenu->showInView(view());
}

void DetectMainViewController::searchEnginesMenuDidSeletectSearchEngine(SearchEnginesMenu &menu,
                                                                        int32_t engine)
{
    currentSearchEngine = engine;
    updateSearchEngineIcon();
    menu.dismiss();
    // Dropping the pointer is possible in the middle of the menu's own call, because the handler
    // that led here holds a locked pointer to the menu until it returns.
    searchEnginesMenu.reset();
}

void DetectMainViewController::searchEnginesMenuDidCancel(SearchEnginesMenu &menu)
{
    menu.dismiss();
    searchEnginesMenu.reset();
}

void DetectMainViewController::updateSearchEngineIcon()
{
    // An engine without an icon leaves the former picture on the button.
    if (auto icon = NBDetect::searchEngineIcon(currentSearchEngine))
        searchEngineButton->setImage(qz_imageNamed(*icon));
}

// Searches with the chosen engine. The report is filled in even when no URL can be made, in which
// case nothing is loaded.
void DetectMainViewController::searchAction()
{
    searchTF->resignFirstResponder();
    std::optional<std::string> url;
    if (currentSearchEngine == NBSearchEngineMicroblog) {
        const std::string suffix = kNBMicroblogSearchSuffix;
        const std::string text = searchTF->text();
        // The suffix is added only if the text does not end with it already, so pressing search
        // twice does not add it twice. The size test comes first because the subtraction after it
        // would wrap around for a shorter text.
        if (text.size() < suffix.size() ||
            text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
            searchTF->setText(text + " " + suffix);
    }
    // Built from the field after the suffix is in place; strKey below reports that same text.
    url = NBDetect::searchURL(currentSearchEngine, searchTF->text());
    NBReportData &report = NBDetect::reportData();
    report.iActionPromoter = 3;
    report.strKey = searchTF->text();
    report.iSearhEngine = currentSearchEngine;
    auto browser = browser_.lock();
    if (browser && url)
        browser->loadUrl(*url);
}

void DetectMainViewController::addAction()
{
    if (auto browser = browser_.lock())
        browser->addQuicklinkAction();
}

void DetectMainViewController::editAction()
{
    // Guards against a second press while editing is on.
    if (tableView->isEditing())
        return;
    tableView->setEditing(true, true);
    completeView->setHidden(false);
}

void DetectMainViewController::completeAction()
{
    tableView->setEditing(false, true);
    completeView->setHidden(true);
}

int DetectMainViewController::numberOfRowsInSection(ui::TableView &, int)
{
    return static_cast<int>(NBDetect::detectData().marDetectQuicklinkList->size());
}

ui::TableViewCellPtr DetectMainViewController::cellForRowAtIndexPath(ui::TableView &table,
                                                                     const ui::IndexPath &path)
{
    auto cell = HistoryCell::dequeue(table);
    const auto &links = *NBDetect::detectData().marDetectQuicklinkList;
    // The cast makes a negative row huge, so this one test covers both ends; outside the list the
    // cell is returned unfilled.
    if (size_t(path.row) < links.size()) {
        const NBDetectQuicklinkData &link = *links[size_t(path.row)];
        cell->titleLabel->setText(link.strQuicklinkName.value_or(""));
        cell->subtitleLabel->setText(link.strQuicklinkURL.value_or(""));
        cell->loadFavicon(link.strQuicklinkURL.value_or(""));
    }
    return cell;
}

// Removes the link of that row, whatever editing style is passed. The table is not reloaded here:
// quicklinkCountChanged does that when the count changes.
void DetectMainViewController::commitEditingStyle(ui::TableView &, ui::TableViewCellEditingStyle,
                                                  const ui::IndexPath &path)
{
    const auto &links = *NBDetect::detectData().marDetectQuicklinkList;
    if (size_t(path.row) >= links.size())
        return;
    // The entry itself is looked up again, and the first equal one is removed. The loop must end
    // right after the removal, as links refers to the list that has just changed.
    const auto link = links[size_t(path.row)];
    for (size_t i = 0; i < links.size(); ++i)
        if (links[i] == link) {
            NBDetect::quicklinkLogic().removeQuicklinkByIndex(i);
            return;
        }
}

// Deselects first, so the row is not left highlighted when the user returns to this page. A link
// without a URL passes an empty string to loadUrl.
void DetectMainViewController::didSelectRowAtIndexPath(ui::TableView &table,
                                                       const ui::IndexPath &path)
{
    table.deselectRowAtIndexPath(path, true);
    const auto &links = *NBDetect::detectData().marDetectQuicklinkList;
    if (size_t(path.row) >= links.size())
        return;
    NBDetect::reportData().iActionPromoter = 2;
    if (auto browser = browser_.lock())
        browser->loadUrl(links[size_t(path.row)]->strQuicklinkURL.value_or(""));
}

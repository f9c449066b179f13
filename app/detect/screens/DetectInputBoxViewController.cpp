/*
 * Builds and runs the browser's bar and the search engine menu. The layout builders make the views
 * and fill the outlets, so both layouts must be registered before either object is loaded. User
 * actions go through the weak browser_ to the browser, which drives the bar back through
 * setInputBoxState and the inputBox_webView methods; these keep inputBoxState, bWebviewLoading and
 * the progress line in step. strLoadingURL decides whether a load start sets the line's timer
 * going again. The menu keeps its own choice and reports it through a delegate.
 */
#include "DetectInputBoxViewController.h"

#include <random>

#include "DetectMainViewController.h"
#include "DetectViewController.h"
#include "NBAppRecords.h"
#include "NBDataManager.h"
#include "NBDetectRecords.h"
#include "NBDetectScreenKit.h"
#include "NBLogicQuicklink.h"
#include "NBSupportCore.h"
#include "UIImage+NB.h"
#include "UIImage+QZUI.h"
#include "UIView+QZUI.h"
#include "ui_animation.h"
#include "ui_builder.h"
#include "ui_gesture.h"

namespace
{

constexpr const char *kBoxLayout = "DetectInputBoxViewController";
constexpr const char *kMenuLayout = "SearchEnginesMenu";
constexpr double kWidth = 944;
// The star and its count sit left of the field, under the fixed arrow of
// the first-use hint that names it.
constexpr double kSaveLeft = 118;
constexpr double kFieldLeft = 200;

using Box = DetectInputBoxViewController;

// The handler holds the controller weakly: the controller owns its view, the view its buttons and
// the buttons their handlers, so a strong pointer here would close a cycle and nothing would be
// freed.
ui::ButtonPtr toolButton(const std::weak_ptr<Box> &weak, double x, const std::string &title,
                         void (Box::*action)())
{
    return NBDetect::button({x, 7, 40, 32}, title, [weak, action] {
        if (auto b = weak.lock())
            ((*b).*action)();
    });
}

// A tool button showing a picture.
ui::ButtonPtr iconButton(const std::weak_ptr<Box> &weak, double x, const char *image,
                         void (Box::*action)())
{
    auto button = toolButton(weak, x, "", action);
    button->setImage(qz_imageNamed(image));
    return button;
}

// Makes the views first and fills the outlets last. When the owner is not a Box the view is still
// returned, with no outlets set and with handlers whose weak pointer locks to null.
ui::LayoutBuilders::Objects buildBox(const std::shared_ptr<fnd::Object> &owner)
{
    auto box = std::dynamic_pointer_cast<Box>(owner);
    std::weak_ptr<Box> weak = box;
    const double H = Box::kBarHeight;
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, H));
    auto content = std::make_shared<ui::View>(view->bounds());
    auto bar = std::make_shared<ui::ImageView>(ui::Rect(0, 0, kWidth, H));
    bar->setImage(NBDetect::stretchable("switch_view_top", 25, 30, 25, 30));
    auto back = iconButton(weak, 6, "detect_tool_back", &Box::backAction);
    auto foward = iconButton(weak, 42, "detect_tool_forward", &Box::fowardAction);
    auto home = iconButton(weak, 78, "detect_tool_home", &Box::homeAction);
    auto fieldBg =
        std::make_shared<ui::ImageView>(ui::Rect(kFieldLeft - 4, 6, Box::kFieldWidth + 8, 34));
    fieldBg->setImage(NBDetect::stretchable("detect_url_input_bg", 10, 10, 10, 10));
    // The last 40 points of kFieldWidth are left for the refresh group: the field runs from 200 to
    // 760 and the group starts at 200 + 600 - 38 = 762.
    auto field =
        std::make_shared<ui::TextField>(ui::Rect(kFieldLeft, 8, Box::kFieldWidth - 40, 30));
    field->setPlaceholder("输入网址或搜索");
    field->setFont(ui::Font::systemFont(16));
    field->setReturnKeyType(ui::ReturnKeyType::Go);
    auto progress = std::make_shared<ui::View>(ui::Rect(kFieldLeft - 4, 38, 0, 3));
    progress->setBackgroundColor(ui::Color::rgba(0.2, 0.55, 0.95));
    progress->layer()->setCornerRadius(2);
    // Refresh and stop share one place in this group. setWebviewLoadingState shows at most one of
    // them, and hiding the group while the field is edited does not disturb that choice.
    auto refreshGroup =
        std::make_shared<ui::View>(ui::Rect(kFieldLeft + Box::kFieldWidth - 38, 8, 34, 30));
    auto refresh = NBDetect::button({0, 0, 34, 30}, "↻", [weak] {
        if (auto b = weak.lock())
            b->refreshAction();
    });
    auto stop = NBDetect::button({0, 0, 34, 30}, "✕", [weak] {
        if (auto b = weak.lock())
            b->stopLoadAction();
    });
    refreshGroup->addSubview(refresh);
    refreshGroup->addSubview(stop);
    auto save = toolButton(weak, kSaveLeft, "☆", &Box::favorAction);
    // The selected state of this button is the record of whether the shown address is a favorite;
    // favorAction reads it to choose between removing and adding.
    save->setTitle("★", ui::ControlStateSelected);
    auto count =
        NBDetect::label({kSaveLeft + 40, 12, 38, 22}, "", 14, ui::Color::rgba(0.9, 0.3, 0.1));
    auto close = NBDetect::button({kWidth - 64, 8, 56, 30}, "关闭", [weak] {
        if (auto b = weak.lock())
            b->closeAction();
    });
    NBDetect::skinCloseButton(*close);

    // The history panel, below the bar while the field is edited.
    auto history = std::make_shared<ui::View>(ui::Rect(0, H, kWidth, Box::kExpandedHeight - H));
    history->setBackgroundColor(ui::Color::rgba(0, 0, 0, 0.3));
    auto historyBg = std::make_shared<ui::ImageView>(ui::Rect(kFieldLeft - 10, 0, 660, 420));
    historyBg->setImage(NBDetect::stretchable("detect_rectangle", 85, 60, 10, 10));
    historyBg->setBackgroundColor(ui::Color::white(0.97));
    auto table = std::make_shared<ui::TableView>(ui::Rect(kFieldLeft, 10, 640, 350));
    auto clear = NBDetect::button({kFieldLeft + 500, 368, 130, 36}, "清除历史记录", [weak] {
        if (auto b = weak.lock())
            b->clearHistoryAction();
    });
    clear->setBackgroundImage(NBDetect::stretchable("detect_grayBtn.png", 5, 5, 5, 5));
    clear->setBackgroundImage(NBDetect::stretchable("detect_grayBtn_down.png", 5, 5, 5, 5),
                              ui::ControlStateHighlighted);
    auto tap = std::make_shared<ui::TapGestureRecognizer>();
    tap->addHandler([weak](ui::GestureRecognizer &) {
        if (auto b = weak.lock())
            b->tapGesture();
    });
    // Fills the panel from y 420, where the history background ends, down to the bottom. A tap
    // there ends editing, while the table and the clear button above it keep their own touches.
    auto cover =
        std::make_shared<ui::View>(ui::Rect(0, 420, kWidth, Box::kExpandedHeight - H - 420));
    cover->addGestureRecognizer(tap);
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{historyBg, table, clear, cover})
        history->addSubview(v);
    history->setHidden(true);

    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             bar, back, foward, home, fieldBg, field, progress, refreshGroup, save, count, close})
        content->addSubview(v);
    // The history goes in before the content, so the bar is drawn over it.
    view->addSubview(history);
    view->addSubview(content);
    if (box) {
        box->setView(view);
        box->inputBoxContent = content;
        box->urlTF = field;
        box->refreshBtn = refresh;
        box->stopLoadBtn = stop;
        box->backBtn = back;
        box->fowardBtn = foward;
        box->homeBtn = home;
        box->saveBtn = save;
        box->closeBtn = close;
        box->quicklinkaddCountLabel = count;
        box->historyView = history;
        box->historyTableView = table;
        box->urlImgView = fieldBg;
        box->historyImgView = historyBg;
        box->clearHistoryBtn = clear;
        box->refreshView = refreshGroup;
        box->progressView = progress;
        box->naviBg = bar;
    }
    return {view};
}

ui::LayoutBuilders::Objects buildMenu(const std::shared_ptr<fnd::Object> &)
{
    auto menu = std::make_shared<SearchEnginesMenu>(
        ui::Rect(0, 0, kWidth, DetectViewController::kPageHeight));
    std::weak_ptr<SearchEnginesMenu> weak = menu;
    auto container =
        std::make_shared<ui::View>(ui::Rect(20, 50, 200, SearchEnginesMenu::kListHeight));
    // showInView and dismiss animate only this container's height. Without clipping, the buttons
    // would stay visible at height 0.
    container->setClipsToBounds(true);
    auto back =
        std::make_shared<ui::ImageView>(ui::Rect(0, 0, 200, SearchEnginesMenu::kListHeight));
    back->setImage(NBDetect::stretchable("detect_serach_engine_bg", 70, 80, 20, 20));
    back->setBackgroundColor(ui::Color::white(1));
    auto icon = std::make_shared<ui::ImageView>(ui::Rect(12, 10, 40, 30));
    container->addSubview(back);
    container->addSubview(icon);
    static const char *const kNames[3] = {"微博搜索", "网页搜索", "网页搜索二"};
    std::vector<ui::ButtonPtr> buttons;
    auto selected =
        NBImage::imageWithColor(ui::Color::rgba(245 / 255.0, 245 / 255.0, 245 / 255.0), {180, 50});
    // The tag is the engine number that optionButtonAction stores, and updateSelection uses the
    // same number as an index, so the order of names, tags and button outlets must agree. The tops
    // are 50, 106 and 162; the last button ends at 212, inside the list height of 222.
    for (int i = 0; i < 3; ++i) {
        auto b = std::make_shared<ui::Button>(ui::ButtonType::Custom,
                                              ui::Rect(10, 50 + 56.0 * i, 180, 50));
        b->setTitle(kNames[i]);
        b->setTitleColor(ui::Color::white(0.25));
        b->setTag(i);
        b->setBackgroundImage(selected, ui::ControlStateHighlighted);
        b->setBackgroundImage(selected, ui::ControlStateSelected);
        b->addHandler(
            [weak](ui::Control &c) {
                if (auto m = weak.lock())
                    m->optionButtonAction(static_cast<ui::Button &>(c));
            },
            ui::ControlEventTouchUpInside);
        container->addSubview(b);
        buttons.push_back(b);
    }
    auto mark = std::make_shared<ui::View>(ui::Rect(172, 0, 8, 8));
    mark->setBackgroundColor(ui::Color::rgba(0.2, 0.55, 0.95));
    container->addSubview(mark);
    menu->addSubview(container);
    menu->backgroundImageView = back;
    menu->weiboButton = buttons[0];
    menu->baiduButton = buttons[1];
    menu->googleButton = buttons[2];
    menu->currentSearchEngineIcon = icon;
    menu->selectionIndicator = mark;
    menu->containerView = container;
    // A touch on the menu itself, outside its buttons, cancels it.
    menu->addHandler(
        [weak](ui::Control &) {
            if (auto m = weak.lock())
                m->cancelAction();
        },
        ui::ControlEventTouchDown);
    return {menu};
}

} // namespace

// Must run before the controller's view or a menu is loaded, as both are found by these layout
// names. The history rows use another layout, which registerDetectMainLayouts registers.
void registerDetectInputBoxLayouts()
{
    ui::LayoutBuilders::registerBuilder(kBoxLayout, buildBox);
    ui::LayoutBuilders::registerBuilder(kMenuLayout, buildMenu);
}

DetectInputBoxViewController::DetectInputBoxViewController(
    std::weak_ptr<DetectViewController> browser)
    : ui::ViewController(kBoxLayout), browser_(std::move(browser))
{
}

std::shared_ptr<DetectInputBoxViewController>
DetectInputBoxViewController::create(std::weak_ptr<DetectViewController> browser)
{
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<Box> box(new Box(std::move(browser)));
    // The generator is shared by pointer, so copies of randomStep go on with one sequence instead
    // of each repeating it.
    auto engine = std::make_shared<std::mt19937>(std::random_device{}());
    box->randomStep = [engine] { return std::uniform_int_distribution<uint32_t>(0, 70)(*engine); };
    NBDetect::quicklinkLogic().getHistoryListToCache();
    return box;
}

// Needs sharedController(), so this wiring is done here and not in the constructor, where no
// shared pointer owns the object yet.
void DetectInputBoxViewController::viewDidLoad()
{
    auto me = std::static_pointer_cast<Box>(sharedController());
    urlTF->setDelegate(me);
    historyTableView->setDataSource(me);
    historyTableView->setDelegate(me);
    inputBoxSearchEngine = NBSupportCore::data().appData->defaultAppSearchEngine;
}

// ---- states -----------------------------------------------------------------------------

void DetectInputBoxViewController::arrange(double height)
{
    // The view must grow to kExpandedHeight while the history panel is open, as the panel lies
    // below the bar. The content keeps the bar's height in either case.
    view()->setFrame({0, 0, view()->frame().size.width, height});
    inputBoxContent->setFrame({0, 0, view()->frame().size.width, kBarHeight});
}

// Stores the state and lays the bar out for it. Regular without a web view is stored as Initial,
// but the switch below goes by the state asked for: (Regular, false) hides refresh and stop
// through the stored Initial, yet leaves the field's text and the tool buttons as they were.
void DetectInputBoxViewController::setInputBoxState(int32_t state, bool existWebview)
{
    // Loads the layout if needed, since the outlets used below are null until then.
    view();
    bExistWebview = existWebview;
    inputBoxState = state == NBInputBoxRegular && !existWebview ? NBInputBoxInitial : state;
    setWebviewLoadingState(bWebviewLoading, inputBoxState);
    // A value above Initial changes only the stored state and the refresh and stop buttons.
    if (state > NBInputBoxInitial)
        return;
    // Every state starts from the closed bar, and the editing cases then open what they need.
    // Search editing expands the view but leaves the history hidden.
    historyView->setHidden(true);
    arrange(kBarHeight);
    urlTF->setHidden(false);
    urlImgView->setHidden(false);
    switch (state) {
    case NBInputBoxInitial:
        urlTF->setText("");
        urlTF->resignFirstResponder();
        for (const auto &b : {backBtn, fowardBtn, homeBtn, saveBtn})
            b->setEnabled(false);
        break;
    case NBInputBoxURLEditing:
        arrange(kExpandedHeight);
        historyView->setHidden(false);
        historyTableView->reloadData();
        break;
    case NBInputBoxSearchEditing:
        arrange(kExpandedHeight);
        break;
    default:
        break;
    }
}

// In the Regular state a running load shows stop and a finished one shows refresh; any other state
// hides both. Neither argument is stored, so callers set bWebviewLoading and inputBoxState
// themselves.
void DetectInputBoxViewController::setWebviewLoadingState(bool loading, int32_t state)
{
    view();
    stopLoadBtn->setHidden(!(state == NBInputBoxRegular && loading));
    refreshBtn->setHidden(!(state == NBInputBoxRegular && !loading));
}

// ---- progress line -------------------------------------------------------------------------

void DetectInputBoxViewController::drawProgress(uint32_t width)
{
    ui::Rect frame = progressView->frame();
    frame.size.width = width;
    progressView->setFrame(frame);
}

void DetectInputBoxViewController::stopTimer()
{
    if (progressTimer)
        progressTimer->invalidate();
    progressTimer.reset();
}

// Advances the line by a random step to suggest progress; no real load figure is used. Steps of 0
// to 70 average 35, so the halt at 660 comes after about 19 ticks. From 640 a step of 30 gives
// 670, which is not drawn: the line stays at 640 and the timer stops until the load ends. Without
// randomStep the line stands still and the timer keeps running.
void DetectInputBoxViewController::tick()
{
    progress += randomStep ? randomStep() : 0;
    if (progress < kHaltAt) {
        drawProgress(progress);
        return;
    }
    stopTimer();
}

// A repeated start for the same URL only updates the buttons, so the line is not disturbed. A new
// URL replaces the timer but goes on from the current progress, which the finish, failure and home
// paths have set back to 0.
void DetectInputBoxViewController::inputBox_webViewDidStartLoadURL(const std::string &url)
{
    bWebviewLoading = true;
    setWebviewLoadingState(true, inputBoxState);
    if (url == strLoadingURL)
        return;
    strLoadingURL = url;
    stopTimer();
    // A clear still waiting from the previous finish would otherwise redraw the line during this
    // load.
    if (clearTimer_)
        clearTimer_->invalidate();
    std::weak_ptr<Box> weak = std::static_pointer_cast<Box>(sharedController());
    progressTimer = fnd::RunLoop::main().addTimer(kTick, true, [weak](fnd::Timer &) {
        if (auto b = weak.lock())
            b->tick();
    });
}

// The star is looked up with the display text, the same string that favorAction later reads from
// the field when it removes a favorite.
void DetectInputBoxViewController::inputBox_webViewDidFinishLoadURL(const std::string &url)
{
    const std::string shown = NBDetect::displayText(url);
    urlTF->setText(shown);
    saveBtn->setSelected(NBDetect::quicklinkLogic().linkAlreadyFavored(shown));
    bWebviewLoading = false;
    setWebviewLoadingState(false, inputBoxState);
    // The full width is drawn while progress already goes back to 0. The delayed handler draws the
    // value of progress it finds then, so the full line stays for kFinishedClear and then
    // vanishes.
    drawProgress(kFinished);
    progress = 0;
    stopTimer();
    std::weak_ptr<Box> weak = std::static_pointer_cast<Box>(sharedController());
    if (clearTimer_)
        clearTimer_->invalidate();
    clearTimer_ = fnd::RunLoop::main().performAfter(kFinishedClear, [weak] {
        if (auto b = weak.lock())
            b->drawProgress(b->progress);
    });
}

// Unlike a finish, a failure clears the line at once and leaves the field and the star unchanged.
void DetectInputBoxViewController::inputBox_webViewDidFailLoadWithError(const ui::WebLoadError &)
{
    bWebviewLoading = false;
    setWebviewLoadingState(false, inputBoxState);
    progress = 0;
    drawProgress(0);
    stopTimer();
}

// ---- actions ---------------------------------------------------------------------------------

void DetectInputBoxViewController::goAction()
{
    const std::string typed = urlTF->text();
    if (typed.empty())
        return;
    urlTF->resignFirstResponder();
    auto browser = browser_.lock();
    // A downloadable address goes to the offline task as the page would be
    // loaded from: with its scheme.
    if (!browser || browser->urlDownloadableWithRequestUrl(NBDetect::addressWithScheme(typed)))
        return;
    if (NBDetect::typedTextIsSearch(typed)) {
        auto query = NBDetect::searchURL(NBSearchEngineWeb, typed);
        if (!query)
            return;
        // The query URL replaces the typed words, because loadUrl below takes its address from the
        // field.
        urlTF->setText(*query);
    }
    // The report tells loads apart by their origin: 0 for the address field, 1 for a history row,
    // 2 for a quick link and 3 for the start page's search. It is set before loadUrl in each case.
    NBDetect::reportData().iActionPromoter = 0;
    browser->loadUrl(urlTF->text());
}

void DetectInputBoxViewController::backAction()
{
    if (auto b = browser_.lock())
        b->backAction();
}

void DetectInputBoxViewController::fowardAction()
{
    if (auto b = browser_.lock())
        b->fowardAction();
}

// Clears the line and forgets the URL, so that opening the same address again from the start page
// counts as a new load and restarts the timer.
void DetectInputBoxViewController::homeAction()
{
    progress = 0;
    drawProgress(0);
    stopTimer();
    strLoadingURL.clear();
    if (auto b = browser_.lock())
        b->homeAction();
}

void DetectInputBoxViewController::refreshAction()
{
    // A reload starts the same URL again; if it were still remembered,
    // inputBox_webViewDidStartLoadURL would return early and the line would not move.
    strLoadingURL.clear();
    if (auto b = browser_.lock())
        b->refreshAction();
}

void DetectInputBoxViewController::stopLoadAction()
{
    if (auto b = browser_.lock())
        b->stopLoadAction();
}

void DetectInputBoxViewController::closeAction()
{
    if (auto b = browser_.lock())
        b->closeDetectViewAction();
}

// Removing takes effect at once. Adding is up to the browser: the star is selected only if
// saveAction reports success, and stays clear when the browser is gone.
void DetectInputBoxViewController::favorAction()
{
    if (saveBtn->isSelected()) {
        NBDetect::quicklinkLogic().removeFavoredLink(urlTF->text());
        saveBtn->setSelected(false);
        return;
    }
    auto b = browser_.lock();
    saveBtn->setSelected(b && b->saveAction());
}

void DetectInputBoxViewController::clearHistoryAction()
{
    NBDetect::quicklinkLogic().removeAllHistory();
    historyTableView->reloadData();
}

void DetectInputBoxViewController::tapGesture()
{
    urlTF->resignFirstResponder();
    // With no web view this is stored as Initial, so refresh and stop stay hidden.
    setInputBoxState(NBInputBoxRegular, bExistWebview);
}

// The text is inserted as typed, also when it is empty. Both web engines share one pair of
// suggestions.
std::vector<std::string>
DetectInputBoxViewController::searchWordsWithString(const std::string &text) const
{
    if (inputBoxSearchEngine == NBSearchEngineMicroblog)
        return {"搜索“" + text + " Tavimo下载分享”", "搜索“" + text + " TavimoSorvel”"};
    if (inputBoxSearchEngine == NBSearchEngineWeb ||
        inputBoxSearchEngine == NBSearchEngineSecondWeb)
        return {"搜索“" + text + " Tavimo下载”", "搜索“" + text + " TavimoSorvel”"};
    return {};
}

// ---- history and field ----------------------------------------------------------------------

int DetectInputBoxViewController::numberOfRowsInSection(ui::TableView &table, int)
{
    if (&table != historyTableView.get())
        return 0;
    return static_cast<int>(NBDetect::detectData().marDetectHistoryList->size());
}

ui::TableViewCellPtr DetectInputBoxViewController::cellForRowAtIndexPath(ui::TableView &table,
                                                                         const ui::IndexPath &path)
{
    auto cell = HistoryCell::dequeue(table);
    const auto &list = *NBDetect::detectData().marDetectHistoryList;
    // The cast turns a negative row into a huge number, so one comparison covers both ends. A row
    // past the end gets a cell that is not filled in.
    if (size_t(path.row) < list.size()) {
        const NBDetectHistoryData &entry = *list[size_t(path.row)];
        cell->titleLabel->setText(entry.strHistoryName.value_or(""));
        cell->subtitleLabel->setText(entry.strHistoryURL.value_or(""));
        cell->loadFavicon(entry.strHistoryURL.value_or(""));
    }
    return cell;
}

void DetectInputBoxViewController::didSelectRowAtIndexPath(ui::TableView &table,
                                                           const ui::IndexPath &path)
{
    const auto &list = *NBDetect::detectData().marDetectHistoryList;
    if (size_t(path.row) < list.size()) {
        // A copy is taken because list refers to the shared history, which may change once the
        // page loads.
        const std::string url = list[size_t(path.row)]->strHistoryURL.value_or("");
        urlTF->resignFirstResponder();
        setInputBoxState(NBInputBoxRegular, bExistWebview);
        NBDetect::reportData().iActionPromoter = 1;
        if (auto b = browser_.lock())
            b->loadUrl(url);
    }
    table.reloadRowsAtIndexPaths({path});
}

// Opens the history panel and widens the field over the place of the hidden refresh group: 637 -
// 40 = 597 points, so it ends at 797 instead of 760.
void DetectInputBoxViewController::textFieldDidBeginEditing(ui::TextField &)
{
    historyTableView->reloadData();
    refreshView->setHidden(true);
    historyView->setHidden(false);
    arrange(kExpandedHeight);
    ui::Rect frame = urlTF->frame();
    frame.size.width = kEditingFieldWidth - 40;
    urlTF->setFrame(frame);
}

// Undoes what textFieldDidBeginEditing laid out and always allows the editing to end. The two must
// change together, or the field keeps the wrong width.
bool DetectInputBoxViewController::textFieldShouldEndEditing(ui::TextField &)
{
    refreshView->setHidden(false);
    historyView->setHidden(true);
    arrange(kBarHeight);
    ui::Rect frame = urlTF->frame();
    frame.size.width = kFieldWidth - 40;
    urlTF->setFrame(frame);
    return true;
}

// The keyboard is put away for any field, but only the URL field starts a load.
bool DetectInputBoxViewController::textFieldShouldReturn(ui::TextField &field)
{
    refreshView->setHidden(false);
    field.resignFirstResponder();
    if (&field == urlTF.get())
        goAction();
    return true;
}

// ---- the engine menu ------------------------------------------------------------------------

std::shared_ptr<SearchEnginesMenu> SearchEnginesMenu::load()
{
    return std::dynamic_pointer_cast<SearchEnginesMenu>(UIViewX::viewWithNib(kMenuLayout, nullptr));
}

// Used to show a choice made elsewhere; unlike optionButtonAction it does not tell the delegate.
void SearchEnginesMenu::setSearchEngine(int32_t engine)
{
    search_engine_ = engine;
    updateSelection();
}

void SearchEnginesMenu::optionButtonAction(ui::Button &button)
{
    search_engine_ = button.tag();
    updateSelection();
    // The delegate comes last, when the menu already shows the new choice, since it may dismiss
    // the menu in this call.
    if (auto d = delegate.lock())
        d->searchEnginesMenuDidSeletectSearchEngine(*this, search_engine_);
}

void SearchEnginesMenu::cancelAction()
{
    if (auto d = delegate.lock())
        d->searchEnginesMenuDidCancel(*this);
}

// An engine without an icon returns early, which leaves the picture, the selected button and the
// mark as they were and keeps its number from being used as an index below.
void SearchEnginesMenu::updateSelection()
{
    auto icon = NBDetect::searchEngineIcon(search_engine_);
    if (!icon)
        return;
    currentSearchEngineIcon->setImage(qz_imageNamed(*icon));
    const ui::ButtonPtr buttons[3] = {weiboButton, baiduButton, googleButton};
    for (int i = 0; i < 3; ++i)
        buttons[i]->setSelected(i == search_engine_);
    ui::Rect mark = selectionIndicator->frame();
    // The mark and the buttons share the container's coordinates: for engine 1 the mark goes to
    // 106 + 17 = 123.
    mark.origin.y = buttons[search_engine_]->frame().origin.y + kMarkBelowTop;
    selectionIndicator->setFrame(mark);
}

// The height is set to 0 before the menu is added, so the list unrolls from nothing to
// kListHeight.
void SearchEnginesMenu::showInView(const ui::ViewPtr &view)
{
    ui::Rect frame = containerView->frame();
    frame.size.height = 0;
    containerView->setFrame(frame);
    view->addSubview(shared());
    ui::View *container = containerView.get();
    ui::View::animate(0.2, [container] {
        ui::Rect f = container->frame();
        f.size.height = kListHeight;
        container->setFrame(f);
    });
}

// Starts from the full height, even if the opening animation was cut short, and rolls the list up.
// The menu leaves its superview only when the animation completes.
void SearchEnginesMenu::dismiss()
{
    ui::Rect frame = containerView->frame();
    frame.size.height = kListHeight;
    containerView->setFrame(frame);
    ui::View *container = containerView.get();
    // The completion holds the menu weakly, so it does nothing if the menu is gone by then.
    std::weak_ptr<ui::View> weak = shared();
    ui::View::animate(
        0.2,
        [container] {
            ui::Rect f = container->frame();
            f.size.height = 0;
            container->setFrame(f);
        },
        [weak](bool) {
            if (auto me = weak.lock())
                me->removeFromSuperview();
        });
}

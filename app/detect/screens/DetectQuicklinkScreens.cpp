/*
 * Builds the layouts and the behaviour of two screens: one that adds quick links from recommended
 * sites, from the history or by hand, and a grid that opens, adds and deletes them. The builders
 * at the top create the views and fill the outlets; viewDidLoad then connects data sources,
 * delegates and images. Both screens work on the lists in NBDetect::detectData() and change them
 * through NBDetect::quicklinkLogic(), keeping no copy of their own. A row or tile therefore
 * carries only its position, which is checked against the list again when it is used. The grid
 * also observes uQuicklinkCount, so a change in the number of links redraws it, whichever screen
 * made it.
 */
#include "DetectQuicklinkScreens.h"

#include "DetectViewController.h"
#include "NBDataManager.h"
#include "NBDetectRecords.h"
#include "NBDetectScreenKit.h"
#include "NBLogicQuicklink.h"
#include "NBMessageDescription.h"
#include "NBSupportCore.h"
#include "QZCommonKits+QZUI.h"
#include "RootViewController.h"
#include "UIView+QZUI.h"
#include "ui_builder.h"
#include "ui_navigation_controller.h"

namespace
{

// These names have to agree in three places: the registration of the builders, the controllers'
// constructors and the viewWithNib calls. The add cell's name is also its reuse identifier.
constexpr const char *kAddLayout = "DetectAddQuicklinkViewController";
constexpr const char *kAddCellLayout = "AddQuicklinkCell";
constexpr const char *kGridLayout = "DetectQuicklinkViewController";
constexpr const char *kTileLayout = "RecommendCell";
constexpr double kAddWidth = 600;
constexpr double kAddHeight = RootViewController::kHeight;
// Used for the table's rows and for the height of the cell layout, so the two stay equal.
constexpr double kRowHeight = 60;

using Add = DetectAddQuicklinkViewController;
using Grid = DetectQuicklinkViewController;

// Lays out the add screen in fixed coordinates. The three tabs start at x = 60 and are 160 wide
// each, so they end at 540 and sit centred in the width of 600. The table lies 6 points inside its
// border on every side.
ui::LayoutBuilders::Objects buildAdd(const std::shared_ptr<fnd::Object> &owner)
{
    auto screen = std::dynamic_pointer_cast<Add>(owner);
    // The handlers below are held by buttons that the screen itself holds through its outlets. A
    // shared_ptr captured there would form a cycle and keep the screen alive for good.
    std::weak_ptr<Add> weak = screen;
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kAddWidth, kAddHeight));
    view->setBackgroundColor(ui::Color::rgba(236 / 255.0, 238 / 255.0, 241 / 255.0));
    auto bar = std::make_shared<ui::ImageView>(ui::Rect(0, 0, kAddWidth, 48));
    auto title = NBDetect::label({0, 10, kAddWidth, 28}, "添加快捷链接", 20, ui::Color::black());
    title->setTextAlignment(ui::TextAlignment::Center);
    auto close = NBDetect::button({kAddWidth - 66, 8, 56, 32}, "关闭", [weak] {
        if (auto s = weak.lock())
            s->closeAction();
    });
    static const char *const kTabs[3] = {"推荐网站", "历史记录", "手动添加"};
    std::vector<ui::ButtonPtr> tabs;
    for (int i = 0; i < 3; ++i) {
        auto tab = NBDetect::button({60 + 160.0 * i, 64, 160, 40}, kTabs[i], nullptr);
        // The tag is the tab number that subtabIndexChanged expects: 1 recommended, 2 history, 3
        // manual. The same number is later reported as iActionPromoter, so reordering the tabs
        // changes the reported values too.
        tab->setTag(i + 1);
        tab->setTitleColor(ui::Color::white(0.1), ui::ControlStateSelected);
        tab->addHandler(
            [weak](ui::Control &c) {
                if (auto s = weak.lock())
                    s->subtabIndexChanged(c.tag());
            },
            ui::ControlEventTouchUpInside);
        tabs.push_back(tab);
    }
    auto border =
        std::make_shared<ui::ImageView>(ui::Rect(20, 116, kAddWidth - 40, kAddHeight - 136));
    border->setImage(NBDetect::stretchable("detect_quicklink_border", 15, 15, 15, 15));
    auto table =
        std::make_shared<ui::TableView>(ui::Rect(26, 122, kAddWidth - 52, kAddHeight - 148));
    table->setRowHeight(kRowHeight);
    // The form takes the same place as the table's border and starts hidden; subtabIndexChanged
    // shows one or the other.
    auto manual = std::make_shared<ui::View>(ui::Rect(20, 116, kAddWidth - 40, 300));
    // Adds one input line to the form, background first so that the text field lies over it. The
    // background is handed back through bg because the screen keeps it as an outlet; the field is
    // the return value.
    auto field = [&](double y, const std::string &placeholder, ui::ImageViewPtr &bg) {
        bg = std::make_shared<ui::ImageView>(ui::Rect(60, y, 440, 44));
        bg->setImage(NBDetect::stretchable("detect_url_input_bg", 15, 15, 15, 15));
        bg->setBackgroundColor(ui::Color::white(1));
        auto tf = std::make_shared<ui::TextField>(ui::Rect(70, y + 7, 420, 30));
        tf->setPlaceholder(placeholder);
        tf->setFont(ui::Font::systemFont(17));
        manual->addSubview(bg);
        manual->addSubview(tf);
        return tf;
    };
    ui::ImageViewPtr titleBg, urlBg;
    auto titleTF = field(30, "标题", titleBg);
    auto urlTF = field(94, "网址", urlBg);
    auto save = NBDetect::button({200, 170, 160, 44}, "保存", [weak] {
        if (auto s = weak.lock())
            s->saveManualInputAction();
    });
    save->setBackgroundImage(NBDetect::stretchable("detect_search_btn_n", 15, 15, 15, 15));
    save->setTitleColor(ui::Color::whiteColor());
    manual->addSubview(save);
    manual->setHidden(true);
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             bar, title, close, tabs[0], tabs[1], tabs[2], border, table, manual})
        view->addSubview(v);
    // The cast gives null when the owner is absent or of another type. The view is still returned
    // then, but no outlets are set and the handlers find nothing to lock.
    if (screen) {
        screen->setView(view);
        screen->naviBg = bar;
        screen->closeBtn = close;
        screen->frequencyTabButton = tabs[0];
        screen->historyTabButton = tabs[1];
        screen->manualTabButton = tabs[2];
        screen->tableView = table;
        screen->tableViewBorder = border;
        screen->manualView = manual;
        screen->linkTitleBg = titleBg;
        screen->linkUrlBg = urlBg;
        screen->linkTitleTF = titleTF;
        screen->linkUrlTF = urlTF;
        screen->saveButton = save;
    }
    return {view};
}

// The cell is kAddWidth - 52 = 548 wide, the width of the table in buildAdd. The two buttons share
// one frame because cellForRowAtIndexPath shows just one of them. They get no handler here; it is
// attached where the cell is first created, since it needs the screen.
ui::LayoutBuilders::Objects buildAddCell(const std::shared_ptr<fnd::Object> &)
{
    auto cell = std::make_shared<AddQuicklinkCell>(ui::Rect(0, 0, kAddWidth - 52, kRowHeight));
    cell->titleLabel = NBDetect::label({14, 8, 400, 24}, "", 17, ui::Color::white(0.15));
    cell->subtitleLabel = NBDetect::label({14, 32, 400, 20}, "", 13);
    cell->addButton = NBDetect::button({kAddWidth - 140, 12, 70, 36}, "添加", nullptr);
    cell->deleteButton = NBDetect::button({kAddWidth - 140, 12, 70, 36}, "删除", nullptr);
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             cell->titleLabel, cell->subtitleLabel, cell->addButton, cell->deleteButton})
        cell->contentView()->addSubview(v);
    return {cell};
}

// The grid's width follows from the column count and the tile width, so changing either constant
// in Grid resizes the whole page. The edit button takes the top 46 points and the grid the
// remaining height.
ui::LayoutBuilders::Objects buildGrid(const std::shared_ptr<fnd::Object> &owner)
{
    auto screen = std::dynamic_pointer_cast<Grid>(owner);
    std::weak_ptr<Grid> weak = screen;
    const double width = Grid::kColumns * Grid::kTileWidth;
    auto view =
        std::make_shared<ui::View>(ui::Rect(0, 0, width, DetectViewController::kPageHeight));
    auto content = std::make_shared<ui::View>(view->bounds());
    auto edit = NBDetect::button({width - 96, 6, 90, 34}, "编辑", [weak] {
        if (auto s = weak.lock())
            s->editAction();
    });
    auto grid = std::make_shared<NBGridView>(
        ui::Rect(0, 46, width, DetectViewController::kPageHeight - 46));
    content->addSubview(edit);
    content->addSubview(grid);
    view->addSubview(content);
    if (screen) {
        screen->setView(view);
        screen->contentView = content;
        screen->gridView = grid;
        screen->editBtn = edit;
    }
    return {view};
}

// The parts have no outlets: fillTile and gridViewCellForRow look them up by tag, so each tag set
// here must stay present and of the same view type. The buttons must also remain direct subviews
// of the tile, because their actions take superview() to be the tile.
ui::LayoutBuilders::Objects buildTile(const std::shared_ptr<fnd::Object> &)
{
    auto tile =
        std::make_shared<RecommendCell>(ui::Rect(0, 0, Grid::kTileWidth, Grid::kTileHeight));
    auto link =
        std::make_shared<ui::View>(ui::Rect(8, 8, Grid::kTileWidth - 16, Grid::kTileHeight - 16));
    link->setBackgroundColor(ui::Color::white(1));
    link->setTag(Grid::TagLink);
    auto mark = std::make_shared<ui::View>(link->frame());
    mark->setBackgroundColor(ui::Color::rgba(0, 0, 0, 0.15));
    mark->setTag(Grid::TagEditMark);
    auto add = std::make_shared<ui::Button>(ui::ButtonType::Custom, link->frame());
    add->setTitle("+");
    add->setTitleColor(ui::Color::white(0.5));
    add->titleLabel()->setFont(ui::Font::systemFont(48));
    add->setTag(Grid::TagAdd);
    auto title = NBDetect::label({16, Grid::kTileHeight - 48, Grid::kTileWidth - 32, 28}, "", 17,
                                 ui::Color::white(0.15));
    title->setTextAlignment(ui::TextAlignment::Center);
    title->setTag(Grid::TagTitle);
    auto del = std::make_shared<ui::Button>(ui::ButtonType::Custom, ui::Rect(0, 0, 36, 36));
    del->setTitle("✕");
    del->setTitleColor(ui::Color::rgba(0.85, 0.2, 0.2));
    del->setTag(Grid::TagDelete);
    // The order is the stacking order: the edit mark dims the link's background, while the title
    // and the delete button stay above the mark.
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{link, mark, add, title, del})
        tile->addSubview(v);
    return {tile};
}

} // namespace

// Has to run before either screen loads its view and before the first cell or tile is requested,
// as those look their layouts up by these names.
void registerDetectQuicklinkLayouts()
{
    ui::LayoutBuilders::registerBuilder(kAddLayout, buildAdd);
    ui::LayoutBuilders::registerBuilder(kAddCellLayout, buildAddCell);
    ui::LayoutBuilders::registerBuilder(kGridLayout, buildGrid);
    ui::LayoutBuilders::registerBuilder(kTileLayout, buildTile);
}

// ---- the add screen -------------------------------------------------------------------------

AddQuicklinkCell::AddQuicklinkCell(const ui::Rect &frame)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, kAddCellLayout)
{
    setFrame(frame);
}

// The constructor only stores the browser, and weakly, so the screen does not prolong its life;
// each use has to lock it and cope with null.
DetectAddQuicklinkViewController::DetectAddQuicklinkViewController(
    std::weak_ptr<DetectViewController> browser)
    : ui::ViewController(kAddLayout), browser_(std::move(browser))
{
}

// Requests the history before the screen exists, so that the history tab has its list to read from
// the cache. The recommended list is taken as it already stands in detectData().
std::shared_ptr<DetectAddQuicklinkViewController>
DetectAddQuicklinkViewController::create(std::weak_ptr<DetectViewController> browser)
{
    NBDetect::quicklinkLogic().getHistoryListToCache();
    return std::shared_ptr<Add>(new Add(std::move(browser)));
}

// The data source must be set before the closing subtabIndexChanged(1), which reloads the table
// and puts the selection and the visible parts into a consistent first state.
void DetectAddQuicklinkViewController::viewDidLoad()
{
    auto me = std::static_pointer_cast<Add>(sharedController());
    tableView->setDataSource(me);
    tableView->setDelegate(me);
    linkTitleTF->setDelegate(me);
    linkUrlTF->setDelegate(me);
    static const char *const kTabImages[3] = {"detect_quicklink_tab_left_btn",
                                              "detect_quicklink_tab_center_btn",
                                              "detect_quicklink_tab_right_btn"};
    const ui::ButtonPtr tabs[3] = {frequencyTabButton, historyTabButton, manualTabButton};
    for (int i = 0; i < 3; ++i) {
        const std::string name = kTabImages[i];
        tabs[i]->setBackgroundImage(NBDetect::stretchable(name + "_n", 15, 15, 15, 15));
        auto on = NBDetect::stretchable(name + "_h", 15, 15, 15, 15);
        // Selected and highlighted together is a separate state, which occurs while the current
        // tab is being pressed. Without its own entry the tab would not be sure to keep the "_h"
        // image during the press.
        for (unsigned state :
             {unsigned(ui::ControlStateHighlighted), unsigned(ui::ControlStateSelected),
              unsigned(ui::ControlStateSelected | ui::ControlStateHighlighted)})
            tabs[i]->setBackgroundImage(on, state);
    }
    tableViewBorder->setImage(NBDetect::stretchable("detect_quicklink_border", 15, 15, 15, 15));
    saveButton->setBackgroundImage(NBDetect::stretchable("detect_search_btn_n", 15, 15, 15, 15));
    naviBg->setImage(NBDetect::stretchable("switch_view_top", 25, 30, 25, 30));
    NBDetect::skinCloseButton(*closeBtn);
    subtabIndexChanged(1);
}

// Switches between the list tabs and the form. Tabs 1 and 2 share one table and differ only in
// what entryAt and numberOfRowsInSection return for currentIndex.
void DetectAddQuicklinkViewController::subtabIndexChanged(int32_t tab)
{
    // Must precede the reload, because the data source methods read currentIndex to choose the
    // list. With tab 3 the reload leaves the table with no rows.
    currentIndex = tab;
    tableView->reloadData();
    if (tab == 1 || tab == 2) {
        // The form is about to be hidden, so neither field may keep the focus and with it the
        // keyboard.
        linkTitleTF->resignFirstResponder();
        linkUrlTF->resignFirstResponder();
        frequencyTabButton->setSelected(tab == 1);
        historyTabButton->setSelected(tab == 2);
        manualTabButton->setSelected(false);
        tableView->setHidden(false);
        tableViewBorder->setHidden(false);
        manualView->setHidden(true);
    } else if (tab == 3) {
        frequencyTabButton->setSelected(false);
        historyTabButton->setSelected(false);
        manualTabButton->setSelected(true);
        tableView->setHidden(true);
        tableViewBorder->setHidden(true);
        manualView->setHidden(false);
    }
}

// The one place that maps a row to its name and address, for display as well as for the actions.
// It returns false and leaves both strings untouched on the manual tab or when the row is past the
// end, which can happen if a list shrank after the row was drawn. A negative row converted to
// size_t becomes huge and fails the same check. Absent strings come out empty.
bool DetectAddQuicklinkViewController::entryAt(size_t row, std::string &name,
                                               std::string &url) const
{
    const NBDetectData &detect = NBDetect::detectData();
    if (currentIndex == 1 && row < detect.marDetectRecommendedUrlList->size()) {
        const auto &site = *(*detect.marDetectRecommendedUrlList)[row];
        name = site.strWebsiteName.value_or("");
        url = site.strWebsiteUrl.value_or("");
        return true;
    }
    if (currentIndex == 2 && row < detect.marDetectHistoryList->size()) {
        const auto &entry = *(*detect.marDetectHistoryList)[row];
        name = entry.strHistoryName.value_or("");
        url = entry.strHistoryURL.value_or("");
        return true;
    }
    return false;
}

int DetectAddQuicklinkViewController::numberOfRowsInSection(ui::TableView &, int)
{
    const NBDetectData &detect = NBDetect::detectData();
    if (currentIndex == 1)
        return static_cast<int>(detect.marDetectRecommendedUrlList->size());
    if (currentIndex == 2)
        return static_cast<int>(detect.marDetectHistoryList->size());
    return 0;
}

ui::TableViewCellPtr
DetectAddQuicklinkViewController::cellForRowAtIndexPath(ui::TableView &table,
                                                        const ui::IndexPath &path)
{
    auto cell = std::dynamic_pointer_cast<AddQuicklinkCell>(
        table.dequeueReusableCellWithIdentifier(kAddCellLayout));
    // The cell keeps its handlers and belongs to the table, which belongs to the screen, so the
    // handlers may hold the screen only weakly.
    std::weak_ptr<Add> weak = std::static_pointer_cast<Add>(sharedController());
    if (!cell) {
        cell = std::dynamic_pointer_cast<AddQuicklinkCell>(
            UIViewX::viewWithNib(kAddCellLayout, nullptr));
        // The buttons carry the row as their tag: the actions read it at
        // the tap, so a reused row never acts on its former entry.
        cell->addButton->addHandler(
            [weak](ui::Control &c) {
                if (auto s = weak.lock())
                    s->cellAddAction(size_t(c.tag()));
            },
            ui::ControlEventTouchUpInside);
        cell->deleteButton->addHandler(
            [weak](ui::Control &c) {
                if (auto s = weak.lock())
                    s->cellDeleteAction(size_t(c.tag()));
            },
            ui::ControlEventTouchUpInside);
    }
    std::string name, url;
    // The row no longer has an entry, but the table still needs a cell, so it is returned without
    // being filled.
    if (!entryAt(size_t(path.row), name, url))
        return cell;
    cell->titleLabel->setText(name);
    cell->subtitleLabel->setText(url);
    // Both tags are renewed on each fill, including for a reused cell, as the handlers attached at
    // creation have no other way to know the row.
    cell->addButton->setTag(path.row);
    cell->deleteButton->setTag(path.row);
    // The address alone decides whether an entry counts as linked; its name may differ from that
    // of the quick link. Exactly one of the two buttons is visible afterwards.
    const bool linked = NBDetect::existUrlInQuicklinkList(url);
    cell->deleteButton->setHidden(!linked);
    cell->addButton->setHidden(linked);
    return cell;
}

// An entry without a name or address is neither added nor reported. Otherwise the report is sent
// whether or not the add worked, with the outcome in lResult and the source tab, 1 or 2, in
// iActionPromoter.
void DetectAddQuicklinkViewController::cellAddAction(size_t row)
{
    std::string name, url;
    if (entryAt(row, name, url) && !name.empty() && !url.empty()) {
        const int32_t result = NBDetect::quicklinkLogic().addQuicklinkWithParam(name, url);
        NBReportData &report = NBDetect::reportData();
        report.iActionPromoter = currentIndex;
        report.strName = name;
        report.strURL = url;
        report.lResult = result;
        NBDetect::report(24);
    }
    // Runs on each path, so the row is drawn from the current list and its button changes to
    // delete once the link exists.
    tableView->reloadData();
}

// Removes by address rather than by position, since the row counts within the recommended or
// history list and says nothing about the place in the quick links.
void DetectAddQuicklinkViewController::cellDeleteAction(size_t row)
{
    std::string name, url;
    if (entryAt(row, name, url))
        NBDetect::quicklinkLogic().removeFavoredLink(url);
    tableView->reloadData();
}

// Opens the entry in the browser and hides the layer that holds this screen. The layer is hidden
// even if the browser is already gone, but stays when the row has no entry.
void DetectAddQuicklinkViewController::didSelectRowAtIndexPath(ui::TableView &table,
                                                               const ui::IndexPath &path)
{
    // Set ahead of loadUrl so that the shared report data already names this source while the page
    // is being opened; the grid does the same with 2.
    NBDetect::reportData().iActionPromoter = 4;
    std::string name, url;
    if ((currentIndex == 1 || currentIndex == 2) && entryAt(size_t(path.row), name, url)) {
        if (auto browser = browser_.lock())
            browser->loadUrl(url);
        if (auto root = NBDetect::rootScreen())
            root->hideTopLayerRightView();
    }
    table.reloadRowsAtIndexPaths({path});
}

// Checks the form, adds the link, tells the user the outcome and reports it. Only success clears
// the fields, so after a failure the user can correct what was typed.
void DetectAddQuicklinkViewController::saveManualInputAction()
{
    linkTitleTF->resignFirstResponder();
    linkUrlTF->resignFirstResponder();
    const std::string title = NBDetect::trimmed(linkTitleTF->text());
    const std::string url = NBDetect::trimmed(linkUrlTF->text());
    // A non-zero code is the number of the message to show. Input rejected here does not reach the
    // quick link logic and is not reported.
    if (const int code = NBDetect::manualEntryCode(title, url)) {
        NBMessageDescription::showDescriptionByCode(code);
        return;
    }
    const int32_t result = NBDetect::quicklinkLogic().addQuicklinkWithParam(title, url);
    if (result == 0) {
        QZCommonKits::MessageBox(std::string("添加成功!"));
        linkTitleTF->setText("");
        linkUrlTF->setText("");
    } else if (result == kNBQuicklinkErrorDuplicate) {
        NBMessageDescription::showDescriptionByCode(806);
    } else {
        QZCommonKits::MessageBox("添加到收藏失败！错误码：" + std::to_string(result));
    }
    // Sent for success, duplicate and other errors alike. The name and address come from the local
    // strings because the fields may have been emptied by now.
    NBReportData &report = NBDetect::reportData();
    report.iActionPromoter = 3;
    report.strName = title;
    report.strURL = url;
    report.lResult = result;
    NBDetect::report(24);
}

// The return key leads through the form: from the title to the address, and from the address to
// saving, as if the save button had been tapped.
bool DetectAddQuicklinkViewController::textFieldShouldReturn(ui::TextField &field)
{
    if (&field == linkTitleTF.get())
        linkUrlTF->becomeFirstResponder();
    else if (&field == linkUrlTF.get())
        saveManualInputAction();
    return true;
}

void DetectAddQuicklinkViewController::closeAction()
{
    if (auto root = NBDetect::rootScreen())
        root->hideTopLayerRightView();
}

// ---- the grid
// ------------------------------------------------------------------------------------

DetectQuicklinkViewController::DetectQuicklinkViewController(
    std::weak_ptr<DetectViewController> browser)
    : ui::ViewController(kGridLayout), browser_(std::move(browser))
{
}

// The observer is registered here and not in the constructor because its weak_ptr needs the
// shared_ptr that owns the screen, which does not exist until construction is finished. The links
// are requested first, before any count change can reach this screen.
std::shared_ptr<DetectQuicklinkViewController>
DetectQuicklinkViewController::create(std::weak_ptr<DetectViewController> browser)
{
    std::shared_ptr<Grid> screen(new Grid(std::move(browser)));
    NBDetect::quicklinkLogic().getQuicklinkListDataToCache();
    std::weak_ptr<Grid> weak = screen;
    screen->countObserver_ =
        NBDetect::detectData().uQuicklinkCount.addObserver([weak](uint32_t, uint32_t) {
            if (auto s = weak.lock())
                s->countChanged();
        });
    return screen;
}

// Clearing the list may still notify this observer, but the last shared_ptr is gone by now, so its
// lock() gives null and countChanged does not run on a half-destroyed screen. The observer must be
// removed because the count outlives the screen.
DetectQuicklinkViewController::~DetectQuicklinkViewController()
{
    NBDetect::quicklinkLogic().clearQuicklinkListDataFromCache();
    NBDetect::detectData().uQuicklinkCount.removeObserver(countObserver_);
}

void DetectQuicklinkViewController::viewDidLoad()
{
    auto me = std::static_pointer_cast<Grid>(sharedController());
    gridView->setGridDataSource(me);
    gridView->setGridDelegate(me);
    // countChanged leaves the button alone until the view is loaded, so its first state has to be
    // set here.
    editBtn->setEnabled(!NBDetect::detectData().marDetectQuicklinkList->empty());
    gridView->reloadData();
}

// One more tile than links is shown for "+", except while editing: 5 links give 6 tiles normally
// and 5 in edit mode.
int DetectQuicklinkViewController::numberCellsInGridView(QZGridView &)
{
    const size_t links = NBDetect::detectData().marDetectQuicklinkList->size();
    return static_cast<int>(links + (_gridViewEditting ? 0 : 1));
}

ui::ViewPtr DetectQuicklinkViewController::gridViewCellForRow(QZGridView &, int row, int column,
                                                              const ui::ViewPtr &reused)
{
    auto tile = std::dynamic_pointer_cast<RecommendCell>(reused);
    // Handlers are attached only to a new tile. Attaching them on reuse as well would run the
    // action several times for one tap.
    if (!tile) {
        tile = std::dynamic_pointer_cast<RecommendCell>(UIViewX::viewWithNib(kTileLayout, nullptr));
        // The buttons act on the position the tile shows at the tap.
        std::weak_ptr<Grid> weak = std::static_pointer_cast<Grid>(sharedController());
        auto add = std::static_pointer_cast<ui::Button>(tile->viewWithTag(TagAdd));
        add->addHandler(
            [weak](ui::Control &c) {
                auto s = weak.lock();
                auto t = dynamic_cast<RecommendCell *>(c.superview().get());
                // Only the tile directly after the last link is the "+" tile. Comparing with the
                // current list size makes a tap do nothing if the tile has since become a link or
                // has no place, where position is -1.
                if (s && t &&
                    t->position == int64_t(NBDetect::detectData().marDetectQuicklinkList->size()))
                    s->addAction();
            },
            ui::ControlEventTouchUpInside);
        auto del = std::static_pointer_cast<ui::Button>(tile->viewWithTag(TagDelete));
        del->addHandler(
            [weak](ui::Control &c) {
                if (auto s = weak.lock())
                    s->deleteAction(c);
            },
            ui::ControlEventTouchUpInside);
    }
    // Tiles run row by row, so the first tile of row 1 has position kColumns.
    // gridViewDidSelectCellAtRow and indexForGridviewCell rely on the same order.
    fillTile(*tile, int64_t(row) * kColumns + column);
    return tile;
}

// Sets each part for the tile's present role, since a reused tile may have had another one. With 5
// links, positions 0 to 4 are links, 5 is the "+" tile and 6 has no content.
void DetectQuicklinkViewController::fillTile(RecommendCell &tile, int64_t position)
{
    const auto &links = *NBDetect::detectData().marDetectQuicklinkList;
    const auto count = static_cast<int64_t>(links.size());
    if (position > count) {
        // This value can't equal a list size, so the "+" handler ignores the tile.
        tile.position = -1;
        return;
    }
    tile.position = position;
    const bool isLink = position < count;
    tile.viewWithTag(TagEditMark)->setHidden(!(isLink && _gridViewEditting));
    auto add = tile.viewWithTag(TagAdd);
    add->setHidden(isLink || _gridViewEditting);
    add->setUserInteractionEnabled(!isLink);
    std::static_pointer_cast<ui::Label>(tile.viewWithTag(TagTitle))
        ->setText(isLink ? links[size_t(position)]->strQuicklinkName.value_or("") : "");
    auto del = tile.viewWithTag(TagDelete);
    del->setHidden(!(isLink && _gridViewEditting));
    del->setUserInteractionEnabled(isLink);
    tile.viewWithTag(TagLink)->setHidden(!isLink);
}

// A tap opens the link or, on the position just past the last one, the add screen; positions
// beyond that do nothing. While editing, taps are ignored so that a missed delete button does not
// open a page.
void DetectQuicklinkViewController::gridViewDidSelectCellAtRow(QZGridView &, int row, int column)
{
    if (_gridViewEditting)
        return;
    const auto &links = *NBDetect::detectData().marDetectQuicklinkList;
    const size_t position = size_t(row) * kColumns + size_t(column);
    auto browser = browser_.lock();
    if (!browser)
        return;
    if (position < links.size()) {
        NBDetect::reportData().iActionPromoter = 2;
        browser->loadUrl(links[position]->strQuicklinkURL.value_or(""));
    } else if (position == links.size()) {
        browser->addQuicklinkAction();
    }
}

// Reached from the "+" button itself; a tap the grid reports for that tile leads to the same
// browser call.
void DetectQuicklinkViewController::addAction()
{
    if (auto browser = browser_.lock())
        browser->addQuicklinkAction();
}

void DetectQuicklinkViewController::editAction()
{
    quicklinkViewEditing(!_gridViewEditting);
    // The mode changes both the number of tiles and the marks and buttons on them, so the whole
    // grid is drawn again.
    gridView->reloadData();
}

// Changes only the flag and the button's title. The caller has to reload the grid, as editAction
// and countChanged do.
void DetectQuicklinkViewController::quicklinkViewEditing(bool editing)
{
    _gridViewEditting = editing;
    editBtn->setTitle(editing ? "完成" : "编辑");
}

// Finds the tile by identity among the cells the grid currently shows at link positions, so the
// answer follows the grid's layout and not the number stored in the tile. The cost grows with the
// number of links. INT32_MAX stands for not found, which also covers the "+" tile.
int64_t DetectQuicklinkViewController::indexForGridviewCell(const ui::View &tile)
{
    const size_t count = NBDetect::detectData().marDetectQuicklinkList->size();
    for (size_t p = 0; p < count; ++p)
        if (gridView->cellForRow(int(p / kColumns), int(p % kColumns)).get() == &tile)
            return int64_t(p);
    return INT32_MAX;
}

void DetectQuicklinkViewController::deleteAction(ui::View &button)
{
    ui::ViewPtr tile = button.superview();
    if (!tile)
        return;
    const int64_t position = indexForGridviewCell(*tile);
    // The range check also rejects the not-found value. No reload is needed here, because the
    // changed count brings countChanged.
    if (position < int64_t(NBDetect::detectData().marDetectQuicklinkList->size()))
        NBDetect::quicklinkLogic().removeQuicklinkByIndex(size_t(position));
}

// Keeps the edit mode and the grid in step with the list. If the only link is deleted while
// editing, the mode ends first, so the reload counts 0 + 1 tiles and the "+" tile returns.
void DetectQuicklinkViewController::countChanged()
{
    const bool empty = NBDetect::detectData().marDetectQuicklinkList->empty();
    // The edit button is disabled for an empty list, so without this step the user could not leave
    // edit mode, and the "+" tile would stay hidden.
    if (empty && _gridViewEditting)
        quicklinkViewEditing(false);
    // The count can change between create and the loading of the view, when the outlets are not
    // yet set.
    if (!isViewLoaded())
        return;
    editBtn->setEnabled(!empty);
    gridView->reloadData();
}

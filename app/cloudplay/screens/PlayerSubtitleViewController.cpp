/*
 * Shows the list of online subtitles, lets the user load one by tapping its row and unload it
 * again. The rows are drawn straight from the shared play data, so the notification handlers copy
 * nothing out of a reply: they adjust the labels and reload the table. A tap notes the row in
 * selectedIndexPath, asks the player logic for the file and redraws; the download reply then
 * redraws once more from the record's new state. Spinner, failure label and empty label lie over
 * the same table and are switched by the state setter and the list reply.
 */
#include "PlayerSubtitleViewController.h"

#include "NBReply.h"
#include "PlayerLayoutKit.h"
#include "PlayerServices.h"
#include "ui_builder.h"

namespace
{

using Screen = PlayerSubtitleViewController;
constexpr const char *kCellLayout = "PlayerSubtitleCell";
// At 40 points a row, the 166 point height shows four whole rows and the edge of a fifth; further
// rows are reached by scrolling.
constexpr double kWidth = 426, kHeight = 166, kRowHeight = 40;
const ui::Color kGrey = ui::Color::rgba(85 / 255.0, 85 / 255.0, 85 / 255.0);
const ui::Color kBlue = ui::Color::rgba(25 / 255.0, 112 / 255.0, 218 / 255.0);

// Makes a caption across the full width, 30 points high and centred on the table: 166 / 2 - 15
// puts its top at 68. It starts hidden, so nothing is claimed about the list before a state or a
// reply arrives.
ui::LabelPtr centred(const std::string &text)
{
    auto label = std::make_shared<ui::Label>(ui::Rect(0, kHeight / 2 - 15, kWidth, 30));
    label->setText(text);
    label->setTextColor(kGrey);
    label->setBackgroundColor(ui::Color::clear());
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setHidden(true);
    return label;
}

ui::LayoutBuilders::Objects buildScreen(const std::shared_ptr<fnd::Object> &owner)
{
    auto screen = std::dynamic_pointer_cast<Screen>(owner);
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kHeight));
    auto back = std::make_shared<ui::ImageView>(view->bounds());
    back->setBackgroundColor(ui::Color::whiteColor());
    auto table = std::make_shared<ui::TableView>(view->bounds());
    table->setRowHeight(kRowHeight);
    auto failed = centred("字幕加载失败");
    auto none = centred("暂无字幕");
    auto spinner = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Gray);
    spinner->setCenter({kWidth / 2, kHeight / 2});
    // The order matters: the labels and the spinner are added after the table, so they are drawn
    // above it.
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{back, table, failed, none, spinner})
        view->addSubview(v);
    if (screen) {
        screen->backgroundImgV = back;
        screen->subtitleTableView = table;
        screen->subtitleLoadFailedL = failed;
        screen->noSubtitleL = none;
        screen->subtitleLoadingActivityView = spinner;
    }
    return {view};
}

// The owner is the screen that cellForRowAtIndexPath passes when it loads this layout; the close
// button is bound to it.
ui::LayoutBuilders::Objects buildCell(const std::shared_ptr<fnd::Object> &owner)
{
    auto screen = std::dynamic_pointer_cast<Screen>(owner);
    auto cell = std::make_shared<PlayerSubtitleCell>();
    cell->setFrame({0, 0, kWidth, kRowHeight});
    const ui::ViewPtr &content = cell->contentView();
    cell->nameL = std::make_shared<ui::Label>(ui::Rect(15, 5, 280, 30));
    cell->nameL->setBackgroundColor(ui::Color::clear());
    cell->lineImgV = std::make_shared<ui::ImageView>(ui::Rect(300, 8, 1, 24));
    cell->lineImgV->setBackgroundColor(ui::Color::lightGray());
    cell->controlBtn = std::make_shared<ui::Button>(ui::ButtonType::Custom, ui::Rect(305, 5, 70, 30));
    cell->controlBtn->setTitle("关闭");
    cell->controlBtn->setTitleColor(kBlue);
    cell->activityView = std::make_shared<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Gray);
    // The spinner's centre, 340, is the middle of the close button (305 + 70 / 2). The two share
    // one place, so a row shows at most one of them.
    cell->activityView->setCenter({340, kRowHeight / 2});
    cell->failedL = std::make_shared<ui::Label>(ui::Rect(305, 5, 70, 30));
    cell->failedL->setText("加载失败");
    cell->failedL->setHidden(true);
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{
             cell->nameL, cell->lineImgV, cell->controlBtn, cell->activityView, cell->failedL})
        content->addSubview(v);
    // Bound once, when the cell is made. A cell is reused for other rows, so the action learns its
    // row from the button's tag and not from the binding.
    if (screen)
        PlayerLayout::bindAction(*cell->controlBtn, screen, &Screen::closeAction);
    return {cell};
}

// The two layouts are registered together, so testing for the screen's name answers for the cell's
// as well.
void registerLayouts()
{
    if (!ui::LayoutBuilders::hasBuilder(Screen::kLayoutName)) {
        ui::LayoutBuilders::registerBuilder(Screen::kLayoutName, buildScreen);
        ui::LayoutBuilders::registerBuilder(kCellLayout, buildCell);
    }
}

const NBList<std::shared_ptr<NBPlayDataSubTitle>> &subtitles()
{
    return PlayerServices::playData().marSubTitles;
}

// The list itself can be null, which counts as empty. Callers compare a row with this count before
// they index the list.
size_t subtitleCount() { return subtitles() ? subtitles()->size() : 0; }

} // namespace

void PlayerSubtitleCell::awakeFromBuilder()
{
    // A selection shows no highlight.
    auto clear = std::make_shared<ui::View>(bounds());
    clear->setBackgroundColor(ui::Color::clear());
    setSelectedBackgroundView(clear);
}

std::shared_ptr<PlayerSubtitleViewController> PlayerSubtitleViewController::create()
{
    registerLayouts();
    std::shared_ptr<Screen> screen(new Screen());
    // Named before the navigation bar first shows it.
    screen->setTitle("在线字幕");
    return screen;
}

PlayerSubtitleViewController::PlayerSubtitleViewController() : ui::ViewController(kLayoutName) {}

PlayerSubtitleViewController::~PlayerSubtitleViewController()
{
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void PlayerSubtitleViewController::viewDidLoad()
{
    // Needs shared_from_this, which does not work in a constructor. As observing starts only after
    // the view has loaded, the handlers can use the outlets without checking them.
    std::weak_ptr<Screen> weak = std::static_pointer_cast<Screen>(shared_from_this());
    auto &centre = fnd::NotificationCenter::defaultCenter();
    centre.addObserver(this, "rspVodGetSubTitle:", [weak](const fnd::Notification &n) {
        if (auto s = weak.lock())
            s->rspVodGetSubTitle(n);
    });
    centre.addObserver(this, "rspDownloadSubTileFile:", [weak](const fnd::Notification &n) {
        if (auto s = weak.lock())
            s->rspDownloadSubTileFile(n);
    });
    subtitleTableView->setDataSource(weak);
    subtitleTableView->setDelegate(weak);
}

// The common end of a successful load, whether it came as a state or as a reply: the spinner and
// the failure label go, and the empty label shows only when there are no entries.
void PlayerSubtitleViewController::showListLabels(bool hasEntries)
{
    subtitleLoadFailedL->setHidden(true);
    subtitleLoadingActivityView->stopAnimating();
    subtitleLoadingActivityView->setHidden(true);
    noSubtitleL->setHidden(hasEntries);
    subtitleTableView->reloadData();
}

void PlayerSubtitleViewController::setEnumSubtitleViewState(int32_t state)
{
    state_ = state;
    // Loads the view if needed, since a state may be set before the screen is first shown and the
    // cases below use the outlets.
    view();
    switch (state) {
    case PlayerSubtitleLoading:
        subtitleLoadFailedL->setHidden(true);
        noSubtitleL->setHidden(true);
        subtitleLoadingActivityView->setHidden(false);
        subtitleLoadingActivityView->startAnimating();
        break;
    case PlayerSubtitleLoadFailed:
        noSubtitleL->setHidden(true);
        subtitleLoadingActivityView->stopAnimating();
        subtitleLoadingActivityView->setHidden(true);
        subtitleLoadFailedL->setHidden(false);
        break;
    case PlayerSubtitleLoaded:
        showListLabels(subtitleCount() > 0);
        break;
    // An unknown state is stored but leaves the labels as they were.
    default:
        break;
    }
}

void PlayerSubtitleViewController::rspVodGetSubTitle(const fnd::Notification &notification)
{
    const fnd::Value &error = NBNotification::parameter(notification);
    if (error.isNull()) {
        showListLabels(subtitleCount() > 0);
        return;
    }
    subtitleLoadingActivityView->stopAnimating();
    // Code 2 is treated as an empty list and not as a failure, so it shows the "no subtitles"
    // label. Other errors show the failure label.
    if (error.asError().code == 2) {
        noSubtitleL->setHidden(false);
        subtitleLoadFailedL->setHidden(true);
        return;
    }
    subtitleLoadFailedL->setHidden(false);
    subtitleLoadingActivityView->setHidden(true);
    noSubtitleL->setHidden(true);
}

// Can be called repeatedly, from the download reply and from drawing a loaded row; each call
// simply replaces the item. The item is held by this screen's own navigation item, so its handler
// captures the screen weakly to avoid a cycle.
void PlayerSubtitleViewController::putCloseButton()
{
    std::weak_ptr<Screen> weak = std::static_pointer_cast<Screen>(shared_from_this());
    navigationItem().leftBarButtonItem = std::make_shared<ui::BarButtonItem>(
        "关闭字幕",
        [weak] {
            if (auto s = weak.lock())
                s->unloadSubtitle();
        },
        ui::BarButtonItem::Style::Plain);
}

void PlayerSubtitleViewController::rspDownloadSubTileFile(const fnd::Notification &notification)
{
    if (NBNotification::parameter(notification).isNull())
        putCloseButton();
    // Reloads after a failure too, so that the row is drawn again from its record's state and does
    // not keep an outdated spinner.
    subtitleTableView->reloadData();
}

// The player drops the subtitle before the delegate hears of it, and the table is redrawn last,
// from the records as they then stand.
void PlayerSubtitleViewController::unloadSubtitle()
{
    navigationItem().leftBarButtonItem = nullptr;
    PlayerServices::playerLogic().UnLoadSubtitle();
    if (auto d = subTitleDelegate.lock())
        d->unloadSubTitle();
    subtitleTableView->reloadData();
}

void PlayerSubtitleViewController::closeAction(ui::View *sender)
{
    // With no selection, cellForRowAtIndexPath draws each row by its own state again and no longer
    // blanks the others.
    selectedIndexPath.reset();
    PlayerServices::playerLogic().UnLoadSubtitle();
    // The tag holds the row that the cell was last drawn for. Only that row is redrawn; without a
    // sender it is row 0.
    subtitleTableView->reloadRowsAtIndexPaths({{0, sender ? sender->tag() : 0}});
}

int PlayerSubtitleViewController::numberOfRowsInSection(ui::TableView &, int)
{
    // Rows map one to one to the records from the start of the list, so entries beyond kMaxRows
    // are not shown.
    return static_cast<int>(std::min<size_t>(subtitleCount(), kMaxRows));
}

ui::TableViewCellPtr PlayerSubtitleViewController::cellForRowAtIndexPath(ui::TableView &table,
                                                                         const ui::IndexPath &path)
{
    auto cell = std::dynamic_pointer_cast<PlayerSubtitleCell>(
        table.dequeueReusableCellWithIdentifier(PlayerSubtitleCell::kIdentifier));
    if (!cell) {
        // No cell to reuse, so one is built with this screen as owner, which is what binds its
        // close button to closeAction.
        auto objects = ui::LayoutBuilders::load(kCellLayout, shared_from_this());
        cell = std::dynamic_pointer_cast<PlayerSubtitleCell>(objects.front());
    }
    // The list is shared and may have shrunk since the table counted its rows. The cell is then
    // returned without touching a record.
    if (size_t(path.row) >= subtitleCount())
        return cell;
    const NBPlayDataSubTitle &record = *(*subtitles())[size_t(path.row)];
    cell->controlBtn->setTag(path.row);
    cell->nameL->setText(record.strSubTitleName.value_or(""));
    // A reused cell may still carry the blue name and the checkmark of a loaded row, so both are
    // reset before the state is looked at.
    cell->nameL->setTextColor(kGrey);
    cell->setAccessoryType(ui::TableViewCellAccessory::None);
    // The line and the close button always appear together, and the calls below never ask for them
    // along with the spinner.
    auto show = [&](bool line, bool spinner) {
        cell->lineImgV->setHidden(!line);
        cell->controlBtn->setHidden(!line);
        cell->activityView->setHidden(!spinner);
        if (spinner)
            cell->activityView->startAnimating();
        else
            cell->activityView->stopAnimating();
    };
    // While a row is selected, the others are drawn bare whatever their records say. If row 0 is
    // loaded and row 2 is tapped, row 0 loses its checkmark at once and row 2 is drawn by its
    // state.
    if (selectedIndexPath && selectedIndexPath->row != path.row) {
        show(false, false);
        return cell;
    }
    switch (record.uSubTitleState) {
    case SubtitleLoaded:
        show(true, false);
        cell->nameL->setTextColor(kBlue);
        cell->setAccessoryType(ui::TableViewCellAccessory::Checkmark);
        // Also covers a subtitle that was loaded before this screen opened, for which no download
        // reply will come.
        putCloseButton();
        break;
    case SubtitleDownloading:
        show(false, true);
        break;
    case SubtitleNotLoaded:
        show(false, false);
        break;
    default:
        break;
    }
    return cell;
}

void PlayerSubtitleViewController::didSelectRowAtIndexPath(ui::TableView &table,
                                                           const ui::IndexPath &path)
{
    // Tapping the loaded subtitle must not download it again, and a row past the end has no
    // record; both are only deselected.
    if (size_t(path.row) >= subtitleCount() ||
        (*subtitles())[size_t(path.row)]->uSubTitleState == SubtitleLoaded) {
        table.deselectRowAtIndexPath(path, true);
        return;
    }
    // Set before the reload, because cellForRowAtIndexPath reads it to decide which rows to draw
    // bare.
    selectedIndexPath = path;
    PlayerServices::playerLogic().downloadSubTitleFileAtIndex(uint32_t(path.row));
    table.reloadData();
}

/*
 * Builds and drives the offline task list: a code-built layout with filter buttons and a search
 * bar, a table of tasks, and the actions on its rows. The rows show arCurrentList, a selection
 * from the logic's whole list by file type and keyword, so a row number and a whole-list index are
 * different things and requests carry the latter. Replies come back as named notifications,
 * observed from creation on or once around a request. A row action checks the network, puts up a
 * loading view and sends its request; the reply takes the view down and then rebuilds the list,
 * reloads one row or asks for the list again. The selected row, the row under renewal and the
 * pending re-download pair carry state from an action to its reply.
 */
#include "VaveriViewController.h"

#include "NBExtensions.h"
#include "NBLogicAuthority.h"
#include "NBLogicCenter.h"
#include "NBMessageDescription.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "QZCommonKits+QZUI.h"
#include "UIImage+QZUI.h"
#include "UIView+NB.h"
#include "UIView+QZUI.h"
#include "VaveriBTViewController.h"
#include "VaveriScreenKit.h"
#include "ui_builder.h"

using namespace VaveriScreenKit;

namespace
{

constexpr double kWidth = 944;
constexpr double kHeight = 768;
constexpr double kBarHeight = NBView::kTabBarHeight;
// The bar's controls sit round its middle line.
constexpr double kBarMiddle = kBarHeight / 2;
const ui::Color kTextColor = ui::Color::rgba(0.20, 0.22, 0.25);
const ui::Color kSelectedColor = ui::Color::rgba(31 / 255.0, 146 / 255.0, 235 / 255.0);
const char *const kRecreating = "正在重新建立任务...";
const char *const kSpaceFull = "您的离线空间已满，请清理后重试。";

// The button owns the action through its handler, and the screen owns the button, so an action
// that held the screen strongly would keep both alive for good. The blue background and white
// title belong to the selected state, which the filter buttons use to show the current filter.
ui::ButtonPtr barButton(const char *title, const ui::Rect &frame, std::function<void()> action)
{
    auto button = std::make_shared<ui::Button>(ui::ButtonType::Custom, frame);
    button->setTitle(title);
    button->setTitleColor(kTextColor);
    button->setTitleColor(ui::Color::whiteColor(), ui::ControlStateSelected);
    button->setBackgroundImage(ui::Image::withColor(kSelectedColor, frame.size),
                               ui::ControlStateSelected);
    button->titleLabel()->setFont(ui::Font::systemFont(16));
    button->addHandler([action = std::move(action)](ui::Control &) { action(); },
                       ui::ControlEventTouchUpInside);
    return button;
}

// Turns a screen method into a button action that holds the screen weakly: a tap after the screen
// is gone does nothing, and the lock keeps the screen alive while the method runs.
template <typename F>
std::function<void()> call(const std::weak_ptr<VaveriViewController> &weak, F f)
{
    return [weak, f] {
        if (auto s = weak.lock())
            ((*s).*f)();
    };
}

// The owner is the screen whose view is being built. If it is of another class the cast gives
// null: the views are still made, but no outlet is filled and the buttons do nothing.
ui::LayoutBuilders::Objects buildList(const std::shared_ptr<fnd::Object> &owner)
{
    auto screen = std::dynamic_pointer_cast<VaveriViewController>(owner);
    std::weak_ptr<VaveriViewController> weak = screen;
    auto view = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kHeight));
    view->setBackgroundColor(ui::Color::whiteColor());
    auto content = std::make_shared<ui::View>(view->bounds());
    auto bar = std::make_shared<ui::View>(ui::Rect(0, 0, kWidth, kBarHeight));
    bar->setBackgroundColor(NBView::kTabBarColor);
    auto allView = std::make_shared<ui::View>(bar->bounds());
    // Each control's top is the middle line less half its height: 16 for this 32 high label, 17
    // for the 34 high buttons, 20 for the 40 high field background.
    auto title = std::make_shared<ui::Label>(ui::Rect(24, kBarMiddle - 16, 140, 32));
    title->setText("离线空间");
    title->setFont(ui::Font::boldSystemFont(20));
    title->setTextColor(kTextColor);
    title->setBackgroundColor(ui::Color::clear());
    auto all = barButton("全部", {200, kBarMiddle - 17, 80, 34},
                         call(weak, &VaveriViewController::allAction));
    auto video = barButton("视频", {290, kBarMiddle - 17, 80, 34},
                           call(weak, &VaveriViewController::videoAction));
    // Under the arrow of the first-use hint for the search.
    auto search = barButton("搜索", {650, kBarMiddle - 17, 80, 34},
                            call(weak, &VaveriViewController::searchAction));
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{title, all, video, search})
        allView->addSubview(v);
    bar->addSubview(allView);

    // The search bar waits out of sight on the right.
    auto searching = std::make_shared<ui::View>(ui::Rect(kWidth, 0, kWidth, kBarHeight));
    searching->setBackgroundColor(NBView::kTabBarColor);
    searching->setHidden(true);
    // Left of the main screen's find-resource button, which lies over the
    // bar's right end.
    auto fieldBack = std::make_shared<ui::ImageView>(ui::Rect(24, kBarMiddle - 20, 600, 40));
    // Inset by 12 at each side of its background: it starts at 24 + 12 = 36 and is 600 - 24 = 576
    // wide, so the text stays clear of the image's border.
    auto field = std::make_shared<ui::TextField>(ui::Rect(36, kBarMiddle - 18, 576, 36));
    field->setPlaceholder("搜索任务名称");
    field->setFont(ui::Font::systemFont(16));
    auto cancel = barButton("取消", {650, kBarMiddle - 17, 104, 34},
                            call(weak, &VaveriViewController::cancelAction));
    field->addHandler(
        [weak](ui::Control &) {
            if (auto s = weak.lock())
                s->searchingEditChangedAction();
        },
        ui::ControlEventEditingChanged);
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{fieldBack, field, cancel})
        searching->addSubview(v);
    bar->addSubview(searching);

    auto table =
        std::make_shared<ui::TableView>(ui::Rect(0, kBarHeight, kWidth, kHeight - kBarHeight));
    table->setBackgroundColor(ui::Color::whiteColor());
    table->setRowHeight(kVaveriCellHeight);
    // Takes the table's frame, not its bounds, because it becomes the table's sibling in content:
    // it covers the rows and leaves the bar free.
    auto invalid = std::make_shared<ui::View>(table->frame());
    invalid->setBackgroundColor(ui::Color::whiteColor());
    auto notice = std::make_shared<ui::Label>(ui::Rect(0, 220, kWidth, 30));
    notice->setText("您还没有离线空间，开通会员即可使用离线下载");
    notice->setTextAlignment(ui::TextAlignment::Center);
    notice->setTextColor(kTextColor);
    notice->setBackgroundColor(ui::Color::clear());
    invalid->addSubview(notice);
    invalid->setHidden(true);
    // Lies over the whole content as its sibling. It starts transparent and with touches off, so
    // the list beneath can be used until a loading view needs the area.
    auto loading = std::make_shared<ui::View>(view->bounds());
    loading->setBackgroundColor(ui::Color::clear());
    loading->setUserInteractionEnabled(false);

    // Later subviews lie in front, so the bar and the notice are added after the table.
    for (const ui::ViewPtr &v : std::initializer_list<ui::ViewPtr>{table, bar, invalid})
        content->addSubview(v);
    view->addSubview(content);
    view->addSubview(loading);
    if (screen) {
        screen->contentView = content;
        screen->allView = allView;
        screen->backView = bar;
        screen->allButton = all;
        screen->videoActionButton = video;
        screen->searchingView = searching;
        screen->searchingTextField = field;
        screen->searchTextBackGroundImage = fieldBack;
        screen->searchCancelButton = cancel;
        // The same button under two names: searchCancelButton gets its image in viewDidLoad,
        // cancelButton is the outlet declared by the base class. Both references have to be
        // dropped when the view unloads.
        screen->cancelButton = cancel;
        screen->vaveriTableView = table;
        screen->loadingSuperView = loading;
        screen->userInvalidView = invalid;
        screen->setTableView(table);
        field->setDelegate(screen);
    }
    return {view};
}

// The message of a create or re-create the service refused with code:
// the reasons both share, else fallback.
int createFailureMessage(int64_t code, int fallback)
{
    // The codes listed here give the same message for both requests. Code 107538 gives 717 either
    // way, while an unlisted code such as 5 gives 805 after a create and 719 after a re-create.
    switch (code) {
    case 102409:
        return 716;
    case 107538:
    case -19:
        return 717;
    case 11:
    case -15:
        return 718;
    default:
        return fallback;
    }
}

} // namespace

VaveriViewController::VaveriViewController() : VaveriTaskScreen("VaveriViewController") {}

// Observing starts once a shared_ptr owns the screen; inside the constructor no shared or weak
// handle to it could be taken yet.
std::shared_ptr<VaveriViewController> VaveriViewController::create()
{
    std::shared_ptr<VaveriViewController> screen(new VaveriViewController());
    screen->startObserving();
    return screen;
}

// The handlers capture this without a lock, which holds because observe drops its observers at
// destruction. They listen from creation on, so a reply can arrive before the view is loaded; the
// handlers therefore have to cope with missing outlets.
void VaveriViewController::startObserving()
{
    observe("rspRefreshVaveri:", [this](const fnd::Value &p) { rspRefreshVaveri(p); });
    observe("rspDeleteVaveriTask:", [this](const fnd::Value &p) { rspDeleteVaveriTask(p); });
    observe("rspDelayVaveriTask:", [this](const fnd::Value &p) { rspDelayVaveriTask(p); });
    observe("rspOpenBt:", [this](const fnd::Value &p) { rspOpenBt(p); });
    observe("rspLogin:", [this](const fnd::Value &p) { rspLogin(p); });
    // The logout has emptied the records.
    observe("notificationLogoutSuccess", [this](const fnd::Value &) { reloadTableViewData(); });
    observe("rspReCreateVaveriTask:", [this](const fnd::Value &p) { rspReCreateVaveritask(p); });
    observe("rspRefreshOneTask:", [this](const fnd::Value &p) { rspReFreshOneTask(p); });
    // The page-title filter switch changed: names show with or without it.
    observe("reloadDataByFilterWebName", [this](const fnd::Value &) { reloadTableViewData(); });

    // What other screens send by name.
    addMethod("clearAllFilters", [this](const fnd::Value &) -> std::optional<fnd::Value> {
        clearAllFilters();
        return std::nullopt;
    });
    // The sender gives a bare number, an index in the whole list and not a visible row; it is
    // wrapped as a path in section 0, the table's one section.
    addMethod("openFileAtIndex:", [this](const fnd::Value &row) -> std::optional<fnd::Value> {
        openFileAtIndex({0, static_cast<int>(row.asInt())});
        return std::nullopt;
    });
    addMethod("viewWillAppear:", [this](const fnd::Value &animated) -> std::optional<fnd::Value> {
        viewWillAppear(animated.asBool());
        return std::nullopt;
    });
}

// ---- life cycle -------------------------------------------------------------------------

void VaveriViewController::viewDidLoad()
{
    NBTableViewController::viewDidLoad();
    // An empty list until the first answer; generateVisibleList later replaces the pointer and
    // does not fill this vector.
    arCurrentList = std::make_shared<std::vector<std::shared_ptr<NBVaveriCellData>>>();
    if (allButton)
        allButton->setSelected(true);
    if (searchTextBackGroundImage)
        searchTextBackGroundImage->setImage(
            stretched(qz_imageNamed("vaveri_search_textfield.png"), 10));
    if (searchCancelButton)
        searchCancelButton->setBackgroundImage(stretched(qz_imageNamed("common_btn.png"), 10));
    if (auto header = refreshHeaderView())
        header->spaceSizeLabel()->setHidden(false);
    // The search bar is parked at the right edge, x = 944. After a cancel it slides back there
    // without being hidden again, so clipping is what keeps it out of sight.
    view()->setClipsToBounds(true);
    // Comes last, so that the outlets, the selected filter and the header are ready before the
    // list is asked for.
    forceRefresh();
}

void VaveriViewController::viewWillAppear(bool animated)
{
    VaveriTaskScreen::viewWillAppear(animated);
    showUserInvalidNotice();
}

// The notice covers an empty list while the user is no member and has no
// offline space; the list's answer may bring the space after the tab came
// into view, and takes the notice away then.
void VaveriViewController::showUserInvalidNotice()
{
    auto invalid = userInvalidView.lock();
    if (!invalid)
        return;
    const auto &user = data().userData;
    const auto &offline = data().vaveriData;
    // The notice shows when all of these hold: no rows, a known user who is no member, known
    // offline data, and a total space of 0. While the user or the offline data is still missing it
    // stays hidden, so a slow start does not tell a member to subscribe.
    invalid->setHidden(rowCount() != 0 ||
                       !(user && !user->bVip && offline && offline->ullVaveriTotalSpace == 0));
}

// Drops the strong outlets so that the view tree can be freed. userInvalidView and failedView are
// weak and need no reset. The records in arCurrentList stay, so rowCount keeps working without a
// view, and methods that run later have to test the outlets they use.
void VaveriViewController::viewDidUnload()
{
    for (ui::ButtonPtr *b : {&allButton, &videoActionButton, &searchCancelButton, &cancelButton})
        b->reset();
    searchingView.reset();
    searchingTextField.reset();
    searchTextBackGroundImage.reset();
    allView.reset();
    backView.reset();
    contentView.reset();
    vaveriTableView.reset();
    loadingSuperView.reset();
}

void VaveriViewController::refreshTriggered()
{
    // Only -1, the unset value, becomes 0. A reason set before the refresh, 1 by rspLogin or 3 by
    // refreshAfterCreate, is kept for the report.
    if (const auto &report = data().reportData; report && report->iActionPromoter == -1)
        report->iActionPromoter = 0;
    vaveriLogic().reqRefreshVaveriTask();
}

void VaveriViewController::scrollViewDidScroll(ui::ScrollView &scrollView)
{
    // Scrolling the results puts the keyboard away. The base class gets the event in either case,
    // since it follows the scrolling too.
    if (searchingTextField && searchingTextField->isFirstResponder())
        hideKeyBord();
    NBTableViewController::scrollViewDidScroll(scrollView);
}

// ---- the visible list -------------------------------------------------------------------

size_t VaveriViewController::rowCount() const
{
    // There is no list before viewDidLoad, and that counts as no rows. recordAtRow relies on this:
    // with 0 rows every row number is past the end and gives null.
    return arCurrentList ? arCurrentList->size() : 0;
}

std::shared_ptr<NBVaveriCellData> VaveriViewController::recordAtRow(size_t row) const
{
    return row < rowCount() ? (*arCurrentList)[row] : nullptr;
}

// Finds the row's record in the whole list by pointer, not by content, so two tasks with equal
// names stay apart. With a whole list A, B, C and a filter showing B, C, row 0 gives 1. A row
// without a record, or a record no longer in the whole list, gives the list's size (here 3), which
// is an index past the end. The offline data must exist.
uint32_t VaveriViewController::uiArrayIndex2LogicArrayIndex(uint32_t row) const
{
    const auto &whole = data().vaveriData->marVaveriList;
    const size_t count = whole ? whole->size() : 0;
    auto record = recordAtRow(row);
    for (size_t i = 0; record && i < count; i++)
        if ((*whole)[i] == record)
            return static_cast<uint32_t>(i);
    return static_cast<uint32_t>(count);
}

// Rebuilds the rows from the current filter and keyword; whatever changes either of them, or the
// whole list, has to call this afterwards. The row height is set before the reload because video
// cells use another layout with its own height.
void VaveriViewController::generateVisibleList()
{
    const bool video = videoFilterOn();
    if (vaveriTableView)
        vaveriTableView->setRowHeight(video ? kVaveriVideoCellHeight : kVaveriCellHeight);
    arCurrentList = vaveriLogic().arrayByFileType(video ? 7 : kNBAllFileTypes, strCurrentKeyWord);
    reloadTableViewData();
    updateNoFileState();
}

void VaveriViewController::updateNoFileState()
{
    if (!vaveriTableView)
        return;
    const auto &offline = data().vaveriData;
    // Tests the whole list, not the visible one, so a search or filter without a match does not
    // claim that there are no files. Until the list is complete an empty one proves nothing, and
    // the header stays off.
    const bool empty = offline && offline->bVaveriListComplete &&
                       (!offline->marVaveriList || offline->marVaveriList->empty());
    vaveriTableView->setTableHeaderView(empty ? UIViewX::viewWithNib("VaveriNoFileView", nullptr)
                                              : nullptr);
}

// The two filter buttons work as a pair with one selected. They are switched before the rebuild,
// which reads the filter, and the keyword is kept, so a search goes on under the new filter. Both
// buttons must exist, so the view has to be loaded.
void VaveriViewController::allAction()
{
    allButton->setSelected(true);
    videoActionButton->setSelected(false);
    generateVisibleList();
}

void VaveriViewController::videoAction()
{
    videoActionButton->setSelected(true);
    allButton->setSelected(false);
    generateVisibleList();
}

void VaveriViewController::searchAction()
{
    auto searching = searchingView;
    if (!searching)
        return;
    std::weak_ptr<VaveriViewController> weak =
        std::static_pointer_cast<VaveriViewController>(self());
    // The search view is captured strongly to last through the slide, the screen weakly. The
    // outlets are tested again at the end because the view may have been unloaded meanwhile.
    ui::View::animate(
        kSearchSlide,
        [searching] {
            searching->setHidden(false);
            UIViewX::setLeft(*searching, 0);
        },
        [weak](bool) {
            auto s = weak.lock();
            if (!s || !s->searchingTextField || !s->vaveriTableView)
                return;
            s->searchingTextField->becomeFirstResponder();
            s->searchingTextField->setText("");
            s->strCurrentKeyWord.reset();
            // A second tap on the search button would otherwise leave the old recognizer on the
            // table beside the new one, with nothing left pointing to it for removal.
            if (s->hideKeyBordGesture)
                s->vaveriTableView->removeGestureRecognizer(s->hideKeyBordGesture.get());
            s->hideKeyBordGesture = std::make_shared<ui::TapGestureRecognizer>();
            s->hideKeyBordGesture->addHandler([weak](ui::GestureRecognizer &) {
                if (auto s = weak.lock())
                    s->hideKeyBord();
            });
            s->vaveriTableView->addGestureRecognizer(s->hideKeyBordGesture);
        });
}

// Runs at each change of the text, so the rows follow the typing; the type filter still applies.
void VaveriViewController::searchingEditChangedAction()
{
    strCurrentKeyWord = searchingTextField->text();
    generateVisibleList();
}

// Called from scrolling, from a tap on the table and from a cancel, in any order. A repeated call
// finds no recognizer and does nothing more.
void VaveriViewController::hideKeyBord()
{
    if (searchingTextField)
        searchingTextField->resignFirstResponder();
    if (hideKeyBordGesture && vaveriTableView)
        vaveriTableView->removeGestureRecognizer(hideKeyBordGesture.get());
    hideKeyBordGesture.reset();
}

// Ends the search but keeps the type filter. The keyword is dropped before the rebuild so that the
// rows return at once, while the bar is still sliding out. The field keeps its text until
// searchAction empties it.
void VaveriViewController::cancelAction()
{
    strCurrentKeyWord.reset();
    hideKeyBord();
    generateVisibleList();
    if (auto searching = searchingView)
        ui::View::animate(kSearchSlide, [searching, width = view()->bounds().width()] {
            UIViewX::setLeft(*searching, width);
        });
}

void VaveriViewController::clearAllFilters()
{
    // Without a view the filter buttons are null, and allAction uses them untested.
    if (!isViewLoaded())
        return;
    // Both calls are needed: the first drops the video filter, the second the keyword. The list is
    // built twice, and the second build has neither.
    allAction();
    cancelAction();
}

// ---- rows -------------------------------------------------------------------------------

int VaveriViewController::numberOfRowsInSection(ui::TableView &, int)
{
    // Asked at every reload: the notice never stays behind rows.
    showUserInvalidNotice();
    return static_cast<int>(rowCount());
}

ui::TableViewCellPtr VaveriViewController::cellForRowAtIndexPath(ui::TableView &table,
                                                                 const ui::IndexPath &path)
{
    // Each layout has its own reuse identifier. With a shared one, a switch of filter could hand a
    // video row a cell built for the plain layout.
    auto cell = videoFilterOn()
                    ? dequeueCell(table, kVaveriVideoCellIdentifier, "VaveriTableViewVideoCell")
                    : dequeueCell(table, kVaveriCellIdentifier, "VaveriTableViewCell");
    if (cell)
        modifyCell(*cell, static_cast<size_t>(path.row));
    return cell;
}

// Without the video filter the icon comes from the file type, and the BT task type takes
// precedence over it. With the filter the icon is the task's screenshot, with the movie image as
// placeholder.
void VaveriViewController::modifyCell(VaveriTableViewCell &cell, size_t row)
{
    auto record = recordAtRow(row);
    if (!record)
        return;
    if (!videoFilterOn()) {
        cell.fileTypeImage->setImage(
            qz_imageNamed(record->uTaskType == kVaveriBtTaskType
                              ? std::string("walkbox_filetype_btfolder.png")
                              : VaveriCellText::imageNameForFileType(record->iFileType)));
    } else if (NBText shot = record->strSmallShotUrl(); !NBString::nullForString(shot)) {
        cell.fileTypeImage->setImageWithUrl(*shot, qz_imageNamed("local_filetype_movie"));
    } else {
        cell.fileTypeImage->setImage(qz_imageNamed("local_filetype_movie"));
        // Sent whenever a row without a screenshot address is filled, so scrolling back to it asks
        // again. The false says that the index is one of the main list and not of a BT task's
        // files.
        vaveriLogic().reqGetScreenShot(logicIndex(static_cast<uint32_t>(row)), false);
    }
    fillCell(cell, *record);
}

// Tests the row against what the table shows now. The row may have been noted before a request,
// and the list can have become shorter by the time of the reply; such a row is ignored.
void VaveriViewController::reloadRow(int row)
{
    if (vaveriTableView && row >= 0 && row < vaveriTableView->numberOfRowsInSection(0))
        vaveriTableView->reloadRowsAtIndexPaths({{0, row}});
}

// ---- replies of the list ----------------------------------------------------------------

void VaveriViewController::rspRefreshVaveri(const fnd::Value &parameter)
{
    if (NBError::isError(parameter)) {
        // The engine manager is busy: the list stays as it is.
        if (VaveriReplyCode(parameter) == 102403)
            return;
        showLoadFailedView();
        refreshCompleted();
        return;
    }
    const auto &offline = data().vaveriData;
    if (auto header = refreshHeaderView())
        header->setStrCurrentSpaceSize(
            NBString::nb_stringWithFileSize(offline->ullVaveriUsedSpace) + "/" +
            NBString::nb_stringWithFileSize(offline->ullVaveriTotalSpace));
    showUserInvalidNotice();
    // The answer may arrive while the view has not been loaded. The records then wait in the
    // logic, and viewDidLoad asks for the list anew.
    if (isViewLoaded())
        generateVisibleList();
    refreshCompleted();
}

void VaveriViewController::showLoadFailedView()
{
    // The weak pointer is still alive while the failed view is on the screen, so repeated failures
    // do not stack up several of them.
    if (failedView.lock() || !isViewLoaded())
        return;
    auto failed = LoadFailedView::loadFromLayout();
    if (!failed)
        return;
    failedView = failed;
    failed->setDelegate(std::static_pointer_cast<VaveriViewController>(self()));
    // Its own size, centred over the rows: the rows outside it stay in reach.
    if (vaveriTableView)
        failed->setCenter(vaveriTableView->center());
    // Placed below the loading view, so that a loading view shown later covers this one too.
    view()->insertSubviewBelow(failed, loadingSuperView.get());
}

void VaveriViewController::removeLoadFailedView()
{
    if (auto failed = failedView.lock())
        failed->removeFromSuperview();
    failedView.reset();
}

void VaveriViewController::reloadAction()
{
    // Without a network the failed view stays, and the reload can be tried again from it.
    if (!checkNetworkEnable())
        return;
    removeLoadFailedView();
    forceRefresh();
}

void VaveriViewController::rspLogin(const fnd::Value &parameter)
{
    // A null parameter means success here; anything else leaves the list alone, as does a user
    // without the offline authority.
    if (!parameter.isNull())
        return;
    const auto &authority = NBSupportCore::shareSupportCore()->logicLayer->authorityLogic;
    if (!authority || !authority->vaveriAuthority())
        return;
    // Before the view loads: loading it asks for the list already, and
    // that request is the one the list-after-login event counts.
    if (const auto &report = data().reportData)
        report->iActionPromoter = 1;
    qz_preloadView(*this);
    if (vaveriTableView)
        vaveriTableView->setScrollEnabled(true);
    forceRefresh();
    // Needs the view, which qz_preloadView has loaded above. The new user starts with the whole
    // list and not with the filter or keyword left from before.
    clearAllFilters();
}

void VaveriViewController::rspReFreshOneTask(const fnd::Value &parameter)
{
    if (!parameter.isNumber())
        return;
    // The number is a whole-list index: reload the row that shows that
    // task, if one does (a filter or a search may hide it or move it).
    const auto &whole = data().vaveriData->marVaveriList;
    const int64_t index = parameter.asInt();
    if (!whole || index < 0 || static_cast<size_t>(index) >= whole->size())
        return;
    const auto &record = (*whole)[static_cast<size_t>(index)];
    // Records are matched by pointer. If the number is 4 and a filter shows the tasks 1, 4 and 6,
    // row 1 is reloaded; if task 4 is filtered out, nothing happens.
    for (size_t row = 0; row < rowCount(); row++)
        if ((*arCurrentList)[row] == record)
            return reloadRow(static_cast<int>(row));
}

// ---- row actions ------------------------------------------------------------------------

std::vector<VaveriTaskScreen::MenuItem>
VaveriViewController::menuForRecord(const NBVaveriCellData &record, ui::View *sender)
{
    std::weak_ptr<VaveriViewController> weak =
        std::static_pointer_cast<VaveriViewController>(self());
    // The menu's actions may run after the cell or the screen is gone, so both are held weakly and
    // the action is dropped if either is missing. The row is worked out from the button only when
    // the action runs.
    std::weak_ptr<ui::View> button = sender->shared();
    auto withSender = [weak, button](void (VaveriViewController::*f)(ui::View *)) {
        return [weak, button, f] {
            auto s = weak.lock();
            auto b = button.lock();
            if (s && b)
                ((*s).*f)(b.get());
        };
    };
    auto withRow = [weak](void (VaveriViewController::*f)(uint32_t)) {
        return [weak, f] {
            // Reads uSelectedIndex when the item is chosen, not when the menu is built, so it must
            // still name the menu's row at that moment.
            if (auto s = weak.lock())
                ((*s).*f)(s->uSelectedIndex);
        };
    };
    const MenuItem remove{"删除", withSender(&VaveriViewController::deleteAcion)};
    const MenuItem renew{"续期", withSender(&VaveriViewController::renewalAction)};
    // The two re-download items share a title but not a path: a failed task is deleted and created
    // anew from its name and address, an expired one is re-created by a single request. A finished
    // BT task offers no download because its files are downloaded one by one from its own list. A
    // state not listed gets an empty menu.
    switch (record.uTaskState) {
    case VaveriTaskStateWaiting:
    case VaveriTaskStateDownloading:
    case VaveriTaskStatePaused:
        return {remove};
    case VaveriTaskStateFinished:
        if (record.uTaskType == kVaveriBtTaskType)
            return {renew, remove};
        return {{"下载到本地", withSender(&VaveriViewController::downloadAction)}, renew, remove};
    case VaveriTaskStateFailed:
        return {{"重新下载", withRow(&VaveriViewController::redownloadAction)}, remove};
    case VaveriTaskStateExpired:
        return {{"重新下载", withRow(&VaveriViewController::recreateAction)}, remove};
    default:
        return {};
    }
}

void VaveriViewController::deleteAcion(ui::View *sender)
{
    if (!checkNetworkEnable())
        return;
    auto row = rowOfSender(sender);
    if (!row)
        return;
    // The loading view goes up before the request, so that the reply's endLoading has something to
    // take down however soon it comes.
    showLoading("正在删除...");
    vaveriLogic().reqDeleteVaveriTask(logicIndex(*row), false);
}

// Asked before a renewal or a re-creation, with the title naming what failed. A missing authority
// object counts as a refusal, and the box is shown here, so callers just return on false.
bool VaveriViewController::mayCreate(const char *failureTitle)
{
    const auto &authority = NBSupportCore::shareSupportCore()->logicLayer->authorityLogic;
    if (authority && authority->vaveriRenewalAndCreatLimit())
        return true;
    QZCommonKits::MessageBox(std::string(kSpaceFull), std::string(failureTitle));
    return false;
}

void VaveriViewController::renewalAction(ui::View *sender)
{
    if (!checkNetworkEnable() || !mayCreate("续期失败"))
        return;
    auto row = rowOfSender(sender);
    if (!row)
        return;
    showLoading("正在续期...");
    // Kept for rspDelayVaveriTask, whose reply does not say which row it is about.
    renewalIndexPath = {0, static_cast<int>(*row)};
    vaveriLogic().reqDelayVaveriTask(logicIndex(*row), false);
}

void VaveriViewController::recreateAction(uint32_t row)
{
    if (!checkNetworkEnable() || !mayCreate("创建失败"))
        return;
    // The row comes from an earlier tap or menu; the request goes out only if the table still has
    // a cell for it.
    if (!vaveriTableView || !vaveriTableView->cellForRowAtIndexPath({0, static_cast<int>(row)}))
        return;
    showLoading(kRecreating);
    vaveriLogic().reqReCreateVaveriTask(logicIndex(row), false);
}

void VaveriViewController::redownloadAction(uint32_t row)
{
    if (!checkNetworkEnable())
        return;
    auto record = recordAtRow(row);
    if (!record)
        return;
    // Copied before the delete, because the record leaves the list with it. rspDeleteVaveriTask
    // reads the pair to carry on with the create.
    strRedownloadTaskName = record->strTaskName.value_or("");
    strRedownloadTaskUrl = record->strOriginURL.value_or("");
    showLoading(kRecreating);
    vaveriLogic().reqDeleteVaveriTask(logicIndex(row), false);
}

// An empty pair means that no re-download is pending; rspDeleteVaveriTask relies on this to tell a
// plain delete from the first half of a re-download.
void VaveriViewController::clearRedownload()
{
    strRedownloadTaskName.clear();
    strRedownloadTaskUrl.clear();
}

void VaveriViewController::rspDeleteVaveriTask(const fnd::Value &parameter)
{
    endLoading();
    if (NBError::isError(parameter)) {
        NBMessageDescription::showDescriptionByCode(VaveriReplyCode(parameter) == -1 ? 701 : 708);
        // A re-download whose delete failed is over: a later delete of
        // another task must not create this one.
        clearRedownload();
        return;
    }
    generateVisibleList();
    // A plain delete ends here. With a pending pair the same reply starts the second half of the
    // re-download.
    if (strRedownloadTaskName.empty() || strRedownloadTaskUrl.empty())
        return;
    showLoading(kRecreating);
    // Observed before the request is sent, so that a quick reply is not missed. The parameter is
    // the name first, then the address.
    observeOnce("rspCreatVaveriTask:", [this](const fnd::Value &p) { rspCreatVaveriTask(p); });
    vaveriLogic().reqCreateVaveriTaskByParam(fnd::Value(
        fnd::Array{fnd::Value(strRedownloadTaskName), fnd::Value(strRedownloadTaskUrl)}));
}

void VaveriViewController::rspCreatVaveriTask(const fnd::Value &parameter)
{
    endLoading();
    // Answered either way: the pending pair has done its work.
    clearRedownload();
    if (NBError::isError(parameter))
        return NBMessageDescription::showDescriptionByCode(
            createFailureMessage(VaveriReplyCode(parameter), 805));
    refreshAfterCreate();
}

void VaveriViewController::rspDelayVaveriTask(const fnd::Value &parameter)
{
    endLoading();
    if (NBError::isError(parameter))
        return NBMessageDescription::showDescriptionByCode(VaveriReplyCode(parameter) == -1 ? 701
                                                                                            : 707);
    // A renewal changes this one task and not the order of the list, so a single row is reloaded
    // and the scroll position kept.
    reloadRow(renewalIndexPath.row);
}

void VaveriViewController::rspReCreateVaveritask(const fnd::Value &parameter)
{
    endLoading();
    if (NBError::isError(parameter)) {
        // These two codes are settled here, before the shared reasons: -1 has its own message, and
        // 102403, the busy engine manager, is passed over in silence as in rspRefreshVaveri.
        switch (const int64_t code = VaveriReplyCode(parameter)) {
        case -1:
            return NBMessageDescription::showDescriptionByCode(701);
        case 102403:
            return;
        default:
            return NBMessageDescription::showDescriptionByCode(createFailureMessage(code, 719));
        }
    }
    refreshAfterCreate();
}

void VaveriViewController::refreshAfterCreate()
{
    // Set before the refresh, because refreshTriggered replaces only an unset reason.
    if (const auto &report = data().reportData)
        report->iActionPromoter = 3;
    forceRefresh();
}

// Acts on the row stored in uSelectedIndex when the box was put up, since the answer carries
// nothing but the box's tag. A confirmed cancel of a BT opening stops the request and uncovers the
// screen at once, without waiting for a reply.
void VaveriViewController::confirmed(int tag)
{
    switch (tag) {
    case VaveriAlertCancelBt:
        vaveriLogic().cancelActon();
        hideLoadingVforOpenFile();
        break;
    case VaveriAlertRecreate:
        recreateAction(uSelectedIndex);
        break;
    case VaveriAlertRedownload:
        redownloadAction(uSelectedIndex);
        break;
    default:
        break;
    }
}

// ---- opening ----------------------------------------------------------------------------

void VaveriViewController::didSelectRowAtIndexPath(ui::TableView &, const ui::IndexPath &path)
{
    if (checkNetworkEnable() && path.row >= 0 && static_cast<size_t>(path.row) < rowCount()) {
        auto record = recordAtRow(static_cast<size_t>(path.row));
        // Stored before any box or request: confirmed and rspOpenBt read it later to know which
        // row was meant.
        uSelectedIndex = static_cast<uint32_t>(path.row);
        switch (record->uTaskState) {
        case VaveriTaskStateExpired:
        case VaveriTaskStateDeleted:
            QZCommonKits::MessageBox(std::string("该文件已过期，是否重新下载？"),
                                     std::string("提示"), VaveriAlertRecreate, self(),
                                     QZCommonKits::Buttons{"否", "是"});
            break;
        case VaveriTaskStateFailed:
            QZCommonKits::MessageBox(std::string("该文件云端下载失败，是否重新下载？"),
                                     std::string("提示"), VaveriAlertRedownload, self(),
                                     QZCommonKits::Buttons{"否", "是"});
            break;
        default:
            openFileWithData(record, path);
            break;
        }
    }
    // Done in each case, also without a network or after a box, so that the tapped row is drawn
    // afresh.
    reloadRow(path.row);
}

void VaveriViewController::openFileWithData(const std::shared_ptr<NBVaveriCellData> &record,
                                            const ui::IndexPath &path)
{
    if (!record)
        return;
    const auto row = static_cast<uint32_t>(path.row);
    // Tested before the state: a BT task is opened as a folder even while it is unfinished. For
    // other tasks only a finished one opens, and one still under way gets message 713. A failed
    // one gets no message; a tap on such a row has already led to the re-download question and
    // does not come here.
    if (record->uTaskType == kVaveriBtTaskType) {
        showLoadingVForOpenFile(VaveriAlertCancelBt);
        vaveriLogic().reqOpenBT(logicIndex(row));
    } else if (record->uTaskState == VaveriTaskStateFinished) {
        openFinishedRecord(*record, path, row);
    } else if (record->uTaskState != VaveriTaskStateFailed) {
        NBMessageDescription::showDescriptionByCode(713);
    }
}

void VaveriViewController::openFileAtIndex(const ui::IndexPath &path)
{
    const auto &whole = data().vaveriData->marVaveriList;
    if (!whole || path.row < 0 || static_cast<size_t>(path.row) >= whole->size())
        return;
    // The index is a whole-list one: without filters the visible rows are
    // the whole list, so the row scrolled to and the request's index agree.
    qz_preloadView(*this);
    clearAllFilters();
    if (auto root = rootVC())
        root->vaveriAction(nullptr);
    if (vaveriTableView && static_cast<size_t>(path.row) < rowCount())
        vaveriTableView->scrollToRowAtIndexPath(path, ui::TableViewScrollPosition::Top, true);
    auto record = (*whole)[static_cast<size_t>(path.row)];
    uSelectedIndex = static_cast<uint32_t>(path.row);
    // An expired or deleted task is scrolled to but not opened, and no question is asked as after
    // a tap.
    if (record->uTaskState != VaveriTaskStateExpired &&
        record->uTaskState != VaveriTaskStateDeleted)
        openFileWithData(record, path);
}

void VaveriViewController::didOpenFile(const NBVaveriCellData &record)
{
    if (const auto &play = data().playData)
        play->strVideoName = record.strTaskName;
}

void VaveriViewController::rspOpenBt(const fnd::Value &parameter)
{
    // The cancel box may still be open when the reply arrives. It is taken down with the loading
    // view, so that a late answer cannot cancel something already finished.
    hideLoadingVforOpenFile();
    dismissCancelMessageBox();
    if (NBError::isError(parameter))
        return NBMessageDescription::showDescriptionByCode(VaveriReplyCode(parameter) == -1 ? 701
                                                                                            : 706);
    auto layer = uiLayer();
    auto root = rootVC();
    if (!layer || !root)
        return;
    auto record = recordAtRow(uSelectedIndex);
    auto bt = VaveriBTViewController::create();
    // The layer owns the file list's controller until its view is closed and the closure below
    // releases it. That closure holds the layer weakly and so does not prolong its life.
    layer->vaveriBTVC = bt;
    // Set before the view is asked for, so that the file list knows its task when it loads. The
    // label further down is filled after that, because it exists only once the view does.
    bt->uBtFolderIndex = static_cast<int32_t>(logicIndex(uSelectedIndex));
    std::weak_ptr<NBUILayer> weakLayer = layer;
    root->showMiddleLayerRightView(bt->view(), [weakLayer] {
        if (auto l = weakLayer.lock())
            NBReleaseController(l->vaveriBTVC);
    });
    if (record && bt->btFileName)
        bt->btFileName->setText(VaveriCellText::displayName(*record));
    if (record)
        data().vaveriData->ullBtMainTaskId = record->ullTaskId;
}

// The name must equal the one the constructor passes to its base, and the registration has to run
// before the first such screen loads its view.
void registerVaveriListLayout()
{
    ui::LayoutBuilders::registerBuilder("VaveriViewController", buildList);
}

// The quick-link screens and the address box on the headless tree, with
// the real quick-link logic on the application clock: the grid's tiles,
// edit mode and deletes; the add screen's rows and manual form; the
// address box's states, loading buttons and progress line.
#include "DetectInputBoxViewController.h"
#include "DetectMainViewController.h"
#include "DetectQuicklinkScreens.h"
#include "NBAppRecords.h"
#include "NBDetectRecords.h"
#include "NBDetectScreenKit.h"
#include "NBDetectScreens.h"
#include "NBLogicQuicklink.h"
#include "NBReportData.h"
#include "NBScreenKit.h"
#include "QZCommonKits+QZUI.h"
#include "app_ui_fixture.h"

namespace
{

// Exercises the quick-link grid, the start page, the add screen and the address box by creating
// each controller directly, without going through navigation. Each test asks for view() before it
// touches a subview, then calls data source methods or sends control events to buttons, as a touch
// would. Outcomes are read from three places: the widgets, the shared quick-link list, and the
// event numbers with the shared report record. The fixture begins each test with an empty saved
// list and an empty event log. The tests of the progress line move time with wait(), so its steps
// come at exact moments.
class DetectQuicklinks : public appuitest::AppUiTest
{
  protected:
    void SetUp() override
    {
        // The event log is cleared last, so that whatever the switch to the root screen or the
        // list reset may have logged does not enter a test's counts.
        AppUiTest::SetUp();
        NBRegisterDetectScreens();
        NBCurrentUILayer() = layer;
        layer->switchToRootViewController();
        wait(1);
        setLinks(0);
        events.clear();
    }
    void TearDown() override
    {
        // The current layer is a shared slot that outlives this fixture; it is emptied before the
        // base class takes its own parts down.
        NBCurrentUILayer().reset();
        AppUiTest::TearDown();
    }
    NBDetectData &detect() { return *data().detectData; }
    NBLogicQuicklink &logic() { return NBDetect::quicklinkLogic(); }
    // Exactly n quick links "Site i" at "http://site-i.test/".
    void setLinks(int n)
    {
        // The emptied list is saved before links are added, so a link left by an earlier test
        // cannot turn an add into a duplicate. Each add has to return 0. A failed ASSERT leaves
        // only this helper, not the test that called it.
        logic().getQuicklinkListDataToCache();
        detect().marDetectQuicklinkList->clear();
        logic().saveQuicklinkData();
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(logic().addQuicklinkWithParam("Site " + std::to_string(i),
                                                    "http://site-" + std::to_string(i) + ".test/"),
                      0);
    }
    // Title and message are joined by a bar, so a box with a title alone reads "title|". With no
    // box the result is empty, which differs from a box whose two texts are empty.
    std::string boxText()
    {
        auto box = currentBox();
        return box ? box->title() + "|" + box->message() : "";
    }
};

TEST_F(DetectQuicklinks, GridTilesEditModeAndDeletingTheLast)
{
    setLinks(7);
    auto grid = DetectQuicklinkViewController::create({});
    grid->view();
    QZGridView &g = *grid->gridView;
    EXPECT_TRUE(grid->editBtn->isEnabled());
    ASSERT_EQ(grid->numberCellsInGridView(g), 8) << "seven links and the add tile";
    // Passing null as the reusable tile makes the grid controller build a fresh one. Such a tile
    // is detached from the grid, which is enough to check how it was filled.
    auto tile = [&](int row, int column) {
        return std::dynamic_pointer_cast<RecommendCell>(
            grid->gridViewCellForRow(g, row, column, nullptr));
    };
    auto hidden = [](const std::shared_ptr<RecommendCell> &t, int tag) {
        return t->viewWithTag(tag)->isHidden();
    };
    // With four tiles to a row, row 1 and column 3 is position 1 * 4 + 3 = 7, one past the last
    // link (6), so it is the add tile. Row 1 and column 2 is position 6, "Site 6".
    auto add = tile(1, 3);
    EXPECT_EQ(add->position, 7);
    EXPECT_FALSE(hidden(add, DetectQuicklinkViewController::TagAdd));
    EXPECT_TRUE(hidden(add, DetectQuicklinkViewController::TagLink));
    EXPECT_TRUE(hidden(add, DetectQuicklinkViewController::TagDelete));
    auto link = tile(1, 2);
    EXPECT_EQ(std::static_pointer_cast<ui::Label>(
                  link->viewWithTag(DetectQuicklinkViewController::TagTitle))
                  ->text(),
              "Site 6");
    EXPECT_TRUE(hidden(link, DetectQuicklinkViewController::TagAdd));
    EXPECT_TRUE(hidden(link, DetectQuicklinkViewController::TagDelete));
    EXPECT_TRUE(hidden(link, DetectQuicklinkViewController::TagEditMark));

    // A reused tile takes its new position's parts: the add tile becomes a
    // link tile.
    grid->fillTile(*add, 0);
    EXPECT_TRUE(hidden(add, DetectQuicklinkViewController::TagAdd));
    EXPECT_FALSE(hidden(add, DetectQuicklinkViewController::TagLink));

    // Entering edit mode renames the button and drops the add tile, so the count falls from 7 + 1
    // to 7.
    grid->editAction();
    EXPECT_EQ(grid->editBtn->currentTitle(), "完成");
    EXPECT_EQ(grid->numberCellsInGridView(g), 7) << "no add tile in edit mode";
    // This tile is built after the switch, so it carries the delete button and the edit mark; the
    // link tile above was built before it and had both hidden.
    link = tile(0, 1);
    EXPECT_FALSE(hidden(link, DetectQuicklinkViewController::TagDelete));
    EXPECT_FALSE(hidden(link, DetectQuicklinkViewController::TagEditMark));

    // Deleting through the tiles' own buttons, down to none.
    grid->view()->setFrame({0, 0, 924, 703});
    // cellForRow below returns tiles the grid has placed itself, unlike the detached ones from the
    // lambda, so the grid first needs a frame and a layout pass.
    grid->gridView->layoutIfNeeded();
    // The first tile is deleted on every pass, so the one at (0, 0) is looked up anew each time.
    // No time passes in between: the list has to shrink within the touch itself. With left at 7
    // the size becomes 6, and with left at 1 it becomes 0.
    for (int left = 7; left > 0; --left) {
        auto shown = g.cellForRow(0, 0);
        ASSERT_TRUE(shown) << left;
        auto del = std::static_pointer_cast<ui::Button>(
            shown->viewWithTag(DetectQuicklinkViewController::TagDelete));
        del->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
        ASSERT_EQ(detect().marDetectQuicklinkList->size(), size_t(left - 1));
    }
    // No second editAction is sent: deleting the last link leaves edit mode by itself. The one
    // tile counted below is the add tile, back because editing is over.
    EXPECT_FALSE(grid->_gridViewEditting) << "the empty list ends edit mode";
    EXPECT_EQ(grid->editBtn->currentTitle(), "编辑");
    EXPECT_FALSE(grid->editBtn->isEnabled());
    EXPECT_EQ(grid->numberCellsInGridView(g), 1);
    // Event 25 is logged once per deletion. Counting it, instead of comparing the whole log, lets
    // other events occur without failing the test.
    EXPECT_EQ(std::count(events.begin(), events.end(), 25), 7);
}

TEST_F(DetectQuicklinks, StartPageRowsEditingAndDeletingTheLast)
{
    setLinks(2);
    // Clearing after the set-up keeps the exact comparison of events further down to the two
    // deletions.
    events.clear();
    auto start = DetectMainViewController::create({});
    start->view();
    ui::TableView &table = *start->tableView;
    // Unlike the grid, this table has no extra row for adding: two links give two rows.
    ASSERT_EQ(start->numberOfRowsInSection(table, 0), 2);
    auto row = std::dynamic_pointer_cast<HistoryCell>(
        start->cellForRowAtIndexPath(table, ui::IndexPath{0, 1}));
    EXPECT_EQ(row->titleLabel->text(), "Site 1");
    EXPECT_EQ(row->subtitleLabel->text(), "http://site-1.test/");

    start->editAction();
    EXPECT_TRUE(table.isEditing());
    EXPECT_FALSE(start->completeView->isHidden());
    // Deleting row 0 moves "Site 1" up to the front, so the second deletion must name row 0 again;
    // row 1 no longer exists by then.
    start->commitEditingStyle(table, ui::TableViewCellEditingStyle::Delete, ui::IndexPath{0, 0});
    EXPECT_TRUE(table.isEditing()) << "one left";
    EXPECT_EQ(detect().marDetectQuicklinkList->front()->strQuicklinkName.value_or(""), "Site 1");
    start->commitEditingStyle(table, ui::TableViewCellEditingStyle::Delete, ui::IndexPath{0, 0});
    EXPECT_FALSE(table.isEditing()) << "the empty list leaves editing";
    EXPECT_TRUE(start->completeView->isHidden());
    EXPECT_EQ(start->numberOfRowsInSection(table, 0), 0);
    EXPECT_EQ(events, (std::vector<int32_t>{25, 25}));

    // The engine menu: a choice changes this page only; a touch beside the
    // buttons cancels.
    start->searchEngineAction();
    // The menu object exists only while the menu is open, so testing the pointer tells whether it
    // is shown. Engine 0 is current at the start and its button is the selected one.
    ASSERT_TRUE(start->searchEnginesMenu);
    EXPECT_TRUE(start->searchEnginesMenu->weiboButton->isSelected());
    start->searchEnginesMenu->sendActionsForControlEvents(ui::ControlEventTouchDown);
    // The touch went down on the menu itself and not on one of its buttons, so the menu goes away
    // and the engine stays 0.
    EXPECT_FALSE(start->searchEnginesMenu);
    EXPECT_EQ(start->currentSearchEngine, 0);
    start->searchEngineAction();
    start->searchEnginesMenu->googleButton->sendActionsForControlEvents(
        ui::ControlEventTouchUpInside);
    EXPECT_EQ(start->currentSearchEngine, 2);
    // The page's own engine went from 0 to 2, while the application's default keeps its 0.
    EXPECT_EQ(data().appData->defaultAppSearchEngine, 0);
}

TEST_F(DetectQuicklinks, ManualSaveTable)
{
    auto screen = DetectAddQuicklinkViewController::create({});
    screen->view();
    // Tab 3 swaps the table for the manual form. The same 3 comes back below as the promoter of
    // the reports made from this form.
    screen->subtabIndexChanged(3);
    EXPECT_TRUE(screen->tableView->isHidden());
    EXPECT_FALSE(screen->manualView->isHidden());
    // Stored beforehand so that the "old.test" row meets a duplicate.
    ASSERT_EQ(logic().addQuicklinkWithParam("Old", "old.test"), 0);
    events.clear();
    // The first three rows are turned down before anything is reported. The fourth passes those
    // checks and gets -17 as a duplicate, so it does log an event. In the last one both texts
    // carry white space that has to be trimmed away.
    struct Case {
        const char *title, *url, *box;
        bool emptied;
        int event24Result; // -1000: no event
    } cases[] = {
        {" \t", "a.test", "请输入标题!|", false, -1000},
        {"T", "  ", "请输入网址!|", false, -1000},
        {"T", "abc", "网址不合法，请重新输入|", false, -1000},
        {"T", "old.test", "该链接已经被收藏|", false, -17},
        {"  New  ", " new.test\n", "提示|添加成功!", true, 0},
    };
    for (const Case &c : cases) {
        // The box of the row before is removed first; otherwise boxText() could read an old
        // message when the current row shows none.
        QZCommonKits::killCurrentMessageBox();
        events.clear();
        screen->linkTitleTF->setText(c.title);
        screen->linkUrlTF->setText(c.url);
        screen->saveButton->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
        EXPECT_EQ(boxText(), c.box) << c.title << "|" << c.url;
        // Only a successful save empties the two fields; after a refusal both texts stay as typed.
        EXPECT_EQ(screen->linkTitleTF->text().empty(), c.emptied) << c.url;
        EXPECT_EQ(screen->linkUrlTF->text().empty(), c.emptied) << c.url;
        // Rows without an event stop here, because the shared report record would still hold
        // values from some earlier save and say nothing about this row.
        if (c.event24Result == -1000) {
            EXPECT_TRUE(events.empty()) << c.url;
            continue;
        }
        EXPECT_EQ(events, std::vector<int32_t>{24}) << c.url;
        const NBReportData &report = *data().reportData;
        EXPECT_EQ(report.iActionPromoter, 3);
        EXPECT_EQ(report.lResult, c.event24Result);
        // The report carries the trimmed texts, not the typed ones: " new.test\n" is reported as
        // "new.test" and "  New  " as "New".
        EXPECT_EQ(report.strURL.value_or(""), NBDetect::trimmed(c.url));
        EXPECT_EQ(report.strName.value_or(""), NBDetect::trimmed(c.title));
    }
    // The link is found under its trimmed address, so the white space did not reach the stored
    // list either.
    EXPECT_TRUE(logic().linkAlreadyFavored("new.test"));
}

TEST_F(DetectQuicklinks, RecommendedRowsFollowTheLooseRuleAndAddsReport)
{
    auto site = [](const std::string &name, const std::string &url) {
        auto s = std::make_shared<NBDetectRecommendedUrlData>();
        s->strWebsiteName = name;
        s->strWebsiteUrl = url;
        return s;
    };
    // The recommended list is filled by hand before the screen is created, so rows 0, 1 and 2 are
    // A, B and C.
    detect().marDetectRecommendedUrlList->clear();
    detect().marDetectRecommendedUrlList->push_back(site("A", "http://a.test"));
    detect().marDetectRecommendedUrlList->push_back(site("B", "http://b.test/"));
    detect().marDetectRecommendedUrlList->push_back(site("C", "http://c.test/"));
    ASSERT_EQ(logic().addQuicklinkWithParam("A", "http://a.test/"), 0);
    ASSERT_EQ(logic().addQuicklinkWithParam("B", "b.test"), 0);
    events.clear();
    auto screen = DetectAddQuicklinkViewController::create({});
    screen->view();
    ASSERT_EQ(screen->currentIndex, 1);
    ui::TableView &table = *screen->tableView;
    // Each call asks the screen for the cell again, so the buttons reflect the quick links at that
    // moment. A cell kept from before an add or a delete would not show that.
    auto row = [&](int i) {
        return std::dynamic_pointer_cast<AddQuicklinkCell>(
            screen->cellForRowAtIndexPath(table, ui::IndexPath{0, i}));
    };
    // Stored with a trailing "/" or without "http://": still a quick link.
    for (int i : {0, 1}) {
        EXPECT_FALSE(row(i)->deleteButton->isHidden()) << i;
        EXPECT_TRUE(row(i)->addButton->isHidden()) << i;
    }
    EXPECT_TRUE(row(2)->deleteButton->isHidden());

    // The logic refuses A again: event 24 with -17 and no message.
    row(0)->addButton->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    // A's add button is hidden, so a user could not touch it; sending the event straight to it
    // still reaches the logic and its duplicate check.
    EXPECT_EQ(events, std::vector<int32_t>{24});
    EXPECT_EQ(data().reportData->lResult, kNBQuicklinkErrorDuplicate);
    EXPECT_EQ(data().reportData->iActionPromoter, 1);
    // The manual form shows a box for this same code; the recommended rows stay silent.
    EXPECT_EQ(currentBox(), nullptr);
    // C is added through its row's button; its row turns to delete, and
    // delete removes it again.
    row(2)->addButton->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_EQ(data().reportData->lResult, 0);
    EXPECT_FALSE(row(2)->deleteButton->isHidden());
    row(2)->deleteButton->sendActionsForControlEvents(ui::ControlEventTouchUpInside);
    EXPECT_FALSE(logic().linkAlreadyFavored("http://c.test/"));
    EXPECT_FALSE(row(2)->addButton->isHidden());
}

TEST_F(DetectQuicklinks, AddressBoxStatesAndLoadingButtons)
{
    auto box = DetectInputBoxViewController::create({});
    box->view();
    box->urlTF->setText("typed");
    // The first three fields go in, the rest come out. Height is 47 in the regular and initial
    // states and 768 in both editing states. Stop and refresh exclude each other and show only in
    // the regular state with a page, where the loading flag picks one.
    struct Case {
        int32_t asked;
        bool webview, loading;
        int32_t stored;
        double height;
        bool historyShown, stopShown, refreshShown, fieldKept;
    } cases[] = {
        {NBInputBoxRegular, true, false, NBInputBoxRegular, 47, false, false, true, true},
        {NBInputBoxRegular, true, true, NBInputBoxRegular, 47, false, true, false, true},
        // Without a page the regular state is stored as the initial one,
        // but the field keeps its text.
        {NBInputBoxRegular, false, false, NBInputBoxInitial, 47, false, false, false, true},
        {NBInputBoxURLEditing, true, false, NBInputBoxURLEditing, 768, true, false, false, true},
        {NBInputBoxSearchEditing, true, false, NBInputBoxSearchEditing, 768, false, false, false,
         true},
        {NBInputBoxInitial, false, false, NBInputBoxInitial, 47, false, false, false, false},
    };
    // The text is put back on every pass because the initial state clears it. The loading flag is
    // set before the state, since the state call is what brings the buttons in line with it.
    for (const Case &c : cases) {
        box->urlTF->setText("typed");
        box->bWebviewLoading = c.loading;
        box->setInputBoxState(c.asked, c.webview);
        EXPECT_EQ(box->inputBoxState, c.stored) << c.asked;
        EXPECT_EQ(box->view()->frame().size.height, c.height) << c.asked;
        EXPECT_EQ(!box->historyView->isHidden(), c.historyShown) << c.asked;
        EXPECT_EQ(!box->stopLoadBtn->isHidden(), c.stopShown) << c.asked;
        EXPECT_EQ(!box->refreshBtn->isHidden(), c.refreshShown) << c.asked;
        // Clearing follows the state asked for, not the one stored: the third and the last row
        // both end as initial, yet only the last one loses its text.
        EXPECT_EQ(box->urlTF->text() == "typed", c.fieldKept) << c.asked;
    }
    // The last row asked for the initial state without a page, which leaves nothing to go back to
    // or to save.
    EXPECT_FALSE(box->backBtn->isEnabled());
    EXPECT_FALSE(box->saveBtn->isEnabled());
    // States above 3 change only the stored value and the buttons.
    box->setInputBoxState(NBInputBoxURLEditing, true);
    box->setInputBoxState(4, true);
    EXPECT_EQ(box->inputBoxState, 4);
    // The history shown by URL editing is still there, so state 4 did not touch the panels.
    EXPECT_FALSE(box->historyView->isHidden());
}

TEST_F(DetectQuicklinks, ProgressLineOnTheApplicationClock)
{
    auto box = DetectInputBoxViewController::create({});
    box->view();
    box->setInputBoxState(NBInputBoxRegular, true);
    // A seeded source: every step 70.
    box->randomStep = [] { return 70u; };
    // Reads the frame anew at each call, since the timer changes it between checks.
    auto width = [&] { return box->progressView->frame().size.width; };
    box->inputBox_webViewDidStartLoadURL("http://a.test/");
    EXPECT_FALSE(box->stopLoadBtn->isHidden());
    wait(0.3);
    // The timer steps every 0.3 s, so the first check falls on the first step.
    EXPECT_EQ(width(), 70);
    wait(0.3 * 8);
    // Eight more periods make nine steps: 9 * 70 = 630.
    EXPECT_EQ(width(), 630) << "nine steps";
    wait(0.3);
    EXPECT_EQ(width(), 630) << "700 is past 660: the line halts";
    EXPECT_FALSE(box->progressTimer);
    // A second start for the same page does not restart the line.
    box->inputBox_webViewDidStartLoadURL("http://a.test/");
    // Ten periods pass, enough for a restarted line to have moved visibly.
    wait(3);
    EXPECT_EQ(width(), 630);
    box->inputBox_webViewDidFinishLoadURL("http://a.test/%E4%B8%AD");
    // The field shows the address with its escapes decoded. The line fills to 666 although the
    // finished address differs from the one that started.
    EXPECT_EQ(box->urlTF->text(), "http://a.test/中");
    EXPECT_EQ(width(), 666);
    EXPECT_TRUE(box->stopLoadBtn->isHidden());
    EXPECT_FALSE(box->refreshBtn->isHidden());
    wait(0.4);
    // The full line stays for a moment: it is still there 0.4 s after the finish and gone at 0.5
    // s.
    EXPECT_EQ(width(), 666);
    wait(0.1);
    EXPECT_EQ(width(), 0);

    // After a refresh the same page restarts it; a failure clears at once.
    box->refreshAction();
    box->inputBox_webViewDidStartLoadURL("http://a.test/");
    wait(0.6);
    // Two periods of 0.3 s give 2 * 70 = 140, counted from zero again.
    EXPECT_EQ(width(), 140);
    box->inputBox_webViewDidFailLoadWithError({});
    EXPECT_EQ(width(), 0);
    // More than three periods go by to show that the failure ended the timer too, not just the
    // width.
    wait(1);
    EXPECT_EQ(width(), 0);
}

} // namespace

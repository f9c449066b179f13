// The list base controller over a real table: pulls through the driver,
// forced refreshes and their completion on the virtual clock, the footer
// glued to the content by content-size observation, editing, and the
// long-press full-name bubble with its cover.
#include <gtest/gtest.h>

#include "NBTableViewController.h"
#include "nbui_test_support.h"
#include "ui_driver.h"

namespace
{

// A small concrete controller for the tests. loadView builds the view and its table, the row
// questions pass on to the shared rows helper, and the two trigger hooks only count their calls. A
// test therefore reads refreshes and loads to learn what the base class decided. The footer and
// long-press answers are fixed at construction.
class TaskList : public NBTableViewController
{
  public:
    explicit TaskList(std::vector<std::string> titles, bool footer = false, bool press = false)
        : rows(std::move(titles)), footer_(footer), press_(press)
    {
    }
    void loadView() override
    {
        setView(std::make_shared<ui::View>(ui::Rect(0, 0, 1024, 748)));
        table = std::make_shared<ui::TableView>(ui::Rect(0, 0, 1024, 748));
        view()->addSubview(table);
        // The base class needs its table by the time viewDidLoad runs. A controller that hands
        // over none dies, as the death test at the end shows.
        setTableView(table);
    }
    bool useRefreshFooter() override { return footer_; }
    bool useLongPressToShowFullName() override { return press_; }
    void refreshTriggered() override { refreshes++; }
    void refreshFooterTriggered() override { loads++; }
    int numberOfRowsInSection(ui::TableView &t, int s) override
    {
        return rows.numberOfRowsInSection(t, s);
    }
    ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &t, const ui::IndexPath &p) override
    {
        return rows.cellForRowAtIndexPath(t, p);
    }

    // Public so that a test can swap the titles and reload, which changes the content height.
    nbuitest::Rows rows;
    std::shared_ptr<ui::TableView> table;
    int refreshes = 0;
    int loads = 0;

  private:
    bool footer_;
    bool press_;
};

// The names count from 1 while rows count from 0, so row 2 shows number 3.
std::vector<std::string> titles(int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
        out.push_back("任务 " + std::to_string(i + 1) + " 一个很长很长的文件名.mkv");
    return out;
}

class ListControllerTest : public nbuitest::SharedWidgetTest
{
  protected:
    // Asking for the view is what builds the table, so that line must come before list->table is
    // touched. The reload and layout then put the rows in place before a test sends touches.
    std::shared_ptr<TaskList> show(std::shared_ptr<TaskList> list)
    {
        window->addSubview(list->view());
        list->table->reloadData();
        window->layoutIfNeeded();
        return list;
    }
};

TEST_F(ListControllerTest, PullForceAndCompletion)
{
    auto list = show(std::make_shared<TaskList>(titles(30)));
    auto header = list->refreshHeaderView();
    ASSERT_TRUE(header);
    // A height of 748 starting at -748 ends at 0, so the header lies wholly above the first row
    // until the table is pulled.
    EXPECT_EQ(header->frame(), ui::Rect(0, -748, 1024, 748));
    EXPECT_FALSE(list->refreshFooterView());
    EXPECT_EQ(header->lastUpdatedLabel()->text(), "") << "until the first return to idle";

    ui::Driver driver(window);
    driver.drag({500, 100}, {500, 400});
    EXPECT_EQ(list->refreshes, 1);
    driver.wait(1);
    EXPECT_EQ(list->table->contentOffset().y, -60) << "rests with the header in sight";
    // refreshCompleted has not been called yet, so this second pull comes while the first refresh
    // is still open, and it counts all the same.
    driver.drag({500, 100}, {500, 400});
    EXPECT_EQ(list->refreshes, 2) << "the loading answer is always no";

    list->refreshCompleted();
    // The two waits bracket the delay: at 0.05 s the header is still loading, at 0.15 s it is back
    // to normal. Without the first check an immediate change would pass too.
    driver.wait(0.05);
    EXPECT_EQ(header->state(), EGOOPullRefreshLoading) << "0.1 s later";
    driver.wait(0.1);
    EXPECT_EQ(header->state(), EGOOPullRefreshNormal);
    EXPECT_TRUE(list->table->contentInset().isZero());
    EXPECT_EQ(header->lastUpdatedLabel()->text().rfind("上次刷新: ", 0), 0u);

    list->forceRefresh();
    // No wait stands between the call and these checks, so the offset, the trigger and the inset
    // must all be set by the time forceRefresh returns.
    EXPECT_EQ(list->table->contentOffset().y, -66);
    EXPECT_EQ(list->refreshes, 3);
    EXPECT_EQ(list->table->contentInset().top, 60);
}

TEST_F(ListControllerTest, FooterFollowsTheContent)
{
    auto list = show(std::make_shared<TaskList>(titles(5), true));
    auto footer = list->refreshFooterView();
    ASSERT_TRUE(footer);
    EXPECT_FALSE(list->bRrefreshFooterEnable()) << "the hook leaves the flag alone";
    // Five rows of 44 points make only 220, less than the table's 748, so the table's height
    // decides.
    EXPECT_EQ(footer->frame().origin.y, 748) << "a short list: at the table's height";
    list->rows.titles = titles(40);
    list->reloadTableViewData();
    EXPECT_EQ(footer->frame().origin.y, 40 * 44);

    // Pulling a long list up past its end loads the next page.
    ui::Driver driver(window);
    // 1760 - 748 = 1012 is the lowest resting offset, so the drag of 300 points upwards goes past
    // the end of the content.
    list->table->setContentOffset({0, 40 * 44 - 748});
    driver.drag({500, 600}, {500, 300});
    EXPECT_EQ(list->loads, 1);

    list->setBRrefreshFooterEnable(false);
    // Each switch is set twice on purpose: a repeated "off" must not remove the observer again,
    // and a repeated "on" must not add a second footer or observer.
    list->setBRrefreshFooterEnable(false);
    EXPECT_FALSE(list->refreshFooterView());
    EXPECT_FALSE(footer->superview());
    EXPECT_EQ(list->table->contentSizeProperty().observerCount(), 0u);
    list->setBRrefreshFooterEnable(true);
    list->setBRrefreshFooterEnable(true);
    EXPECT_EQ(driver.findAllByClass("EGORefreshTableFooterView").size(), 1u);
    EXPECT_EQ(list->table->contentSizeProperty().observerCount(), 1u);
    // This reload goes straight to the table and not through reloadTableViewData, so the new
    // footer has to follow by observation. Three rows make 132 points, and 748 wins again.
    list->rows.titles = titles(3);
    list->table->reloadData();
    EXPECT_EQ(list->refreshFooterView()->frame().origin.y, 748);
}

TEST_F(ListControllerTest, EditingHidesHeaderAndFooter)
{
    auto list = show(std::make_shared<TaskList>(titles(30), true));
    list->table->setEditing(true);
    // The offset is moved after each change of editing, so the checks describe the state after a
    // scroll and not after setEditing alone.
    list->table->setContentOffset({0, 10});
    EXPECT_TRUE(list->refreshHeaderView()->isHidden());
    EXPECT_TRUE(list->refreshFooterView()->isHidden());
    list->table->setEditing(false);
    list->table->setContentOffset({0, 0});
    EXPECT_FALSE(list->refreshHeaderView()->isHidden());
    EXPECT_FALSE(list->refreshFooterView()->isHidden());
}

TEST_F(ListControllerTest, LongPressShowsTheFullName)
{
    auto list = show(std::make_shared<TaskList>(titles(10), false, true));
    EXPECT_EQ(list->uPopViewMaxlength(), 295u);
    ui::Driver driver(window);
    auto &input = driver.input();
    // Rows are 44 points high, so y = 108 falls in row 2, which spans 88 to 132. The wait of 0.6 s
    // lets the press count as a long one.
    input.touchDown(0, {300, 44 * 2 + 20});
    driver.wait(0.6);
    auto first = list->popTipView();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message(), list->rows.titles[2]);
    EXPECT_TRUE(list->table->cellForRowAtIndexPath({0, 2})->isSelected());

    input.touchMove(0, {300, 44 * 2 + 25});
    driver.wait(0.1);
    EXPECT_EQ(list->popTipView(), first) << "the same row keeps its bubble";
    // y = 240 lies in row 5 (220 to 264). Crossing into another row replaces the bubble and moves
    // the selection along with it.
    input.touchMove(0, {300, 44 * 5 + 20});
    driver.wait(0.1);
    ASSERT_NE(list->popTipView(), first);
    EXPECT_EQ(list->popTipView()->message(), list->rows.titles[5]);
    EXPECT_FALSE(list->table->cellForRowAtIndexPath({0, 2})->isSelected());

    input.touchUp(0, {300, 44 * 5 + 20});
    driver.wait(0.5);
    ASSERT_TRUE(list->gestureView());
    EXPECT_TRUE(list->popTipView()->superview()) << "stays up after the finger lifts";
    // The controller lets go of its bubble at once, so the test keeps its own pointer to see that
    // the view has also left its parent a second later.
    auto bubble = list->popTipView();
    driver.swipe({100, 600}, {400, 600});
    EXPECT_FALSE(list->gestureView());
    EXPECT_FALSE(list->popTipView());
    driver.wait(1);
    EXPECT_FALSE(bubble->superview());
}

} // namespace

namespace
{

// The plain base class sets up no table of its own. EXPECT_DEATH runs the statement in a child
// process, so the other tests go on, and matches the text against what the child wrote to stderr.
TEST(ListControllerDeathTest, MissingTableIsAProgrammingError)
{
    auto controller = std::make_shared<NBTableViewController>();
    EXPECT_DEATH(controller->view(), "You must setup your tableView before calling viewDidLoad");
}

} // namespace

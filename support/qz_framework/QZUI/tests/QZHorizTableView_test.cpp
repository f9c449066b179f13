// The horizontal table (cells in sight, reuse, reload, taps), the pager on
// it (circular jumps, page changes, automatic turning on the virtual clock)
// and the page dots.
#include <gtest/gtest.h>

#include "QZHorizTableView.h"
#include "qzui_test_support.h"
#include "ui_driver.h"
#include "ui_renderer.h"

namespace
{

using qzuitest::WidgetTest;

// Cells 100 wide, each tagged with its index; counts what it was offered.
class Source : public QZHorizTableViewDataSource, public QZHorizTableViewDelegate
{
  public:
    int numberOfCellsInTableView(QZHorizTableView &) override { return count; }
    float cellWidthInTableView(QZHorizTableView &) override { return width; }
    ui::ViewPtr tableViewCellForIndex(QZHorizTableView &, int index,
                                      const ui::ViewPtr &reused) override
    {
        // Each offer is noted before it is accepted or refused, so the list also holds the null
        // offers and those turned down while `reuse` is false.
        offered.push_back(reused);
        ui::ViewPtr cell = reused && reuse ? reused : std::make_shared<ui::View>();
        cell->setTag(index);
        return cell;
    }
    void tableViewDidSelectCellAtIndex(QZHorizTableView &, int index) override
    {
        selected.push_back(index);
    }
    int count = 10;
    float width = 100;
    bool reuse = true;
    std::vector<ui::ViewPtr> offered;
    std::vector<int> selected;
};

// The table shows 250 of width over cells of 100, so at rest two cells are whole and a third is
// cut. The fixture keeps the source itself, which lets a test change its count, width or reuse
// after the table is wired to it.
class HorizTest : public WidgetTest
{
  protected:
    void SetUp() override
    {
        // The base set-up runs first, because the window used below comes from it.
        WidgetTest::SetUp();
        table->dataSource = source;
        table->tableDelegate = source;
        window->addSubview(table);
    }
    std::shared_ptr<Source> source = std::make_shared<Source>();
    std::shared_ptr<QZHorizTableView> table =
        std::make_shared<QZHorizTableView>(ui::Rect(0, 0, 250, 80));
};

TEST_F(HorizTest, PlacesCellsInSightAndReusesThoseThatLeft)
{
    table->reloadData();
    EXPECT_EQ(table->contentSize(), ui::Size(1000, 80));
    EXPECT_EQ(table->indexsForVisibleCells(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(table->visibleCellForIndex(2)->frame(), ui::Rect(200, 0, 100, 80));
    // A cell counts as visible when it overlaps the range from x to x + 250. At 99 the range ends
    // at 349, so cell 3 (from 300) is in. At 100 cell 0, which ends exactly there, is out. Offsets
    // beyond either end are clamped to cells that exist: 900 leaves only cell 9, and -40 reaches
    // 210, just into cell 2.
    struct Case {
        double x;
        std::vector<int> visible;
    } offsets[] = {{0, {0, 1, 2}},   {99, {0, 1, 2, 3}}, {100, {1, 2, 3}},
                   {750, {7, 8, 9}}, {900, {9}},         {-40, {0, 1, 2}}};
    for (const Case &c : offsets)
        EXPECT_EQ(table->visibleIndexsForOffset(c.x), c.visible) << c.x;

    ui::ViewPtr first = table->visibleCellForIndex(0);
    // The range is now 150 to 400. Cell 3 ends at 400 and is in, while cell 4 starts there and
    // stays out.
    table->setContentOffset({150, 0});
    // 0 left sight and 3 came in: the view of 0 came back as 3, in 0's place.
    EXPECT_EQ(table->indexsForVisibleCells(), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(source->offered.back(), first);
    EXPECT_EQ(table->visibleCellForIndex(3), first);
    EXPECT_EQ(first->frame(), ui::Rect(300, 0, 100, 80));
    EXPECT_EQ(table->subviews().front(), first) << "placed below every other view";

    // From here the source turns down what it is offered, so a cell coming in gets a view of its
    // own. The range 250 to 500 holds cells 2, 3 and 4. The index list follows the views' places
    // rather than sorted order, so 4 is appended.
    source->reuse = false;
    table->setContentOffset({250, 0});
    // 1 left and 4 came: a new view, so 1 and its view leave both lists.
    EXPECT_EQ(table->indexsForVisibleCells(), (std::vector<int>{3, 2, 4}));
    EXPECT_FALSE(table->visibleCellForIndex(1));
    EXPECT_EQ(table->visibleCells().size(), 3u);
    EXPECT_EQ(table->subviews().size(), 3u);

    // The source still refuses reuse, so the reload must swap in another view, give it the old
    // frame and take the old view out of the table.
    ui::ViewPtr old = table->visibleCellForIndex(4);
    table->reloadCellAtIndex(4);
    ui::ViewPtr fresh = table->visibleCellForIndex(4);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->frame(), old->frame());
    EXPECT_FALSE(old->superview());
}

TEST_F(HorizTest, TapsSelectTheCellUnderTheFinger)
{
    // Two cells end at 200 in a table 250 wide. The tap at 150 falls on cell 1, the one at 249 on
    // empty table. The table sits at the window's origin, so window points and table points agree.
    source->count = 2;
    table->reloadData();
    ui::Driver driver(window);
    driver.tap({150, 40});
    driver.tap({250 - 1, 40});
    EXPECT_EQ(source->selected, (std::vector<int>{1})) << "past the last cell: nothing";
    // With a width of zero no position can be turned into an index, neither for layout nor for a
    // tap. The one selection still counted below is the earlier tap on cell 1.
    source->width = 0;
    table->reloadData();
    EXPECT_TRUE(table->visibleCells().empty()) << "no width: no cell is placed";
    driver.tap({50, 40});
    EXPECT_EQ(source->selected.size(), 1u) << "and no tap selects";
}

class Pages : public QZPageViewDelegate
{
  public:
    ui::ViewPtr pageViewPageForIndex(QZPageView &, int index, const ui::ViewPtr &reused) override
    {
        ui::ViewPtr page = reused ? reused : std::make_shared<ui::View>();
        // The tag comes from the page, not from the cell that shows it. Starting at 100 keeps page
        // 0 apart from a tag of 0, which a test uses as its mark for "not refreshed".
        page->setTag(100 + index);
        return page;
    }
    void pageViewPageDidChanged(QZPageView &, int index) override { changes.push_back(index); }
    std::vector<int> changes;
};

class PagerTest : public WidgetTest
{
  protected:
    // The page count, the circular flag and the delegate are set before the reload, which builds
    // the cells from them.
    std::shared_ptr<QZPageView> makePager(int pages, bool circled, double width = 200)
    {
        auto pager = std::make_shared<QZPageView>(ui::Rect(0, 0, width, 100));
        pager->pageNumber = pages;
        pager->pageCircled = circled;
        pager->pageDelegate = delegate;
        window->addSubview(pager);
        pager->reloadData();
        return pager;
    }
    std::shared_ptr<Pages> delegate = std::make_shared<Pages>();
};

TEST_F(PagerTest, CircularPagingGoesRound)
{
    auto pager = makePager(3, true);
    // Cells 0 to 4 show pages 2, 0, 1, 2, 0. The real pages are in cells 1 to 3, so a page's cell
    // is its index plus one, and each end cell repeats the page from the other end.
    EXPECT_EQ(pager->contentSize().width, 5 * 200) << "n + 2 cells";
    EXPECT_EQ(pager->contentOffset().x, 200) << "on the real first page";
    EXPECT_EQ(pager->page()->tag(), 100);
    EXPECT_EQ(pager->visibleCellForIndex(1)->tag(), 100);

    // Cell 0 repeats page 2, so the pager moves on to cell 3 at 600, which shows the same page.
    pager->setContentOffset({0, 0}); // back from page 0
    EXPECT_EQ(pager->contentOffset().x, 3 * 200) << "ends on cell 3";
    EXPECT_EQ(pager->pageIndex(), 2);
    pager->setContentOffset({4 * 200, 0}); // forward from page 2
    EXPECT_EQ(pager->contentOffset().x, 200) << "ends on cell 1";
    EXPECT_EQ(pager->pageIndex(), 0);
    // Each trip round reports one change, not a second one for the jump, and the first placing at
    // cell 1 reports none.
    EXPECT_EQ(delegate->changes, (std::vector<int>{2, 0}));

    // The two extra cells must not be added to an empty pager, or it would be 400 wide.
    EXPECT_EQ(makePager(0, true)->contentSize().width, 0) << "no pages: no cells";
}

TEST_F(PagerTest, ReloadingAPageRefreshesTheCellsThatShowIt)
{
    auto pager = makePager(3, true);
    // Resting half-way over the last cell keeps the pager from jumping, so the repeat of page 0
    // stays in sight to be checked.
    pager->setContentOffset({700, 0}); // cells 3 and 4: pages 2 and 0
    ASSERT_EQ(pager->indexsForVisibleCells(), (std::vector<int>{3, 4}));
    EXPECT_EQ(pager->visibleCellForIndex(4)->tag(), 100) << "cell n + 1 shows page 0";
    // Both tags are wiped, so a tag that comes back proves that its cell was asked for again.
    pager->visibleCellForIndex(3)->setTag(0);
    pager->visibleCellForIndex(4)->setTag(0);
    // Page 0 belongs to cells 1 and 4, and only 4 is in sight. Cell 3 shows page 2 and must keep
    // its wiped tag.
    pager->reloadPageAtIndex(0);
    EXPECT_EQ(pager->visibleCellForIndex(4)->tag(), 100);
    EXPECT_EQ(pager->visibleCellForIndex(3)->tag(), 0);
    pager->reloadPageAtIndex(2);
    EXPECT_EQ(pager->visibleCellForIndex(3)->tag(), 102);
}

TEST_F(PagerTest, PageIndexBeforeLayoutAndAutomaticTurning)
{
    auto unsized = std::make_shared<QZPageView>();
    unsized->pageNumber = 3;
    unsized->setPageIndex(2);
    EXPECT_EQ(unsized->pageIndex(), 2) << "no content width yet: taken at once";

    auto pager = makePager(3, true);
    pager->setAutoScrollInterval(2);
    // Ticks fall due every 2 seconds, so the waits of 2.5, 2 and 2 end half a second after one,
    // never on it.
    wait(2.5);
    EXPECT_EQ(pager->pageIndex(), 1) << "one tick, one page";
    // Page 1 is at 400 and page 2 at 600, so 450 is on neither.
    pager->setContentOffset({450, 0}); // between two pages
    wait(2);
    EXPECT_EQ(pager->contentOffset().x, 450) << "a tick while moving does nothing";
    pager->setContentOffset({600, 0});
    EXPECT_EQ(pager->pageIndex(), 2);
    // Page 2 is in cell 3. The turn goes on to cell 4 at 800, then jumps to cell 1 at 200.
    wait(2);
    EXPECT_EQ(pager->pageIndex(), 0) << "round from the last page to the first";
    EXPECT_EQ(pager->contentOffset().x, 200);

    ui::Driver driver(window);
    driver.input().touchDown(0, {100, 50});
    // Four seconds cover two intervals, so a timer still turning would show.
    wait(4);
    EXPECT_EQ(pager->pageIndex(), 0) << "a finger down stops the turning";
    driver.input().touchUp(0, {100, 50});
    wait(2.5);
    EXPECT_EQ(pager->pageIndex(), 1) << "and lifting it starts it again";
    pager->setAutoScrollInterval(0);
    wait(4);
    EXPECT_EQ(pager->pageIndex(), 1);
}

TEST_F(PagerTest, WithoutCircularPagingTheLastPageTurnsBackToTheFirst)
{
    // Without the extra cells a page's cell has the page's own index, and page 2 at 400 is the end
    // of the content.
    auto pager = makePager(3, false);
    EXPECT_EQ(pager->contentSize().width, 3 * 200);
    pager->setPageIndex(2);
    EXPECT_EQ(pager->pageIndex(), 2);
    pager->setAutoScrollInterval(1);
    wait(1.5);
    EXPECT_EQ(pager->contentOffset().x, 0) << "never past the last page";
    EXPECT_EQ(pager->pageIndex(), 0);
    // The page set by hand is reported just like the one turned to by the timer.
    EXPECT_EQ(delegate->changes, (std::vector<int>{2, 0}));
}

TEST_F(WidgetTest, PageDotsFillTheWidth)
{
    // Five dots with four gaps of 10 leave 60 of the 100, so each dot is 12 wide and the next
    // starts 22 further on. The last one runs from 88 to 100.
    auto dots = std::make_shared<QZPageIndicator>(ui::Rect(0, 0, 100, 20));
    dots->pageNumber = 5;
    dots->gap = 10;
    dots->color = ui::Color::blueColor();
    dots->selectedColor = ui::Color::redColor();
    dots->setPageIndex(2);
    ui::ImagePtr shot = ui::renderView(*dots);
    for (int i = 0; i < 5; i++) {
        const int x = i * 22 + 6; // dots of 12 at 0, 22, 44, 66, 88
        EXPECT_TRUE(
            uitest::PixelIs(*shot, x, 10, i == 2 ? ui::Color::redColor() : ui::Color::blueColor()))
            << "dot " << i;
        EXPECT_TRUE(uitest::PixelIs(*shot, i * 22 + 12 + 4, 10, ui::Color::clear()))
            << "gap after dot " << i;
    }
    // A dot 12 high in a view 20 high covers 4 to 16, so row 2 is above it.
    EXPECT_TRUE(uitest::PixelIs(*shot, 6, 2, ui::Color::clear())) << "square dots centred";
}

} // namespace

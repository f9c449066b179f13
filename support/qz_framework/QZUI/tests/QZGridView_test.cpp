// Grids over real tables: column places, row counts, reuse of a row's cell
// views, single-cell reloads, the tap slop through the touch input, taps
// on a gap, and the index-based variant; the refresh grid and table with
// their states, insets, freeze and delegate defaults; the two-level bar.
#include <gtest/gtest.h>

#include "QZGridView.h"
#include "QZPieceProgressView.h"
#include "QZRefreshGridView.h"
#include "UIView+QZUI.h"
#include "qzui_test_support.h"
#include "ui_driver.h"

namespace
{

// Drives the grids in a real window and reads the outcome back from frames, tags and recorded
// calls. Cells is both data source and delegate: tests change its public fields, call reloadData()
// and lay the window out, and the grid then asks it for counts, sizes and views. Taps and refresh
// states come back into its vectors in the order they happened. The fixture's show() does the
// wiring in the order the tests need, and the table and progress-bar tests at the end use just the
// window or nothing from it.
class Cells : public QZGridViewDataSource, public QZRefreshGridViewDelegate
{
  public:
    int count = 10;
    int columns = 4;
    ui::Size size{231, 100};
    double gap = 10;
    // Counts requests for cell views, so a test can tell a single-cell reload from a reload of the
    // whole row.
    int asked = 0;
    std::vector<std::pair<int, int>> taps;
    // True marks the header and false the footer, followed by the new state number.
    std::vector<std::pair<bool, int>> states;
    // Answers the view passed for reuse when set.
    bool reuse = true;

    // Tags the view with its flat index, so row 1, column 2 of four columns gets 1 * 4 + 2 = 6.
    // With reuse on, the view passed in is handed straight back, which the grid sees as an
    // unchanged cell; a null one leads to a new view.
    ui::ViewPtr gridViewCellForRow(QZGridView &, int row, int column,
                                   const ui::ViewPtr &reused) override
    {
        asked++;
        ui::ViewPtr view = reuse && reused ? reused : std::make_shared<ui::View>();
        view->setTag(row * columns + column);
        view->setBackgroundColor(ui::Color::blueColor());
        return view;
    }
    int numberColumnsOfRowInGridView(QZGridView &) override { return columns; }
    double gapBetweenRowsInGridView(QZGridView &) override { return gap; }
    ui::Size cellSizeInGridView(QZGridView &) override { return size; }
    int numberCellsInGridView(QZGridView &) override { return count; }
    void gridViewDidSelectCellAtRow(QZGridView &, int row, int column) override
    {
        taps.push_back({row, column});
    }
    void gridViewRefreshStateDidChangedOnHeader(QZRefreshGridView &, int state) override
    {
        states.push_back({true, state});
    }
    void gridViewRefreshStateDidChangedOnFooter(QZRefreshGridView &, int state) override
    {
        states.push_back({false, state});
    }
};

class GridTest : public qzuitest::WidgetTest
{
  protected:
    // Source and delegate are set before the reload, and the layout pass afterwards makes the
    // table build its visible rows; without it there would be no cells to inspect.
    template <typename Grid> std::shared_ptr<Grid> show(ui::Rect frame = {0, 0, 1024, 700})
    {
        auto grid = std::make_shared<Grid>(frame);
        grid->setGridDataSource(cells);
        grid->setGridDelegate(cells);
        window->addSubview(grid);
        grid->reloadData();
        window->layoutIfNeeded();
        return grid;
    }
    // Left edges in subview order. Comparing the whole vector checks the number of views in the
    // row as well as their places.
    static std::vector<double> xs(const ui::TableViewCell &cell)
    {
        std::vector<double> out;
        for (const auto &v : cell.contentView()->subviews())
            out.push_back(v->frame().origin.x);
        return out;
    }
    // The fixture holds the strong reference for the whole test, since the grid's delegate setter
    // takes weak pointers.
    std::shared_ptr<Cells> cells = std::make_shared<Cells>();
};

TEST_F(GridTest, RowsColumnsAndPlaces)
{
    auto grid = show<QZGridView>();
    // Ten cells in rows of four need three rows, the last holding cells 8 and 9.
    EXPECT_EQ(grid->numberOfRowsInSection(0), 3);
    // The qualified call picks the kit table's own lookup, which returns the whole row's table
    // cell rather than one grid cell. The index path is section, then row.
    auto row0 = grid->ui::TableView::cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(row0);
    EXPECT_EQ(row0->reuseIdentifier(), "grid_cell");
    // Four cells of 231 take 924 of the 1024 points. The remaining 100 make five equal spaces of
    // 20, so each cell starts 251 after the last.
    EXPECT_EQ(xs(*row0), (std::vector<double>{20, 271, 522, 773}));
    EXPECT_EQ(row0->contentView()->subviews()[0]->frame().origin.y, 0);
    EXPECT_EQ(row0->frame().height(), 110) << "row gap plus cell height";
    // The short last row keeps the column places of a full one instead of being centred.
    EXPECT_EQ(xs(*grid->ui::TableView::cellForRowAtIndexPath({0, 2})),
              (std::vector<double>{20, 271}));
    EXPECT_EQ(grid->cellForRow(1, 2)->tag(), 6);
    EXPECT_FALSE(grid->cellForRow(2, 3)) << "cell 11 does not exist";
    EXPECT_TRUE(grid->clipsToBounds());

    // Odd widths cut x toward zero: 20.8, 271.6, 522.4, 773.2.
    cells->size = {230, 100};
    // The spare width is now 1024 - 920 = 104, or 20.8 for each of the five spaces, and the cells
    // step by 250.8.
    grid->reloadData();
    window->layoutIfNeeded();
    EXPECT_EQ(xs(*grid->ui::TableView::cellForRowAtIndexPath({0, 0})),
              (std::vector<double>{20, 271, 522, 773}));

    cells->count = 0;
    grid->reloadData();
    EXPECT_EQ(grid->numberOfRowsInSection(0), 0);
}

TEST_F(GridTest, ReusedRowsDropTheirSpareViews)
{
    cells->count = 400;
    auto grid = show<QZGridView>();
    auto full = grid->ui::TableView::cellForRowAtIndexPath({0, 0});
    ASSERT_EQ(full->contentView()->subviews().size(), 4u);
    // The last row holds 400 - 99 * 4 = 4 cells; make it hold 2 and scroll
    // there, so a full row's table cell is reused for it.
    cells->count = 398;
    // Row 99 starts at index 396, so 398 cells leave it two.
    grid->reloadData();
    grid->scrollToRow(99, ui::TableViewScrollPosition::Bottom, false);
    window->layoutIfNeeded();
    auto last = grid->ui::TableView::cellForRowAtIndexPath({0, 99});
    ASSERT_TRUE(last);
    EXPECT_EQ(xs(*last), (std::vector<double>{20, 271}));

    // A data source that never reuses: new views replace the spare ones.
    cells->reuse = false;
    grid->scrollToRow(0, ui::TableViewScrollPosition::Top, false);
    window->layoutIfNeeded();
    // Exactly four views: the new ones must take the place of those the reused table cell brought
    // along, not join them.
    EXPECT_EQ(grid->ui::TableView::cellForRowAtIndexPath({0, 0})->contentView()->subviews().size(),
              4u);
}

TEST_F(GridTest, SingleCellReload)
{
    auto grid = show<QZGridView>();
    auto before = grid->cellForRow(0, 1);
    int asked = cells->asked;
    grid->reloadCellForRow(0, 1);
    // One more request, not four: the other columns of the row are not asked for again.
    EXPECT_EQ(cells->asked, asked + 1);
    EXPECT_EQ(grid->cellForRow(0, 1), before) << "the same view leaves the row alone";

    cells->reuse = false;
    grid->reloadCellForRow(0, 1);
    auto after = grid->cellForRow(0, 1);
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    // The replaced view must leave the row, or it would stay beneath the new one at the same
    // place.
    EXPECT_FALSE(before->superview());
    EXPECT_EQ(after->frame(), ui::Rect(271, 0, 231, 100));
    grid->reloadCellForRow(50, 0); // not on screen: nothing
}

TEST_F(GridTest, TapsWithinTwentyPoints)
{
    auto grid = show<QZGridView>();
    grid->setScrollEnabled(false); // the pan would take a moving touch
    ui::Driver driver(window);
    auto &input = driver.input();
    // A touch counts as a tap while it moves less than 20 points on each axis, in either
    // direction. Moving 19 and 19 passes although the straight distance is about 26.9, whereas
    // exactly 20 on one axis fails. The point x 515 falls between column 1, ending at 502, and
    // column 2, starting at 522; y 215 is below the cells of row 1, which end at 210.
    struct Case {
        ui::Point down, up;
        bool tap;
    };
    // Cell (1, 2): x 522..753, row 1 at y 110..220 (cells 0..100).
    const Case cases[] = {
        {{600, 150}, {600, 150}, true},   {{600, 150}, {619, 169}, true},
        {{600, 150}, {619.9, 150}, true}, {{600, 150}, {620, 150}, false},
        {{600, 150}, {600, 170}, false},  {{600, 170}, {600, 150}, false},
        {{515, 150}, {515, 150}, false}, // the gap between two cells
        {{600, 215}, {600, 215}, false}, // the row gap below the cells
    };
    for (const auto &c : cases) {
        // Cleared for each case, so a tap left from an earlier one cannot satisfy this one.
        cells->taps.clear();
        input.touchDown(0, c.down);
        driver.wait(0.05);
        input.touchMove(0, c.up);
        driver.wait(0.05);
        input.touchUp(0, c.up);
        driver.wait(0.05);
        if (c.tap)
            EXPECT_EQ(cells->taps, (std::vector<std::pair<int, int>>{{1, 2}}))
                << c.down.x << "," << c.down.y << " -> " << c.up.x << "," << c.up.y;
        else
            EXPECT_TRUE(cells->taps.empty())
                << c.down.x << "," << c.down.y << " -> " << c.up.x << "," << c.up.y;
    }
    // The point used next lies inside cell (1, 2), a tap that would be reported if a delegate were
    // set.
    grid->setGridDelegate(std::weak_ptr<QZGridViewDelegate>());
    grid->handleCellTapEvent({600, 150}); // no delegate: nothing
}

TEST_F(GridTest, GridTwoFindsByIndexBelowTheGap)
{
    auto grid = show<QZGridView2>();
    auto row0 = grid->ui::TableView::cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(row0);
    // This variant puts the row gap above the cells: they start at y 10 in the 110-point row,
    // where the plain grid starts them at 0.
    EXPECT_EQ(row0->contentView()->subviews()[1]->frame(), ui::Rect(271, 10, 231, 100));
    EXPECT_EQ(grid->cellForRow(0, 3), row0->contentView()->subviews()[3]);

    ui::Driver driver(window);
    grid->setScrollEnabled(false);
    auto &input = driver.input();
    // Moves 40 points across and 30 down, well past the plain grid's limit, yet both ends lie in
    // cell (1, 2), which covers x 522 to 753 and y 120 to 220.
    input.touchDown(0, {600, 130});
    input.touchMove(0, {640, 160});
    input.touchUp(0, {640, 160});
    driver.wait(0.05);
    EXPECT_EQ(cells->taps, (std::vector<std::pair<int, int>>{{1, 2}})) << "no movement limit";

    cells->reuse = false;
    auto old = grid->cellForRow(0, 1);
    grid->reloadCellForRow(0, 1);
    EXPECT_NE(grid->cellForRow(0, 1), old);
    EXPECT_EQ(grid->cellForRow(0, 1)->frame(), ui::Rect(271, 10, 231, 100));
}

// Adds counters for the two scrolling callbacks that Cells leaves at their defaults.
class ScrollCounter : public Cells
{
  public:
    int scrolls = 0, ends = 0;
    void gridViewDidScroll(QZGridView &) override { scrolls++; }
    void gridViewDidEndDragging(QZGridView &, bool) override { ends++; }
};

TEST_F(GridTest, ScrollingForwarded)
{
    auto counter = std::make_shared<ScrollCounter>();
    counter->count = 100;
    for (bool two : {false, true}) {
        counter->scrolls = counter->ends = 0;
        // The two branches make pointers to different classes, so one is converted explicitly to
        // give the conditional a common type.
        std::shared_ptr<QZGridView> grid =
            two ? std::shared_ptr<QZGridView>(
                      std::make_shared<QZGridView2>(ui::Rect(0, 0, 1024, 700)))
                : std::make_shared<QZGridView>(ui::Rect(0, 0, 1024, 700));
        grid->setGridDataSource(counter);
        grid->setGridDelegate(counter);
        window->addSubview(grid);
        grid->reloadData();
        // A hundred cells make 25 rows of 110, or 2750 points in a 700-point view, so this upward
        // drag of 300 has room to scroll.
        ui::Driver(window).drag({500, 500}, {500, 200});
        EXPECT_EQ(counter->ends, 1) << two;
        EXPECT_EQ(counter->scrolls > 0, !two) << "QZGridView2 passes no did-scroll";
        // Taken out of the window so that the next grid alone gets the drag.
        grid->removeFromSuperview();
    }
}

// Refresh grid and table.

TEST_F(GridTest, RefreshGridStatesInsetsAndFreeze)
{
    // One row of 110 points is far shorter than the view, which puts the footer at the view's
    // height of 700 rather than right after the row.
    cells->count = 3; // one short row
    auto grid = show<QZRefreshGridView>();
    auto header = std::make_shared<ui::View>(ui::Rect(0, 0, 10, 60));
    auto footer = std::make_shared<ui::View>(ui::Rect(0, 0, 10, 50));
    grid->setRefreshHeader(header);
    grid->setRefreshFooter(footer);
    grid->setRefreshHeaderEnabled(true);
    grid->setRefreshFooterEnabled(true);
    grid->setFrozenWhenRefreshing(true);
    grid->reloadData();
    EXPECT_EQ(grid->viewWithTag(777), header);
    // The header keeps its height of 60 and sits just above the content; its width of 10 is
    // stretched to the grid's.
    EXPECT_EQ(header->frame(), ui::Rect(0, -60, 1024, 60));
    EXPECT_EQ(footer->frame(), ui::Rect(0, 700, 1024, 50)) << "a short content: at the height";

    // Stands in for a finger lifting at offset y: the offset change runs the scroll handling
    // first, then the end of dragging is reported by hand, without deceleration.
    auto release = [&](double y) {
        grid->setContentOffset({0, y});
        grid->scrollViewDidEndDragging(*grid, false);
    };
    grid->setContentOffset({0, -59});
    EXPECT_TRUE(cells->states.empty());
    // The threshold includes the header's full height: -59 does nothing, -60 makes it ready.
    // Getting ready does not start a refresh; that takes a release at or beyond this offset.
    grid->setContentOffset({0, -60});
    EXPECT_EQ(grid->headerState(), QZRefreshStateReady);
    release(-59);
    EXPECT_FALSE(grid->refreshOnHeader());
    release(-60);
    EXPECT_TRUE(grid->refreshOnHeader());
    EXPECT_EQ(grid->headerState(), QZRefreshStateRefreshing);
    // The inset equals the header's height, leaving room for it while the refresh runs.
    EXPECT_EQ(grid->contentInset().top, 60);
    EXPECT_FALSE(grid->isUserInteractionEnabled());
    grid->setContentOffset({0, -20});
    EXPECT_EQ(grid->headerState(), QZRefreshStateRefreshing) << "scrolling leaves state 2 alone";
    // Repeating the current value must be silent. Neither this call nor the second switch-off
    // below adds a state to the list.
    grid->setRefreshOnHeader(true);
    grid->setRefreshOnHeader(false);
    grid->setRefreshOnHeader(false);
    EXPECT_TRUE(grid->contentInset().isZero());
    EXPECT_TRUE(grid->isUserInteractionEnabled());
    using S = std::vector<std::pair<bool, int>>;
    // In order: ready at -60, back to 0 at -59, ready again at -60, refreshing on release, and 0
    // when switched off.
    EXPECT_EQ(cells->states, (S{{true, 1}, {true, 0}, {true, 1}, {true, 2}, {true, 0}}));

    // The footer arms past its own height below the view's end.
    cells->states.clear();
    grid->setContentOffset({0, 49});
    EXPECT_TRUE(cells->states.empty());
    // Offset 50 equals the footer's height, so the scroll gives state 1 and the release state 2;
    // 49 gave nothing.
    release(50);
    EXPECT_EQ(cells->states, (S{{false, 1}, {false, 2}}));
    EXPECT_EQ(grid->contentInset().bottom, 50);
    grid->setRefreshOnFooter(false);
    EXPECT_TRUE(grid->contentInset().isZero()) << "switched off at once";
}

// Overrides the header callback alone, so the table also has to work with the delegate's defaults
// for the rest.
class OnlyStates : public QZRefreshTableViewDelegate
{
  public:
    std::vector<std::pair<bool, int>> states;
    void tableViewRefreshStateDidChangedOnHeader(QZRefreshTableView &, int s) override
    {
        states.push_back({true, s});
    }
};

TEST_F(GridTest, RefreshTableDefaultsAndStates)
{
    auto table = std::make_shared<QZRefreshTableView>(ui::Rect(0, 0, 600, 500));
    auto owner = std::make_shared<OnlyStates>();
    // Supplies rows but no heights, which leaves the table to its default of 44.
    struct Source : ui::TableViewDataSource {
        int numberOfRowsInSection(ui::TableView &, int) override { return 3; }
        ui::TableViewCellPtr cellForRowAtIndexPath(ui::TableView &, const ui::IndexPath &) override
        {
            return std::make_shared<ui::TableViewCell>();
        }
    };
    auto source = std::make_shared<Source>();
    table->setDataSource(source);
    table->setRefreshDelegate(owner);
    window->addSubview(table);
    table->setRefreshHeader(std::make_shared<ui::View>(ui::Rect(0, 0, 10, 60)));
    table->setRefreshHeaderEnabled(true);
    table->reloadData();
    window->layoutIfNeeded();
    // The table acts as its own table delegate, while the owner set above hears of refresh states
    // through the separate refresh delegate.
    EXPECT_EQ(table->tableDelegate().get(), table.get());
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}).origin.y, 44) << "rows 44 high by default";
    // Three rows of 44 come to 132, less than the view's 500.
    EXPECT_EQ(table->contentSize().height, 500) << "raised to the view's height";
    EXPECT_EQ(table->refreshHeader()->frame(), ui::Rect(0, -60, 600, 60));

    // Switched on from code rather than by a drag, so the state goes straight to 2 without passing
    // through 1.
    table->setRefreshOnHeader(true);
    EXPECT_EQ(table->contentInset().top, 60);
    table->setRefreshOnHeader(false);
    EXPECT_EQ(owner->states, (std::vector<std::pair<bool, int>>{{true, 2}, {true, 0}}));
}

// The framework's two-level bar.

std::vector<ui::ImageViewPtr> pieces()
{
    // Drawn at twice the resolution: caps 14 wide, middles 100, 20 high.
    std::vector<ui::ImageViewPtr> out;
    // Three bars of left cap, middle and right cap, in that order, make the nine pieces the view
    // requires.
    for (int bar = 0; bar < 3; bar++)
        for (double w : {14.0, 100.0, 14.0})
            out.push_back(std::make_shared<ui::ImageView>(ui::Rect(0, 0, w, 20)));
    return out;
}

TEST_F(GridTest, TwoProgressViewCapsAndSecondBar)
{
    EXPECT_FALSE(QZTwoProgressView::initWithImages({})) << "nine pieces or nothing";
    auto bar = QZTwoProgressView::initWithImages(pieces());
    ASSERT_TRUE(bar);
    // Half the drawn size: (14 + 100 + 14) / 2 = 64 wide and 20 / 2 = 10 high.
    EXPECT_EQ(bar->frame(), ui::Rect(0, 0, 64, 10));
    EXPECT_EQ(bar->layer()->cornerRadius(), 4);
    UIViewX::setWidth(*bar, 200);
    auto &right = *bar->piece(QZPieceProgressView::ProgressRight);
    // The right cap shows at its halved width of 7 once progress is past 0.98; at 0.98 itself it
    // is still hidden.
    for (auto [p, cap] : {std::pair{0.99f, 7.0}, {0.98f, 0.0}, {0.5f, 0.0}}) {
        bar->setProgress(p);
        EXPECT_EQ(right.frame().width(), cap) << p;
    }
    bar->setProgress(0.5f);
    // Half of 200 is 100, less 7 for each cap. The right cap's share is taken off even though that
    // cap has no width here.
    EXPECT_EQ(bar->piece(QZPieceProgressView::ProgressMiddle)->frame().width(), 100 - 14);

    auto &second = *bar->piece(QZPieceProgressView::SecondMiddle);
    bar->setProgress(0.5f, 0.5f);
    double equal = second.frame().width();
    // The second value is ahead by 0.00011, which adds about 0.02 points on a 200-point bar. The
    // tolerance absorbs that, so the difference measured is the one point taken off when both
    // values are equal.
    bar->setProgress(0.5f, 0.50001f + 0.0001f);
    EXPECT_NEAR(second.frame().width() - equal, 1, 0.05) << "equal values: one point shorter";
    EXPECT_EQ(bar->piece(QZPieceProgressView::SecondRight)->frame().width(), 7);
    EXPECT_EQ(right.frame().width(), 0);

    // At zero the left cap disappears too, so no stub of the bar remains.
    bar->setProgress(0);
    EXPECT_EQ(bar->piece(QZPieceProgressView::ProgressMiddle)->frame().width(), 0);
    EXPECT_EQ(bar->piece(QZPieceProgressView::ProgressLeft)->frame().width(), 0);
}

} // namespace

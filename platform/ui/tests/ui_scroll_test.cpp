// Scroll views under a finger on the virtual clock: a drag past the top held
// at -66 and sprung back with the delegate's calls in order, paging snaps,
// flings that stop inside the content, animated moves and the observable
// content size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_driver.h"
#include "ui_scroll_view.h"
#include "ui_test_support.h"

using namespace ui;

namespace
{

// Records the calls, runs of didScroll folded into one entry.
class Recorder : public ScrollViewDelegate
{
  public:
    std::vector<std::string> calls;
    void scrollViewDidScroll(ScrollView &) override
    {
        // The number of scroll calls depends on how many steps a movement takes, so a run counts
        // once. Only neighbours are folded: a drag and the spring back after it give two entries
        // when other calls come between them.
        if (calls.empty() || calls.back() != "didScroll")
            calls.push_back("didScroll");
    }
    void scrollViewWillBeginDragging(ScrollView &) override
    {
        calls.push_back("willBeginDragging");
    }
    void scrollViewDidEndDragging(ScrollView &, bool decelerate) override
    {
        // The flag becomes part of the entry, so comparing the list checks the argument along with
        // the order.
        calls.push_back(decelerate ? "didEndDragging:yes" : "didEndDragging:no");
    }
    void scrollViewWillBeginDecelerating(ScrollView &) override
    {
        calls.push_back("willBeginDecelerating");
    }
    void scrollViewDidEndDecelerating(ScrollView &) override
    {
        calls.push_back("didEndDecelerating");
    }
    void scrollViewDidEndScrollingAnimation(ScrollView &) override
    {
        calls.push_back("didEndScrollingAnimation");
    }
};

class ScrollTest : public uitest::UiTest
{
  protected:
    void SetUp() override
    {
        UiTest::SetUp();
        root = std::make_shared<View>(Rect(0, 0, 400, 300));
        scroll = std::make_shared<ScrollView>(Rect(50, 50, 300, 200));
        // The view shows 200 of 1000 points, so the vertical offset ranges from 0 to 800 and there
        // is no horizontal range. Touch points in the tests are in the root's coordinates, not the
        // scroll view's.
        scroll->setContentSize({300, 1000});
        scroll->setDelegate(recorder);
        root->addSubview(scroll);
    }
    // Finger down, moved in 10-point steps, held, then lifted.
    void dragAndHold(Point from, Point to, Driver &driver)
    {
        auto &in = driver.input();
        in.touchDown(0, from);
        // The longer axis sets the number of steps, rounded down: 100 points give 10 steps. A
        // distance below 10 gives none, and the finger then goes straight from down to up.
        int steps =
            static_cast<int>(std::max(std::abs(to.x - from.x), std::abs(to.y - from.y)) / 10);
        for (int i = 1; i <= steps; i++) {
            driver.wait(Driver::kStep);
            double f = double(i) / steps;
            // Positions are worked out from the start point instead of being added up, so the last
            // step, with f = 1, lands on the target without drift.
            in.touchMove(0, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
        }
        // The pause lets the finger's speed die away before it lifts; otherwise the lift could
        // count as a throw.
        driver.wait(0.5);
        in.touchUp(0, to);
    }
    ViewPtr root;
    std::shared_ptr<ScrollView> scroll;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

} // namespace

TEST_F(ScrollTest, DragPastTopHeldThenSpringsBack)
{
    Driver driver(root);
    auto &in = driver.input();
    in.touchDown(0, {200, 100});
    // The moves run from 110 to 231 in steps of 11. The extra move to 232 after the loop makes the
    // whole pull 132 points, half of which is the expected 66.
    for (int y = 110; y <= 232; y += 11) {
        driver.wait(Driver::kStep);
        in.touchMove(0, {200, double(y)});
    }
    in.touchMove(0, {200, 232});
    // Past the edge the content follows the finger at half its pace.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, -66);
    EXPECT_TRUE(scroll->isDragging());
    // With the finger still down the content must stay stretched; the spring back may start only
    // at the lift.
    driver.wait(1);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, -66);
    in.touchUp(0, {200, 232});
    EXPECT_TRUE(scroll->isDecelerating());
    driver.wait(ScrollView::kBounceDuration + 0.1);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    EXPECT_FALSE(scroll->isDecelerating());
    // The finger was at rest when it lifted, yet the drag ends with "yes", because the way back to
    // the edge counts as deceleration.
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{
                                   "willBeginDragging", "didScroll", "didEndDragging:yes",
                                   "willBeginDecelerating", "didScroll", "didEndDecelerating"}));
}

TEST_F(ScrollTest, DragHeldInsideEndsAtRest)
{
    Driver driver(root);
    dragAndHold({200, 200}, {200, 100}, driver);
    driver.wait(1);
    // Inside the content the offset follows the finger one to one: 100 points up give an offset of
    // 100.
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 100}));
    EXPECT_EQ(recorder->calls,
              (std::vector<std::string>{"willBeginDragging", "didScroll", "didEndDragging:no"}));
}

TEST_F(ScrollTest, FlingDeceleratesAndStopsInsideContent)
{
    Driver driver(root);
    driver.swipe({200, 240}, {200, 60}, 0.1);
    EXPECT_TRUE(scroll->isDecelerating());
    double during = scroll->contentOffset().y;
    driver.wait(0.2);
    EXPECT_GT(scroll->contentOffset().y, during);
    driver.wait(5);
    EXPECT_FALSE(scroll->isDecelerating());
    // The finger itself travelled 180 points, so a larger offset proves that the content ran on
    // after the lift.
    EXPECT_GT(scroll->contentOffset().y, 180);
    EXPECT_LE(scroll->contentOffset().y, scroll->maximumOffset().y);
    EXPECT_EQ(recorder->calls.back(), "didEndDecelerating");

    // A throw toward the end stops at the last offset, not beyond.
    for (int i = 0; i < 6; i++) {
        driver.swipe({200, 240}, {200, 60}, 0.05);
        driver.wait(5);
    }
    // Content height 1000 less the view's 200. Each throw starts from rest, thanks to the long
    // wait, and six of 180 points or more are plenty to reach the end.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 800);
}

TEST_F(ScrollTest, PagingSnapsToWholePages)
{
    // Three pages of 300 points side by side, with no vertical range left.
    scroll->setContentSize({900, 200});
    scroll->setPagingEnabled(true);
    struct Case {
        const char *what;
        double fromX, toX;
        bool held;
        double page;
    };
    // Held drags are judged by distance: 100 points is less than half a page and goes back, 200 is
    // more and goes on. A throw is judged by its direction, so 60 quick points are enough to turn
    // the page.
    const Case cases[] = {
        {"short drag held: back", 250, 150, true, 0},
        {"long drag held: next", 320, 120, true, 300},
        {"short quick throw: next", 250, 190, false, 300},
        {"a throw before the first page stays on it", 190, 250, false, 0},
    };
    for (const auto &c : cases) {
        scroll->setContentOffset({});
        Driver driver(root);
        if (c.held)
            dragAndHold({c.fromX, 150}, {c.toX, 150}, driver);
        else
            driver.swipe({c.fromX, 150}, {c.toX, 150}, 0.06);
        driver.wait(1);
        EXPECT_DOUBLE_EQ(scroll->contentOffset().x, c.page) << c.what;
        // The snap reports itself as deceleration even after a held drag. The recorder is not
        // emptied between cases, so only its last entry can be compared.
        EXPECT_EQ(recorder->calls.back(), "didEndDecelerating") << c.what;
    }
}

TEST_F(ScrollTest, AnimatedMovesAndRectToVisible)
{
    scroll->setContentOffset({0, 300}, true);
    // An animated move changes nothing at the call itself; the offset moves only as the virtual
    // clock advances.
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 0}));
    Driver driver(root);
    driver.wait(ScrollView::kAnimationDuration + 0.05);
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 300}));
    EXPECT_EQ(recorder->calls.back(), "didEndScrollingAnimation");

    // Least movement: below the view aligns the rect's bottom, above its top.
    scroll->scrollRectToVisible({0, 600, 10, 50}, false);
    // The rect ends at 650, and 650 - 200 puts that bottom edge at the bottom of the view.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 450);
    scroll->scrollRectToVisible({0, 100, 10, 50}, false);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 100);
    scroll->scrollRectToVisible({0, 120, 10, 50}, false);
    // The rect from 120 to 170 is already within the visible 100 to 300, so nothing moves.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 100);
    // Never past the content's end.
    scroll->scrollRectToVisible({0, 990, 10, 50}, false);
    // Aligning the bottom at 1040 would ask for 840, which is held to the limit of 800.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, 800);

    // The inset widens the range.
    scroll->setContentInset({60, 0, 0, 0});
    EXPECT_EQ(scroll->minimumOffset(), (Point{0, -60}));
}

TEST_F(ScrollTest, ContentSizeIsObservable)
{
    std::vector<Size> seen;
    scroll->contentSizeProperty().addObserver(
        [&](const Size &, const Size &now) { seen.push_back(now); });
    scroll->setContentSize({300, 2000});
    scroll->setContentSize({300, 2000});
    // Setting an equal size still notifies, so observers must expect repeats.
    EXPECT_EQ(seen, (std::vector<Size>{{300, 2000}, {300, 2000}}));
}

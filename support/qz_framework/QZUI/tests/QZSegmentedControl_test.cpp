// The segmented control: its width in each sizing mode, the more-arrows,
// the sliding selection picture, and value changes against repeated taps.
#include <gtest/gtest.h>

#include "QZSegmentedControl.h"
#include "qzui_test_support.h"
#include "ui_driver.h"

namespace
{

// Both counters belong to the fixture and add up over every control a test makes, so checks
// compare totals or a difference.
class SegmentedTest : public qzuitest::WidgetTest
{
  protected:
    // Segments 80 wide with margins of 10 make the sums easy: five take 5 * 80 + 4 * 10 = 440.
    std::shared_ptr<QZSegmentedControl> makeControl(int n, bool animated = false)
    {
        auto control = std::make_shared<QZSegmentedControl>(ui::Rect(10, 100, 600, 40));
        control->segmentWidth = 80;
        control->segmentMargin = 10;
        control->animatedSlided = animated;
        // This makes the segments that the loop then fills by index, so it has to come first.
        control->setNumberOfSegments(n);
        for (int i = 0; i < n; i++)
            control->setImage(nullptr, nullptr, "第" + std::to_string(i) + "页", i);
        window->addSubview(control);
        control->addHandler([this](ui::Control &) { changes++; }, ui::ControlEventValueChanged);
        control->addHandler([this](ui::Control &) { repeats++; }, ui::ControlEventTouchUpInside);
        return control;
    }
    int changes = 0;
    int repeats = 0;
};

TEST_F(SegmentedTest, WidthsOfEachSizingMode)
{
    auto arrow = ui::Image::withColor(ui::Color::redColor(), {24, 40});
    // Three visible segments take 3 * 80 + 2 * 10 = 260, and a gap of 12 on each side makes 284.
    // With a limit of six, each of the five counts with its margin: 5 * 90 = 450, though the
    // content stays 440.
    struct Case {
        const char *name;
        bool fit;
        int maxVisible;
        bool showArrow;
        double width;
        bool arrows;
    } cases[] = {
        {"all segments", true, 0, false, 440, false},
        {"three of five", false, 3, false, 284, true},
        {"three of five, arrows asked", false, 3, true, 284, true},
        {"six of five (a trailing margin counts)", false, 6, false, 450, false},
        {"own width kept", false, 0, false, 600, false},
    };
    for (const Case &c : cases) {
        // A new control for each case, removed at the end, keeps sizes and arrows of one case out
        // of the next.
        auto control = makeControl(5);
        control->sizeToFitSegments = c.fit;
        control->maxVisibleSegmnetNumber = c.maxVisible;
        control->showMoreArrow = c.showArrow;
        control->arrowGap = 12;
        control->setLeftArrow(arrow);
        control->setRightArrow(arrow);
        // The sizing fields are plain members, so nothing follows from setting them until a layout
        // is asked for.
        control->requestLayout();
        EXPECT_EQ(control->frame().width(), c.width) << c.name;
        EXPECT_EQ(control->scrollView()->contentSize(), ui::Size(440, 40)) << c.name;
        EXPECT_EQ(control->leftArrowView()->superview() == control, c.arrows) << c.name;
        if (c.arrows) {
            EXPECT_EQ(control->scrollView()->frame(), ui::Rect(12, 0, c.width - 24, 40));
            // Each arrow is centred in its gap of 12, so 6 from the control's edge; the right one
            // sits at 284 - 6 = 278.
            EXPECT_EQ(control->leftArrowView()->center(), ui::Point(6, 20));
            EXPECT_EQ(control->rightArrowView()->center(), ui::Point(c.width - 6, 20));
            EXPECT_TRUE(control->leftArrowView()->isHidden()) << "at the start";
            EXPECT_FALSE(control->rightArrowView()->isHidden());
            // 440 - 260 = 180 is the furthest offset. Scrolling alone must swap the arrows, with
            // no new layout asked for.
            control->scrollView()->setContentOffset({440 - 260, 0});
            EXPECT_FALSE(control->leftArrowView()->isHidden()) << "scrolled to the end";
            EXPECT_TRUE(control->rightArrowView()->isHidden());
        }
        control->removeFromSuperview();
    }
}

TEST_F(SegmentedTest, FittedSegmentsTakeTheirTitleWidth)
{
    auto control = makeControl(2);
    control->segmentSizeIsEqual = false;
    control->segmentWidth = 30;
    control->fontSize = 20;
    control->setImage(nullptr, nullptr, "标题", 0);
    control->setImage(nullptr, nullptr, "长", 1);
    // The numbers below rest on 20 for each character at this size, so that is asserted before
    // they are used.
    ASSERT_EQ(ui::measureText("标题", ui::Font::systemFont(20)).width, 40) << "fixture";
    control->requestLayout();
    // The first is 40 + 2 * 3 = 46 wide, so the second starts at 46 + 10 = 56. One character needs
    // only 20 + 6 = 26 and is raised to 30.
    EXPECT_EQ(control->segmentAtIndex(0)->frame(), ui::Rect(0, 0, 46, 40))
        << "a title 40 wide with padding 3";
    EXPECT_EQ(control->segmentAtIndex(1)->frame(), ui::Rect(56, 0, 30, 40))
        << "at least segmentWidth";
}

TEST_F(SegmentedTest, DivisionsSitInTheMargins)
{
    auto control = std::make_shared<QZSegmentedControl>(ui::Rect(0, 0, 400, 40));
    control->segmentWidth = 80;
    control->segmentMargin = 10;
    control->divisionImage = ui::Image::withColor(ui::Color::black(), {4, 60});
    control->setNumberOfSegments(4);
    control->requestLayout();
    ASSERT_EQ(control->divisions().size(), 3u);
    for (int i = 0; i < 3; i++) {
        // Each division is centred in its margin: for i = 1 that is 160 + 10 + 5 = 175. The
        // picture of 4 by 60 is drawn at half size.
        EXPECT_EQ(control->divisions()[i]->center(), ui::Point(80 * (i + 1) + 10 * i + 5, 20));
        EXPECT_EQ(control->divisions()[i]->frame().size, ui::Size(2, 30));
    }
    EXPECT_EQ(control->indexOfSegmentForTitle("无此标题"), -1);
}

TEST_F(SegmentedTest, SelectionSlidesAndRepeatedTapsAreNoChange)
{
    auto control = makeControl(3, true);
    control->setSlidedImage(ui::Image::withColor(ui::Color::blueColor(), {20, 20}));
    control->sizeToFitSegments = true;
    control->requestLayout();
    const auto &slide = control->slidedImageView();
    EXPECT_TRUE(slide->isHidden()) << "nothing selected yet";
    EXPECT_EQ(control->scrollView()->subviews().front(), slide) << "behind the segments";

    ui::Driver driver(window);
    driver.tap(*control->segmentAtIndex(1));
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(slide->isHidden());
    // The first selection has nothing to slide from, and the picture is checked with no wait; the
    // later move gets 0.4 seconds.
    EXPECT_EQ(slide->frame(), control->segmentAtIndex(1)->frame());
    EXPECT_TRUE(control->segmentAtIndex(1)->isSelected());

    // The first tap may have sent a touch-up too, so only the difference made by the second tap is
    // checked.
    int upsBefore = repeats;
    driver.tap(*control->segmentAtIndex(1));
    EXPECT_EQ(changes, 1) << "the selected segment again: no value change";
    EXPECT_EQ(repeats, upsBefore + 1) << "but touch-up-inside actions";

    // Selecting from code counts as a value change as well: one from the tap, one here and one for
    // -1, which clears the selection, make the 3 at the end.
    control->setSelectedSegmentIndex(2);
    wait(0.4);
    EXPECT_EQ(slide->frame(), control->segmentAtIndex(2)->frame());
    EXPECT_FALSE(control->segmentAtIndex(1)->isSelected());

    control->setSelectedSegmentIndex(-1);
    EXPECT_TRUE(slide->isHidden());
    EXPECT_EQ(changes, 3);
}

} // namespace

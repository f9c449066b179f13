// Alerts, popovers and windows: the delegate's calls of a tapped alert in
// order, a subclass that keeps its box up, buttons with the cancel button
// first, popovers dismissed by a tap outside, windows in level order, and a
// navigation screen with a table, an alert and a popover rendered to a PNG.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui_alert_view.h"
#include "ui_application.h"
#include "ui_driver.h"
#include "ui_dump.h"
#include "ui_navigation_controller.h"
#include "ui_pop_tip_view.h"
#include "ui_popover.h"
#include "ui_scroll_view.h"
#include "ui_table_view_controller.h"
#include "ui_test_support.h"
#include "ui_window.h"

using namespace ui;

namespace
{

using Log = std::vector<std::string>;

// One recorder serves as delegate for both alerts and popovers. Each callback appends a line to a
// single log, the button index included where there is one, so a test compares the whole sequence
// at once and notices a missing, extra or misplaced call.
class AlertRecorder : public AlertViewDelegate, public PopoverControllerDelegate
{
  public:
    Log log;
    void clickedButtonAtIndex(AlertView &, int i) override
    {
        log.push_back("clicked " + std::to_string(i));
    }
    void willPresentAlertView(AlertView &) override { log.push_back("willPresent"); }
    void didPresentAlertView(AlertView &) override { log.push_back("didPresent"); }
    void willDismissWithButtonIndex(AlertView &, int i) override
    {
        log.push_back("willDismiss " + std::to_string(i));
    }
    void didDismissWithButtonIndex(AlertView &, int i) override
    {
        log.push_back("didDismiss " + std::to_string(i));
    }
    void popoverControllerDidDismissPopover(PopoverController &) override
    {
        log.push_back("popoverDismissed");
    }
};

// Keeps the box up while told to.
class StubbornAlert : public AlertView
{
  public:
    using AlertView::AlertView;
    // Starts true, so the box refuses to go until a test clears the flag.
    bool keep = true;
    // Taps and dismissals by code both come through here. With the base call left out the delegate
    // hears nothing at all, not even the click, because the base class reports that from within
    // this method too.
    void dismissWithClickedButtonIndex(int index, bool animated) override
    {
        if (!keep)
            AlertView::dismissWithClickedButtonIndex(index, animated);
    }
};

// Gives each test its own visible key window and an empty log. The members are built with the
// fixture, before SetUp runs, but the window is made key only after the base class has set up.
class AlertTest : public uitest::UiTest
{
  protected:
    void SetUp() override
    {
        UiTest::SetUp();
        main->makeKeyAndVisible();
    }
    WindowPtr main = std::make_shared<Window>();
    std::shared_ptr<AlertRecorder> recorder = std::make_shared<AlertRecorder>();
};

class Rows : public TableViewController
{
  public:
    int numberOfRowsInSection(TableView &, int) override { return 40; }
    // A reused cell still carries the values of the row it showed before, so the texts and the
    // accessory are set on both paths, not just for a new cell.
    TableViewCellPtr cellForRowAtIndexPath(TableView &table, const IndexPath &path) override
    {
        auto cell = table.dequeueReusableCellWithIdentifier("task");
        if (!cell)
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::Value1, "task");
        cell->textLabel()->setText("Task " + std::to_string(path.row + 1));
        // Spreads the percentages without random numbers, so the picture is the same in every run:
        // row 2 gives 74 % and row 3 gives 111 % 100 = 11 %.
        cell->detailTextLabel()->setText(std::to_string((path.row * 37) % 100) + "%");
        cell->setAccessoryType(TableViewCellAccessory::DisclosureIndicator);
        return cell;
    }
};

} // namespace

TEST_F(AlertTest, TappedAlertCallsInOrder)
{
    auto alert = std::make_shared<AlertView>("Title", "Message", recorder, "Cancel",
                                             std::vector<std::string>{"OK", "More"});
    // The cancel button takes index 0 and the others follow in the order given, so "OK" is 1 and
    // "More" is 2.
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(2), "More");
    alert->setTag(5);
    alert->show();
    EXPECT_TRUE(alert->isVisible());
    // The alert lives in a window of its own, which takes the key status from main while the box
    // is up.
    EXPECT_EQ(Window::keyWindow(), alert->window());
    Driver driver(alert->window());
    driver.wait(1);
    EXPECT_EQ(recorder->log, (Log{"willPresent", "didPresent"}));
    // Inner views for restyling: the background is exactly an image view.
    EXPECT_STREQ(alert->subviews().front()->className(), "UIImageView");

    // Drops the presentation's two entries, so that the comparisons below hold the dismissal
    // alone.
    recorder->log.clear();
    driver.tap(*alert->buttons()[1]);
    // The click and the announcement come during the tap itself; didDismiss has to wait until the
    // clock has moved on.
    EXPECT_EQ(recorder->log, (Log{"clicked 1", "willDismiss 1"}));
    driver.wait(1);
    EXPECT_EQ(recorder->log, (Log{"clicked 1", "willDismiss 1", "didDismiss 1"}));
    EXPECT_FALSE(alert->isVisible());
    EXPECT_EQ(Window::keyWindow(), main);
    // Only main is left: the alert's window has gone from the list, not merely out of sight.
    EXPECT_EQ(Window::windows().size(), 1u);
}

// However boxes overlap and in whatever order they go (a box shown while
// another fades out, a box shown over another that goes first), the window
// that was key before the first box is key again after the last.
TEST_F(AlertTest, OverlappingBoxesGiveTheKeyWindowBack)
{
    // One row of the table: two flags choose when the first box is dismissed in relation to the
    // second being shown and going.
    struct Case {
        const char *name;
        bool firstGoesBeforeSecondShows; // dismissed, still fading
        bool firstGoesFirst;             // else the second box goes first
    };
    // In the second case the window that was key before the second box is already gone when that
    // box goes, so the key status has to pass over it to main.
    for (const Case &c : {Case{"second shown while the first fades", true, true},
                          Case{"second over the first, first goes first", false, true},
                          Case{"second over the first, second goes first", false, false}}) {
        SCOPED_TRACE(c.name);
        // Puts each case on the same starting point, whatever the one before left behind.
        main->makeKeyAndVisible();
        auto first = std::make_shared<AlertView>("One", "", recorder, "OK");
        auto second = std::make_shared<AlertView>("Two", "", recorder, "OK");
        Driver driver(main);
        first->show();
        if (c.firstGoesBeforeSecondShows)
            first->dismissWithClickedButtonIndex(0, true);
        second->show();
        // The newest box is key at once, even while the first is still fading out.
        EXPECT_EQ(Window::keyWindow(), second->window());
        if (c.firstGoesFirst) {
            // In the first case this is a second dismissal of a box that is already on its way
            // out, with no time passed in between; it must not upset the key window.
            first->dismissWithClickedButtonIndex(0, true);
            driver.wait(1);
            second->dismissWithClickedButtonIndex(0, true);
        } else {
            second->dismissWithClickedButtonIndex(0, true);
            driver.wait(1);
            // With the upper box gone, the key status goes to the box beneath it and not straight
            // to main.
            EXPECT_EQ(Window::keyWindow(), first->window());
            first->dismissWithClickedButtonIndex(0, true);
        }
        driver.wait(1);
        EXPECT_EQ(Window::keyWindow(), main);
        EXPECT_EQ(Window::windows().size(), 1u);
    }
}

// A box shows its whole message: wrapped, the box grown to hold it; past
// the screen's height the box stops at the screen and the message scrolls.
TEST_F(AlertTest, BoxesWrapTheirMessageAndGrowToTheScreen)
{
    // The text has no spaces, so wrapping can't depend on word gaps. One sentence is 19
    // characters; sixty of them make 1140, enough to outgrow the screen's height.
    const std::string sentence = "您可以尝试刷新界面，或返回上一个界面。";
    std::string longest;
    for (int i = 0; i < 60; i++)
        longest += sentence;
    for (const std::string &message : {sentence, longest}) {
        auto alert = std::make_shared<AlertView>("网页加载失败", message, recorder, "确定");
        alert->show();
        const double screen = Screen::mainScreen()->bounds().height();
        EXPECT_LE(alert->frame().height(), screen);
        EXPECT_GE(alert->frame().minY(), 0);
        std::string dump = dumpViewTree(*alert);
        // The dump marks shortened text with " cut", so its absence anywhere in the tree shows
        // that neither the title, the message nor the button lost characters.
        EXPECT_EQ(dump.find(" cut"), std::string::npos) << dump;
        EXPECT_NE(dump.find("text=\"" + message + "\" lines="), std::string::npos) << dump;
        // The button stays inside the box, below the message.
        const auto &button = alert->buttons()[0];
        EXPECT_LE(button->frame().maxY(), alert->bounds().height());
        // The label sits directly in the alert when the message fits and in a scroll view when it
        // doesn't; the branches below tell the two apart by this parent.
        const ViewPtr shown = alert->messageLabel()->superview();
        // Converted to the alert's coordinates, since the label's frame may be relative to the
        // scroll view. Only the top edge is compared: a scrolled label is taller than its visible
        // part and may reach past the button.
        EXPECT_LE(shown->convertRectToView(alert->messageLabel()->frame(), alert.get()).minY(),
                  button->frame().minY());
        if (message == longest) {
            auto scroll = std::dynamic_pointer_cast<ScrollView>(shown);
            ASSERT_TRUE(scroll) << dump;
            EXPECT_GT(scroll->contentSize().height, scroll->frame().height());
            // Here the visible part is what must end above the button, so the scroll view's frame
            // is measured instead of the label's.
            EXPECT_LE(scroll->frame().maxY(), button->frame().minY());
        } else {
            EXPECT_EQ(shown, alert);
        }
        // Takes the box down before the next message, so that the second alert is measured without
        // the first one on screen.
        alert->dismissWithClickedButtonIndex(0, false);
        Driver(main).wait(1);
    }
}

TEST_F(AlertTest, SubclassVetoesTheDismissal)
{
    auto alert = std::make_shared<StubbornAlert>("Stay", "", recorder, "Cancel");
    alert->show();
    Driver driver(alert->window());
    driver.wait(1);
    recorder->log.clear();
    // The tap reaches the override, which swallows it: the box stays visible and the log stays
    // empty even after a second on the clock.
    driver.tap(*alert->buttons()[0]);
    driver.wait(1);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_TRUE(recorder->log.empty());
    alert->keep = false;
    // The refused tap must not have used up the button: the same one now runs the full sequence.
    driver.tap(*alert->buttons()[0]);
    driver.wait(1);
    EXPECT_EQ(recorder->log, (Log{"clicked 0", "willDismiss 0", "didDismiss 0"}));

    // Dismissed by code: no click.
    recorder->log.clear();
    // The same alert object is shown a second time after its dismissal, so a box has to be
    // reusable.
    alert->show();
    driver.wait(1);
    // Clears what the presentation logged, leaving only the dismissal to compare.
    recorder->log.clear();
    alert->dismissWithClickedButtonIndex(0, false);
    driver.wait(0.1);
    EXPECT_EQ(recorder->log, (Log{"willDismiss 0", "didDismiss 0"}));
}

TEST_F(AlertTest, WindowsInLevelOrder)
{
    auto passcode = std::make_shared<Window>();
    passcode->setWindowLevel(Window::kLevelPasscode);
    // Shown before the alert on purpose: by order of showing it would lie below the alert, and
    // only its level puts it last in the list.
    passcode->makeKeyAndVisible();
    auto alert = std::make_shared<AlertView>("A", "", recorder, "OK");
    alert->show();
    auto windows = Window::windows();
    // The list runs from the lowest level to the highest, with main at the bottom.
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0], main);
    EXPECT_EQ(windows[1], alert->window());
    EXPECT_EQ(windows[2], passcode);
    alert->dismissWithClickedButtonIndex(0, false);
    Driver(main).wait(0.1);
}

TEST_F(AlertTest, PopoverDismissedByATapOutside)
{
    auto root = std::make_shared<ViewController>();
    main->setRootViewController(root);
    auto anchor = std::make_shared<View>(Rect(900, 10, 40, 30));
    root->view()->addSubview(anchor);
    auto popover = std::make_shared<PopoverController>(std::make_shared<ViewController>());
    popover->setPopoverContentSize({240, 300});
    popover->setDelegate(recorder);
    popover->presentFromRect(anchor->bounds(), *anchor, PopoverArrowAny, true);
    ASSERT_TRUE(popover->isPopoverVisible());
    // Below the anchor, kept inside the window.
    EXPECT_EQ(popover->arrowDirection(), PopoverArrowUp);
    // The 240 x 300 content gains 16 each way, giving 256 x 316. Centred under the anchor's middle
    // at 920 the box would span 792 to 1048, so it is pushed left to end at 1024. The anchor ends
    // at y 40, and the 13 points down to 53 are the arrow's.
    EXPECT_EQ(popover->popoverView()->frame(), Rect(1024 - 256, 53, 256, 316));
    // The arrow's tip touches the anchor's bottom edge under its middle;
    // beside the tip the window's background shows.
    ImagePtr shot = Window::renderScreen();
    // The point (920, 42) lies two below the anchor's edge, in the arrow's tip, and (920, 51) just
    // above the box at 53, so the arrow covers the whole gap. Ten points to the side at y 42 the
    // arrow is still too narrow to show.
    EXPECT_TRUE(uitest::PixelIs(*shot, 920, 42, Color::rgba(0.10, 0.15, 0.25), 3.0 / 255));
    EXPECT_TRUE(uitest::PixelIs(*shot, 920, 51, Color::rgba(0.10, 0.15, 0.25), 3.0 / 255));
    EXPECT_FALSE(uitest::PixelIs(*shot, 910, 42, Color::rgba(0.10, 0.15, 0.25), 3.0 / 255));

    Driver driver(main);
    // A tap on the content belongs to the popover and must leave it open; only the next one, far
    // left of the box, closes it.
    driver.tap(*popover->contentViewController()->view());
    EXPECT_TRUE(popover->isPopoverVisible());
    driver.tap({100, 600});
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_EQ(recorder->log, (Log{"popoverDismissed"}));

    // By code: nobody is told.
    // No room above or to the right of the anchor: the box goes left of it.
    popover->presentFromRect(anchor->bounds(), *anchor,
                             PopoverArrowDown | PopoverArrowLeft | PopoverArrowRight, false);
    // The allowed arrows are combined as bits. Above the anchor there are 10 points for a box 316
    // high, and to its right 1024 - 940 = 84 for one 256 wide, so the arrow pointing right is the
    // one that remains.
    EXPECT_EQ(popover->arrowDirection(), PopoverArrowRight);
    EXPECT_EQ(popover->popoverView()->frame().maxX(), 900 - PopoverController::kArrow);
    popover->dismissPopover(false);
    // Still the single entry from the tap outside.
    EXPECT_EQ(recorder->log.size(), 1u);
}

// A navigation screen in a popover near the window's corner: the box stays
// in the window, and the bar and its title follow the box's width.
TEST_F(AlertTest, APopoverNavigationScreenFitsItsBox)
{
    auto root = std::make_shared<ViewController>();
    main->setRootViewController(root);
    // The anchor's middle is at x 980. A box of 426 + 16 = 442 centred there would reach 1201,
    // well past the window's 1024, so it has to be moved.
    auto anchor = std::make_shared<View>(Rect(960, 720, 40, 30));
    root->view()->addSubview(anchor);
    auto list = std::make_shared<ViewController>();
    list->setTitle("在线字幕");
    auto navigation = std::make_shared<NavigationController>(list);
    auto popover = std::make_shared<PopoverController>(navigation);
    popover->setPopoverContentSize({426, 210});
    popover->presentFromRect(anchor->bounds(), *anchor, PopoverArrowDown, false);
    // The bar and the title are measured next, so pending layout has to be done first.
    main->layoutIfNeeded();
    // Converting to a null view gives window coordinates, which makes rectangles from different
    // depths of the view tree comparable.
    auto inWindow = [](const View &v) { return v.convertRectToView(v.bounds(), nullptr); };
    const Rect box = inWindow(*popover->popoverView());
    // A rectangle equals its intersection with another only when it lies wholly inside it; the
    // same test is used for the bar within the box.
    EXPECT_EQ(main->bounds().intersection(box), box);
    const Rect bar = inWindow(*navigation->navigationBar());
    EXPECT_EQ(box.intersection(bar), bar);
    EXPECT_EQ(list->view()->frame().size.width, 426);
    ViewPtr title = Driver(main).findByText("在线字幕");
    ASSERT_TRUE(title);
    EXPECT_EQ(inWindow(*title).midX(), box.midX());
    popover->dismissPopover(false);
}

TEST_F(AlertTest, NavigationScreenWithTableAlertAndPopoverRendersToPng)
{
    auto rows = std::make_shared<Rows>();
    rows->setTitle("Downloads");
    rows->navigationItem().rightBarButtonItem = std::make_shared<BarButtonItem>("Edit", [] {});
    auto nav = std::make_shared<NavigationController>(rows);
    main->setRootViewController(nav);
    // Selects the third row, whose highlight is looked up in the pixels further down.
    rows->tableView()->selectRowAtIndexPath({0, 2}, false, TableViewScrollPosition::None);

    auto menu = std::make_shared<ViewController>();
    menu->view()->setBackgroundColor(Color::whiteColor());
    auto popover = std::make_shared<PopoverController>(menu);
    popover->setPopoverContentSize({200, 150});
    auto edit = Driver(main).findByText("Edit");
    ASSERT_TRUE(edit);
    popover->presentFromRect(edit->bounds(), *edit, PopoverArrowUp, false);

    auto alert =
        std::make_shared<AlertView>("Delete task?", "The downloaded file stays on disk.", recorder,
                                    "Cancel", std::vector<std::string>{"Delete"});
    alert->show();
    // Lets the alert's presentation finish, so that the picture shows the full dimming and an
    // opaque box.
    Driver(main).wait(1);

    ImagePtr screen = Window::renderScreen();
    ASSERT_TRUE(screen);
    // The file is there for a person to look at; the checks below read the picture in memory.
    std::string path = ::testing::TempDir() + "uikit_navigation_screen.png";
    fnd::Data png = screen->pngData();
    ASSERT_FALSE(png.empty());
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(png.data(), 1, png.size(), f);
    fclose(f);

    // The bar's colour at its left (dimmed by the alert's window), the
    // selected row's blue, the popover's white content and the alert box.
    Color dim = Color::rgba(0, 0, 0, 0.4);
    // Blends a colour with the alert window's black at 0.4, which leaves 0.6 of each channel:
    // white becomes 0.6, and the bar's 0.43, 0.52, 0.64 become about 0.26, 0.31, 0.38.
    auto under = [&](Color c) {
        return Color::rgba(c.red * (1 - dim.alpha), c.green * (1 - dim.alpha),
                           c.blue * (1 - dim.alpha));
    };
    EXPECT_TRUE(uitest::PixelIs(*screen, 400, 20, under(Color::rgba(0.43, 0.52, 0.64))));
    // The height is 44 for the bar, two rows of 44 above the selected one, and 2 more to be inside
    // it: 134.
    EXPECT_TRUE(
        uitest::PixelIs(*screen, 500, 44 + 2 * 44 + 2, under(Color::rgba(0.02, 0.45, 0.93))));
    Rect box = popover->popoverView()->frame();
    EXPECT_TRUE(
        uitest::PixelIs(*screen, int(box.midX()), int(box.midY()), under(Color::whiteColor())));
    // The alert is not dimmed by its own window. The 0.048 added to each channel below is the
    // remaining 8 % of dimmed white, 0.08 * 0.6, so red comes to 0.05 * 0.92 + 0.048 = 0.094.
    Rect a = alert->frame();
    // 92 % of the box's blue over the dimmed white table.
    EXPECT_TRUE(uitest::PixelIs(
        *screen, int(a.minX()) + 3, int(a.minY()) + 3,
        Color::rgba(0.05 * 0.92 + 0.048, 0.12 * 0.92 + 0.048, 0.33 * 0.92 + 0.048), 3.0 / 255));
    std::printf("screen written to %s\n", path.c_str());
    alert->dismissWithClickedButtonIndex(0, false);
    Driver(main).wait(0.1);
}

TEST_F(AlertTest, PopTipPointsAtItsViewAndDismissesOnTap)
{
    // Counts only dismissals by the user, so the second presentation and the ignored tap below
    // must leave it at zero.
    struct Told : PopTipViewDelegate {
        int count = 0;
        void popTipViewWasDismissedByUser(PopTipView &) override { count++; }
    };
    auto told = std::make_shared<Told>();
    auto container = std::make_shared<View>(Rect(0, 0, 1024, 768));
    main->addSubview(container);
    auto near_top = std::make_shared<View>(Rect(10, 10, 100, 20));
    auto low = std::make_shared<View>(Rect(500, 600, 100, 20));
    container->addSubview(near_top);
    container->addSubview(low);

    auto tip = std::make_shared<PopTipView>("A rather long file name that wraps over lines.mkv");
    tip->setMaxWidth(150);
    tip->setDelegate(told);
    tip->presentPointingAtView(*low, container, true);
    EXPECT_TRUE(tip->pointsDown());
    // There is room above this view, so the tip stands on its top edge at 600 and points down.
    EXPECT_EQ(tip->frame().maxY(), 600);
    EXPECT_LE(tip->frame().width(), 150);
    EXPECT_GT(tip->frame().height(), 40); // wrapped

    // The same tip is presented again without being dismissed first, and has to move to the new
    // view.
    tip->presentPointingAtView(*near_top, container, false);
    EXPECT_FALSE(tip->pointsDown());
    // Only 10 points are free above this view, so the tip hangs from its bottom edge, 10 + 20 =
    // 30.
    EXPECT_EQ(tip->frame().minY(), 30);
    // The view's middle is at x 60; a tip of the full 150 centred there would start at -15.
    EXPECT_EQ(tip->frame().minX(), 0); // kept inside

    Driver driver(main);
    // With this off even a tap on the tip itself leaves it up.
    tip->setDismissTapAnywhere(false);
    driver.tap(*tip);
    EXPECT_TRUE(tip->superview());
    tip->setDismissTapAnywhere(true);
    driver.tap(*tip);
    // The tip leaves its superview only after its animation, so the clock has to move before that
    // is checked.
    driver.wait(1);
    EXPECT_FALSE(tip->superview());
    EXPECT_EQ(told->count, 1);
}

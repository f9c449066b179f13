// The themed navigation: bar buttons fitted to their titles, the guarded
// navigation controller (back titles, the title area and its tap), and the
// modal control presenting screens inside it and dismissing them again.
#include <gtest/gtest.h>

#include "QZModalViewControl.h"
#include "QZNavigationBar.h"
#include "qzui_test_support.h"
#include "ui_driver.h"
#include "ui_scroll_view.h"
#include "ui_window.h"

namespace
{

using qzuitest::SkinnedTest;

// Measuring at run time instead of writing pixel counts keeps the expected widths right for any
// font metrics, as long as the buttons set their titles in the 14 point system font too.
double titleWidth(const std::string &title)
{
    return ui::measureText(title, ui::Font::systemFont(14)).width;
}

// The item must exist and carry a custom view, which is why the loops below assert the item before
// they measure it.
double buttonWidth(const ui::BarButtonItemPtr &item)
{
    return item->customView->frame().width();
}

// A screen that hears the title tap and its own pop.
class Screen : public ui::ViewController, public QZNavigationControllerDelegate
{
  public:
    // With the empty default a screen has no title, which is how the push test reaches the
    // fallback text of the back button above it.
    explicit Screen(std::string title = "") { setTitle(title); }
    void onNaviTitleViewTapped(QZNavigationController &) override { titleTaps++; }
    void controllerWillPopFromNavigationController(ui::ViewController &,
                                                   QZNavigationController &) override
    {
        pops++;
    }
    int titleTaps = 0;
    int pops = 0;
};

// Content 3000 high in a view 700 high leaves 2300 to scroll, so the offset of 900 set in the
// title tap test is a reachable one.
class ListScreen : public Screen
{
  public:
    // The scroll view becomes the screen's root view itself, not a child of it; the static cast of
    // view() in the title tap test depends on that.
    void loadView() override
    {
        auto list = std::make_shared<ui::ScrollView>(ui::Rect(0, 0, 1024, 700));
        list->setContentSize({1024, 3000});
        setView(list);
    }
};

class NavigationTest : public SkinnedTest
{
  protected:
    // The root is set without animation, so no transition is running when a test makes its first
    // push, and the short wait lets layout happen before frames are read.
    std::shared_ptr<QZNavigationController> onScreen(const ui::ViewControllerPtr &root)
    {
        auto nav = QZNavigationBar::createControllerForMe();
        nav->setViewControllers({root}, false);
        window->setRootViewController(nav);
        wait(0.1);
        return nav;
    }
};

TEST_F(NavigationTest, BarButtonWidthsFollowTheirTitles)
{
    // Back: cap 32, widest 150. Text: height 31, cap 16, widest 150.
    const std::string shortTitle = "返回";
    const std::string middle = "下载列表中心页面";
    const std::string longTitle = "这是一个非常非常非常长的返回按钮标题文字";
    // The expected widths hold only while each title stays in its range, so the ranges are
    // asserted first. A short title must stay under 75, half of the widest 150, after 25.6 is
    // added, which is four fifths of the cap of 32.
    ASSERT_LT(titleWidth(shortTitle) + 25.6, 75) << "short enough to get a further fifth";
    ASSERT_GT(titleWidth(middle) + 25.6, 75);
    ASSERT_LT(titleWidth(middle) + 25.6, 150);
    ASSERT_GT(titleWidth(longTitle), 150);
    // A title measuring 28 expects 28 + 25.6 + 6.4 = 60, the whole cap of 32 added. One measuring
    // 112 gets four fifths only, 137.6, and the longest is cut to 150.
    struct Case {
        std::string title;
        double back;
    } backs[] = {
        {shortTitle, titleWidth(shortTitle) + 25.6 + 6.4},
        {middle, titleWidth(middle) + 25.6},
        {longTitle, 150},
    };
    for (const Case &c : backs) {
        auto item = QZNavigationBar::createBackButtonForMe(c.title, {});
        ASSERT_TRUE(item);
        // The sums with 25.6 and 6.4 are not exact in binary, hence the tolerance; the height is a
        // whole number and compared exactly.
        EXPECT_NEAR(buttonWidth(item), c.back, 1e-9) << c.title;
        EXPECT_EQ(item->customView->frame().height(), 31);
    }
    // This title alone is wider than the 150 the button may take, so its label has to shrink the
    // font to show it whole.
    auto longBack = std::dynamic_pointer_cast<ui::Button>(
        QZNavigationBar::createBackButtonForMe(longTitle, {})->customView);
    EXPECT_TRUE(longBack->titleLabel()->adjustsFontSizeToFitWidth());
    EXPECT_EQ(longBack->titleEdgeInsets().left, 29);

    // The picture has to be registered before the loop below asks for it by name.
    putSolid("icon", ui::Color::redColor(), {20, 20});
    // Without an icon the padding shrinks as the title grows: a title of 28 expects 28 + 1200 /
    // 28, about 70.86. With the icon it is a plain sum, 15 + 28 + 20 = 63. Both stop at 150.
    struct TextCase {
        std::string title;
        std::optional<std::string> icon;
        double width;
    } texts[] = {
        {"编辑", std::nullopt, titleWidth("编辑") + 1200 / titleWidth("编辑")},
        {"编辑", "icon", 15 + titleWidth("编辑") + 20},
        {longTitle, std::nullopt, 150},
        {longTitle, "icon", 150},
    };
    for (const TextCase &c : texts) {
        auto item = QZNavigationBar::createBarButtonForMe(c.title, c.icon, {}, {}, {});
        ASSERT_TRUE(item);
        EXPECT_NEAR(buttonWidth(item), c.width, 1e-9) << c.title << (c.icon ? " with icon" : "");
    }

    // An empty title gives a null item and not a blank button, so a caller has to test the result
    // before using it.
    EXPECT_FALSE(QZNavigationBar::createBackButtonForMe("", {}));
    EXPECT_FALSE(QZNavigationBar::createBarButtonForMe("", {}, {}, {}, {}));
    // The picture is centred in the button: (44 - 20) / 2 = 12 across and (40 - 20) / 2 = 10 down.
    auto img = QZNavigationBar::createImgButtonForMe("icon", {}, {}, {20, 20}, {44, 40}, {});
    EXPECT_EQ(img->customView->frame(), ui::Rect(0, 0, 44, 40));
    EXPECT_EQ(img->customView->subviews().at(0)->frame(), ui::Rect(12, 10, 20, 20));
}

TEST_F(NavigationTest, PushGivesBackButtonsAndPopTakesThemAway)
{
    auto root = std::make_shared<Screen>("下载");
    auto nav = onScreen(root);
    EXPECT_TRUE(dynamic_cast<QZNavigationBar *>(nav->navigationBar().get()));
    EXPECT_EQ(nav->navigationBar()->frame().height(), 44);
    EXPECT_FALSE(root->navigationItem().leftBarButtonItem) << "the root gets no back button";

    auto second = std::make_shared<Screen>();
    // Animated on purpose, with no wait after it: the push and the pop that follow must meet a
    // transition still under way and leave the stack at two screens.
    nav->pushViewController(second, true);
    auto third = std::make_shared<Screen>();
    nav->pushViewController(third, true); // during the animated push: ignored
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->popViewController(true), nullptr) << "no pop during the transition either";
    // Once the transition has run out the controller accepts pushes again, so the refused third
    // screen can be used below.
    wait(0.4);
    ASSERT_TRUE(second->navigationItem().leftBarButtonItem);
    auto back = second->navigationItem().leftBarButtonItem->customView;
    EXPECT_EQ(back->displayedText(), "下载");
    EXPECT_EQ(back->superview(), nav->navigationBar()) << "the bar shows the themed button";

    // The second screen was made without a title, so the button has no text to take from it.
    nav->pushViewController(third, false);
    wait(0.1);
    EXPECT_EQ(third->navigationItem().leftBarButtonItem->customView->displayedText(), "返回")
        << "an untitled screen below";

    ui::Driver driver(window);
    driver.tap(*third->navigationItem().leftBarButtonItem->customView);
    wait(0.4);
    EXPECT_EQ(nav->topViewController(), second);
    EXPECT_EQ(third->pops, 1);
    EXPECT_FALSE(third->navigationItem().leftBarButtonItem) << "a popped screen loses its button";
    // The same screen goes on the stack again after losing its button, so the push has to make a
    // new one for it.
    nav->pushViewController(third, false);
    wait(0.1);
    ASSERT_TRUE(third->navigationItem().leftBarButtonItem);
    // Here back is still the second screen's button; both screens are on the stack and must not
    // share one view.
    EXPECT_NE(third->navigationItem().leftBarButtonItem->customView, back);
    // The result holds the screens taken off, here the second and the third, and not the root that
    // stays.
    EXPECT_EQ(nav->popToRootViewController(false).size(), 2u);
}

TEST_F(NavigationTest, TitleAreaLiesBetweenTheBarItemsAndScrollsTheListUp)
{
    auto nav = onScreen(std::make_shared<Screen>("根"));
    auto list = std::make_shared<ListScreen>();
    // Plain views of known width, set before the push, fix the geometry: the bar puts the left one
    // at 5 to 60 and the right one at 900 to 1019, 5 from each edge.
    list->navigationItem().leftBarButtonItem =
        std::make_shared<ui::BarButtonItem>(std::make_shared<ui::View>(ui::Rect(0, 0, 55, 30)));
    list->navigationItem().rightBarButtonItem =
        std::make_shared<ui::BarButtonItem>(std::make_shared<ui::View>(ui::Rect(0, 0, 119, 30)));
    nav->pushViewController(list, false);
    wait(0.1);
    ASSERT_EQ(nav->navigationBar()->frame().size, ui::Size(1024, 44));
    ASSERT_EQ(list->navigationItem().leftBarButtonItem->customView->frame().maxX(), 60);
    ASSERT_EQ(list->navigationItem().rightBarButtonItem->customView->frame().minX(), 900);
    // The area begins 10 after the left item and ends 20 before the right one: 60 + 10 = 70, 900 -
    // 20 = 880, so 810 wide. Its height is 5 less than the bar's 44.
    EXPECT_EQ(nav->fakeTitleView()->frame(), ui::Rect(70, 0, 810, 39));
    EXPECT_EQ(nav->navigationBar()->subviews().front(), nav->fakeTitleView())
        << "behind everything else on the bar";

    struct Delegate : QZNavigationControllerDelegate {
        int taps = 0;
        void onNaviTitleViewTapped(QZNavigationController &) override { taps++; }
    };
    // The local pointer keeps the delegate alive to the end of the test, however the controller
    // holds it.
    auto delegate = std::make_shared<Delegate>();
    nav->setDelegate(delegate);
    auto scroller = std::static_pointer_cast<ui::ScrollView>(list->view());
    scroller->setContentOffset({0, 900});
    ui::Driver driver(window);
    // The point lies in the title area, 70 to 880 across and 39 high. This one tap has to scroll
    // the list, reach the top screen and reach the delegate; the wait lets the scrolling finish.
    driver.tap({500, 20});
    wait(0.5);
    EXPECT_EQ(scroller->contentOffset().y, 0);
    EXPECT_EQ(list->titleTaps, 1);
    EXPECT_EQ(delegate->taps, 1);
}

// Each test starts with the modal control set up and an untouched home screen as the window's
// root, and ends with no modal left.
class ModalTest : public SkinnedTest
{
  protected:
    void SetUp() override
    {
        SkinnedTest::SetUp();
        QZFramework::getObj().initPropertyOfType(QZFramework::QZ_SERVICE_MODAL_CONTROL);
        window->setRootViewController(home);
        wait(0.1);
    }
    void TearDown() override
    {
        // Modals go first and without animation, so none is still leaving while the base fixture
        // is taken down.
        QZCommonKits::dismissAllModalViewControllerAnimated(false);
        SkinnedTest::TearDown();
    }
    // The left bar item is used unchecked, so call this only for a screen that has been presented
    // and given its button.
    ui::ViewPtr backButton(ui::ViewController &screen)
    {
        return screen.navigationItem().leftBarButtonItem->customView;
    }

    std::shared_ptr<Screen> home = std::make_shared<Screen>("主页");
};

class CallbackScreen : public Screen
{
  public:
    CallbackScreen()
    {
        // The method is registered under the very string later passed to the presentation, colon
        // included; the control finds the call-back by that name.
        addMethod("onBack:", [this](const fnd::Value &) {
            backs++;
            return std::nullopt;
        });
    }
    int backs = 0;
};

TEST_F(ModalTest, BackButtonDismissesAndCallsTheScreenBack)
{
    auto screen = std::make_shared<CallbackScreen>();
    auto nav = QZCommonKits::presentModalViewController(screen, "onBack:", false, nullptr, true);
    ASSERT_TRUE(nav);
    EXPECT_EQ(home->presentedViewController(), nav) << "the window's root presents by default";
    EXPECT_EQ(nav->topViewController(), screen);
    ui::ViewPtr back = backButton(*screen);
    EXPECT_GE(back->tag(), 1);
    EXPECT_EQ(back->displayedText(), "返回");
    EXPECT_EQ(QZCommonKits::getParentViewControllerOfCKModal(*screen), home);
    // The presentation must be over before the tap, so that the button is at rest where the driver
    // touches it.
    wait(0.4);

    ui::Driver driver(window);
    driver.tap(*back);
    // Read with no wait after the tap: the call-back comes with the press and not at the end of
    // the leaving animation.
    EXPECT_EQ(screen->backs, 1) << "the dismiss call-back follows the control's own step";
    wait(0.1);
    EXPECT_TRUE(home->presentedViewController()) << "animated at the end: still leaving";
    wait(0.3);
    EXPECT_FALSE(home->presentedViewController());
    // The control's record goes with the screen, so the lookup finds no parent although the screen
    // object still lives here.
    EXPECT_FALSE(QZCommonKits::getParentViewControllerOfCKModal(*screen));

    auto next = std::make_shared<Screen>();
    QZCommonKits::presentModalViewController(next, "", false, nullptr, true);
    EXPECT_GT(backButton(*next)->tag(), back->tag()) << "every presentation a new tag";
}

TEST_F(ModalTest, CustomDismissalWaitsForTheScreen)
{
    auto screen = std::make_shared<Screen>();
    // The third argument is true here, which leaves the dismissal to the screen: a press of the
    // back button must not close it.
    auto nav = QZCommonKits::presentModalViewController(screen, "", true, nullptr, true);
    wait(0.4);
    ui::Driver driver(window);
    driver.tap(*backButton(*screen));
    // Longer than the 0.4 seconds in which the ordinary dismissal above completes, so a late one
    // would be noticed.
    wait(0.5);
    EXPECT_EQ(home->presentedViewController(), nav) << "the first press dismisses nothing";

    QZCommonKits::dismissModalViewController(*screen);
    wait(0.1);
    EXPECT_TRUE(home->presentedViewController()) << "with the animation chosen at presentation";
    wait(0.3);
    EXPECT_FALSE(home->presentedViewController());
}

TEST_F(ModalTest, NoAnimationVariants)
{
    auto screen = std::make_shared<Screen>();
    QZCommonKits::presentModalViewController(screen, "", false, nullptr, true);
    wait(0.4);
    QZCommonKits::dismissModalViewControllerNoAnimated(*screen);
    // An animated dismissal is still on show after 0.1 seconds, so being gone after 0.01 can only
    // mean that no animation ran.
    wait(0.01);
    EXPECT_FALSE(home->presentedViewController()) << "an animated modal leaves at once";

    auto other = std::make_shared<Screen>();
    auto nav = QZCommonKits::presentModalViewControllerNoAnimated(other, "", false, nullptr, true);
    wait(0.01);
    EXPECT_EQ(nav->view()->superview(), window) << "shown at once";
}

TEST_F(ModalTest, DismissAllTakesEveryModalAway)
{
    auto first = std::make_shared<Screen>();
    auto firstNav = QZCommonKits::presentModalViewController(first, "", true, nullptr, false);
    auto second = std::make_shared<Screen>();
    // Passing the first modal's controller as the presenter stacks the second on it, a chain two
    // deep instead of two modals on the home screen.
    QZCommonKits::presentModalViewController(second, "", true, firstNav, false);
    wait(0.1);
    ASSERT_TRUE(firstNav->presentedViewController());
    EXPECT_EQ(QZCommonKits::getParentViewControllerOfCKModal(*second), firstNav);

    // One call has to unwind both levels and empty the control's records, which the entry count
    // checks apart from what is presented.
    QZCommonKits::dismissAllModalViewControllerAnimated(false);
    wait(0.1);
    EXPECT_FALSE(home->presentedViewController());
    EXPECT_FALSE(firstNav->presentedViewController());
    EXPECT_EQ(QZFramework::getObj().modalControl()->entryCount(), 0u);
    EXPECT_FALSE(QZCommonKits::getParentViewControllerOfCKModal(*first));
}

} // namespace

// View controllers in a window on the virtual clock: the order of the
// appearance, delegate and completion calls of push, pop, tab switch,
// present and dismiss, as a table; form sheets over a dimming view; views
// made lazily from a builder and released on a memory warning.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui_builder.h"
#include "ui_driver.h"
#include "ui_navigation_controller.h"
#include "ui_tab_bar_controller.h"
#include "ui_table_view_controller.h"
#include "ui_test_support.h"
#include "ui_window.h"

using namespace ui;

namespace
{

using Log = std::vector<std::string>;

// Logs its appearance and loading calls under its own name, so the calls of several controllers
// can be told apart in one list. The log is held by reference and has to outlive the controller.
class Recording : public ViewController
{
  public:
    Recording(std::string name, Log &log, std::string builder = "")
        : ViewController(std::move(builder)), name(std::move(name)), log(log)
    {
        // The parameter of the same name was moved from in the initialiser list, so the member has
        // to be named through `this`.
        setTitle(this->name);
        tabBarItem().setTitle(this->name);
    }
    void viewDidLoad() override { log.push_back(name + " didLoad"); }
    void viewDidUnload() override { log.push_back(name + " didUnload"); }
    void viewWillAppear(bool) override { log.push_back(name + " willAppear"); }
    void viewDidAppear(bool) override { log.push_back(name + " didAppear"); }
    void viewWillDisappear(bool) override { log.push_back(name + " willDisappear"); }
    void viewDidDisappear(bool) override { log.push_back(name + " didDisappear"); }
    std::string name;
    Log &log;
};

// One object serves as delegate for both navigation and tab bar controllers. It logs by title,
// which Recording sets to its name, so the entries match those of the controllers themselves.
class NavRecorder : public NavigationControllerDelegate, public TabBarControllerDelegate
{
  public:
    explicit NavRecorder(Log &log) : log(log) {}
    void willShowViewController(NavigationController &, ViewController &c, bool) override
    {
        log.push_back("willShow " + c.title());
    }
    void didShowViewController(NavigationController &, ViewController &c, bool) override
    {
        log.push_back("didShow " + c.title());
    }
    void didSelectViewController(TabBarController &, ViewController &c) override
    {
        log.push_back("didSelect " + c.title());
    }
    Log &log;
};

class ControllerTest : public uitest::UiTest
{
  protected:
    std::shared_ptr<Recording> make(const std::string &name)
    {
        auto c = std::make_shared<Recording>(name, log);
        // Loads the view right away, so "didLoad" is logged here and not in the middle of a
        // sequence under test. Tests that compare the log clear it after making their controllers.
        c->view();
        return c;
    }
    // Declared before the window and the recorder because the recorder takes a reference to it.
    // Members are destroyed in reverse order, so the log also outlives controllers that the window
    // still holds.
    Log log;
    WindowPtr window = std::make_shared<Window>();
    std::shared_ptr<NavRecorder> recorder = std::make_shared<NavRecorder>(log);
};

// One step of a scenario: what it does, the calls at once, and the calls
// once the transition is over.
struct Step {
    const char *what;
    std::function<void()> action;
    Log atOnce;
    Log afterTransition;
};

// Runs the steps in order on one clock. The log is compared right after the action and again once
// the transition time has passed, and it is cleared before each half, so a call made too early or
// too late fails the half it lands in.
void runSteps(Log &log, const std::vector<Step> &steps)
{
    Driver driver(std::make_shared<View>());
    for (const auto &step : steps) {
        log.clear();
        step.action();
        EXPECT_EQ(log, step.atOnce) << step.what;
        log.clear();
        // The extra hundredth of a second puts the clock clearly past the end of the transition.
        driver.wait(ViewController::kTransitionDuration + 0.01);
        // The step's name goes into the failure message, since a failure in any step is reported
        // from the same two lines.
        EXPECT_EQ(log, step.afterTransition) << step.what;
    }
}

} // namespace

TEST_F(ControllerTest, CallOrders)
{
    auto a = make("A"), b = make("B"), modal = make("M");
    auto nav = std::make_shared<NavigationController>(a);
    nav->setDelegate(recorder);
    // Drops the "didLoad" entries that make() caused.
    log.clear();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    // A root controller appears at once, with no transition. The navigation controller passes the
    // calls on to A and has no entries of its own, not being a Recording.
    EXPECT_EQ(log, (Log{"A willAppear", "A didAppear"}));
    auto sheet = make("S");
    sheet->setModalPresentationStyle(ModalPresentationStyle::FormSheet);

    // Each step starts from the state the one before it left, so they cannot be reordered: B must
    // be on the stack before it presents M. Push, pop and dismiss tell the leaving controller
    // first, while a full-screen present tells the arriving one first. Dismissing the sheet
    // without animation still gives "didDisappear" in the second half, not at once.
    runSteps(
        log,
        {
            {"push",
             [&] { nav->pushViewController(b, true); },
             {"willShow B", "A willDisappear", "B willAppear"},
             {"A didDisappear", "B didAppear", "didShow B"}},
            {"present full screen",
             [&] { b->presentViewController(modal, true, [&] { log.push_back("presented"); }); },
             {"M willAppear", "B willDisappear"},
             {"B didDisappear", "M didAppear", "presented"}},
            {"dismiss from the presented one",
             [&] { modal->dismissViewController(true, [&] { log.push_back("dismissed"); }); },
             {"M willDisappear", "B willAppear"},
             {"M didDisappear", "B didAppear", "dismissed"}},
            {"form sheet: the presenter stays",
             [&] { nav->presentViewController(sheet, true); },
             {"S willAppear"},
             {"S didAppear"}},
            {"form sheet away",
             [&] { nav->dismissViewController(false); },
             {"S willDisappear"},
             {"S didDisappear"}},
            {"pop",
             [&] { nav->popViewController(true); },
             {"willShow A", "B willDisappear", "A willAppear"},
             {"B didDisappear", "A didAppear", "didShow A"}},
        });
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(b->parentViewController(), nullptr);
    EXPECT_EQ(modal->presentingViewController(), nullptr);
    // One subview is left, so the dimming view and the sheet's container went away with the sheet,
    // as did the full-screen view.
    EXPECT_EQ(window->subviews().size(), 1u);
}

TEST_F(ControllerTest, TabSwitchByTap)
{
    auto a = make("A"), b = make("B");
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({a, b});
    tabs->setDelegate(recorder);
    window->setRootViewController(tabs);
    log.clear();
    Driver driver(window);
    // The buttons are found by class name. Two tabs share the width of 1024, so each is 512 wide
    // and the second begins at 512.
    auto buttons = driver.findAllByClass("UITabBarButton");
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0]->frame().width(), 512);
    EXPECT_EQ(buttons[1]->frame().origin.x, 512);
    driver.tap(*buttons[1]);
    // No wait is needed: unlike a push, a tab switch makes its disappearing and appearing calls
    // without a transition. The delegate hears of it last, after both controllers have been told.
    EXPECT_EQ(log, (Log{"A willDisappear", "B willAppear", "A didDisappear", "B didAppear",
                        "didSelect B"}));
    EXPECT_EQ(tabs->selectedViewController(), b);
    EXPECT_EQ(b->tabBarController(), tabs);

    // Switched off, the item setters keep what the item has.
    TabBarItem::setSettersEnabled(false);
    b->tabBarItem().setTitle("other");
    // The switch is static and so holds for tab bar items in general. Left off, it would make the
    // titles that later Recording controllers set in their constructor have no effect.
    TabBarItem::setSettersEnabled(true);
    EXPECT_EQ(b->tabBarItem().title(), "B");
}

TEST_F(ControllerTest, BackButtonAndBarItems)
{
    auto a = make("A"), b = make("B");
    auto nav = std::make_shared<NavigationController>(a);
    window->setRootViewController(nav);
    auto item = std::make_shared<BarButtonItem>("Edit", [&] { log.push_back("edit"); });
    // Set before the push, so the bar has the item to show when B comes to the top.
    b->navigationItem().rightBarButtonItem = item;
    nav->pushViewController(b, false);
    Driver driver(window);
    driver.wait(0.1);
    EXPECT_EQ(nav->navigationBar()->titleLabel()->text(), "B");
    // The bar takes 44 points from the top and the view gets the rest, 768 - 44 = 724. Hiding the
    // bar at the end gives A the full height.
    EXPECT_EQ(b->view()->frame(), Rect(0, 44, 1024, 724));
    ASSERT_TRUE(nav->navigationBar()->backButton());
    // The back button bears the title of the controller it leads back to, not of the one on top.
    EXPECT_EQ(nav->navigationBar()->backButton()->currentTitle(), "A");
    log.clear();
    driver.tap(*driver.findByText("Edit"));
    EXPECT_EQ(log, (Log{"edit"}));
    driver.tap(*nav->navigationBar()->backButton());
    // The pop from the back button is given time to finish before the stack and the frames are
    // looked at.
    driver.wait(1);
    EXPECT_EQ(nav->topViewController(), a);
    nav->setNavigationBarHidden(true, false);
    EXPECT_EQ(a->view()->frame(), Rect(0, 0, 1024, 768));
}

TEST_F(ControllerTest, FormSheetOverDimmingView)
{
    auto root = make("R"), sheet = make("S");
    window->setRootViewController(root);
    sheet->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    root->presentViewController(sheet, false);
    // From back to front these are the root's view, the dimming view and the container of the
    // sheet. The indexes below rely on that order.
    ASSERT_EQ(window->subviews().size(), 3u);
    EXPECT_EQ(window->subviews()[1]->backgroundColor().alpha, 0.4);
    ViewPtr container = window->subviews()[2];
    // The sheet is centred on the screen: (1024 - 540) / 2 = 242 and (768 - 620) / 2 = 74.
    EXPECT_EQ(container->frame(), Rect(242, 74, 540, 620));
    EXPECT_EQ(container->subviews().size(), 2u);
    // The sheet's view is the upper of the container's two subviews, as later subviews are drawn
    // over earlier ones.
    EXPECT_EQ(container->subviews()[1], sheet->view());
    EXPECT_EQ(sheet->presentingViewController(), root);
}

TEST_F(ControllerTest, LazyViewFromBuilderAndMemoryWarning)
{
    // The builder is looked up by the name passed to the controller's constructor and gets the
    // controller as owner. It has to call setView itself; the tag of 7 is there to recognise its
    // view.
    LayoutBuilders::registerBuilder("TestScreen", [](const std::shared_ptr<fnd::Object> &owner) {
        auto view = std::make_shared<View>(Rect(0, 0, 100, 100));
        view->setTag(7);
        std::static_pointer_cast<ViewController>(owner)->setView(view);
        return LayoutBuilders::Objects{view};
    });
    auto c = std::make_shared<Recording>("C", log, "TestScreen");
    EXPECT_FALSE(c->isViewLoaded());
    // This first call to view() is what runs the builder and then viewDidLoad. Constructing the
    // controller loaded nothing.
    EXPECT_EQ(c->view()->tag(), 7);
    EXPECT_EQ(log, (Log{"C didLoad"}));
    window->setRootViewController(c);
    c->didReceiveMemoryWarning();
    EXPECT_TRUE(c->isViewLoaded()); // on screen: kept
    // Taking the controller out of the window leaves its view off screen, so the same warning now
    // releases it.
    window->setRootViewController(nullptr);
    log.clear();
    c->didReceiveMemoryWarning();
    EXPECT_FALSE(c->isViewLoaded());
    EXPECT_EQ(log, (Log{"C didUnload"}));
    // The registry is static, so the entry would otherwise remain for the tests that follow.
    LayoutBuilders::unregisterBuilder("TestScreen");
}

TEST_F(ControllerTest, TableControllerAndToolbar)
{
    // A table view controller supplies the rows of its own table, so overriding these two methods
    // is enough and no separate data source is set.
    struct Rows : TableViewController {
        int numberOfRowsInSection(TableView &, int) override { return 3; }
        TableViewCellPtr cellForRowAtIndexPath(TableView &, const IndexPath &) override
        {
            return std::make_shared<TableViewCell>();
        }
    };
    auto rows = std::make_shared<Rows>();
    window->setRootViewController(rows);
    EXPECT_EQ(rows->tableView()->visibleCells().size(), 3u);
    rows->tableView()->selectRowAtIndexPath({0, 1}, false, TableViewScrollPosition::None);
    // Called by hand to play the part of coming back to the screen: the table controller clears
    // the selected row when it is about to appear.
    rows->viewWillAppear(false);
    EXPECT_EQ(rows->tableView()->indexPathForSelectedRow(), std::nullopt);

    auto bar = std::make_shared<Toolbar>(Rect(0, 0, 400, 44));
    auto left = std::make_shared<BarButtonItem>(std::make_shared<View>(Rect(0, 0, 40, 30)));
    auto right = std::make_shared<BarButtonItem>(std::make_shared<View>(Rect(0, 0, 60, 30)));
    bar->setItems({left, Toolbar::flexibleSpace(), right});
    // The toolbar keeps 8 points free at the ends and centres items in its height: (44 - 30) / 2 =
    // 7.
    EXPECT_EQ(left->customView->frame(), Rect(8, 7, 40, 30));
    // The flexible space takes up what is left over and pushes this item to the right end: 400 - 8
    // - 60 = 332.
    EXPECT_EQ(right->customView->frame(), Rect(332, 7, 60, 30));
}

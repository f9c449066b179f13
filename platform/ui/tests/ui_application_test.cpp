// The application object and screens: life-cycle calls and notifications in
// order, local notifications fired on the virtual clock, memory warnings
// reaching controllers, recorded platform calls, and an external screen
// attached and detached with its notifications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fnd_notification.h"
#include "ui_application.h"
#include "ui_driver.h"
#include "ui_test_support.h"
#include "ui_view_controller.h"

using namespace ui;

namespace
{

using Log = std::vector<std::string>;

// Turns every callback into one line of text. The fixture's notification observers push into the
// same log, so a single comparison shows how delegate calls and notifications interleave.
class Delegate : public ApplicationDelegate
{
  public:
    Log log;
    bool didFinishLaunchingWithOptions(Application &, const fnd::Value &options) override
    {
        log.push_back("launched " + options["url"].asString());
        return true;
    }
    void applicationDidBecomeActive(Application &) override { log.push_back("active"); }
    void applicationWillResignActive(Application &) override { log.push_back("resign"); }
    void applicationDidEnterBackground(Application &) override { log.push_back("background"); }
    void applicationWillEnterForeground(Application &) override { log.push_back("foreground"); }
    void didReceiveLocalNotification(Application &, const LocalNotification &n) override
    {
        log.push_back("local " + n.alertBody);
    }
    bool handleOpenURL(Application &, const std::string &url) override
    {
        log.push_back("url " + url);
        return true;
    }
};

class ApplicationTest : public uitest::UiTest
{
  protected:
    void SetUp() override
    {
        // The application object is shared by the tests in the process, so it is reset before this
        // test's delegate goes in. State left by an earlier test would otherwise show up in the
        // counts and states checked here.
        UiTest::SetUp();
        Application::shared().reset();
        Application::shared().setDelegate(delegate);
        // The pointer is captured by copy because the loop variable is gone by the time a
        // notification arrives. Registering with `this` as the observer lets TearDown drop the six
        // registrations with one call.
        for (const char *name :
             {kApplicationDidBecomeActiveNotification, kApplicationWillResignActiveNotification,
              kApplicationDidEnterBackgroundNotification,
              kApplicationWillEnterForegroundNotification, kScreenDidConnectNotification,
              kScreenDidDisconnectNotification})
            fnd::NotificationCenter::defaultCenter().addObserver(
                this, name,
                [this, name](const fnd::Notification &) { delegate->log.push_back(name); });
    }
    void TearDown() override
    {
        // The observers write through `this`, so they have to be gone before the fixture is
        // destroyed; a later notification would otherwise reach a dead object.
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        Application::shared().reset();
        UiTest::TearDown();
    }
    // The fixture keeps its own reference, so tests can read and clear the log directly.
    // GoogleTest builds a new fixture for each test, which gives each one an empty log.
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
};

} // namespace

TEST_F(ApplicationTest, LifeCycleInOrder)
{
    Application &app = Application::shared();
    fnd::Value options;
    options.set("url", fnd::Value("nimbra://task"));
    app.launch(options);
    EXPECT_EQ(app.applicationState(), ApplicationState::Active);
    // One call makes two steps, resigning active and then entering the background. enterForeground
    // likewise ends with the application active again.
    app.enterBackground();
    EXPECT_EQ(app.applicationState(), ApplicationState::Background);
    app.enterForeground();
    // Within a step the delegate's entry comes before the notification, as in "resign" and then
    // kApplicationWillResignActiveNotification. The launch line stands alone because the fixture
    // observes no notification for it.
    EXPECT_EQ(delegate->log,
              (Log{"launched nimbra://task", "active", kApplicationDidBecomeActiveNotification,
                   "resign", kApplicationWillResignActiveNotification, "background",
                   kApplicationDidEnterBackgroundNotification, "foreground",
                   kApplicationWillEnterForegroundNotification, "active",
                   kApplicationDidBecomeActiveNotification}));
    EXPECT_EQ(app.launchOptions()["url"].asString(), "nimbra://task");
}

TEST_F(ApplicationTest, LocalNotificationsFireOnTheClock)
{
    Application &app = Application::shared();
    app.launch();
    // Launching logs lines of its own. They are dropped here so that the empty check below speaks
    // of local notifications alone.
    delegate->log.clear();
    // The first field is the fire time on the virtual clock and the fourth the badge number: the
    // entry with 3 is what sets the badge checked below.
    app.scheduleLocalNotification({10, "done", "", 0, fnd::Value()});
    app.scheduleLocalNotification({20, "later", "", 3, fnd::Value()});
    app.scheduleLocalNotification({30, "never", "", 0, fnd::Value()});
    // The empty view is there because a driver needs a root; this test uses the driver just to
    // move the clock.
    Driver driver(std::make_shared<View>());
    driver.wait(9.9);
    EXPECT_TRUE(delegate->log.empty());
    // 9.9 + 0.2 = 10.1, so the two waits close in on the fire time 10 from both sides.
    driver.wait(0.2);
    EXPECT_EQ(delegate->log, (Log{"local done"}));
    // In the background the system shows it: the delegate is not told.
    app.enterBackground();
    delegate->log.clear();
    // The clock goes from 10.1 to 20.1, past the second fire time and short of the third at 30.
    driver.wait(10);
    EXPECT_TRUE(delegate->log.empty());
    EXPECT_EQ(app.applicationIconBadgeNumber(), 3);
    // The fired list counts both, the one told to the delegate while active and the one that fired
    // in the background.
    ASSERT_EQ(app.firedLocalNotifications().size(), 2u);
    EXPECT_EQ(app.scheduledLocalNotificationCount(), 1u);
    app.cancelAllLocalNotifications();
    // This takes the clock to 40.1, past 30, so the third notification would have made the count 3
    // had the cancelling not removed it.
    driver.wait(20);
    EXPECT_EQ(app.firedLocalNotifications().size(), 2u);
}

// What fires while the application is not active goes to the presenter
// (the desktop's notifications); the user's answer to it, like a URL that
// another program hands over, brings the application forward, the delegate
// hearing of it before the application is active again. While active, a
// URL only reaches the delegate.
TEST_F(ApplicationTest, AnsweredNotificationsAndHandedURLsBringTheApplicationForward)
{
    Application &app = Application::shared();
    std::vector<LocalNotification> presented;
    // The presenter writes into a local vector by reference, so it is valid just as long as this
    // test body runs.
    app.setNotificationPresenter([&](const LocalNotification &n) { presented.push_back(n); });
    app.launch();
    LocalNotification done;
    done.alertBody = "film.mp4 done";
    done.alertAction = "view";
    app.presentLocalNotificationNow(done);
    EXPECT_TRUE(presented.empty());

    app.enterBackground();
    // Entering the background logs the resign and background entries; they are cleared so that the
    // next comparisons start from nothing.
    delegate->log.clear();
    app.presentLocalNotificationNow(done);
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(presented[0].alertAction, "view");
    EXPECT_TRUE(delegate->log.empty());
    // Presenting told the delegate nothing. It hears of the notification here, when the presented
    // copy is handed back as the user's answer.
    app.openLocalNotification(presented[0]);
    EXPECT_EQ(app.applicationState(), ApplicationState::Active);
    EXPECT_EQ(delegate->log,
              (Log{"foreground", kApplicationWillEnterForegroundNotification,
                   "local film.mp4 done", "active", kApplicationDidBecomeActiveNotification}));

    app.enterBackground();
    delegate->log.clear();
    EXPECT_TRUE(app.handleOpenURL("nimbra:open"));
    EXPECT_EQ(delegate->log,
              (Log{"foreground", kApplicationWillEnterForegroundNotification, "url nimbra:open",
                   "active", kApplicationDidBecomeActiveNotification}));
    delegate->log.clear();
    // The previous URL left the application active, so no foreground or active entries surround
    // this one.
    EXPECT_TRUE(app.handleOpenURL("nimbra:again"));
    EXPECT_EQ(delegate->log, (Log{"url nimbra:again"}));
}

TEST_F(ApplicationTest, RecordedCallsAndScreens)
{
    Application &app = Application::shared();
    EXPECT_TRUE(app.openURL("https://example.invalid/help"));
    EXPECT_EQ(app.openedURLs(), (std::vector<std::string>{"https://example.invalid/help"}));
    app.setIdleTimerDisabled(true);
    EXPECT_TRUE(app.isIdleTimerDisabled());

    auto main = Screen::mainScreen();
    EXPECT_EQ(main->bounds(), Rect(0, 0, 1024, 768));
    // The visible status bar takes 20 points off the top, leaving 768 - 20 = 748. Hiding it gives
    // them back at once, on the same screen object.
    EXPECT_EQ(main->applicationFrame(), Rect(0, 20, 1024, 748));
    app.setStatusBarHidden(true);
    EXPECT_EQ(main->applicationFrame(), Rect(0, 0, 1024, 768));

    auto tv = Screen::attachExternalScreen({1920, 1080});
    EXPECT_EQ(Screen::screens().size(), 2u);
    // Detaching needs the screen that attaching returned, so the test keeps it in `tv`.
    Screen::detachExternalScreen(tv);
    EXPECT_EQ(Screen::screens().size(), 1u);
    // The application was not launched in this test, so the log holds the two screen notifications
    // and nothing from the life cycle.
    EXPECT_EQ(delegate->log,
              (Log{kScreenDidConnectNotification, kScreenDidDisconnectNotification}));
}

TEST_F(ApplicationTest, MemoryWarningUnloadsViewsOffScreen)
{
    auto off = std::make_shared<ViewController>();
    auto on = std::make_shared<ViewController>();
    // Called for its effect: it loads the view. Without it the check for an unloaded view would
    // pass even if the warning did nothing.
    off->view();
    auto window = std::make_shared<View>();
    // A plain View stands in for the window here, so having a superview is enough for the
    // controller to keep its view.
    window->addSubview(on->view());
    // Neither controller was handed to the application, yet the warning unloads the one whose view
    // has no superview.
    Application::shared().receiveMemoryWarning();
    EXPECT_FALSE(off->isViewLoaded());
    EXPECT_TRUE(on->isViewLoaded());
}

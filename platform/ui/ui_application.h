// The screen and the application object. Screens: the built-in one (its
// size from the device facts, 1024 x 768 landscape, the application frame
// below the 20-point status bar) and, in tests, an external one that can
// be attached and detached with the platform's notifications. The
// application: its delegate, launch options, life-cycle states with their
// notifications, memory warnings, and the calls that have no Linux
// counterpart (the badge, remote notifications, the status bar, the idle
// timer), recorded for tests and for the host; URLs open with the desktop's
// handlers. Local notifications fire on the application clock; those that
// fire while the application is not active go to the host's presenter (the
// desktop's notifications), and the user's answer to one, like a URL that
// another program hands over, brings the application forward.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd_run_loop.h"
#include "fnd_value.h"
#include "ui_geometry.h"

namespace ui
{

inline constexpr const char *kScreenDidConnectNotification = "UIScreenDidConnectNotification";
inline constexpr const char *kScreenDidDisconnectNotification = "UIScreenDidDisconnectNotification";
inline constexpr const char *kApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char *kApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr const char *kApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char *kApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char *kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char *kApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";
inline constexpr const char *kApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

class Screen
{
  public:
    Rect bounds() const { return bounds_; }
    // The bounds less the status bar while it shows.
    Rect applicationFrame() const;
    double scale() const { return 1; }

    static std::shared_ptr<Screen> mainScreen();
    // The main screen first.
    static std::vector<std::shared_ptr<Screen>> screens();
    // A second display (tests): posts the connect notification with the
    // screen as sender.
    static std::shared_ptr<Screen> attachExternalScreen(Size size);
    static void detachExternalScreen(const std::shared_ptr<Screen> &screen);

    static constexpr double kStatusBarHeight = 20;
    explicit Screen(Rect bounds) : bounds_(bounds) {}

  private:
    Rect bounds_;
};

struct LocalNotification {
    double fireAfterSeconds = 0; // from scheduling, on the application clock
    std::string alertBody;
    std::string soundName;
    int badgeNumber = 0;
    fnd::Value userInfo;
    // The title of the action the user takes on it, and whether it has one.
    std::string alertAction{};
    bool hasAction = true;
};

class Application;

// Every call optional.
class ApplicationDelegate
{
  public:
    virtual ~ApplicationDelegate() = default;
    virtual bool didFinishLaunchingWithOptions(Application &, const fnd::Value &) { return true; }
    virtual void applicationDidBecomeActive(Application &) {}
    virtual void applicationWillResignActive(Application &) {}
    virtual void applicationDidEnterBackground(Application &) {}
    virtual void applicationWillEnterForeground(Application &) {}
    virtual void applicationWillTerminate(Application &) {}
    virtual void applicationDidReceiveMemoryWarning(Application &) {}
    virtual void didReceiveLocalNotification(Application &, const LocalNotification &) {}
    virtual bool handleOpenURL(Application &, const std::string &) { return false; }
};

enum class ApplicationState { Active, Inactive, Background };

// Dark text (0) or light text (1) in the status bar.
enum class StatusBarStyle { Default = 0, LightContent = 1 };

class Application
{
  public:
    static Application &shared();

    void setDelegate(std::weak_ptr<ApplicationDelegate> delegate)
    {
        delegate_ = std::move(delegate);
    }
    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_.lock(); }

    // Life cycle, as the host drives it: launching ends active.
    void launch(const fnd::Value &options = fnd::Value());
    const fnd::Value &launchOptions() const { return launch_options_; }
    ApplicationState applicationState() const { return state_; }
    void resignActive();
    void becomeActive();
    void enterBackground();
    void enterForeground();
    void terminate();
    // Tells the delegate, then posts the notification (controllers unload
    // the views they can).
    void receiveMemoryWarning();

    // In a desktop session (the host shows a window on a desktop), opens
    // url with the desktop's default handler of its scheme and answers
    // whether one took it; outside one (headless runs, tests) only records
    // it and answers true. Every URL asked is recorded.
    bool openURL(const std::string &url);
    // Off unless set; any thread may ask.
    static void setDesktopSession(bool on);
    static bool isDesktopSession();
    const std::vector<std::string> &openedURLs() const { return opened_urls_; }
    // The URL another program asked this one to open: the application comes
    // forward, and the delegate hears of it before it is active again (as
    // with a notification the user answered). The delegate's answer.
    bool handleOpenURL(const std::string &url);

    int applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(int badge) { badge_ = badge; }

    void scheduleLocalNotification(const LocalNotification &notification);
    void presentLocalNotificationNow(const LocalNotification &notification);
    void cancelAllLocalNotifications();
    size_t scheduledLocalNotificationCount() const;
    // Every notification that fired: the ones that came while the
    // application was not active went to the presenter.
    const std::vector<LocalNotification> &firedLocalNotifications() const { return fired_; }
    // Shows what fires while the application is not active (the host's
    // desktop notifications); none by default.
    void setNotificationPresenter(std::function<void(const LocalNotification &)> presenter)
    {
        presenter_ = std::move(presenter);
    }
    // The user answered a notification the presenter showed: the
    // application comes forward and the delegate receives it before the
    // application is active again.
    void openLocalNotification(const LocalNotification &notification);

    void registerForRemoteNotifications(unsigned types) { remote_types_ = types; }
    unsigned registeredRemoteNotificationTypes() const { return remote_types_; }

    bool isStatusBarHidden() const { return status_bar_hidden_; }
    void setStatusBarHidden(bool hidden) { status_bar_hidden_ = hidden; }
    StatusBarStyle statusBarStyle() const { return status_bar_style_; }
    void setStatusBarStyle(StatusBarStyle style, bool /*animated*/ = false)
    {
        status_bar_style_ = style;
    }
    bool isIdleTimerDisabled() const { return idle_timer_disabled_; }
    void setIdleTimerDisabled(bool disabled) { idle_timer_disabled_ = disabled; }
    bool isNetworkActivityIndicatorVisible() const { return network_indicator_; }
    void setNetworkActivityIndicatorVisible(bool visible) { network_indicator_ = visible; }

    // Back to a fresh application (tests).
    void reset();

  private:
    Application() = default;
    void post(const char *name);
    void deliver(const LocalNotification &notification);
    // From the background to inactive, with the delegate's call and the
    // notification; false when not in the background.
    bool leaveBackground();
    // Comes forward for something from outside that tell hands the
    // delegate while the application is not active yet (unless it was).
    void comeForward(const std::function<void()> &tell);

    std::weak_ptr<ApplicationDelegate> delegate_;
    fnd::Value launch_options_;
    ApplicationState state_ = ApplicationState::Inactive;
    std::vector<std::string> opened_urls_;
    std::vector<std::shared_ptr<fnd::Timer>> scheduled_;
    std::vector<LocalNotification> fired_;
    std::function<void(const LocalNotification &)> presenter_;
    unsigned remote_types_ = 0;
    int badge_ = 0;
    bool status_bar_hidden_ = false;
    StatusBarStyle status_bar_style_ = StatusBarStyle::Default;
    bool idle_timer_disabled_ = false;
    bool network_indicator_ = false;
};

} // namespace ui

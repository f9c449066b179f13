/*
 * Keeps the shared list of screens and moves the one application object between active, inactive
 * and background. At each life-cycle step the delegate is called first and observers of the
 * notification center second. Leaving the background goes through inactive, which gives a URL or
 * an answered notification its moment to reach the delegate before activation. Local notifications
 * wait as timers on the main run loop, and both the scheduled and the immediate ones end in the
 * same delivery, which branches on the state.
 */
#include "ui_application.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>

#include "fnd_device.h"
#include "fnd_notification.h"

namespace ui
{

namespace
{

// The built-in screen is made on first use and stays at index 0; the other functions rely on the
// list never being empty.
std::vector<std::shared_ptr<Screen>> &allScreens()
{
    static std::vector<std::shared_ptr<Screen>> screens;
    if (screens.empty()) {
        fnd::DeviceInfo device = fnd::deviceInfo();
        screens.push_back(
            std::make_shared<Screen>(Rect(0, 0, device.screenWidth, device.screenHeight)));
    }
    return screens;
}

} // namespace

// With the bar showing, a 1024 x 768 screen gives origin (0, 20) and size 1024 x 748.
Rect Screen::applicationFrame() const
{
    if (Application::shared().isStatusBarHidden())
        return bounds_;
    return {0, kStatusBarHeight, bounds_.width(), bounds_.height() - kStatusBarHeight};
}

std::shared_ptr<Screen> Screen::mainScreen()
{
    return allScreens().front();
}

std::vector<std::shared_ptr<Screen>> Screen::screens()
{
    return allScreens();
}

std::shared_ptr<Screen> Screen::attachExternalScreen(Size size)
{
    auto screen = std::make_shared<Screen>(Rect({0, 0}, size));
    // Listed before the post, so an observer that asks for the screens already finds the new one.
    allScreens().push_back(screen);
    fnd::NotificationCenter::defaultCenter().postNotification(kScreenDidConnectNotification,
                                                              fnd::Value(), screen.get());
    return screen;
}

void Screen::detachExternalScreen(const std::shared_ptr<Screen> &screen)
{
    auto &screens = allScreens();
    // The search starts past index 0, so the main screen can't be detached; it, or a screen not in
    // the list, returns without a notification.
    auto it = std::find(screens.begin() + 1, screens.end(), screen);
    if (it == screens.end())
        return;
    screens.erase(it);
    fnd::NotificationCenter::defaultCenter().postNotification(kScreenDidDisconnectNotification,
                                                              fnd::Value(), screen.get());
}

Application &Application::shared()
{
    static Application application;
    return application;
}

void Application::post(const char *name)
{
    fnd::NotificationCenter::defaultCenter().postNotification(name, fnd::Value(), this);
}

void Application::launch(const fnd::Value &options)
{
    launch_options_ = options;
    // Set even if the application was active, because becomeActive does nothing in the active
    // state and would skip its delegate call and notification.
    state_ = ApplicationState::Inactive;
    if (auto d = delegate())
        d->didFinishLaunchingWithOptions(*this, options);
    post(kApplicationDidFinishLaunchingNotification);
    becomeActive();
}

// The state changes last: the delegate and observers still read Active here, whereas in
// becomeActive they already read the new state.
void Application::resignActive()
{
    if (state_ != ApplicationState::Active)
        return;
    if (auto d = delegate())
        d->applicationWillResignActive(*this);
    post(kApplicationWillResignActiveNotification);
    state_ = ApplicationState::Inactive;
}

void Application::becomeActive()
{
    if (state_ == ApplicationState::Active)
        return;
    state_ = ApplicationState::Active;
    if (auto d = delegate())
        d->applicationDidBecomeActive(*this);
    post(kApplicationDidBecomeActiveNotification);
}

void Application::enterBackground()
{
    if (state_ == ApplicationState::Background)
        return;
    // An active application resigns first, so listeners hear of both steps; from inactive this
    // call does nothing.
    resignActive();
    state_ = ApplicationState::Background;
    if (auto d = delegate())
        d->applicationDidEnterBackground(*this);
    post(kApplicationDidEnterBackgroundNotification);
}

bool Application::leaveBackground()
{
    if (state_ != ApplicationState::Background)
        return false;
    if (auto d = delegate())
        d->applicationWillEnterForeground(*this);
    post(kApplicationWillEnterForegroundNotification);
    // Inactive rather than Active, so that a following becomeActive still does its work.
    state_ = ApplicationState::Inactive;
    return true;
}

void Application::enterForeground()
{
    if (leaveBackground())
        becomeActive();
}

// From the background, tell runs while the state is Inactive. If the application was already
// active, both surrounding calls return early and only tell runs.
void Application::comeForward(const std::function<void()> &tell)
{
    leaveBackground();
    tell();
    becomeActive();
}

void Application::terminate()
{
    if (auto d = delegate())
        d->applicationWillTerminate(*this);
    post(kApplicationWillTerminateNotification);
    cancelAllLocalNotifications();
}

void Application::receiveMemoryWarning()
{
    if (auto d = delegate())
        d->applicationDidReceiveMemoryWarning(*this);
    post(kApplicationDidReceiveMemoryWarningNotification);
}

namespace
{
// Kept outside the application object, so reset leaves it as it is; atomic because any thread may
// read it.
std::atomic<bool> g_desktop_session{false};
}

void Application::setDesktopSession(bool on)
{
    g_desktop_session = on;
}

bool Application::isDesktopSession()
{
    return g_desktop_session;
}

bool Application::openURL(const std::string &url)
{
    opened_urls_.push_back(url);
    if (!isDesktopSession())
        return true;
    // The desktop's own handler of the URL's scheme; none, or one that
    // cannot start, is a URL that could not be opened.
    char *scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme)
        return false;
    // The handler comes with a reference of its own, released below whether or not the launch
    // worked.
    GAppInfo *handler = g_app_info_get_default_for_uri_scheme(scheme);
    g_free(scheme);
    if (!handler)
        return false;
    // A one-element list on the stack is enough, since the launch only reads it during the call.
    GList uris{const_cast<char *>(url.c_str()), nullptr, nullptr};
    bool launched = g_app_info_launch_uris(handler, &uris, nullptr, nullptr);
    g_object_unref(handler);
    return launched;
}

bool Application::handleOpenURL(const std::string &url)
{
    bool handled = false;
    // Capturing by reference works because comeForward runs the lambda before it returns; with no
    // delegate the answer stays false.
    comeForward([&] {
        if (auto d = delegate())
            handled = d->handleOpenURL(*this, url);
    });
    return handled;
}

void Application::openLocalNotification(const LocalNotification &notification)
{
    comeForward([&] {
        if (auto d = delegate())
            d->didReceiveLocalNotification(*this, notification);
    });
}

void Application::scheduleLocalNotification(const LocalNotification &notification)
{
    // Timers that are no longer valid are dropped here, which keeps the list from growing with
    // each notification scheduled.
    std::erase_if(scheduled_, [](const auto &t) { return !t->isValid(); });
    // The timer holds its own copy of the notification, and a negative delay counts as 0: -5 is
    // due at once.
    scheduled_.push_back(
        fnd::RunLoop::main().performAfter(std::max(0.0, notification.fireAfterSeconds),
                                          [this, notification] { deliver(notification); }));
}

void Application::presentLocalNotificationNow(const LocalNotification &notification)
{
    deliver(notification);
}

void Application::cancelAllLocalNotifications()
{
    for (const auto &t : scheduled_)
        t->invalidate();
    scheduled_.clear();
}

// Counts valid timers instead of taking the list's size, as spent ones stay listed until the next
// scheduling.
size_t Application::scheduledLocalNotificationCount() const
{
    return std::count_if(scheduled_.begin(), scheduled_.end(),
                         [](const auto &t) { return t->isValid(); });
}

// Recorded in every state. Outside the active state a badge number of 0 means no change: with the
// badge at 3, a notification carrying 0 leaves 3 and one carrying 5 makes it 5. In the active
// state the badge and the presenter are left alone and only the delegate hears of it.
void Application::deliver(const LocalNotification &notification)
{
    fired_.push_back(notification);
    if (state_ != ApplicationState::Active) {
        // The system shows it; a badge number on it replaces the badge.
        if (notification.badgeNumber)
            badge_ = notification.badgeNumber;
        if (presenter_)
            presenter_(notification);
        return;
    }
    if (auto d = delegate())
        d->didReceiveLocalNotification(*this, notification);
}

void Application::reset()
{
    // Pending timers call back into this same object, so they are invalidated before the
    // assignment discards the list that tracks them.
    cancelAllLocalNotifications();
    *this = Application();
}

} // namespace ui

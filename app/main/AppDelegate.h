// The application delegate's launch and system events, without the window:
// the window, the framework's look, the UI layer and the first screen join
// these steps with the UI layer. Launch builds the support core (logic
// centre with the feature logic, data manager, network watch, engine bridge
// modules), records the launch reason and runs the preset step. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "NBReachability.h"
#include "fnd_object.h"
#include "fnd_value.h"

// Launch option keys; any value counts as present.
inline constexpr const char *kNBLaunchOptionsRemoteNotificationKey = "remoteNotification";
inline constexpr const char *kNBLaunchOptionsURLKey = "url";
inline constexpr const char *kNBLaunchOptionsLocalNotificationKey = "localNotification";

// Launch reasons (the report record's iActionPromoter for usage event 2).
enum NBLaunchReason : int32_t {
    NBLaunchReasonNormal = 0,
    NBLaunchReasonRemoteNotification = 1,
    NBLaunchReasonURL = 2,
    NBLaunchReasonLocalNotification = 3,
};

class AppDelegate : public fnd::Object
{
  public:
    // The running application's delegate, made on first use.
    static const std::shared_ptr<AppDelegate> &sharedAppDelegate();

    // The network watch the launch gives the assist layer (the rtnetlink
    // watcher unless set before launch).
    void setReachability(std::shared_ptr<NBReachability> reachability)
    {
        reachability_ = std::move(reachability);
    }

    // The window's own launch steps, given by the UI layer's host: the
    // framework's look once the logic centre exists, and the UI layer once
    // the network watch runs (it reads the status). Either may be empty.
    struct WindowSteps {
        std::function<void()> configureFramework;
        std::function<void()> createUILayer;
    };
    void setWindowSteps(WindowSteps steps) { window_steps_ = std::move(steps); }

    // Always true.
    bool didFinishLaunchingWithOptions(const fnd::Dictionary &options);
    // After the launch: why the download engine did not start, nil when it
    // runs. The launch goes on without it; the window and the host say it.
    fnd::Value engineStartError() const;

    // The token's text form ("<1a2b 3c4d>") loses its brackets and blanks,
    // goes into the device record and is uploaded.
    void didRegisterForRemoteNotificationsWithDeviceToken(const std::string &token);
    // Outside the active state, these record their launch reason and send
    // usage event 2; while active they change nothing here (the alert of an
    // active remote notification belongs to the UI layer).
    void didReceiveRemoteNotification(const fnd::Dictionary &payload, bool active);
    void didReceiveLocalNotification(bool active);
    // The URL itself is not used. Always true.
    bool openURL(const std::string &url, bool active);
    // The first step of the end of the process, while the screens are
    // there to hear of it: a play still loaded ends, and the player's
    // threads with it.
    void closePlayback();
    // The end of the process: the start record of this stay in the
    // foreground is sent and handed to the engine before the engine stops
    // (the engine keeps a report it cannot send yet for the next run).
    void applicationWillTerminate();

  private:
    void restartedFor(NBLaunchReason reason);

    std::shared_ptr<NBReachability> reachability_;
    WindowSteps window_steps_;
};

// The application delegate's window side, which the host hands the UI
// kit's application: the window (black, the main screen's bounds), the
// framework's look, the UI layer and the first screen around the logic
// launch of AppDelegate; the keep-alive on entering the background while
// local downloads run; the alert of a remote notification that arrives
// while active; the alert that the download engine did not start; and, at
// termination, the end of a film still playing, then the release of the
// screens and the defaults stored before AppDelegate's own steps (the
// statistics' start record, the engine stop). Main thread only.
#pragma once

#include <memory>

#include "NBReachability.h"
#include "NBScreenKit.h"
#include "fnd_value.h"
#include "ui_application.h"
#include "ui_window.h"

class NBUILayer;

class NBAppWindowDelegate : public ui::ApplicationDelegate
{
  public:
    // The running application's window side, made on first use.
    static const std::shared_ptr<NBAppWindowDelegate> &sharedAppDelegate();

    // The network watch the launch uses (the system's unless set).
    void setReachability(std::shared_ptr<NBReachability> reachability);

    // Options: a dictionary of the launch option keys of AppDelegate.
    bool didFinishLaunchingWithOptions(ui::Application &, const fnd::Value &options) override;
    void applicationDidEnterBackground(ui::Application &) override;
    void applicationWillEnterForeground(ui::Application &) override;
    void applicationWillTerminate(ui::Application &) override;
    void didReceiveLocalNotification(ui::Application &, const ui::LocalNotification &) override;
    bool handleOpenURL(ui::Application &, const std::string &url) override;
    // While active, the payload's "aps" shows as an alert ("title", else
    // "温馨提示", over "alert"); otherwise it is a launch reason.
    void didReceiveRemoteNotification(const fnd::Dictionary &payload);

    ui::WindowPtr window;
    // The screen kit's slot, which the features' screens read.
    std::shared_ptr<NBUILayer> &objUILayer = NBCurrentUILayer();

  private:
    // The alert that the download engine did not start.
    void showEngineStartFailure(const fnd::Error &error);
};

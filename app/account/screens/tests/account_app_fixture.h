// The whole application (window side, engine, logic) launched on a scratch
// home against the service simulator on loopback, with the account screens
// registered, past the first-use guide and the simulator's update offer.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "LoginViewController.h"
#include "NBAccountScreens.h"
#include "NBAppWindowDelegate.h"
#include "NBLogicCenter.h"
#include "NBMessageDescription.h"
#include "NBReachability.h"
#include "NBSupportCore.h"
#include "NBUILayer.h"
#include "QZCommonKits+QZUI.h"
#include "QZFramework.h"
#include "RootViewController.h"
#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"
#include "ov_net.h"
#include "scratch_home.h"
#include "service_simulator.h"
#include "temp_dir.h"
#include "ui_application.h"
#include "ui_bundle.h"
#include "ui_driver.h"
#include "ui_navigation_controller.h"

namespace accounttest
{

class AccountScreensOnSimulator : public ::testing::Test
{
  protected:
    // Runs the application's loop until done holds (seconds at most).
    virtual bool waitFor(const std::function<bool()> &done, double seconds)
    {
        return fnd::RunLoop::main().runUntil(done, seconds);
    }
    // Before the launch (a display for the web pages).
    virtual void beforeLaunch() {}

    void SetUp() override
    {
        // No desktop secret service: saving the credentials fails at once
        // instead of prompting.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home.file("no-bus")).c_str(), 1);
        use_scratch_home(home);
        ui::Bundle::setMainPath(NIMBRA_SOURCE_DIR "/app/resources");
        ASSERT_TRUE(start_service_simulator(sim, home.path())) << "the simulator did not start";
        fnd::UserDefaults::standard().reload();
        NBRegisterAccountScreens();
        beforeLaunch();
        const auto &app = NBAppWindowDelegate::sharedAppDelegate();
        app->setReachability(std::make_shared<NBFixedReachability>(1));
        ui::Application::shared().setDelegate(app);
        ui::Application::shared().launch(fnd::Value(fnd::Dictionary{}));
        // A login waits for the engine's network, as a user would.
        ASSERT_TRUE(
            waitFor([] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }, 30));
        // Past the first-use guide, as its end does.
        layer()->handleLogicAboutAutomaticLogin();
    }
    void TearDown() override
    {
        ui::Application::shared().terminate();
        sim.stop();
    }

    static std::shared_ptr<NBUILayer> layer() { return NBCurrentUILayer(); }
    static ui::WindowPtr window() { return NBAppWindowDelegate::sharedAppDelegate()->window; }
    static NBUserData &user() { return *NBSupportCore::data().userData; }
    static bool boxShown(const std::string &title = "")
    {
        auto box = QZFramework::getObj().messageBox()->getCurrentMessageBox();
        return box && box->isVisible() && (title.empty() || box->title() == title);
    }
    // The title of the box on screen, for a failure's message.
    static std::string shownBoxTitle()
    {
        return boxShown() ? QZFramework::getObj().messageBox()->getCurrentMessageBox()->title()
                          : "no box";
    }
    bool mainScreenShown(double seconds = 60)
    {
        return waitFor([] { return window()->rootViewController() == layer()->rootVC; }, seconds);
    }
    std::shared_ptr<LoginViewController> login()
    {
        return std::dynamic_pointer_cast<LoginViewController>(layer()->loginVC);
    }

    TempDir home;
    TestProcess sim;
};

} // namespace accounttest

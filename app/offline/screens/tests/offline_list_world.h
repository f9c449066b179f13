// What the tests on the application's offline list share: the application
// launched on the service simulator (without its configuration host, so
// that no update prompt covers the screens' own message boxes), its main
// screen in a window showing the offline list, and the demo account logged
// in through the account logic; taken down again at the end.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "NBFrameworkSetup.h"
#include "NBOfflineScreens.h"
#include "NBScreenKit.h"
#include "NBScreens.h"
#include "NBUILayer.h"
#include "QZCommonKits+QZUI.h"
#include "RootViewController.h"
#include "fnd_json.h"
#include "gqm_api.h"
#include "offline_fixture.h"
#include "ui_alert_view.h"
#include "ui_window.h"

class OfflineListWorld : public OfflineFixture
{
  protected:
    void TearDown() override
    {
        QZCommonKits::killCurrentMessageBox();
        NBCurrentUILayer().reset();
        releaseScreens();
        layer_.reset();
        if (window_)
            window_->setHidden(true);
        window_.reset();
        NBScreens::registerScreen("VaveriViewController", nullptr);
        gqm_uninit();
        takeDown();
        OfflineFixture::TearDown();
        sim_.stop();
        // Last: a box the login's answers put up while the rest went.
        ui::AlertView::dismissAll();
    }
    // The simulator with tasks tasks (and the further options), the list
    // shown and the login answered; the list's fetch has begun.
    void launchOfflineList(int tasks, const std::vector<std::string> &options = {})
    {
        std::vector<std::string> all = {"--tasks", std::to_string(tasks), "--down", "config"};
        all.insert(all.end(), options.begin(), options.end());
        launchOnSimulator(sim_, all);
        if (HasFatalFailure())
            return;
        for (const char *key : {"FirstShowRootView", "FirstShowVaveriView", "FirstShowDetectView"})
            fnd::UserDefaults::standard().setObject(key, fnd::Value(false));
        NBRegisterOfflineScreens();
        addScreens();
        window_ = std::make_shared<ui::Window>();
        configQZFramework(window_, NBSupportCore::shareSupportCore()->logicLayer);
        window_->makeKeyAndVisible();
        layer_ = NBUILayer::create(window_);
        NBCurrentUILayer() = layer_;
        layer_->switchToRootViewController();
        layer_->rootVC->vaveriAction(nullptr);
        ASSERT_NO_FATAL_FAILURE(loginDemo());
    }

    // The fields of the next report of event in the simulator's log, by
    // key; empty when none came in time. Reports reach the simulator only
    // when the test set reportEvents_ before the launch.
    std::map<std::string, std::string> reportFields(const std::string &event)
    {
        std::map<std::string, std::string> fields;
        const std::string wanted = "\"/?u=" + event + "&";
        for (std::string line; fields.empty() && !(line = sim_.read_line(20000)).empty();) {
            fnd::Value entry;
            if (line.find(wanted) == std::string::npos || !fnd::jsonParse(line, &entry))
                continue;
            for (const fnd::Value &field : entry["fields"].asArray())
                fields[field.asArray()[0].asString()] = field.asArray()[1].asString();
        }
        return fields;
    }

    // What a world adds: its screens and their settings before the window
    // opens; their release before the UI layer goes; the rest of its own
    // after the engine has stopped.
    virtual void addScreens() {}
    virtual void releaseScreens() {}
    virtual void takeDown() {}

    TestProcess sim_;
    ui::WindowPtr window_;
    std::shared_ptr<NBUILayer> layer_;
};

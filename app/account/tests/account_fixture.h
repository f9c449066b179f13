// What the account tests share: a scratch home with its own user defaults,
// the main run loop bound to the test, the support core's data manager and
// logic centre (whose usage events are recorded, not reported), and a
// recorder of the account's notifications with their payloads.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "NBAssistLayer.h"
#include "NBLogicCenter.h"
#include "NBLogicReport.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "fnd_file_manager.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"
#include "ov_net.h"
#include "scratch_home.h"
#include "service_simulator.h"
#include "simulator_control.h"
#include "temp_dir.h"
#include "ui_bundle.h"

// Set in the environment of a test program run again inside a private
// session bus with an unlocked keyring.
inline constexpr const char *kInsideKeyring = "NIMBRA_TEST_IN_KEYRING_SESSION";

struct Posted {
    std::string name;
    fnd::Value payload;
    size_t eventsBefore; // usage events sent when it was heard
};

class AccountFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // No desktop secret service (unless the test runs inside a keyring
        // session of its own): saves fail at once instead of looking for
        // the user's session bus.
        if (!getenv(kInsideKeyring))
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + home_.file("no-bus")).c_str(), 1);
        use_scratch_home(home_);
        record({"rspLogin:", "NBloginStateChange:", "notificationLogoutSuccess",
                "vaveriSpaceChangedNotification",
                "rspGetValidateCode:", "rspRegister:", "notificationGetUserPictureSuccess"});
    }
    void TearDown() override
    {
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        fnd::RunLoop::main().reset();
        const auto &core = NBSupportCore::shareSupportCore();
        if (core->logicLayer)
            core->logicLayer->usageEventRecorder = nullptr;
    }

    // The notifications under names are recorded with their payloads.
    void record(std::initializer_list<const char *> names)
    {
        for (const char *name : names)
            fnd::NotificationCenter::defaultCenter().addObserver(
                this, name, [this](const fnd::Notification &n) {
                    posted_.push_back({n.name, NBNotification::parameter(n), events_.size()});
                });
    }

    // One module of the service simulator (script under testing/service)
    // on loopback, which says its port first; base_ is its address.
    void startSimulatorModule(TestProcess &sim, const char *script)
    {
        ASSERT_TRUE(sim.start(
            {"/usr/bin/python3", std::string(NIMBRA_SOURCE_DIR "/testing/service/") + script},
            true));
        std::string port = sim.read_line(TestProcess::start_ms);
        ASSERT_FALSE(port.empty()) << "the simulator did not start";
        base_ = "http://127.0.0.1:" + port;
    }
    // A control request to the simulator module; its body.
    std::string simulator(const std::string &path, const std::string &post = "")
    {
        return simulator_control(base_ + path, post);
    }
    // The requests the module's state at route lists whose path passes
    // match, in arrival order.
    std::vector<fnd::Value> simRequestsWhere(const std::string &route,
                                             const std::function<bool(const std::string &)> &match)
    {
        std::vector<fnd::Value> out;
        fnd::Value state = simulator_state(base_ + route);
        for (const fnd::Value &r : state["requests"].asArray())
            if (match(r["path"].asString()))
                out.push_back(r);
        return out;
    }

    // The virtual clock moved on by ms, and what came due run.
    static void advance(int64_t ms)
    {
        fnd::RunLoop::main().advance(ms);
        fnd::RunLoop::main().runPending();
    }

    // A logic centre and data manager of the test's own.
    void makeCore()
    {
        const auto &core = NBSupportCore::shareSupportCore();
        core->logicLayer = std::make_shared<NBLogicCenter>();
        core->dataManager = std::make_shared<NBDataManager>();
        recordEvents();
    }
    // Usage events are recorded in events_; they reach the report logic
    // (and from there the simulator's report log) only when a test sets
    // reportEvents_ before the launch.
    void recordEvents()
    {
        NBSupportCore::shareSupportCore()->logicLayer->usageEventRecorder = [this](int32_t event) {
            events_.push_back(event);
            if (reportEvents_)
                NBSupportCore::shareSupportCore()->logicLayer->reportLogic->report(event);
        };
    }

    // The simulator's launcher on the scratch home (with options), then the
    // application's launch there, the engine's network up; the servers'
    // ports by name go to ports when it is given.
    void launchOnSimulator(TestProcess &sim, const std::vector<std::string> &options,
                           std::map<std::string, std::string> *ports = nullptr)
    {
        ui::Bundle::setMainPath(NIMBRA_SOURCE_DIR "/app/resources");
        ASSERT_TRUE(start_service_simulator(sim, home_.path(), options, ports))
            << "the simulator did not start";
        fnd::UserDefaults::standard().reload();
        auto delegate = std::make_shared<AppDelegate>();
        delegate->setReachability(std::make_shared<NBFixedReachability>(1));
        ASSERT_TRUE(delegate->didFinishLaunchingWithOptions({}));
        recordEvents();
        ASSERT_TRUE(fnd::RunLoop::main().runUntil(
            [] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; }, 30));
        gqm_set_net_type(static_cast<uint32_t>(NBAssistLayer::engineNetType(1)));
    }

    NBLogicCenter &center() { return *NBSupportCore::shareSupportCore()->logicLayer; }
    NBDataManager &data() { return NBSupportCore::data(); }

    std::vector<Posted> heard(const std::string &name) const
    {
        std::vector<Posted> out;
        for (const Posted &p : posted_)
            if (p.name == name)
                out.push_back(p);
        return out;
    }
    // The one payload heard under name (a failure when not exactly one).
    fnd::Value only(const std::string &name)
    {
        std::vector<Posted> all = heard(name);
        EXPECT_EQ(all.size(), 1u) << name;
        return all.empty() ? fnd::Value() : all.back().payload;
    }
    bool waitHeard(const std::string &name, size_t count = 1, double seconds = 30)
    {
        return fnd::RunLoop::main().runUntil([&] { return heard(name).size() >= count; }, seconds);
    }

    TempDir home_;
    std::vector<Posted> posted_;
    std::vector<int32_t> events_;
    bool reportEvents_ = false;
    std::string base_; // the simulator module's address
};

inline void expectError(const fnd::Value &payload, const std::string &domain, int64_t code,
                        const std::string &text)
{
    ASSERT_TRUE(NBError::isError(payload));
    EXPECT_EQ(payload.asError().domain, domain);
    EXPECT_EQ(payload.asError().code, code);
    EXPECT_EQ(payload.asError().message, text);
}

// What the local download tests share: a scratch home with the real engine
// started by the application's own start-up, a support core with the logic
// centre (whose local logic is the one under test), the data manager and
// the module manager, the engine's task-state relay to the logic and the
// download module, nginx serving the test's files, and the replies heard.
// The main run loop is on the virtual clock: the 2 s poll fires only when a
// test advances it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NBLogicApp.h"
#include "NBLogicCenter.h"
#include "NBModularDownload.h"
#include "NBModularManager.h"
#include "NBReply.h"
#include "NBSupportCore.h"
#include "engine_task_list.h"
#include "fnd_clock.h"
#include "fnd_dispatch.h"
#include "fnd_file_manager.h"
#include "fnd_notification.h"
#include "fnd_run_loop.h"
#include "fnd_user_defaults.h"
#include "gqm_api.h"
#include "main_loop_wait.h"
#include "nginx_server.h"
#include "ov_net.h"
#include "ov_settings.h"
#include "scratch_home.h"
#include "temp_dir.h"

class LocalFixture : public ::testing::Test
{
  protected:
    struct Heard {
        std::string name;
        fnd::Value parameter;
    };

    void SetUp() override
    {
        fnd::clockUseVirtual(true);
        use_scratch_home(home);
        const auto &core = NBSupportCore::shareSupportCore();
        core->logicLayer = std::make_shared<NBLogicCenter>();
        core->logicLayer->usageEventRecorder = [this](int32_t event) { events.push_back(event); };
        core->dataManager = std::make_shared<NBDataManager>();
        core->modularManager = std::make_shared<NBModularManager>();
        for (const char *name :
             {"createDownloadTaskSuccess", "rspQueryDownloadStatus:",
              "downloadFinishedNotification:", "downloadFailedNotification:", "rspPauseLocalFile:",
              "rspResumeLocalFile:", "rspRemoveLocalFile:", "rspVodGetScreenShot:"})
            fnd::NotificationCenter::defaultCenter().addObserver(
                this, name, [this, name](const fnd::Notification &n) {
                    heard.push_back({name, NBNotification::parameter(n)});
                });
        ASSERT_TRUE(nginx.start(nginxDirectives()));
    }
    void TearDown() override
    {
        NBSetTaskStateReceivers({}, {});
        fnd::NotificationCenter::defaultCenter().removeObserver(this);
        download().killQueryTimer();
        // Background steps finish before the engine goes.
        wait_until([] { return fnd::dispatchGlobalBusy() == 0; });
        gqm_uninit();
        // The engine's stop leaves the platform network up; a later start
        // in this process would never hear it come up.
        ov_uninit_network();
        const auto &core = NBSupportCore::shareSupportCore();
        core->modularManager.reset();
        core->logicLayer.reset();
        fnd::RunLoop::main().reset();
        fnd::clockUseVirtual(false);
    }
    // Directives of nginx's server block: "/slow/" trickles, "/private/"
    // answers only a request with the test's cookie.
    virtual std::string nginxDirectives()
    {
        return "location /slow/ { limit_rate 20k; }\n"
               "location /private/ { if ($http_cookie !~ \"sid=abc\") { return 403; } }";
    }

    // The engine started as the application starts it; hubPort, when not
    // 0, is the server hub's port on loopback.
    void startEngine(unsigned hubPort = 0)
    {
        auto &app = *center().appLogic;
        app.setMachineIdPath(home.write("machine-id", "0123456789abcdef0123456789abcdef"));
        ASSERT_TRUE(app.initializeDownloadEngine().isNull());
        ASSERT_TRUE(wait_engine_task_list());
        // The core engine reads its settings store when the first task
        // starts it (and empties it when it stops).
        if (hubPort) {
            settings_initialize();
            settings_set_str_item("res_query_setting.shub_addr", "127.0.0.1");
            settings_set_int_item("res_query_setting.shub_port", static_cast<int32_t>(hubPort));
        }
        NBSetTaskStateReceivers(center().localLogic, modules().downloadModular());
    }

    NBLogicCenter &center() { return *NBSupportCore::shareSupportCore()->logicLayer; }
    NBModularManager &modules() { return NBSupportCore::modules(); }
    NBDataManager &data() { return NBSupportCore::data(); }
    NBLogicLocal &local() { return *center().localLogic; }
    NBModularDownload &download() { return *modules().downloadModular(); }
    NBLocalData &records() { return *data().localData; }

    // A file of size bytes served at path ("/slow/a.bin"); its URL.
    std::string serve(const std::string &path, size_t size)
    {
        std::string content(size, '\0');
        for (size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
        run_command("mkdir -p " + nginx.root() + path.substr(0, path.rfind('/')));
        EXPECT_TRUE(write_whole_file(nginx.root() + path, content));
        return nginx.url(path);
    }
    // A local task of the file at url, created through the module.
    uint32_t createByUrl(const std::string &name, const std::string &url, uint64_t size,
                         const NBText &cookie = std::nullopt)
    {
        fnd::Value error =
            download().startDownload(name, size, std::nullopt, std::nullopt, url, cookie, false);
        EXPECT_TRUE(error.isNull()) << describe(error);
        return data().downloadData->uTaskId;
    }

    GQM_TASK_INFO info(uint32_t id)
    {
        GQM_TASK_INFO out{};
        gqm_get_task_info(id, &out);
        return out;
    }
    bool waitState(uint32_t id, uint32_t state, int seconds = 60)
    {
        return turn_main_loop_until([&] { return info(id).state == state; }, seconds);
    }
    // The position of the task in marTaskList; -1 when absent.
    int positionOf(uint32_t id)
    {
        const auto &list = records().marTaskList;
        for (size_t i = 0; list && i < list->size(); ++i)
            if ((*list)[i]->uTaskID == id)
                return static_cast<int>(i);
        return -1;
    }
    std::vector<fnd::Value> heardOf(const std::string &name) const
    {
        std::vector<fnd::Value> out;
        for (const Heard &h : heard)
            if (h.name == name)
                out.push_back(h.parameter);
        return out;
    }
    bool waitHeard(const std::string &name, size_t n, int seconds = 30)
    {
        return turn_main_loop_until([&] { return heardOf(name).size() >= n; }, seconds);
    }
    static std::string describe(const fnd::Value &error)
    {
        if (!NBError::isError(error))
            return error.isNull() ? "nil" : "not an error";
        return error.asError().domain + " " + std::to_string(error.asError().code) + " " +
               error.asError().message;
    }
    static int64_t code(const fnd::Value &error)
    {
        return NBError::isError(error) ? error.asError().code : 0;
    }

    TempDir home;
    TestNginx nginx;
    std::vector<Heard> heard;
    std::vector<int32_t> events;
};

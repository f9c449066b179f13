// The automatic restart of failed tasks, end to end against nginx on the
// injected clock: a task whose file is not on the server yet fails with the
// detailed code (which the restart policy accepts); then the file is put in
// place. With the manager setting on, the scheduler starts the task again by
// itself until it has the file; with it off, the task stays failed and asks
// nobody again.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dt_running_table.h"
#include "em_settings.h"
#include "gqm_api.h"
#include "manager_fixture_helper.h"
#include "nginx_server.h"
#include "ov_settings.h"
#include "scripted_http_server.h"
#include "temp_dir.h"
#include "test_process.h"
#include "url_create_helper.h"

namespace
{

enum : uint32_t { DETAILED_CODE = 0x80000000u };

// The core task behind a running task, 0 when it has none.
uint32_t core_task_of(uint32_t id)
{
    uint32_t core = 0;
    run_on_manager([&] { return dt_get_running_gq_task_id(id, &core); });
    return core;
}

// The requests for the file that nginx answered with the status.
size_t requests(const std::string &log, const std::string &name, int status)
{
    std::string status_word = " " + std::to_string(status) + " ";
    std::string path_word = " /" + name + " ";
    size_t n = 0, start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        std::string line = log.substr(start, end == std::string::npos ? end : end - start);
        n += line.find(status_word) != std::string::npos &&
             line.find(path_word) != std::string::npos;
        start = end == std::string::npos ? log.size() : end + 1;
    }
    return n;
}

// The requests that brought bytes of the file: whole (200) or, when the
// pipe connected before the size was known, its first range (206).
size_t fetches(const std::string &log, const std::string &name)
{
    return requests(log, name, 200) + requests(log, name, 206);
}

class FailedTaskRestart : public ManagerFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(nginx_.start());
        ManagerFixture::SetUp();
        configure_core();
        bring_network_up();
    }
    // Core settings the core takes as it starts with the network.
    virtual void configure_core(void) {}
    void TearDown() override
    {
        ManagerFixture::TearDown();
        nginx_.stop();
    }
    uint32_t create(const std::string &name)
    {
        std::string url = nginx_.url("/" + name);
        GQM_CREATE_TASK create = url_create(url, downloads_.path());
        uint32_t id = 0;
        EXPECT_EQ(gqm_create_task(&create, &id), 0);
        return id;
    }
    // Moves the clock a second at a time until done holds, at most limit_s.
    bool step_until(const std::function<bool()> &done, uint32_t limit_s)
    {
        for (uint32_t s = 0; s < limit_s && !done(); ++s)
            advance_clock(1000);
        return done();
    }

    TestNginx nginx_;
    TempDir downloads_;
};

TEST_F(FailedTaskRestart, TheSettingDecidesWhetherAFailedTaskStartsAgain)
{
    for (bool restart : {true, false}) {
        SCOPED_TRACE(restart ? "restart on" : "restart off");
        std::string name = restart ? "later-on.bin" : "later-off.bin";
        ASSERT_EQ(run_on_manager([&] {
                      return em_settings_set_bool_item("ui.failed_auto_restart", restart ? 1 : 0);
                  }),
                  0);
        uint32_t id = create(name);
        if (restart) {
            // Looked for only here: without restarts the one core task may
            // have failed and gone before the first look.
            uint32_t first_core = 0;
            ASSERT_TRUE(step_until([&] { return (first_core = core_task_of(id)) != 0; }, 30));
            // The failed core task is taken down and the task runs again on
            // a new one, with no call from anybody.
            ASSERT_TRUE(step_until(
                [&] {
                    uint32_t core = core_task_of(id);
                    return core != 0 && core != first_core;
                },
                120));
            // The new core task asks the server and fails too before the
            // file comes: the restarts go on until the task has it.
            ASSERT_TRUE(
                step_until([&] { return requests(nginx_.access_log(), name, 404) >= 2; }, 120))
                << nginx_.access_log();
        } else {
            ASSERT_TRUE(step_until([&] { return task_info(id).state == GQM_TASK_FAILED; }, 120));
            GQM_TASK_INFO failed = task_info(id);
            EXPECT_NE(failed.failure_code & DETAILED_CODE, 0u) << std::hex << failed.failure_code;
            EXPECT_EQ(failed.failure_code & 0xFFFFu, 404u) << std::hex << failed.failure_code;
        }
        std::string content = ScriptedHttpServer::pattern(300001);
        ASSERT_TRUE(write_whole_file(nginx_.root() + "/" + name, content));
        if (restart) {
            ASSERT_TRUE(step_until([&] { return task_info(id).state == GQM_TASK_SUCCESS; }, 300))
                << "state " << task_info(id).state << " code " << std::hex
                << task_info(id).failure_code << "\n"
                << nginx_.access_log();
            EXPECT_TRUE(read_whole_file(downloads_.file(name)) == content);
            std::string log = nginx_.access_log();
            EXPECT_GE(requests(log, name, 404), 2u) << log;
            EXPECT_GE(fetches(log, name), 1u) << log;
        } else {
            // Well past the pass that would have restarted it.
            for (int s = 0; s < 30; ++s)
                advance_clock(1000);
            EXPECT_EQ(task_info(id).state, GQM_TASK_FAILED);
            EXPECT_EQ(core_task_of(id), 0u);
            std::string log = nginx_.access_log();
            EXPECT_GE(requests(log, name, 404), 1u) << log;
            EXPECT_EQ(fetches(log, name), 0u) << log;
        }
    }
}

// A configured hub, which could name other sources, keeps the task of a
// dead origin going until the idle rule ends it: the origin's retries, then
// the core's idle steps. The manager's clock drives those steps too, so the
// task fails after a few minutes of it, as on the core's own clock, rather
// than reporting the origin's 404 while it runs for ever.
class FailedTaskWithHub : public FailedTaskRestart
{
    void configure_core(void) override
    {
        settings_initialize();
        // Nobody listens there: the hub never answers.
        settings_set_str_item("res_query_setting.shub_addr", "127.0.0.1");
        settings_set_int_item("res_query_setting.shub_port", test_free_port());
    }
};

TEST_F(FailedTaskWithHub, ADeadOriginStillFailsByTheIdleRule)
{
    uint32_t id = create("never.bin");
    ASSERT_TRUE(step_until([&] { return task_info(id).state == GQM_TASK_FAILED; }, 900))
        << "state " << task_info(id).state;
    GQM_TASK_INFO failed = task_info(id);
    EXPECT_NE(failed.failure_code & DETAILED_CODE, 0u) << std::hex << failed.failure_code;
    EXPECT_EQ(failed.failure_code & 0xFFFFu, 404u) << std::hex << failed.failure_code;
}

} // namespace

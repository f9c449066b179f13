// The scheduler against nginx on the injected clock: the core tasks of
// finished tasks are deleted by the delete worker, off the manager thread;
// an ended task is taken in without waiting for the next second.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "dt_running_table.h"
#include "gqm_api.h"
#include "igq_bridge.h"
#include "manager_fixture_helper.h"
#include "nginx_server.h"
#include "scripted_http_server.h"
#include "temp_dir.h"
#include "url_create_helper.h"
#include "wait_until.h"

namespace
{

class SchedulerNginx : public ManagerFixture
{
  protected:
    void SetUp() override
    {
        // Slow enough that a task is still running when the test looks.
        ASSERT_TRUE(nginx_.start("limit_rate 256k; limit_rate_after 64k;"));
        ManagerFixture::SetUp();
        bring_network_up();
    }
    void TearDown() override
    {
        ManagerFixture::TearDown();
        nginx_.stop();
    }
    std::string serve(const std::string &name, uint64_t size)
    {
        std::string content = ScriptedHttpServer::pattern(size);
        EXPECT_TRUE(write_whole_file(nginx_.root() + "/" + name, content));
        return content;
    }
    uint32_t create(const std::string &name)
    {
        std::string url = nginx_.url("/" + name);
        GQM_CREATE_TASK create = url_create(url, downloads_.path());
        uint32_t id = 0;
        EXPECT_EQ(gqm_create_task(&create, &id), 0);
        return id;
    }

    TestNginx nginx_;
    TempDir downloads_;
};

TEST_F(SchedulerNginx, CoreTasksOfFinishedTasksAreDeletedByTheWorker)
{
    std::vector<uint32_t> ids;
    std::vector<std::string> contents;
    for (int i = 0; i < 3; ++i) {
        std::string name = "done" + std::to_string(i) + ".bin";
        // Some seconds at the server's rate: each task must still run
        // when the loop below looks at it on a slow, busy machine.
        contents.push_back(serve(name, 4000000));
        ids.push_back(create(name));
    }
    // Each task's core task, read while the task is in the running table
    // (a finished one stays there until a pass takes it out), where the
    // core still knows it.
    std::vector<uint32_t> cores(ids.size(), 0);
    ASSERT_TRUE(advance_until([&] {
        for (size_t i = 0; i < ids.size(); ++i) {
            if (cores[i] != 0)
                continue;
            run_on_manager([&] {
                uint32_t core = 0;
                GQ_TASK_INFO info = {};
                if (dt_get_running_gq_task_id(ids[i], &core) == 0 &&
                    igq_get_task_info(core, &info) == 0)
                    cores[i] = core;
                return 0;
            });
        }
        return std::find(cores.begin(), cores.end(), 0u) == cores.end();
    }));
    ASSERT_TRUE(advance_until([&] {
        return std::all_of(ids.begin(), ids.end(),
                           [](uint32_t id) { return state_of(id) == GQM_TASK_SUCCESS; });
    }));
    for (size_t i = 0; i < ids.size(); ++i)
        EXPECT_TRUE(read_whole_file(downloads_.file("done" + std::to_string(i) + ".bin")) ==
                    contents[i]);
    // The worker deletes them off the manager thread: the core forgets them.
    EXPECT_TRUE(wait_until([&] {
        return std::all_of(cores.begin(), cores.end(), [](uint32_t core) {
            GQ_TASK_INFO info = {};
            return igq_get_task_info(core, &info) != 0;
        });
    }));
}

// What the state callback last reported, from the manager thread.
std::atomic<uint32_t> g_reported_id{0};
std::atomic<uint32_t> g_reported_state{0};

int32_t record_state(uint32_t task_id, const GQM_TASK_INFO *info)
{
    g_reported_state = info->state;
    g_reported_id = task_id;
    return 0;
}

// The core tells the manager as soon as a task ends: with the clock standing
// still from the moment the core task runs (no refresh, no pass of the
// manager's second), the finished download is still seen, stored as a
// success and reported to the application.
TEST_F(SchedulerNginx, AFinishedTaskIsSeenWithoutWaitingForTheNextSecond)
{
    // A second's worth past nginx's unlimited first 64 KiB: the task still
    // runs when the test first looks, even on a busy machine.
    std::string content = serve("small.bin", 65536 + 262144);
    ASSERT_EQ(gqm_set_task_state_changed_callback(record_state), 0);
    uint32_t id = create("small.bin");
    ASSERT_TRUE(advance_until([&] {
        uint32_t core = 0;
        run_on_manager([&] { return dt_get_running_gq_task_id(id, &core); });
        return core != 0;
    }));
    EXPECT_TRUE(wait_until([&] { return state_of(id) == GQM_TASK_SUCCESS; }));
    EXPECT_TRUE(wait_until(
        [&] { return g_reported_id.load() == id && g_reported_state.load() == GQM_TASK_SUCCESS; }));
    gqm_set_task_state_changed_callback(nullptr);
    EXPECT_TRUE(read_whole_file(downloads_.file("small.bin")) == content);
}

} // namespace

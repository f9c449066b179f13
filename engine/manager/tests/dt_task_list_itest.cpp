// The task list through the gqm_ API against nginx on loopback: the running
// limit, pause on the next pass, destroy with files, a lowered limit, a
// foreign file under the final name, and a process killed
// with running tasks whose successor continues them.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dt_task_store.h"
#include "em_main.h"
#include "gqm_api.h"
#include "manager_fixture_helper.h"
#include "nginx_server.h"
#include "ov_byte_order.h"
#include "ov_net.h"
#include "scripted_http_server.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace
{

long long file_size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

std::vector<uint32_t> ids_in_state(uint32_t state)
{
    uint32_t ids[32] = {};
    uint32_t count = 32;
    gqm_get_task_id_by_state(state, ids, &count);
    return std::vector<uint32_t>(ids, ids + (count < 32 ? count : 32));
}

// What the task state callback reported, from the manager thread.
std::mutex g_reports_lock;
std::vector<GQM_TASK_INFO> g_reports;

int32_t record_report(uint32_t task_id, const GQM_TASK_INFO *info)
{
    std::lock_guard<std::mutex> hold(g_reports_lock);
    g_reports.push_back(*info);
    EXPECT_EQ(task_id, info->task_id);
    return 0;
}

std::vector<uint32_t> reported_states(uint32_t id)
{
    std::lock_guard<std::mutex> hold(g_reports_lock);
    std::vector<uint32_t> states;
    for (const GQM_TASK_INFO &info : g_reports)
        if (info.task_id == id)
            states.push_back(info.state);
    return states;
}

// How many tasks the store file lists as running.
int running_in_store(const std::string &path)
{
    std::string store = read_whole_file(path);
    if (store.size() < DT_STORE_RUNNING_OFFSET + 4 * DT_STORE_RUNNING_SLOTS)
        return 0;
    int running = 0;
    for (uint32_t i = 0; i < DT_STORE_RUNNING_SLOTS; i++)
        running += ov_load_le32(reinterpret_cast<const uint8_t *>(store.data()) +
                                DT_STORE_RUNNING_OFFSET + 4 * i) != 0;
    return running;
}

bool network_up(void)
{
    if (gqm_init_network(0) != 0)
        return false;
    return wait_until([] { return gqm_get_network_status() == OV_NET_STATUS_CONNECTED; });
}

class TaskListNginx : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(nginx_.start("limit_rate 256k; limit_rate_after 64k;"));
        start_manager();
    }
    void TearDown() override
    {
        gqm_uninit();
        ov_uninit_network();
        nginx_.stop();
    }
    void start_manager(void)
    {
        ASSERT_EQ(gqm_init(sys_.path().c_str(), sys_.path().size()), 0);
        ASSERT_TRUE(network_up());
        // While the list loads, one create waits for it and a second is
        // refused busy.
        ASSERT_TRUE(wait_task_list_loaded());
    }
    std::string serve(const std::string &name, uint64_t size)
    {
        std::string content = ScriptedHttpServer::pattern(size);
        EXPECT_TRUE(write_whole_file(nginx_.root() + "/" + name, content));
        return content;
    }
    uint32_t create(const std::string &name, bool paused = false)
    {
        std::string url = nginx_.url("/" + name);
        GQM_CREATE_TASK create = {};
        create.create_type = GQM_CREATE_URL;
        create.url = url.c_str();
        create.url_length = (uint32_t)url.size();
        create.folder_path = downloads_.path().c_str();
        create.folder_path_length = (uint32_t)downloads_.path().size();
        create.create_paused = paused ? 1 : 0;
        uint32_t id = 0;
        EXPECT_EQ(gqm_create_task(&create, &id), 0);
        return id;
    }
    std::string downloaded(const std::string &name) const
    {
        return read_whole_file(downloads_.file(name));
    }

    TestNginx nginx_;
    TempDir sys_;
    TempDir downloads_;
};

TEST_F(TaskListNginx, FiveTasksRunThreeAtATimeOldestFirst)
{
    ASSERT_EQ(gqm_set_max_tasks(3), 0);
    std::vector<std::string> contents;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 5; i++)
        contents.push_back(serve("f" + std::to_string(i) + ".bin", 400000 + 1000 * i));
    for (int i = 0; i < 5; i++)
        ids.push_back(create("f" + std::to_string(i) + ".bin"));
    size_t most = 0;
    ASSERT_TRUE(wait_until([&] {
        most = std::max(most, ids_in_state(GQM_TASK_RUNNING).size());
        return ids_in_state(GQM_TASK_SUCCESS).size() + ids_in_state(GQM_TASK_FAILED).size() == 5;
    }));
    EXPECT_EQ(most, 3u);
    for (int i = 0; i < 5; i++) {
        GQM_TASK_INFO info = task_info(ids[i]);
        EXPECT_EQ(info.state, GQM_TASK_SUCCESS) << i << " failed with " << info.failure_code;
        EXPECT_TRUE(downloaded("f" + std::to_string(i) + ".bin") == contents[i]) << i;
    }
    // The three oldest started first: the newest two finished last.
    EXPECT_LE(task_info(ids[0]).start_time, task_info(ids[4]).start_time);
}

TEST_F(TaskListNginx, PauseTakesEffectOnTheNextPassAndResumeFinishes)
{
    // Big enough that the scheduler pass taking the pause comes long before
    // nginx's rate lets the download finish, even on a busy machine.
    std::string content = serve("p.bin", 3000000);
    g_reports.clear();
    ASSERT_EQ(gqm_set_task_state_changed_callback(record_report), 0);
    uint32_t id = create("p.bin");
    ASSERT_TRUE(wait_until([&] { return state_of(id) == GQM_TASK_RUNNING; }));
    GQM_RUNNING_STATUS status = {};
    ASSERT_TRUE(wait_until([&] {
        return gqm_get_task_running_status(id, &status) == 0 && status.downloaded_size > 0;
    }));
    EXPECT_EQ(status.create_type, GQM_CREATE_URL);
    ASSERT_EQ(gqm_pause_task(id), 0);
    // The answer comes at once; the pass it asked for takes the task down.
    ASSERT_TRUE(wait_until([&] { return state_of(id) == GQM_TASK_PAUSED; }));
    EXPECT_NE(gqm_get_task_running_status(id, &status), 0);
    EXPECT_EQ(gqm_pause_task(id), 102436);
    ASSERT_EQ(gqm_resume_task(id), 0);
    ASSERT_TRUE(wait_until([&] { return state_of(id) == GQM_TASK_SUCCESS; }));
    EXPECT_TRUE(downloaded("p.bin") == content);
    EXPECT_EQ(uint64_t(task_info(id).downloaded_size), content.size());
    // Each state the task went through was reported once the pass saved
    // it, the last with the whole file and where it lies.
    ASSERT_TRUE(wait_until([&] {
        std::vector<uint32_t> states = reported_states(id);
        return !states.empty() && states.back() == GQM_TASK_SUCCESS;
    }));
    gqm_set_task_state_changed_callback(nullptr);
    std::vector<uint32_t> states = reported_states(id);
    EXPECT_NE(std::find(states.begin(), states.end(), GQM_TASK_PAUSED), states.end())
        << ::testing::PrintToString(states);
    EXPECT_EQ(states.back(), GQM_TASK_SUCCESS);
    std::lock_guard<std::mutex> hold(g_reports_lock);
    const GQM_TASK_INFO &last = g_reports.back();
    EXPECT_EQ(uint64_t(last.downloaded_size), content.size());
    EXPECT_STREQ(last.file_name, "p.bin");
    EXPECT_EQ(std::string(last.folder_path), downloads_.path() + "/");
}

TEST_F(TaskListNginx, DestroyWithFilesLeavesNothingOfTheTaskAndTouchesNothingElse)
{
    serve("d.bin", 2000000);
    ASSERT_TRUE(write_whole_file(downloads_.file("other.bin"), "keep me"));
    ASSERT_TRUE(write_whole_file(downloads_.file("d.bin.txt"), "keep me too"));
    uint32_t id = create("d.bin");
    GQM_RUNNING_STATUS status = {};
    ASSERT_TRUE(wait_until([&] {
        return gqm_get_task_running_status(id, &status) == 0 && status.downloaded_size > 0;
    }));
    ASSERT_EQ(gqm_destroy_task(id, 1), 0);
    GQM_TASK_INFO info;
    EXPECT_EQ(gqm_get_task_info(id, &info), 102434);
    // The core removes the files on a thread of its own. run_command appends
    // to its output string: each poll starts from an empty listing.
    std::string listing;
    wait_until([&] {
        listing.clear();
        run_command("ls -A '" + downloads_.path() + "'", &listing);
        return listing == "d.bin.txt\nother.bin\n";
    });
    EXPECT_EQ(listing, "d.bin.txt\nother.bin\n");
    EXPECT_EQ(downloaded("other.bin"), "keep me");
}

TEST_F(TaskListNginx, LoweringTheLimitSendsTheNewestRunningTasksBackToWaiting)
{
    ASSERT_EQ(gqm_set_max_tasks(3), 0);
    std::vector<uint32_t> ids;
    for (int i = 0; i < 3; i++) {
        serve("l" + std::to_string(i) + ".bin", 3000000);
        ids.push_back(create("l" + std::to_string(i) + ".bin"));
    }
    ASSERT_TRUE(wait_until([&] { return ids_in_state(GQM_TASK_RUNNING).size() == 3; }));
    ASSERT_EQ(gqm_set_max_tasks(1), 0);
    EXPECT_EQ(state_of(ids[0]), GQM_TASK_RUNNING);
    EXPECT_EQ(state_of(ids[1]), GQM_TASK_WAITING);
    EXPECT_EQ(state_of(ids[2]), GQM_TASK_WAITING);
    // They stay waiting while the oldest runs: looked at again and again
    // while it fetches another half MiB (two seconds and more of scheduler
    // passes at nginx's rate).
    GQM_RUNNING_STATUS status = {};
    ASSERT_EQ(gqm_get_task_running_status(ids[0], &status), 0);
    const uint64_t target = status.downloaded_size + 512 * 1024;
    size_t most = 0;
    ASSERT_TRUE(wait_until([&] {
        most = std::max(most, ids_in_state(GQM_TASK_RUNNING).size());
        return gqm_get_task_running_status(ids[0], &status) == 0 &&
               status.downloaded_size >= target;
    }));
    EXPECT_EQ(most, 1u);
    EXPECT_EQ(state_of(ids[1]), GQM_TASK_WAITING);
    EXPECT_EQ(state_of(ids[2]), GQM_TASK_WAITING);
}

TEST_F(TaskListNginx, AForeignFileUnderTheFinalNameIsLeftUntouched)
{
    serve("x.bin", 100000);
    uint32_t id = create("x.bin", true);
    // Another program puts a file of its own under the name meanwhile.
    ASSERT_TRUE(write_whole_file(downloads_.file("x.bin"), "not the download"));
    ASSERT_EQ(gqm_resume_task(id), 0);
    ASSERT_TRUE(wait_until([&] {
        uint32_t s = state_of(id);
        return s == GQM_TASK_FAILED || s == GQM_TASK_SUCCESS;
    }));
    GQM_TASK_INFO info = task_info(id);
    EXPECT_EQ(info.state, GQM_TASK_FAILED);
    EXPECT_EQ(info.failure_code, 4222u);
    EXPECT_EQ(downloaded("x.bin"), "not the download");
}

TEST_F(TaskListNginx, KilledProcessIsContinuedByTheNextToTheRightBytes)
{
    std::vector<std::string> contents = {serve("k0.bin", 2500000), serve("k1.bin", 2600000)};
    gqm_uninit();
    ov_uninit_network();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The doomed process: two running tasks, then it waits to be killed.
        if (gqm_init(sys_.path().c_str(), sys_.path().size()) != 0 || !network_up() ||
            !wait_task_list_loaded())
            _exit(1);
        create("k0.bin");
        create("k1.bin");
        for (;;)
            pause();
    }
    // Killed once both have data on disk, their config files are written and
    // the store lists them as running: what a successor needs to go on.
    ASSERT_TRUE(wait_until([&] {
        for (const char *name : {"k0.bin", "k1.bin"}) {
            std::string data = downloads_.file(std::string(name) + ".zorp");
            if (file_size_of(data) <= 300000 || file_size_of(data + ".cfg") <= 0)
                return false;
        }
        return running_in_store(sys_.file(DT_TASK_STORE_FILE_NAME)) == 2;
    }));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    start_manager();
    std::vector<uint32_t> ids;
    ASSERT_TRUE(wait_until([&] {
        uint32_t all[8] = {};
        uint32_t count = 8;
        if (gqm_get_all_task_ids(all, &count) != 0 || count != 2)
            return false;
        ids.assign(all, all + 2);
        return true;
    }));
    for (uint32_t id : ids) {
        if (state_of(id) == GQM_TASK_PAUSED) {
            EXPECT_EQ(gqm_resume_task(id), 0);
        }
    }
    ASSERT_TRUE(wait_until([&] { return ids_in_state(GQM_TASK_SUCCESS).size() == 2; }));
    EXPECT_TRUE(downloaded("k0.bin") == contents[0]);
    EXPECT_TRUE(downloaded("k1.bin") == contents[1]);
}

} // namespace

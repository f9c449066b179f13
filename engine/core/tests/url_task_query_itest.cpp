// URL tasks asking the fake hub of testing/ for further servers: a big file
// comes from its origin and two more nginx servers on loopback at once and
// equals the source (the hub's ids are checked against the data); a file of
// 10 MiB keeps to its origin; a hub without result is asked again after
// 120 s of the injected clock, which also ends origin mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine_call.h"
#include "fake_hub_process.h"
#include "gq_api.h"
#include "nginx_server.h"
#include "ov_os.h"
#include "ov_settings.h"
#include "ov_time.h"
#include "pt_internal.h"
#include "scripted_http_server.h"
#include "skipping_clock.h"
#include "task_manager.h"
#include "task_wait_helper.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace
{

class UrlTaskQuery : public ::testing::Test
{
  protected:
    void SetUp() override { use_skipping_clock(); }
    void TearDown() override
    {
        stop_engine();
        ov_set_clock_source(nullptr);
    }
    void stop_engine(void)
    {
        if (!started_)
            return;
        gq_uninit();
        settings_uninitialize();
        gq_os_uninit();
        started_ = false;
    }
    // Three nginx servers with the same file of size bytes.
    std::string serve_three(uint64_t size, const std::string &extra = "")
    {
        std::string content = ScriptedHttpServer::pattern(size);
        for (TestNginx &s : servers) {
            EXPECT_TRUE(s.start(extra));
            EXPECT_TRUE(write_whole_file(s.root() + "/big.bin", content));
        }
        return sha1_of_file(servers[0].root() + "/big.bin");
    }
    std::vector<std::string> hub_options(void)
    {
        return {"--file=" + servers[0].root() + "/big.bin",
                "--server=" + servers[1].url("/big.bin"), "--server=" + servers[2].url("/big.bin")};
    }
    // Points the server hub at port (the other hubs stay off) and starts the engine.
    void start_engine(unsigned port)
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        started_ = true;
        ASSERT_EQ(settings_initialize(), 0);
        settings_set_str_item("res_query_setting.shub_addr", "127.0.0.1");
        settings_set_int_item("res_query_setting.shub_port", static_cast<int32_t>(port));
        ASSERT_EQ(gq_init(nullptr), 0);
    }
    GQ_TASK_INFO wait_end(uint32_t id, int timeout_s = 120) { return wait_task_end(id, timeout_s); }
    // Whether the task has handled a server-hub answer: its re-query timer runs.
    static bool requery_timer_runs(uint32_t id)
    {
        bool runs = false;
        run_on_engine([&] {
            GQ_TASK *task = nullptr;
            runs = tm_find_task(id, &task) == 0 && task != nullptr && pt_of(task)->shub_timer != 0;
        });
        return runs;
    }
    // A task for the origin's file, started.
    uint32_t start_task(void)
    {
        const std::string url = servers[0].url("/big.bin"), &folder = dir.path();
        uint32_t id = 0;
        EXPECT_EQ(gq_create_new_task_by_url(url.c_str(), url.size(), nullptr, 0, nullptr, 0,
                                            folder.c_str(), folder.size(), nullptr, 0, &id),
                  0);
        EXPECT_EQ(gq_start_task(id), 0);
        return id;
    }
    // The task finishes with the source's bytes and goes.
    void expect_finished(uint32_t id, const std::string &source)
    {
        GQ_TASK_INFO info = wait_end(id);
        EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
        EXPECT_EQ(sha1_of_file(dir.file("big.bin")), source);
        gq_stop_task(id);
        EXPECT_EQ(gq_delete_task(id), 0);
    }

    TempDir dir;
    TestNginx servers[3];
    bool started_ = false;
};

// Above 10 MiB the task leaves origin mode when the hub gives the size and
// fetches from all three servers; at exactly 10 MiB it keeps to its origin.
// The origin holds its replies until the task has handled the hub's answer:
// the origin alone finishes the file in seconds, and on a loaded machine the
// answer can come later than that, leaving no range for the hub's servers.
// The servers send at most 1 MiB/s a connection.
TEST_F(UrlTaskQuery, HubSizeDecidesWhetherTheHubsServersAreUsed)
{
    const struct {
        uint64_t size;
        bool all_servers;
    } cases[] = {{12ull * 1048576 + 4321, true}, {10ull * 1048576, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::string source = serve_three(c.size, "    limit_rate 1m;\n");
        FakeHub hub("keep", {}, hub_options());
        ASSERT_NE(hub.port(), 0u);
        start_engine(hub.port());
        ASSERT_TRUE(servers[0].pause());
        uint32_t id = start_task();
        EXPECT_TRUE(wait_until([&] { return requery_timer_runs(id); }));
        for (int i = 1; i < 3 && c.all_servers; ++i)
            EXPECT_TRUE(servers[i].await_request("/big.bin")) << servers[i].access_log();
        servers[0].resume();
        expect_finished(id, source);
        // Asked by URL, once.
        EXPECT_EQ(hub.count_at_least("\"cmd\": 2001", 1), 1u);
        EXPECT_EQ(hub.count_at_least("\"text\": \"" + servers[0].url("/big.bin") + "\"", 1), 1u);
        EXPECT_GT(servers[0].requests("/big.bin", true), 0);
        for (int i = 1; i < 3 && !c.all_servers; ++i)
            EXPECT_EQ(servers[i].requests("/big.bin", false), 0) << servers[i].access_log();
        stop_engine();
        for (TestNginx &server : servers)
            server.stop();
        std::remove(dir.file("big.bin").c_str());
    }
}

// The hub first knows nothing (a plain ASCII URL has no other form to try);
// 120 s later the task asks again, leaves origin mode and gets the servers.
TEST_F(UrlTaskQuery, RequeryAfterTwoMinutesBringsTheServers)
{
    // The origin trickles, so that the task is still running two minutes on.
    std::string source = serve_three(12ull * 1048576 + 1, "    limit_rate 256k;\n");
    FakeHub hub("keep", {"not_found"}, hub_options());
    ASSERT_NE(hub.port(), 0u);
    start_engine(hub.port());
    uint32_t id = start_task();
    // The 120 s count from the task's handling of the answer: skipping
    // ahead before it would let the re-query fall past the download's end.
    ASSERT_TRUE(wait_until([&] { return requery_timer_runs(id); }));
    EXPECT_EQ(hub.count_at_least("\"cmd\": 2001", 1), 1u);
    EXPECT_EQ(servers[1].access_log(), "");

    skip_seconds(121);
    expect_finished(id, source);
    EXPECT_EQ(hub.count_at_least("\"cmd\": 2001", 2), 2u);
    EXPECT_GT(servers[1].requests("/big.bin", true), 0);
    EXPECT_GT(servers[2].requests("/big.bin", true), 0);
}

} // namespace

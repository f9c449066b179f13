// URL tasks from end to end through the core engine API against nginx and
// the scripted server on loopback: whole downloads compared with the source
// by SHA-1, stop and continue, the failures and their detailed codes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "gq_api.h"
#include "nginx_server.h"
#include "ov_settings.h"
#include "p2sp_task.h"
#include "scripted_http_server.h"
#include "temp_dir.h"

namespace
{

std::string sha1_of_file(const std::string &path)
{
    std::string out;
    if (run_command("sha1sum '" + path + "'", &out) != 0)
        return "";
    return out.substr(0, 40);
}

std::string sha1_of_text(const TempDir &dir, const std::string &data)
{
    return sha1_of_file(dir.write("source.ref", data));
}

class P2spTaskTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(gq_init(nullptr), 0); }
    void TearDown() override { gq_uninit(); }

    int create(const std::string &url, const std::string &name, uint32_t *id,
               bool continuing = false)
    {
        const std::string &folder = dir.path();
        auto create_fn = continuing ? gq_create_continue_task_by_url : gq_create_new_task_by_url;
        return create_fn(url.c_str(), url.size(), nullptr, 0, nullptr, 0, folder.c_str(),
                         folder.size(), name.empty() ? nullptr : name.c_str(), name.size(), id);
    }

    // Polls the snapshot until the task leaves the running states, at most
    // timeout_s seconds.
    GQ_TASK_INFO wait_end(uint32_t id, int timeout_s = 60)
    {
        GQ_TASK_INFO info = {};
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
        while (std::chrono::steady_clock::now() < end) {
            if (gq_get_task_info(id, &info) == 0 && info.state != GQ_STATE_RUNNING &&
                info.state != GQ_STATE_IDLE)
                return info;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return info;
    }

    void remove(uint32_t id)
    {
        gq_stop_task(id);
        EXPECT_EQ(gq_delete_task(id), 0);
    }

    TempDir dir;
};

class P2spNginx : public P2spTaskTest
{
  protected:
    void SetUp() override
    {
        P2spTaskTest::SetUp();
        ASSERT_TRUE(nginx.start());
    }
    void TearDown() override
    {
        P2spTaskTest::TearDown();
        nginx.stop();
    }
    std::string serve(const std::string &name, uint64_t size)
    {
        std::string content = ScriptedHttpServer::pattern(size);
        EXPECT_TRUE(write_whole_file(nginx.root() + "/" + name, content));
        return content;
    }
    TestNginx nginx;
};

TEST_F(P2spNginx, SmallFileDownloadsWhole)
{
    std::string content = serve("small.bin", 300001);
    uint32_t id = 0;
    ASSERT_EQ(create(nginx.url("/small.bin"), "", &id), 0);
    ASSERT_EQ(gq_start_task(id), 0);
    GQ_TASK_INFO info = wait_end(id);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
    EXPECT_EQ(info.downloaded_bytes, content.size());
    char name[64];
    uint32_t length = sizeof(name);
    ASSERT_EQ(gq_get_task_file_name(id, name, &length), 0);
    EXPECT_STREQ(name, "small.bin");
    EXPECT_EQ(sha1_of_file(dir.file("small.bin")), sha1_of_text(dir, content));
    remove(id);
}

} // namespace

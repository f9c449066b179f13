// BitTorrent tasks and the service's hubs (testing/fake_hub.py): the largest
// sub-file the hub knows is accelerated from the server the hub names
// (nginx), a hub and server that vouch for other bytes cannot slip them in,
// a failed file-information query is asked again after 120 s of the
// injected clock, the server hub is asked at most twice, and a size the hub
// gets wrong ends the acceleration for good.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bt_task.h"
#include "bt_task_internal.h"
#include "bt_torrent_helper.h"
#include "engine_call.h"
#include "fake_hub_process.h"
#include "gq_api.h"
#include "nginx_server.h"
#include "ov_os.h"
#include "ov_settings.h"
#include "ov_time.h"
#include "scripted_http_server.h"
#include "skipping_clock.h"
#include "task_manager.h"
#include "task_wait_helper.h"
#include "temp_dir.h"
#include "test_process.h"
#include "wait_until.h"

namespace
{

const char k_bt_info[] = "\"cmd\": 4001";
const char k_shub[] = "\"cmd\": 2001";
const char k_phub[] = "\"cmd\": 59";
// A server-hub query by its query number (a command the hub layer sends
// again after a time-out keeps its number).
std::string shub_number(int n)
{
    return "\"counter\": " + std::to_string(n) + ", \"reserved\"";
}

class BtHub : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        use_skipping_clock();
        torrent_ = write_test_torrent(dir_.path(), "pack",
                                      {{"a.bin", 1500000}, {"b.bin", 300000}, {"c.bin", 70000}},
                                      32768, 21);
        downloads_ = dir_.path() + "/downloads";
        mkdir(downloads_.c_str(), 0755);
        ASSERT_TRUE(nginx_.start());
        a_path_ = nginx_.root() + "/a.bin";
    }
    void TearDown() override
    {
        if (started_) {
            gq_uninit();
            settings_uninitialize();
            gq_os_uninit();
        }
        ov_set_clock_source(nullptr);
    }
    // The named hubs (settings key stems) point at the fake hub; the others
    // stay unconfigured.
    void start_engine(unsigned port, const std::vector<std::string> &hubs)
    {
        ASSERT_EQ(gq_os_init(nullptr), 0);
        started_ = true;
        ASSERT_EQ(settings_initialize(), 0);
        for (const std::string &hub : hubs) {
            settings_set_str_item(("res_query_setting." + hub + "_addr").c_str(), "127.0.0.1");
            settings_set_int_item(("res_query_setting." + hub + "_port").c_str(),
                                  static_cast<int32_t>(port));
        }
        ASSERT_EQ(start_engine_in(dir_.path()), 0);
    }
    uint32_t start_task(const std::vector<uint32_t> &indexes)
    {
        uint32_t id = 0;
        EXPECT_EQ(gq_create_bt_task(torrent_.torrent_path.c_str(), torrent_.torrent_path.size(),
                                    downloads_.c_str(), downloads_.size(), indexes.data(),
                                    indexes.size(), 5, &id),
                  0);
        EXPECT_EQ(gq_start_task(id), 0);
        return id;
    }
    // A libtorrent seeder of the whole torrent at upload_limit bytes/s, made
    // a peer of the task.
    void add_seeder(uint32_t id, const char *upload_limit)
    {
        std::string seed = dir_.path() + "/seed";
        mkdir(seed.c_str(), 0755);
        mkdir((seed + "/pack").c_str(), 0755);
        for (uint32_t i = 0; i < torrent_.files.size(); ++i)
            ASSERT_TRUE(write_whole_file(seed + "/pack/" + torrent_.files[i].path,
                                         test_file_bytes(torrent_, i)));
        ASSERT_TRUE(seeder_.start({"/usr/bin/python3",
                                   std::string(NIMBRA_SOURCE_DIR) + "/testing/bt_seeder.py",
                                   torrent_.torrent_path, seed, "--upload-limit", upload_limit},
                                  true));
        uint16_t port = seeder_.listen_port();
        ASSERT_NE(port, 0);
        run_on_engine([&] {
            GQ_TASK *task = nullptr;
            ASSERT_EQ(tm_find_task(id, &task), 0);
            EXPECT_EQ(bt_add_bt_peer_resource(reinterpret_cast<uintptr_t>(task),
                                              htonl(INADDR_LOOPBACK), port),
                      0);
        });
    }
    BT_FILE_INFO_FOR_USER record(uint32_t id, uint32_t index)
    {
        BT_FILE_INFO_FOR_USER r = {};
        while (gq_get_bt_file_info(id, index, &r) == OV_ERR_SHAREBRD_BUSY) {
        }
        return r;
    }
    void expect_torrent_bytes(void)
    {
        for (uint32_t i = 0; i < torrent_.files.size(); ++i)
            EXPECT_TRUE(read_whole_file(downloads_ + "/pack/" + torrent_.files[i].path) ==
                        test_file_bytes(torrent_, i))
                << torrent_.files[i].path;
    }
    void finish(uint32_t id)
    {
        gq_stop_task(id);
        EXPECT_EQ(gq_delete_task(id), 0);
    }

    TempDir dir_;
    TEST_TORRENT torrent_;
    std::string downloads_;
    TestNginx nginx_;
    TestProcess seeder_;
    std::string a_path_;
    bool started_ = false;
};

// The hub knows a.bin (the largest sub-file) and names nginx as its server:
// a.bin's acceleration fetches ranges from nginx while a slow seeder gives
// the rest, and every file ends with the torrent's bytes. The sub-files the
// hub does not know are never accelerated. (The acceleration runs only until
// a.bin is whole, which the engine sees at once: nginx's requests and the
// ended state are what show it ran, not a look at it while it runs.)
TEST_F(BtHub, LargestSubFileIsAcceleratedFromTheHubsServer)
{
    ASSERT_TRUE(write_whole_file(a_path_, test_file_bytes(torrent_, 0)));
    FakeHub hub(
        "keep", {},
        {"--bt-file=0:" + a_path_, "--file=" + a_path_, "--server=" + nginx_.url("/a.bin")});
    ASSERT_NO_FATAL_FAILURE(start_engine(hub.port(), {"bt_hub", "shub"}));
    uint32_t id = start_task({0, 1, 2});
    ASSERT_NO_FATAL_FAILURE(add_seeder(id, "60000"));

    GQ_TASK_INFO info = wait_task_end(id, 120);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
    expect_torrent_bytes();
    // The first request may ask the whole file with no Range.
    EXPECT_TRUE(nginx_.await_request("/a.bin")) << nginx_.access_log();
    BT_FILE_INFO_FOR_USER a = record(id, 0);
    EXPECT_EQ(a.hub_state, BT_QUERY_ANSWERED);
    EXPECT_EQ(a.hub_found, 1u);
    EXPECT_EQ(a.accelerate_state, BT_ACCEL_NEVER) << "ended with the file";
    for (uint32_t index : {1u, 2u}) {
        BT_FILE_INFO_FOR_USER other = record(id, index);
        EXPECT_EQ(other.hub_found, 0u) << index;
        EXPECT_EQ(other.accelerate_state, BT_ACCEL_NONE) << index;
    }
    EXPECT_EQ(hub.count_at_least(k_bt_info, 3), 3u) << "one file-information query per sub-file";
    finish(id);
}

// A hub entry (plain HTTP, so anyone on the path can forge it) that gives
// a.bin's size with the ids and block hashes of other bytes, and names a
// server of those bytes: the pieces they fill fail the torrent's hashes, the
// torrent wins, the acceleration ends for good and the task ends with the
// torrent's bytes from its peer.
TEST_F(BtHub, HubHashesOfOtherBytesCannotReplaceTheTorrents)
{
    ASSERT_TRUE(write_whole_file(a_path_, ScriptedHttpServer::pattern(1500000)));
    FakeHub hub(
        "keep", {},
        {"--bt-file=0:" + a_path_, "--file=" + a_path_, "--server=" + nginx_.url("/a.bin")});
    ASSERT_NO_FATAL_FAILURE(start_engine(hub.port(), {"bt_hub", "shub"}));
    uint32_t id = start_task({0, 1, 2});
    ASSERT_NO_FATAL_FAILURE(add_seeder(id, "100000"));

    GQ_TASK_INFO info = wait_task_end(id, 120);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
    expect_torrent_bytes();
    EXPECT_GT(nginx_.requests("/a.bin", false), 0) << "the forged bytes were fetched";
    BT_FILE_INFO_FOR_USER a = record(id, 0);
    EXPECT_EQ(a.hub_found, 1u);
    EXPECT_EQ(a.accelerate_state, BT_ACCEL_NEVER);
    finish(id);
}

// Without a source the sub-file keeps downloading. The first file-information
// query fails; 120 s later (injected clock) it is asked again and answered.
// The server hub is not configured: its query fails as an unreachable hub's
// would, and the task goes on.
TEST_F(BtHub, FailedFileInformationIsAskedAgainAfter120s)
{
    ASSERT_TRUE(write_whole_file(a_path_, test_file_bytes(torrent_, 0)));
    FakeHub hub("keep", {"4001:not_found"}, {"--bt-file=0:" + a_path_});
    ASSERT_NO_FATAL_FAILURE(start_engine(hub.port(), {"bt_hub"}));
    uint32_t id = start_task({0});
    ASSERT_TRUE(wait_until([&] { return record(id, 0).hub_state == BT_QUERY_FAILED; }));
    EXPECT_EQ(hub.count_at_least(k_bt_info, 1), 1u);

    skip_seconds(120);
    ASSERT_TRUE(wait_until([&] { return record(id, 0).hub_state == BT_QUERY_ANSWERED; }));
    EXPECT_EQ(hub.count_at_least(k_bt_info, 2), 2u);
    EXPECT_EQ(record(id, 0).hub_found, 1u);
    GQ_TASK_INFO info = {};
    EXPECT_EQ(gq_get_task_info(id, &info), 0);
    EXPECT_EQ(info.state, GQ_STATE_RUNNING);
    finish(id);
}

// An acceleration whose server hub has nothing asks it again with each
// 120 s re-query, but at most twice; the peer hub, asked with each re-query,
// shows that the re-queries ran. The skipped time may make the hub layer send
// a command again after its reply time-out: queries count by their number.
TEST_F(BtHub, ServerHubIsAskedAtMostTwice)
{
    ASSERT_TRUE(write_whole_file(a_path_, test_file_bytes(torrent_, 0)));
    FakeHub hub("keep", {"2001:not_found", "2001:not_found", "2001:not_found"},
                {"--bt-file=0:" + a_path_, "--file=" + a_path_});
    ASSERT_NO_FATAL_FAILURE(start_engine(hub.port(), {"bt_hub", "shub", "phub", "tracker"}));
    uint32_t id = start_task({0});
    ASSERT_TRUE(wait_until([&] { return hub.count(k_phub) == 1; }));
    // The clock moves on while the test waits, so that each re-query comes
    // whenever the engine has taken the answers before it.
    for (int round = 0; round < 3; ++round) {
        size_t before = hub.count(k_phub);
        ASSERT_TRUE(wait_until([&] {
            if (hub.count(k_phub) > before)
                return true;
            skip_seconds(5);
            return false;
        })) << round;
    }
    EXPECT_GE(hub.count(shub_number(0)), 1u);
    EXPECT_GE(hub.count(shub_number(1)), 1u);
    EXPECT_EQ(hub.count(shub_number(2)), 0u) << "a third server-hub query";
    EXPECT_EQ(record(id, 0).accelerate_state, BT_ACCEL_RUNNING);
    finish(id);
}

// The server hub gives the file with a size one byte off: the acceleration
// ends at once, before any range is fetched from the server it names, and
// the sub-file is not accelerated again.
TEST_F(BtHub, WrongSizeEndsTheAccelerationForGood)
{
    ASSERT_TRUE(write_whole_file(a_path_, test_file_bytes(torrent_, 0)));
    FakeHub hub(
        "keep", {"2001:wrong_size"},
        {"--bt-file=0:" + a_path_, "--file=" + a_path_, "--server=" + nginx_.url("/a.bin")});
    ASSERT_NO_FATAL_FAILURE(start_engine(hub.port(), {"bt_hub", "shub"}));
    uint32_t id = start_task({0});
    ASSERT_TRUE(wait_until([&] { return record(id, 0).accelerate_state == BT_ACCEL_NEVER; }));
    finish(id);
    EXPECT_EQ(hub.count_at_least(k_shub, 1), 1u);
    EXPECT_EQ(nginx_.requests("/a.bin", true), 0);
}

} // namespace

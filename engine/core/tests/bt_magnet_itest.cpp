// Magnet tasks through the core engine API against real peers on loopback:
// a libtorrent seeder at its defaults gives the torrent and then the files;
// a scripted peer that serves metadata of another torrent loses and is
// dropped, and the task still completes from the honest one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "bt_magnet.h"
#include "bt_task.h"
#include "bt_task_internal.h"
#include "bt_torrent_helper.h"
#include "engine_call.h"
#include "gq_api.h"
#include "hex.h"
#include "task_manager.h"
#include "task_wait_helper.h"
#include "temp_dir.h"
#include "test_process.h"

namespace
{

std::string script(const std::string &name)
{
    return std::string(NIMBRA_SOURCE_DIR) + "/testing/" + name;
}

class BtMagnetTaskTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(start_engine_in(dir_.path()), 0);
        torrent_ = write_test_torrent(dir_.path(), "pack", {{"a.bin", 300000}, {"b.bin", 70000}},
                                      32768, 5);
        downloads_ = dir_.path() + "/downloads";
        mkdir(downloads_.c_str(), 0755);
        seed_ = dir_.path() + "/seed";
        mkdir(seed_.c_str(), 0755);
        mkdir((seed_ + "/pack").c_str(), 0755);
        for (uint32_t i = 0; i < torrent_.files.size(); ++i)
            ASSERT_TRUE(write_whole_file(seed_ + "/pack/" + torrent_.files[i].path,
                                         test_file_bytes(torrent_, i)));
        TORRENT_PARSER *parser = parse_test_torrent(torrent_, {});
        ASSERT_NE(parser, nullptr);
        hash_hex_ = to_hex(tp_get_file_info_hash(parser), 20);
        free_test_torrent(parser);
    }
    void TearDown() override { gq_uninit(); }

    uint32_t create(void)
    {
        std::string link = "magnet:?xt=urn:btih:" + hash_hex_ + "&dn=pack";
        uint32_t id = 0;
        EXPECT_EQ(gq_create_magnet_task(link.c_str(), link.size(), downloads_.c_str(),
                                        downloads_.size(), 5, &id),
                  0);
        return id;
    }

    // Hands a peer to the task's metadata task, as a tracker would.
    void add_peer(uint32_t id, uint16_t port)
    {
        run_on_engine([&] {
            GQ_TASK *task = nullptr;
            ASSERT_EQ(tm_find_task(id, &task), 0);
            BT_MAGNET_TASK *magnet = bt_of(task)->magnet_task;
            ASSERT_NE(magnet, nullptr);
            EXPECT_EQ(bt_add_bt_peer_resource(reinterpret_cast<uintptr_t>(magnet),
                                              htonl(INADDR_LOOPBACK), port),
                      0);
        });
    }

    uint16_t start_seeder(TestProcess &seeder)
    {
        if (!seeder.start(
                {"/usr/bin/python3", script("bt_seeder.py"), torrent_.torrent_path, seed_}, true))
            return 0;
        return seeder.listen_port();
    }

    TempDir dir_;
    TEST_TORRENT torrent_;
    std::string downloads_, seed_, hash_hex_;
};

TEST_F(BtMagnetTaskTest, TorrentThenFilesFromALibtorrentSeed)
{
    TestProcess seeder;
    uint16_t port = start_seeder(seeder);
    ASSERT_NE(port, 0);
    uint32_t id = create();
    ASSERT_NE(id, 0u);
    ASSERT_EQ(gq_start_task(id), 0);
    add_peer(id, port);
    GQ_TASK_INFO info = wait_task_end(id, 120);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
    EXPECT_TRUE(read_whole_file(downloads_ + "/pack/a.bin") == test_file_bytes(torrent_, 0));
    EXPECT_TRUE(read_whole_file(downloads_ + "/pack/b.bin") == test_file_bytes(torrent_, 1));
    std::string upper = hash_hex_;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The torrent the metadata step wrote went with the success.
    struct stat st;
    EXPECT_NE(stat((downloads_ + "/" + upper + ".torrent").c_str(), &st), 0);
    gq_stop_task(id);
    EXPECT_EQ(gq_delete_task(id), 0);
}

// A peer that serves the metadata of another torrent under this info hash
// is dropped once its pieces are in, and nothing of it is kept; the honest
// seeder that comes later gives the torrent and the files.
TEST_F(BtMagnetTaskTest, ForgedMetadataLosesToTheHonestSeed)
{
    TestProcess forger;
    ASSERT_TRUE(forger.start(
        {"/usr/bin/python3", script("bt_metadata_peer.py"), torrent_.torrent_path, "forged"},
        true));
    uint16_t forged_port = forger.listen_port();
    ASSERT_NE(forged_port, 0);
    uint32_t id = create();
    ASSERT_EQ(gq_start_task(id), 0);
    add_peer(id, forged_port);
    std::string line;
    bool served = false, closed = false;
    while (!closed && !(line = forger.read_line(30000)).empty()) {
        served = served || line.rfind("SERVED", 0) == 0;
        closed = line == "CLOSED";
    }
    EXPECT_TRUE(served);
    ASSERT_TRUE(closed) << "the forger was not dropped: " << line;
    run_on_engine([&] {
        GQ_TASK *task = nullptr;
        ASSERT_EQ(tm_find_task(id, &task), 0);
        ASSERT_NE(bt_of(task)->magnet_task, nullptr);
        EXPECT_EQ(bt_of(task)->magnet_task->status, BT_MAGNET_FETCHING);
    });
    struct stat st;
    std::string upper = hash_hex_;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(stat((downloads_ + "/" + upper + ".torrent").c_str(), &st), 0);

    TestProcess seeder;
    uint16_t port = start_seeder(seeder);
    ASSERT_NE(port, 0);
    add_peer(id, port);
    GQ_TASK_INFO info = wait_task_end(id, 120);
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
    EXPECT_TRUE(read_whole_file(downloads_ + "/pack/a.bin") == test_file_bytes(torrent_, 0));
    gq_stop_task(id);
    EXPECT_EQ(gq_delete_task(id), 0);
}

} // namespace

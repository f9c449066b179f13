// BitTorrent tasks through the core engine API: what creation refuses, and
// a download from a libtorrent seeder while another thread reads the
// per-file records, which it must always find whole.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bt_task.h"
#include "bt_task_internal.h"
#include "bt_torrent_helper.h"
#include "engine_call.h"
#include "gq_api.h"
#include "ov_settings.h"
#include "task_manager.h"
#include "task_wait_helper.h"
#include "temp_dir.h"
#include "test_process.h"

namespace
{

std::atomic<bool> g_disable_bt{false};

// Turns BitTorrent off in the settings just before its module starts.
int disable_probe(const char *module, bool starting)
{
    if (starting && g_disable_bt && std::string(module) == "bt_download")
        settings_set_bool_item("bt.enable_bt_download", 0);
    return 0;
}

class BtTaskTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        tm_set_module_probe(disable_probe);
        ASSERT_EQ(start_engine_in(dir_.path()), 0);
        torrent_ = write_test_torrent(dir_.path(), "pack",
                                      {{"a.bin", 300000}, {"b.bin", 70000}, {"c.bin", 5000}},
                                      32768, 11);
        downloads_ = dir_.path() + "/downloads";
        mkdir(downloads_.c_str(), 0755);
    }
    void TearDown() override
    {
        gq_uninit();
        tm_set_module_probe(nullptr);
        g_disable_bt = false;
    }

    int create(const std::vector<uint32_t> &indexes, uint32_t *id,
               const std::string &folder = "")
    {
        const std::string &f = folder.empty() ? downloads_ : folder;
        return gq_create_bt_task(torrent_.torrent_path.c_str(), torrent_.torrent_path.size(),
                                 f.c_str(), f.size(), indexes.data(), indexes.size(), 5, id);
    }

    TempDir dir_;
    TEST_TORRENT torrent_;
    std::string downloads_;
};

TEST_F(BtTaskTest, CreationRefusals)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> indexes;
        std::string folder;
        int code;
    };
    const Case cases[] = {
        {"an index given twice", {0, 0}, "", TP_ERR_BAD_FILE_INDEX},
        {"an index past the files", {1, 3}, "", TP_ERR_BAD_FILE_INDEX},
        {"a folder that does not exist", {0}, dir_.path() + "/none", TM_ERR_BAD_FOLDER},
    };
    for (const Case &c : cases) {
        uint32_t id = 0;
        EXPECT_EQ(create(c.indexes, &id, c.folder), c.code) << c.what;
    }
    uint32_t count = 8, ids[8];
    EXPECT_NE(gq_get_all_task_id(&count, ids), 0) << "no task is left behind";

    uint32_t first = 0, second = 0;
    ASSERT_EQ(create({0, 2}, &first), 0);
    EXPECT_EQ(create({1}, &second), BT_TASK_ERR_DUPLICATE) << "one task per torrent";
    EXPECT_EQ(gq_delete_task(first), 0);
}

TEST_F(BtTaskTest, DisabledBitTorrentRefusesCreation)
{
    gq_uninit();
    g_disable_bt = true;
    ASSERT_EQ(start_engine_in(dir_.path()), 0);
    uint32_t id = 0;
    EXPECT_EQ(create({0}, &id), BT_TASK_ERR_DISABLED);
}

// The per-file records read on this thread while the engine thread downloads
// and rewrites them: every read gives a whole record or says the board is
// busy; an unselected file is refused; at the end the files are complete.
TEST_F(BtTaskTest, FileInfoReadWhileTheTaskRuns)
{
    std::string seed = dir_.path() + "/seed";
    mkdir(seed.c_str(), 0755);
    mkdir((seed + "/pack").c_str(), 0755);
    for (uint32_t i = 0; i < torrent_.files.size(); ++i)
        ASSERT_TRUE(write_whole_file(seed + "/pack/" + torrent_.files[i].path,
                                     test_file_bytes(torrent_, i)));
    TestProcess seeder;
    ASSERT_TRUE(seeder.start({"/usr/bin/python3", std::string(NIMBRA_SOURCE_DIR) +
                                                      "/testing/bt_seeder.py",
                              torrent_.torrent_path, seed, "--upload-limit", "300000"},
                             true));
    uint16_t port = seeder.listen_port();
    ASSERT_NE(port, 0);

    uint32_t id = 0;
    ASSERT_EQ(create({0, 2}, &id), 0);
    ASSERT_EQ(gq_start_task(id), 0);
    run_on_engine([&] {
        GQ_TASK *task = nullptr;
        ASSERT_EQ(tm_find_task(id, &task), 0);
        EXPECT_EQ(bt_add_bt_peer_resource(reinterpret_cast<uintptr_t>(task),
                                          htonl(INADDR_LOOPBACK), port),
                  0);
    });

    std::atomic<bool> done{false};
    std::atomic<int> whole{0}, busy{0}, bad{0};
    std::thread reader([&] {
        while (!done) {
            BT_FILE_INFO_FOR_USER record = {};
            int ret = gq_get_bt_file_info(id, 0, &record);
            if (ret == 0 && record.file_index == 0 && record.size == 300000 &&
                record.downloaded_bytes <= record.size && record.percent <= 100)
                ++whole;
            else if (ret == OV_ERR_SHAREBRD_BUSY)
                ++busy;
            else
                ++bad;
        }
    });
    GQ_TASK_INFO info = wait_task_end(id, 120);
    done = true;
    reader.join();
    EXPECT_EQ(info.state, GQ_STATE_SUCCESS) << info.failure_code;
    EXPECT_EQ(info.file_size, 305000u) << "the selected files' sizes";
    EXPECT_GT(whole.load(), 0);
    EXPECT_EQ(bad.load(), 0);

    BT_FILE_INFO_FOR_USER record = {};
    EXPECT_EQ(gq_get_bt_file_info(id, 1, &record), TP_ERR_BAD_FILE_INDEX);
    ASSERT_EQ(gq_get_bt_file_info(id, 2, &record), 0);
    EXPECT_EQ(record.status, 2u);
    EXPECT_EQ(record.percent, 100u);
    EXPECT_TRUE(read_whole_file(downloads_ + "/pack/a.bin") == test_file_bytes(torrent_, 0));
    EXPECT_TRUE(read_whole_file(downloads_ + "/pack/c.bin") == test_file_bytes(torrent_, 2));
    struct stat st;
    EXPECT_NE(stat((downloads_ + "/pack/b.bin").c_str(), &st), 0);
    gq_stop_task(id);
    EXPECT_EQ(gq_delete_task(id), 0);
}

} // namespace

// The task list across manager restarts: a held create, and a store whose
// order list is damaged keeping every task, its order rebuilt from them, and
// a store write that failed remembered for the host.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "dt_task_store.h"
#include "gqm_api.h"
#include "manager_fixture_helper.h"
#include "ov_host_ops.h"
#include "ov_net.h"
#include "temp_dir.h"

namespace
{

class TaskLoad : public ::testing::Test
{
  protected:
    void TearDown() override
    {
        gqm_uninit();
        ov_uninit_network();
    }
    // Task calls wait for the load: a create made while it runs would be
    // held, and dropped by a stop before the load ended.
    void start(void)
    {
        ASSERT_EQ(gqm_init(sys_.path().c_str(), sys_.path().size()), 0);
        ASSERT_TRUE(wait_task_list_loaded()) << "the task list did not finish loading";
    }
    // A paused URL task: nothing needs the network.
    int create(const std::string &url, uint32_t *id)
    {
        GQM_CREATE_TASK create = {};
        create.create_type = GQM_CREATE_URL;
        create.url = url.c_str();
        create.url_length = (uint32_t)url.size();
        create.folder_path = files_.path().c_str();
        create.folder_path_length = (uint32_t)files_.path().size();
        create.create_paused = 1;
        return gqm_create_task(&create, id);
    }
    std::vector<uint32_t> ids(void)
    {
        uint32_t all[8] = {};
        uint32_t count = 8;
        EXPECT_EQ(gqm_get_all_task_ids(all, &count), 0);
        return std::vector<uint32_t>(all, all + (count < 8 ? count : 8));
    }
    void damage_order_count(void)
    {
        std::fstream f(sys_.file(DT_TASK_STORE_FILE_NAME),
                       std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(DT_STORE_ORDER_COUNT_OFFSET);
        f.write("\xff\xff\xff\xff", 4);
    }

    TempDir sys_;
    TempDir files_;
};

// The records are whole: the task keeps its state, no backup needed.
TEST_F(TaskLoad, DamagedOrderCountLeavesTheTaskAsItWas)
{
    start();
    uint32_t id = 0;
    ASSERT_EQ(create("http://127.0.0.1:9/a.bin", &id), 0);
    gqm_uninit();
    damage_order_count();
    start();
    EXPECT_EQ(ids(), std::vector<uint32_t>{id});
    GQM_TASK_INFO info;
    ASSERT_EQ(gqm_get_task_info(id, &info), 0);
    EXPECT_EQ(info.state, GQM_TASK_PAUSED);
}

// A damaged order count says nothing of the records: every task stays, the
// order is rebuilt from them, the store as found is kept beside it, and ids
// go on from the stored counter.
TEST_F(TaskLoad, DamagedOrderCountKeepsEveryTaskAndIdsGoOn)
{
    start();
    uint32_t first = 0, second = 0;
    ASSERT_EQ(create("http://127.0.0.1:9/a.bin", &first), 0);
    gqm_uninit();
    damage_order_count();
    const std::string damaged = read_whole_file(sys_.file(DT_TASK_STORE_FILE_NAME));
    start();
    EXPECT_EQ(ids(), std::vector<uint32_t>{first});
    DT_STORE_DAMAGE damage = {};
    dt_get_task_store_damage(&damage);
    EXPECT_TRUE(damage.order_rebuilt);
    EXPECT_TRUE(damage.kept);
    EXPECT_TRUE(read_whole_file(sys_.file(DT_TASK_STORE_FILE_NAME DT_TASK_STORE_DAMAGED_SUFFIX)) ==
                damaged);
    ASSERT_EQ(create("http://127.0.0.1:9/b.bin", &second), 0);
    EXPECT_GT(second, first);
}

// A damaged store is kept as it was found, byte for byte, and at once
// whatever its length: a store grown sparse to 8 GiB (as `truncate` makes
// it) is moved aside whole, holes and all, and the task before the damage
// stays; a store that ends exactly at its header is kept before the load
// rewrites its task counter.
TEST_F(TaskLoad, DamagedStoreIsKeptAsFound)
{
    const struct {
        const char *what;
        uint64_t size; // the store's new length; 0: end at the header
        bool task_stays;
    } cases[] = {{"grown sparse to 8 GiB", 8ull << 30, true}, {"ends at its header", 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start();
        uint32_t id = 0;
        ASSERT_EQ(create(std::string("http://127.0.0.1:9/") + c.what, &id), 0);
        gqm_uninit();
        const std::string store = sys_.file(DT_TASK_STORE_FILE_NAME);
        const std::string kept = store + DT_TASK_STORE_DAMAGED_SUFFIX;
        ASSERT_EQ(truncate(store.c_str(), c.size != 0 ? (off_t)c.size : DT_STORE_HEADER_SIZE), 0);
        struct stat before = {};
        ASSERT_EQ(stat(store.c_str(), &before), 0);
        const std::string head = c.size != 0 ? "" : read_whole_file(store);
        start();
        EXPECT_EQ(ids(), c.task_stays ? std::vector<uint32_t>{id} : std::vector<uint32_t>{});
        DT_STORE_DAMAGE damage = {};
        dt_get_task_store_damage(&damage);
        EXPECT_TRUE(damage.kept);
        struct stat after = {};
        ASSERT_EQ(stat(kept.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_LE(after.st_blocks, before.st_blocks); // holes stay holes
        if (c.size != 0)
            EXPECT_EQ(after.st_ino, before.st_ino); // moved aside, not copied
        else
            EXPECT_TRUE(read_whole_file(kept) == head);
        gqm_uninit();
        std::remove(kept.c_str());
        std::remove(store.c_str());
        std::remove((store + ".bak").c_str());
    }
}

// A process ended between the list saving a download done and the core
// removing its config file (the finish still under way) leaves that file
// and, with an older build, the task in the stored queue. The next start
// removes the config files only beside a final file of the recorded size,
// and the queue drops the done task, so that removing it tells of no damage.
// A record that counts every byte but was not yet marked done (the process
// ended at the rename) is tidied the same way.
TEST_F(TaskLoad, FinishCutShortIsTidiedAtTheNextStart)
{
    const uint64_t size = 1000;
    const struct {
        const char *name;
        bool marked_done, right_size, tidied;
    } cases[] = {
        {"done, final file of the recorded size", true, true, true},
        {"done, final file of another size", true, false, false},
        {"every byte counted, renamed", false, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        uint32_t id = 0;
        ASSERT_EQ(create("http://127.0.0.1:9/done.bin", &id), 0);
        gqm_uninit();
        {
            // The record's sizes count every byte; its state says done or
            // not, the stored queue still names the task.
            std::fstream f(sys_.file(DT_TASK_STORE_FILE_NAME),
                           std::ios::in | std::ios::out | std::ios::binary);
            uint8_t flags[2];
            f.seekg(DT_STORE_HEADER_SIZE + DT_RECORD_HEAD_SIZE + 4);
            f.read(reinterpret_cast<char *>(flags), 2);
            if (c.marked_done)
                flags[0] = (uint8_t)((flags[0] & 0x0F) | (DT_STATE_SUCCESS << 4));
            f.seekp(DT_STORE_HEADER_SIZE + DT_RECORD_HEAD_SIZE + 4);
            f.write(reinterpret_cast<const char *>(flags), 2);
            uint8_t sizes[16];
            for (int i = 0; i < 16; i++)
                sizes[i] = (uint8_t)(size >> (8 * (i % 8)));
            f.seekp(DT_STORE_HEADER_SIZE + DT_RECORD_HEAD_SIZE + 36);
            f.write(reinterpret_cast<const char *>(sizes), 16);
        }
        const std::string final_file = files_.file("done.bin");
        ASSERT_TRUE(write_whole_file(final_file, std::string(c.right_size ? size : size - 1, 'd')));
        for (const char *suffix : {".zorp.cfg", ".zorp.cfg.tmp"})
            ASSERT_TRUE(write_whole_file(final_file + suffix, "cfg"));
        start();
        for (const char *suffix : {".zorp.cfg", ".zorp.cfg.tmp"})
            EXPECT_EQ(access((final_file + suffix).c_str(), F_OK) == 0, !c.tidied) << suffix;
        EXPECT_EQ(read_whole_file(final_file).size(), c.right_size ? size : size - 1);
        ASSERT_EQ(gqm_destroy_task(id, 0), 0);
        gqm_uninit();
        start();
        DT_STORE_DAMAGE damage = {};
        dt_get_task_store_damage(&damage);
        EXPECT_EQ(damage.unknown_order_ids, 0u);
        EXPECT_FALSE(damage.kept);
        EXPECT_TRUE(ids().empty());
        gqm_uninit();
        for (const char *suffix : {"", ".zorp.cfg", ".zorp.cfg.tmp"})
            std::remove((final_file + suffix).c_str());
        // The next case's record is the store's first again.
        std::remove(sys_.file(DT_TASK_STORE_FILE_NAME).c_str());
    }
}

// A store write that fails (the disk full) is remembered with its reason
// until cleared, so that the host never claims a change that was not stored.
TEST_F(TaskLoad, FailedStoreWriteIsRemembered)
{
    start();
    dt_clear_task_store_write_error();
    set_customed_interface(OV_HOST_WRITE,
                           reinterpret_cast<ov_host_fn>(+[](int32_t, const char *, uint32_t,
                                                            uint32_t *) { return ENOSPC; }));
    uint32_t id = 0;
    create("http://127.0.0.1:9/a.bin", &id);
    gqm_uninit();
    ov_host_reset();
    EXPECT_EQ(dt_get_task_store_write_error(), ENOSPC);
    dt_clear_task_store_write_error();
    EXPECT_EQ(dt_get_task_store_write_error(), 0);
}

} // namespace

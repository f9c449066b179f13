// The running table shared with the application's threads, and the disk
// check that stops a download before its folder fills up.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dt_running_table.h"
#include "ov_errors.h"
#include "task_store_helper.h"
#include "wait_until.h"

namespace
{

class DtRunningTable : public TaskStoreTest
{
  protected:
    void SetUp() override
    {
        TaskStoreTest::SetUp();
        dt_init_running_table();
        dt_set_max_running_task_num(DT_RUNNING_SLOT_COUNT);
    }
};

// Status reads on the application's threads take the table's lock by tries
// while the manager thread rebuilds it, which takes it by tries too: each
// side gets the whole table or a quick "busy", never a torn slot, and
// neither waits on the other.
TEST_F(DtRunningTable, ReadersOnOtherThreadsMeetTheManagerWithoutWaiting)
{
    std::vector<DT_TASK *> tasks;
    for (uint32_t id = 1; id <= DT_RUNNING_SLOT_COUNT; id++) {
        tasks.push_back(add_task(id, "f" + std::to_string(id), "http://h/f" + std::to_string(id)));
        tasks.back()->core_task = 100 + id;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> whole{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; r++) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                for (uint32_t id = 1; id <= DT_RUNNING_SLOT_COUNT; id++) {
                    GQM_RUNNING_STATUS status = {};
                    uint32_t core = 0;
                    int ret = dt_get_running_task(id, &status);
                    if (ret == 0) {
                        EXPECT_EQ(uint64_t(status.file_size), 1000u);
                        EXPECT_EQ(status.state, DT_STATE_RUNNING);
                        whole++;
                    } else {
                        EXPECT_TRUE(ret == GQM_ERR_NO_TASK || ret == DT_ERR_TABLE_BUSY) << ret;
                    }
                    ret = dt_get_running_gq_task_id(id, &core);
                    EXPECT_TRUE(ret != 0 || core == 100 + id);
                }
            }
        });
    }
    auto busy_or = [](int ret, int other) { return ret == DT_ERR_TABLE_BUSY || ret == other; };
    DT_RUNNING_SLOT copy[DT_RUNNING_SLOT_COUNT];
    for (int round = 0; round < 200 || whole.load() == 0; round++) {
        for (DT_TASK *task : tasks) {
            int ret = dt_add_running_task(task);
            EXPECT_TRUE(busy_or(ret, 0) || ret == DT_ERR_TABLE_FULL) << ret;
        }
        int ret = dt_copy_running_table(copy, 1);
        EXPECT_TRUE(busy_or(ret, 0)) << ret;
        for (DT_TASK *task : tasks) {
            ret = dt_remove_running_task(task);
            EXPECT_TRUE(busy_or(ret, 0) || ret == GQM_ERR_NO_TASK) << ret;
        }
    }
    stop = true;
    for (std::thread &reader : readers)
        reader.join();
    EXPECT_GT(whole.load(), 0);
    // Busy stays a possible answer with nobody else about (a try-lock may
    // fail for no reason): each removal is asked again until it is taken.
    for (DT_TASK *task : tasks)
        EXPECT_TRUE(wait_until([&] { return dt_remove_running_task(task) != DT_ERR_TABLE_BUSY; }));
    EXPECT_EQ(dt_get_running_task_num(), 0u);
}

// The check's answer for a folder on a tmpfs of size_kib, made in a mount
// namespace of a child process: 0 room, 1 full, 2 another failure; -1 when
// this machine cannot make the mount.
int check_on_tmpfs(DT_TASK *task, const std::string &folder, uint32_t size_kib)
{
    pid_t child = fork();
    if (child == 0) {
        std::string options = "size=" + std::to_string(size_kib) + "k";
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            _exit(255);
        int ret = dt_check_running_task_disk(task);
        _exit(ret == 0 ? 0 : ret == OV_ERR_DISK_FULL ? 1 : 2);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 2;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

TEST_F(DtRunningTable, DiskCheckStopsShortOfAFullFolderAndKeepsItsOwnFailuresApart)
{
    DT_TASK *none = add_task(1, "a.bin", "http://h/a.bin", "");
    EXPECT_EQ(dt_check_running_task_disk(none), GQM_ERR_NO_FOLDER);
    // A folder that cannot be looked at is a failure of the check, not a
    // full disk: the task is not failed with the disk-full code for it.
    DT_TASK *gone = add_task(2, "b.bin", "http://h/b.bin", dir_.file("gone"));
    int ret = dt_check_running_task_disk(gone);
    EXPECT_NE(ret, 0);
    EXPECT_NE(ret, OV_ERR_DISK_FULL);

    std::string folder = dir_.file("mnt");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    DT_TASK *task = add_task(3, "c.bin", "http://h/c.bin", folder);
    int small = check_on_tmpfs(task, folder, DT_MIN_RUNNING_FREE_KIB - 1024);
    if (small < 0)
        GTEST_SKIP() << "no mount namespace here for a small filesystem";
    EXPECT_EQ(small, 1);
    EXPECT_EQ(check_on_tmpfs(task, folder, DT_MIN_RUNNING_FREE_KIB + 1024), 0);
}

} // namespace

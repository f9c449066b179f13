// Setting the play cache folder moves every task to the download folder:
// with an empty list only the engine's own temporary files leave the
// download folder; a task's files move with its record unless the
// application moved them already; a move that fails keeps the task where it
// was and is answered.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "gqm_api.h"
#include "manager_fixture_helper.h"
#include "ov_host_ops.h"
#include "temp_dir.h"
#include "url_create_helper.h"

namespace
{

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The core's files of a download named name in folder.
void write_task_files(const std::string &folder, const std::string &name)
{
    ASSERT_TRUE(write_whole_file(folder + "/" + name + ".zorp", "partial data"));
    ASSERT_TRUE(write_whole_file(folder + "/" + name + ".zorp.cfg", "config"));
}

// Renames like the system, except that every config file refuses to move.
int rename_refusing_configs(const char *from, const char *to)
{
    std::string name(from);
    if (name.size() > 9 && name.compare(name.size() - 9, 9, ".zorp.cfg") == 0)
        return EACCES;
    return std::rename(from, to) == 0 ? 0 : errno;
}

class TaskPathTest : public ManagerFixture
{
  protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        ASSERT_TRUE(wait_task_list_loaded());
    }
    void TearDown() override
    {
        ov_host_reset();
        ManagerFixture::TearDown();
    }

    // A paused URL task named name in folder (nothing is fetched).
    uint32_t create_paused(const std::string &folder, const std::string &name)
    {
        const std::string url = "http://127.0.0.1:9/" + name;
        GQM_CREATE_TASK create = url_create(url, folder, name, true);
        uint32_t id = 0;
        EXPECT_EQ(gqm_create_task(&create, &id), 0);
        return id;
    }

    std::string folder_of(uint32_t id)
    {
        GQM_TASK_INFO info = {};
        EXPECT_EQ(gqm_get_task_info(id, &info), 0);
        return info.folder_path;
    }

    // The download folder, then the play cache folder, as the application does.
    int set_folders(void)
    {
        EXPECT_EQ(gqm_set_download_path(download_.path().c_str(), download_.path().size()), 0);
        return gqm_set_vod_cache_path(cache_.path().c_str(), cache_.path().size());
    }

    TempDir old_, download_, cache_;
};

TEST_F(TaskPathTest, EmptyListRemovesOnlyTheEnginesTemporaryFiles)
{
    const std::string d = download_.path();
    ASSERT_TRUE(write_whole_file(d + "/holiday.mp4", "the user's film"));
    download_.write("notes/list.txt", "the user's notes");
    download_.write("notes/left.bin.zorp", "inside a user folder");
    write_task_files(d, "left.bin");

    EXPECT_EQ(set_folders(), 0);
    EXPECT_TRUE(exists(d));
    EXPECT_TRUE(exists(d + "/holiday.mp4"));
    EXPECT_TRUE(exists(d + "/notes/list.txt"));
    EXPECT_TRUE(exists(d + "/notes/left.bin.zorp"));
    EXPECT_FALSE(exists(d + "/left.bin.zorp"));
    EXPECT_FALSE(exists(d + "/left.bin.zorp.cfg"));
}

TEST_F(TaskPathTest, FilesMoveWithTheRecordUnlessAlreadyMoved)
{
    const std::string d = download_.path();
    uint32_t left = create_paused(old_.path(), "left.bin");
    uint32_t moved = create_paused(old_.path(), "moved.bin");
    ASSERT_NE(left, 0u);
    ASSERT_NE(moved, 0u);
    write_task_files(old_.path(), "left.bin");
    // The application moved this one's files itself before setting the folders.
    write_task_files(d, "moved.bin");
    ASSERT_TRUE(write_whole_file(d + "/moved.bin.zorp", "moved data"));

    EXPECT_EQ(set_folders(), 0);
    EXPECT_EQ(folder_of(left), d);
    EXPECT_EQ(folder_of(moved), d);
    EXPECT_EQ(read_whole_file(d + "/left.bin.zorp"), "partial data");
    EXPECT_EQ(read_whole_file(d + "/left.bin.zorp.cfg"), "config");
    EXPECT_FALSE(exists(old_.file("left.bin.zorp")));
    EXPECT_FALSE(exists(old_.file("left.bin.zorp.cfg")));
    EXPECT_EQ(read_whole_file(d + "/moved.bin.zorp"), "moved data");

    // The move is kept in the store: a restart finds the task in its new folder.
    gqm_uninit();
    ASSERT_EQ(gqm_init(dir_.path().c_str(), dir_.path().size()), 0);
    ASSERT_TRUE(wait_task_list_loaded());
    EXPECT_EQ(folder_of(left), d);
}

TEST_F(TaskPathTest, FailedMoveKeepsTheTaskAndItsFilesWhereTheyWere)
{
    uint32_t id = create_paused(old_.path(), "left.bin");
    ASSERT_NE(id, 0u);
    write_task_files(old_.path(), "left.bin");
    ASSERT_EQ(set_customed_interface(OV_HOST_RENAME,
                                     reinterpret_cast<ov_host_fn>(rename_refusing_configs)),
              0);

    EXPECT_EQ(set_folders(), EACCES);
    ov_host_reset();
    EXPECT_EQ(folder_of(id), old_.path());
    EXPECT_EQ(read_whole_file(old_.file("left.bin.zorp")), "partial data");
    EXPECT_EQ(read_whole_file(old_.file("left.bin.zorp.cfg")), "config");
    EXPECT_FALSE(exists(download_.file("left.bin.zorp")));

    // Asked again once the files can move, the task follows.
    EXPECT_EQ(set_folders(), 0);
    EXPECT_EQ(folder_of(id), download_.path());
    EXPECT_TRUE(exists(download_.file("left.bin.zorp.cfg")));
}

} // namespace

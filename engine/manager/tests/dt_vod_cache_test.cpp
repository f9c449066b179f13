// Clearing the VOD cache: listed VOD tasks that the player left go with
// their files; tasks still read, kept by their VOD mode, or of the user stay.
// The VOD modes come from the tasks' user data, as the loader reads them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "dt_task_index.h"
#include "dt_task_ops.h"
#include "dt_user_data.h"
#include "dt_vod_task.h"
#include "gqm_api.h"
#include "manager_fixture_helper.h"
#include "ov_byte_order.h"
#include "ov_time.h"
#include "temp_dir.h"
#include "url_create_helper.h"

namespace
{

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

bool task_exists(uint32_t id)
{
    GQM_TASK_INFO info = {};
    return gqm_get_task_info(id, &info) == 0;
}

class VodCacheTest : public ManagerFixture
{
  protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        ASSERT_TRUE(wait_task_list_loaded());
        const std::string &d = download_.path();
        ASSERT_EQ(gqm_set_download_path(d.c_str(), d.size()), 0);
        ASSERT_EQ(gqm_set_vod_cache_path(cache_.path().c_str(), cache_.path().size()), 0);
    }

    // A paused task named name in the cache folder, listed VOD or the user's.
    uint32_t create(const std::string &name, bool vod)
    {
        const std::string url = "http://127.0.0.1:9/" + name;
        const std::string &folder = cache_.path();
        uint32_t id = 0;
        run_on_manager([&] {
            GQM_CREATE_TASK c = url_create(url, folder, name, true);
            return dt_create_task_impl(&c, &id, vod, false, 0);
        });
        return id;
    }

    // The task's VOD download mode item: mode, its time, keep seconds.
    void set_vod_mode(uint32_t id, uint32_t mode, uint32_t since, uint32_t keep)
    {
        uint8_t item[12];
        ov_store_le32(item, mode);
        ov_store_le32(item + 4, since);
        ov_store_le32(item + 8, keep);
        EXPECT_EQ(run_on_manager([&] {
                      return dt_set_task_extra_item(dt_get_task_from_map(id), DT_UD_VOD_MODE, item);
                  }),
                  0);
    }

    TempDir download_, cache_;
};

TEST_F(VodCacheTest, ClearRemovesWhatThePlayerLeft)
{
    uint32_t now = 0;
    ov_time(&now);
    uint32_t left = create("left.bin", true);
    uint32_t kept = create("kept.bin", true);
    uint32_t expired = create("expired.bin", true);
    uint32_t read = create("read.bin", true);
    uint32_t own = create("own.bin", false);
    for (uint32_t id : {left, kept, expired, read})
        EXPECT_GT(id, (uint32_t)GQM_LISTED_VOD_ID_BASE);
    EXPECT_LT(own, (uint32_t)GQM_LISTED_VOD_ID_BASE);
    ASSERT_TRUE(write_whole_file(cache_.file("left.bin.zorp"), "cached"));
    ASSERT_TRUE(write_whole_file(cache_.file("left.bin.zorp.cfg"), "config"));
    ASSERT_TRUE(write_whole_file(cache_.file("read.bin"), "being played"));
    set_vod_mode(kept, 1, now, 100000);
    set_vod_mode(expired, 1, now - 1000, 10);
    EXPECT_EQ(run_on_manager([&] {
                  dt_load_task_vod_extra_mode();
                  // The player reads a finished one.
                  DT_TASK *task = dt_get_task_from_map(read);
                  dt_set_task_state(task, DT_STATE_SUCCESS);
                  task->read_fd = open(cache_.file("read.bin").c_str(), O_RDONLY);
                  return (int)dt_get_listed_vod_count();
              }),
              2); // a task with a VOD mode is no listed VOD task

    EXPECT_EQ(gqm_clear_vod_cache(), 0);
    EXPECT_FALSE(task_exists(left));
    EXPECT_FALSE(task_exists(expired));
    EXPECT_TRUE(task_exists(kept));
    EXPECT_TRUE(task_exists(read));
    EXPECT_TRUE(task_exists(own));
    EXPECT_TRUE(advance_until([&] {
        return !exists(cache_.file("left.bin.zorp")) && !exists(cache_.file("left.bin.zorp.cfg"));
    }));
    EXPECT_TRUE(exists(cache_.file("read.bin")));
}

TEST_F(VodCacheTest, UsersCreateTakesOverAnIdleListedTaskOfTheSameUrl)
{
    uint32_t listed = create("film.bin", true);
    ASSERT_NE(listed, 0u);
    uint32_t own = create("film.bin", false);
    EXPECT_NE(own, 0u);
    EXPECT_LT(own, (uint32_t)GQM_LISTED_VOD_ID_BASE);
    EXPECT_FALSE(task_exists(listed));
}

} // namespace

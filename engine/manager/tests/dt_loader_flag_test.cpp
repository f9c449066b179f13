// The loader's flag: while the task list loads, task calls answer busy, the
// scheduler pass stands aside, and a create gets its id at once and is made
// by the first pass after the load.
#include <gtest/gtest.h>

#include "dt_scheduler.h"
#include "dt_task_index.h"
#include "em_main.h"
#include "gqm_api.h"
#include "manager_fixture_helper.h"
#include "url_create_helper.h"

namespace
{

using GqmApiWhileLoading = ManagerFixture;

TEST_F(GqmApiWhileLoading, TaskCallsAreBusyAndACreateWaitsForTheFirstPassAfter)
{
    ASSERT_TRUE(wait_task_list_loaded());
    // Held as the loader holds it while it reads the store.
    g_task_locked = 1;
    uint32_t ids[4] = {};
    uint32_t count = 4;
    EXPECT_EQ(gqm_get_all_task_ids(ids, &count), GQM_ERR_BUSY);
    const std::string url = "http://127.0.0.1:9/late.bin", name = "late.bin";
    GQM_CREATE_TASK create = url_create(url, dir_.path(), name, true);
    uint32_t id = 0;
    ASSERT_EQ(gqm_create_task(&create, &id), 0);
    EXPECT_NE(id, 0u);
    GQM_TASK_INFO info = {};
    EXPECT_EQ(gqm_get_task_info(id, &info), GQM_ERR_BUSY);
    // Passes while the flag holds make nothing. (Counted on the manager
    // thread with the flag still held: once it is cleared, a pass that the
    // jump of the clock left due may make the task before a call could look.)
    advance_clock(3 * EM_SCHEDULER_MS);
    EXPECT_EQ(run_on_manager([] { return int(dt_get_task_num_in_map()); }), 0);
    g_task_locked = 0;

    ASSERT_TRUE(advance_until([&] {
        count = 4;
        return gqm_get_all_task_ids(ids, &count) == 0 && count == 1;
    }));
    EXPECT_EQ(ids[0], id);
    ASSERT_EQ(gqm_get_task_info(id, &info), 0);
    EXPECT_EQ(info.state, GQM_TASK_PAUSED);
    EXPECT_STREQ(info.file_name, "late.bin");
}

} // namespace

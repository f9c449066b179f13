// The restart policy, the running table and the name check of destroy.
#include <gtest/gtest.h>

#include "dt_running_table.h"
#include "dt_scheduler.h"
#include "dt_task_name.h"
#include "dt_task_ops.h"
#include "em_main.h"
#include "task_store_helper.h"

namespace
{

class SchedulerTest : public TaskStoreTest
{
  protected:
    void SetUp() override
    {
        TaskStoreTest::SetUp();
        dt_init_running_table();
    }
};

TEST_F(SchedulerTest, FailedTasksRestartOnlyForTransientCodes)
{
    DT_TASK *task = add_task(1, "a.bin", "http://h/a.bin");
    struct {
        uint32_t state;
        uint32_t code;
        bool restart;
    } cases[] = {
        {DT_STATE_FAILED, 102, true},         {DT_STATE_FAILED, 130, true},
        {DT_STATE_FAILED, 0xFFFFFFF0u, true}, {DT_STATE_FAILED, 112, false},
        {DT_STATE_FAILED, 4222, false},       {DT_STATE_FAILED, 15400, false},
        {DT_STATE_PAUSED, 130, false},
    };
    for (const auto &c : cases) {
        dt_set_task_state(task, c.state);
        dt_set_task_failed_code(task, c.code);
        EXPECT_EQ(dt_can_failed_task_restart(task), c.restart) << c.code;
    }
    // A listed VOD task never restarts.
    DT_TASK *vod = add_task(DT_VOD_ID_BIT | 2, "v.bin", "http://h/v.bin");
    dt_set_task_state(vod, DT_STATE_FAILED);
    dt_set_task_failed_code(vod, 130);
    EXPECT_FALSE(dt_can_failed_task_restart(vod));
}

TEST_F(SchedulerTest, RunningTableSlotsStatusAndLimits)
{
    dt_set_max_running_task_num(16);
    std::vector<DT_TASK *> tasks;
    for (uint32_t id = 1; id <= 17; id++)
        tasks.push_back(add_task(id, "f" + std::to_string(id), "http://h/f" + std::to_string(id)));
    for (uint32_t i = 0; i < 16; i++) {
        tasks[i]->core_task = 100 + i;
        ASSERT_EQ(dt_add_running_task(tasks[i]), 0);
    }
    EXPECT_TRUE(dt_is_running_task_full());
    EXPECT_EQ(dt_add_running_task(tasks[16]), DT_ERR_TABLE_FULL);
    GQM_RUNNING_STATUS status = {};
    ASSERT_EQ(dt_get_running_task(3, &status), 0);
    EXPECT_EQ(status.state, DT_STATE_RUNNING);
    EXPECT_EQ(uint64_t(status.file_size), 1000u);
    uint32_t core = 0;
    ASSERT_EQ(dt_get_running_gq_task_id(3, &core), 0);
    EXPECT_EQ(core, 102u);
    EXPECT_EQ(dt_get_running_task(17, &status), GQM_ERR_NO_TASK);
    EXPECT_TRUE(dt_is_running_list_changed());
    ASSERT_EQ(dt_remove_running_task(tasks[2]), 0);
    EXPECT_EQ(dt_get_running_task(3, &status), GQM_ERR_NO_TASK);
    EXPECT_EQ(dt_remove_running_task(tasks[2]), GQM_ERR_NO_TASK);
    EXPECT_EQ(dt_get_running_task_num(), 15u);
    // The freed slot is taken again.
    tasks[16]->core_task = 200;
    EXPECT_EQ(dt_add_running_task(tasks[16]), 0);
    // A task added again (its removal met a busy table) keeps its one slot,
    // now with the new core task, even in a full table: one removal frees it.
    tasks[16]->core_task = 201;
    EXPECT_EQ(dt_add_running_task(tasks[16]), 0);
    EXPECT_EQ(dt_get_running_task_num(), 16u);
    ASSERT_EQ(dt_get_running_gq_task_id(17, &core), 0);
    EXPECT_EQ(core, 201u);
    ASSERT_EQ(dt_remove_running_task(tasks[16]), 0);
    EXPECT_EQ(dt_get_running_task(17, &status), GQM_ERR_NO_TASK);
    for (DT_TASK *task : tasks)
        dt_remove_running_task(task);
    EXPECT_EQ(dt_get_running_task_num(), 0u);
}

std::vector<std::pair<uint32_t, uint32_t>> g_reported; // task id, state

int32_t record_report(uint32_t task_id, const GQM_TASK_INFO *info)
{
    g_reported.emplace_back(task_id, info->state);
    return 0;
}

void set_state_callback(gqm_task_state_callback callback)
{
    EM_CALL call = {};
    call.arg[0] = reinterpret_cast<uintptr_t>(callback);
    em_set_task_state_changed_callback(&call);
}

// A save pass reports the state changes since the last pass, once each,
// also when the task's record was written again in between (as a cid or a
// name found while the task runs is): that write must not swallow the
// report, or a caller waiting for it waits for ever.
TEST_F(SchedulerTest, AStateChangeIsReportedOnceThoughTheRecordWasWrittenSince)
{
    DT_TASK *task = add_task(1, "a.bin", "http://h/a.bin");
    g_reported.clear();
    set_state_callback(record_report);
    dt_set_task_state(task, DT_STATE_SUCCESS);
    const uint8_t cid[DT_CID_SIZE] = {1, 2, 3};
    ASSERT_EQ(dt_set_p2sp_task_tcid(task, cid), 0);
    ASSERT_EQ(dt_save_tasks(), 0);
    dt_set_task_downloaded_size(task, 10, 1);
    ASSERT_EQ(dt_save_tasks(), 0);
    set_state_callback(nullptr);
    using Report = std::pair<uint32_t, uint32_t>;
    EXPECT_EQ(g_reported, (std::vector<Report>{{1, DT_STATE_SUCCESS}}));
}

TEST(DestroyNames, OnlyOnePlainComponentIsRemoved)
{
    struct {
        const char *name;
        bool plain;
    } cases[] = {{"movie", true}, {"a.b c", true}, {"..x", true}, {"", false},     {".", false},
                 {"..", false},   {"a/b", false},  {"/", false},  {"../up", false}};
    for (const auto &c : cases)
        EXPECT_EQ(dt_is_plain_file_name(c.name, (uint32_t)strlen(c.name)), c.plain) << c.name;
    EXPECT_FALSE(dt_is_plain_file_name("a\0b", 3));
}

} // namespace

// The task snapshot table's refresh tells of each task that ended once: at
// the first refresh whose row shows it succeeded or failed, only for tasks
// that have a row, and again for a new task under a recycled row.
#include <gtest/gtest.h>

#include <vector>

#include "ov_list.h"
#include "tm_tables.h"

namespace
{

std::vector<uint32_t> g_told;

void record_ended(uint32_t task_id)
{
    g_told.push_back(task_id);
}

int leave_as_is(GQ_TASK *)
{
    return 0;
}

class TmTablesEnded : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(list_alloctor_init(), 0);
        list_init(&list_);
        tm_tables_init();
        g_told.clear();
    }
    void TearDown() override
    {
        list_clear(&list_);
        tm_tables_uninit();
    }
    // A fresh list of n running tasks with ids 1..n.
    void make_tasks(uint32_t n)
    {
        tasks_.assign(n, GQ_TASK{});
        list_clear(&list_);
        for (uint32_t i = 0; i < n; ++i) {
            tasks_[i].kind = GQ_TASK_BT; // no offline-acceleration row to look up
            tasks_[i].task_id = i + 1;
            tasks_[i].state = GQ_STATE_RUNNING;
            list_push(&list_, reinterpret_cast<uintptr_t>(&tasks_[i]));
        }
    }
    std::vector<uint32_t> refresh(void)
    {
        g_told.clear();
        tm_tables_refresh(&list_, leave_as_is, record_ended);
        return g_told;
    }

    LIST list_;
    std::vector<GQ_TASK> tasks_;
};

TEST_F(TmTablesEnded, EachEndingIsToldOnceAtTheFirstRowThatShowsIt)
{
    make_tasks(TM_TABLE_ROWS + 1);
    EXPECT_TRUE(refresh().empty());
    tasks_[0].state = GQ_STATE_SUCCESS;
    tasks_[2].state = GQ_STATE_FAILED;
    tasks_[3].state = GQ_STATE_HELD; // complete but kept open: not ended
    tasks_[TM_TABLE_ROWS].state = GQ_STATE_SUCCESS; // beyond the rows: nobody can read it
    EXPECT_EQ(refresh(), (std::vector<uint32_t>{1, 3}));
    EXPECT_TRUE(refresh().empty());
    tasks_[3].state = GQ_STATE_SUCCESS;
    tasks_[0].state = GQ_STATE_STOPPED; // stopped after it ended: no second word
    EXPECT_EQ(refresh(), (std::vector<uint32_t>{4}));
    // The row of a deleted task goes to a new task, which ends in its turn.
    tm_tables_clear_task(3);
    tasks_[2].task_id = 40;
    tasks_[2].state = GQ_STATE_RUNNING;
    EXPECT_TRUE(refresh().empty());
    tasks_[2].state = GQ_STATE_FAILED;
    EXPECT_EQ(refresh(), (std::vector<uint32_t>{40}));
}

} // namespace

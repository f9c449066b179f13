/*
 * Checks that a data pipe forwards its calls through a replaceable interface, a table of function
 * pointers plus an owner, and what callers get when the interface, a table slot or the owner is
 * absent. The first tests run a bare pipe. Next, a hand-made table with a 2:1 unit ratio shows
 * where ranges are converted on their way into and out of the pipe's lists. The last test swaps
 * the built-in tables in turn under one pipe, each with a null owner.
 */
#include <gtest/gtest.h>

#include "bt_range_switch.h"
#include "core_engine_helper.h"
#include "data_buffer.h"
#include "pipe_interface.h"
#include "resource.h"

namespace
{

// Gives each test a fresh HTTP pipe bound to one resource, with no interface attached. The
// function tables are built before the pipe is set up and cleared only after it is torn down.
class DataPipe : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        build_globla_pipe_function_table();
        init_resource_info(&resource, RESOURCE_KIND_HTTP);
        init_pipe_info(&pipe, PIPE_KIND_HTTP, &resource, nullptr);
    }
    void TearDown() override
    {
        uninit_pipe_info(&pipe);
        clear_globla_pipe_function_table();
        CoreTest::TearDown();
    }
    RESOURCE resource;
    DATA_PIPE pipe;
};

TEST_F(DataPipe, HeadsStartAsDescribed)
{
    EXPECT_EQ(resource.kind, RESOURCE_KIND_HTTP);
    EXPECT_EQ(resource.max_retries, 3u);
    EXPECT_EQ(resource.state, RESOURCE_STATE_NEW);
    // The call returns the count after the increment, so a new resource goes from 0 to 1.
    EXPECT_EQ(inc_resource_error_times(&resource), 1u);
    EXPECT_EQ(pipe.state, PIPE_STATE_IDLE);
    EXPECT_EQ(pipe.supports_ranges, 1u);
    EXPECT_EQ(pipe.connection_reuse, 1u);
    EXPECT_EQ(pipe.activity_time, PIPE_NO_ACTIVITY);
    EXPECT_EQ(pipe.interface, nullptr);
}

TEST_F(DataPipe, WithoutInterfaceOnlyBuffersWork)
{
    EXPECT_EQ(pi_get_pipe_interface_type(&pipe), PIPE_INTERFACE_NONE);
    EXPECT_EQ(pi_get_file_index(&pipe), PIPE_NO_FILE_INDEX);
    EXPECT_EQ(dp_get_task_ptr(&pipe), nullptr);

    char *buffer = nullptr;
    uint32_t length = 100;
    ASSERT_EQ(pi_get_data_buffer(&pipe, &buffer, &length), 0);
    EXPECT_EQ(length, DATA_BUFFER_UNIT);
    EXPECT_EQ(dm_data_buffer_pool()->allocated, DATA_BUFFER_UNIT);
    const RANGE r{0, 1};
    EXPECT_EQ(pi_put_data(&pipe, &r, &buffer, 100, length, &resource), 0);
    EXPECT_NE(buffer, nullptr); // ignored: the pipe still owns it
    EXPECT_EQ(pi_pipe_change_range(&pipe, &r, 0), 0);
    // Without an interface a setter's 0 does not mean the value was kept: the size 5 set here
    // reads back as 0.
    EXPECT_EQ(pi_set_file_size(&pipe, 5), 0);
    EXPECT_EQ(pi_get_file_size(&pipe), 0u);
    EXPECT_EQ(pi_notify_dispatch_data_finish(&pipe), 0);
    // The put above left the buffer with the caller, so it is freed here, with the rounded-up
    // length and not the 100 bytes asked for.
    ASSERT_EQ(pi_free_data_buffer(&pipe, &buffer, length), 0);
    EXPECT_EQ(buffer, nullptr);

    // Starts at nonzero values so that the zeros below prove the call wrote an empty range.
    RANGE head{7, 7};
    EXPECT_EQ(dp_get_uncomplete_ranges_head_range(&pipe, &head), 0);
    EXPECT_EQ(head.index, 0u);
    EXPECT_EQ(head.num, 0u);
    EXPECT_EQ(dp_get_download_range(&pipe, &head), 0);
    EXPECT_EQ(head.num, 0u);
}

// A table that counts pipe units as two dispatcher units, to show where the
// range bookkeeping converts.
int pipe_to_dispatcher(DATA_PIPE *, const RANGE *range, RANGE *out)
{
    *out = RANGE{range->index * 2, range->num * 2};
    return 0;
}

// Integer division undoes the doubling exactly only for even values, which holds for the ranges
// this test stores and reads back.
int dispatcher_to_pipe(DATA_PIPE *, const RANGE *range, RANGE *out)
{
    *out = RANGE{range->index / 2, range->num / 2};
    return 0;
}

TEST_F(DataPipe, RangesAreStoredInDispatcherUnits)
{
    PIPE_FUNCTION_TABLE table{};
    pft_register_set_dispatcher_range_handler(&table, pipe_to_dispatcher);
    pft_register_get_dispatcher_range_handler(&table, dispatcher_to_pipe);
    PIPE_INTERFACE interface;
    pi_init_pipe_interface(&interface, PIPE_INTERFACE_BT_SUB_FILE, 3, nullptr, &table);
    dp_set_pipe_interface(&pipe, &interface);
    EXPECT_EQ(dp_get_pipe_file_index(&pipe), 3u);

    const RANGE r{5, 4};
    // Pipe range 5+4 is stored as dispatcher range 10+8, and reading it back halves both numbers.
    ASSERT_EQ(dp_set_download_range(&pipe, &r), 0);
    EXPECT_EQ(pipe.dispatch_range.index, 10u);
    RANGE back;
    ASSERT_EQ(dp_get_download_range(&pipe, &back), 0);
    EXPECT_EQ(back.index, 5u);
    EXPECT_EQ(back.num, 4u);

    ASSERT_EQ(dp_add_uncomplete_ranges(&pipe, &r), 0);
    const RANGE can{0, 7};
    ASSERT_EQ(dp_add_can_download_ranges(&pipe, &can), 0); // 0..13 in dispatcher units
    // Uncompleted units 10..17 are cut to those also in 0..13, which leaves 10..13; read back in
    // pipe units that is index 5, length 2.
    ASSERT_EQ(dp_adjust_uncomplete_2_can_download_ranges(&pipe), 0);
    EXPECT_EQ(range_list_get_total_num(&pipe.uncomplete_ranges), 4u); // 10..13
    ASSERT_EQ(dp_get_uncomplete_ranges_head_range(&pipe, &back), 0);
    EXPECT_EQ(back.index, 5u);
    EXPECT_EQ(back.num, 2u);
    // Pipe unit 5 covers dispatcher units 10 and 11, so deleting it leaves the single range
    // 12..13.
    const RANGE done{5, 1};
    ASSERT_EQ(dp_delete_uncomplete_ranges(&pipe, &done), 0);
    EXPECT_EQ(dp_get_uncomplete_ranges_list_size(&pipe), 1u);
    EXPECT_EQ(pipe.uncomplete_ranges.head->range.index, 12u);

    ASSERT_EQ(dp_set_bt_download_range(&pipe, &r), 0); // no conversion
    EXPECT_EQ(pipe.dispatch_range.index, 5u);
}

TEST_F(DataPipe, BuiltInTablesWithoutTheirOwnersAnswerEmpty)
{
    // The BitTorrent table: set-size, read, file type and checked ranges are
    // empty slots; without a range switch a range change does nothing.
    PIPE_INTERFACE interface;
    pi_init_pipe_interface(&interface, PIPE_INTERFACE_BT, PIPE_NO_FILE_INDEX, nullptr,
                           pft_get_bt_pipe_function_table());
    dp_set_pipe_interface(&pipe, &interface);
    PIPE_FUNCTION_TABLE *bt = pft_get_bt_pipe_function_table();
    EXPECT_EQ(bt->set_file_size, nullptr);
    EXPECT_EQ(bt->read_data, nullptr);
    EXPECT_EQ(bt->get_file_type, nullptr);
    EXPECT_EQ(bt->get_checked_range_list, nullptr);
    EXPECT_EQ(pi_set_file_size(&pipe, 1000), 0);
    EXPECT_EQ(pi_get_file_type(&pipe), 0u);
    const RANGE r{4, 4};
    EXPECT_EQ(pi_pipe_change_range(&pipe, &r, 0), 0);

    // A range the BitTorrent data manager does not need is not added.
    const BT_RANGE bytes{4, 4};
    // The result is 0 even though nothing is added, so only the list size tells the two cases
    // apart.
    EXPECT_EQ(dp_add_bt_can_download_ranges(&pipe, &bytes), 0);
    EXPECT_EQ(dp_get_can_download_ranges_list_size(&pipe), 0u);

    // A speed-up conversion that fails gives an empty range.
    pi_init_pipe_interface(&interface, PIPE_INTERFACE_BT_SUB_FILE, 0, nullptr,
                           pft_get_speedup_pipe_function_table());
    // The failed conversion still returns 0, so a caller has to look at the length of the range.
    RANGE out{9, 9};
    EXPECT_EQ(pi_pipe_get_dispatcher_range(&pipe, &r, &out), 0);
    EXPECT_EQ(out.num, 0u);

    // The common table copies ranges and sends a range change by pipe kind.
    pi_init_pipe_interface(&interface, PIPE_INTERFACE_P2SP, PIPE_NO_FILE_INDEX, nullptr,
                           pft_get_common_pipe_function_table());
    // Index 4 stays 4 because this table applies no unit conversion.
    EXPECT_EQ(pi_pipe_set_dispatcher_range(&pipe, &r, &out), 0);
    EXPECT_EQ(out.index, 4u);
    pipe.kind = PIPE_KIND_EMULE;
    EXPECT_EQ(pi_pipe_change_range(&pipe, &r, 0), 0);
    EXPECT_EQ(pi_get_file_size(&pipe), 0u);

    // Data handed to an owner that is not there goes back to the pool.
    char *buffer = nullptr;
    uint32_t length = 1;
    ASSERT_EQ(dm_get_buffer_from_data_buffer(&length, &buffer), 0);
    // Unlike a pipe without an interface, which leaves the buffer with the caller, this path takes
    // it even though it returns an error. The nulled pointer, not the result, shows that there is
    // nothing left to free.
    EXPECT_EQ(pi_put_data(&pipe, &r, &buffer, 1, length, &resource), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(buffer, nullptr);
}

} // namespace

/*
 * Five layers start in a fixed order, stopping at the first that fails. Teardown runs in reverse,
 * and the host reset comes last, once the settings store is closed.
 */
#include "core_engine_helper.h"

#include "correct_manager.h"
#include "data_buffer.h"
#include "ov_host_ops.h"
#include "ov_os.h"
#include "ov_range.h"
#include "ov_settings.h"

void CoreTest::SetUp()
{
    ASSERT_EQ(gq_os_init(nullptr), 0);
    ASSERT_EQ(settings_initialize(), 0);
    ASSERT_EQ(init_range_module(), 0);
    ASSERT_EQ(dm_data_buffer_init(), 0);
    ASSERT_EQ(init_correct_manager_module(), 0);
}

void CoreTest::TearDown()
{
    uninit_correct_manager_module();
    dm_data_buffer_unint();
    uninit_range_module();
    settings_uninitialize();
    ov_host_reset();
}

// Stands in for the peer-to-peer pipes, the BitTorrent data manager and its
// range switch until they are built: queries give the empty answer (no
// size, nothing needed, no task), conversions fail (the tables turn that
// into an empty range), actions fail with PI_ERR_NOT_BUILT, and buffers
// handed over go back to the shared pool.
#include "bt_data_manager.h"
#include "bt_pipe.h"
#include "bt_range_switch.h"
#include "data_buffer.h"
#include "p2p_pipe.h"

int p2p_pipe_change_ranges(DATA_PIPE *, const RANGE *, uint32_t)
{
    return PI_ERR_NOT_BUILT;
}

int bt_pipe_change_ranges(DATA_PIPE *, const RANGE *, uint32_t)
{
    return PI_ERR_NOT_BUILT;
}

static int no_conversion(RANGE *out)
{
    *out = RANGE{0, 0};
    return PI_ERR_NOT_BUILT;
}

int brs_padding_range_to_file_range(BT_RANGE_SWITCH *, uint32_t, const RANGE *, RANGE *out)
{
    return no_conversion(out);
}

int brs_file_range_to_padding_range(BT_RANGE_SWITCH *, uint32_t, const RANGE *, RANGE *out)
{
    return no_conversion(out);
}

int brs_padding_range_to_bt_range(BT_RANGE_SWITCH *, const RANGE *, RANGE *out)
{
    return no_conversion(out);
}

int brs_bt_range_to_padding_range(BT_RANGE_SWITCH *, const RANGE *, RANGE *out)
{
    return no_conversion(out);
}

uint64_t bdm_get_file_size(BT_DATA_MANAGER *)
{
    return 0;
}

uint64_t bdm_get_sub_file_size(BT_DATA_MANAGER *, uint32_t)
{
    return 0;
}

int bdm_set_sub_file_size(BT_DATA_MANAGER *, uint32_t, uint64_t)
{
    return PI_ERR_NOT_BUILT;
}

int bdm_get_data_buffer(BT_DATA_MANAGER *, char **, uint32_t *)
{
    return PI_ERR_NOT_BUILT;
}

int bdm_free_data_buffer(BT_DATA_MANAGER *, char **buffer, uint32_t length)
{
    return dm_free_buffer_to_data_buffer(length, buffer);
}

int bdm_speedup_pipe_put_data(BT_DATA_MANAGER *, uint32_t, const RANGE *, char **buffer, uint32_t,
                              uint32_t buffer_length, RESOURCE *)
{
    dm_free_buffer_to_data_buffer(buffer_length, buffer);
    return PI_ERR_NOT_BUILT;
}

int bdm_bt_pipe_put_data(BT_DATA_MANAGER *, const RANGE *, char **buffer, uint32_t,
                         uint32_t buffer_length, RESOURCE *)
{
    dm_free_buffer_to_data_buffer(buffer_length, buffer);
    return PI_ERR_NOT_BUILT;
}

int bdm_asyn_read_data_buffer(BT_DATA_MANAGER *, RANGE_DATA_BUFFER *, pipe_read_data_callback,
                              void *, uint32_t)
{
    return PI_ERR_NOT_BUILT;
}

int bdm_notify_dispatch_data_finish(BT_DATA_MANAGER *, DATA_PIPE *)
{
    return PI_ERR_NOT_BUILT;
}

uint32_t bdm_get_sub_file_type(BT_DATA_MANAGER *, uint32_t)
{
    return 0;
}

RANGE_LIST *bdm_get_check_range_list(BT_DATA_MANAGER *, uint32_t)
{
    return nullptr;
}

int bdm_range_is_in_need_range(BT_DATA_MANAGER *, const RANGE *)
{
    return 0;
}

void *bdm_get_task_ptr(BT_DATA_MANAGER *)
{
    return nullptr;
}

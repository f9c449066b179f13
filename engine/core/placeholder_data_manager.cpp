// Stands in for the P2SP data manager until it is built: queries give the
// empty answer (no size, no checked ranges, no task), actions fail with
// PI_ERR_NOT_BUILT, and buffers handed over go back to the shared pool so
// nothing leaks.
#include "data_buffer.h"
#include "data_manager.h"

uint64_t dm_get_file_size(DATA_MANAGER *)
{
    return 0;
}

int dm_set_file_size(DATA_MANAGER *, uint64_t)
{
    return PI_ERR_NOT_BUILT;
}

int dm_get_data_buffer(DATA_MANAGER *, char **, uint32_t *)
{
    return PI_ERR_NOT_BUILT;
}

int dm_free_data_buffer(DATA_MANAGER *, char **buffer, uint32_t length)
{
    return dm_free_buffer_to_data_buffer(length, buffer);
}

int dm_put_data(DATA_MANAGER *, const RANGE *, char **buffer, uint32_t, uint32_t buffer_length,
                RESOURCE *)
{
    dm_free_buffer_to_data_buffer(buffer_length, buffer);
    return PI_ERR_NOT_BUILT;
}

int dm_asyn_read_data_buffer(DATA_MANAGER *, RANGE_DATA_BUFFER *, pipe_read_data_callback, void *)
{
    return PI_ERR_NOT_BUILT;
}

int dm_notify_dispatch_data_finish(DATA_MANAGER *, DATA_PIPE *)
{
    return PI_ERR_NOT_BUILT;
}

uint32_t dm_get_file_type(DATA_MANAGER *)
{
    return 0;
}

RANGE_LIST *dm_get_checked_range_list(DATA_MANAGER *)
{
    return nullptr;
}

uint32_t dm_vod_is_no_disk_mode(DATA_MANAGER *)
{
    return 0;
}

uint32_t dm_get_file_write_mode(DATA_MANAGER *)
{
    return 0;
}

void *dm_get_task_ptr(DATA_MANAGER *)
{
    return nullptr;
}

// Nothing to set up until the module is built.
int init_data_manager_module(void)
{
    return 0;
}

int uninit_data_manager_module(void)
{
    return 0;
}

// Stands in for the BitTorrent task until it is built.
// The BitTorrent module starts and stops with nothing to set up; creating a
// BitTorrent task fails with TM_ERR_NOT_BUILT, and as none can exist the task
// operations are never reached and give the same answer; what a BitTorrent
// data manager tells its task is dropped.
#include "bt_task.h"
#include "p2p_modules.h"
#include "p2p_pipe.h"
#include "p2p_resource.h"
#include "pipe_interface.h"
#include "torrent_parser.h"

int init_bt_download_module(void)
{
    return 0;
}

int uninit_bt_download_module(void)
{
    return 0;
}

int bt_create_task(GQ_TASK **)
{
    return TM_ERR_NOT_BUILT;
}

int bt_init_task(const TM_CREATE_CALL *, GQ_TASK *, uint32_t *)
{
    return TM_ERR_NOT_BUILT;
}

int bt_start_task(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int bt_stop_task(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int bt_delete_task(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int bt_update_info(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int bt_get_file_info_pool(GQ_TASK *, GQ_BT_FILE_POOL_ROW *)
{
    return TM_ERR_NOT_BUILT;
}

int bt_get_file_info(const GQ_BT_FILE_POOL_ROW *, uint32_t, void *)
{
    return TM_ERR_NOT_BUILT;
}

// The mode is checked as the torrent parser would; there is no parser to
// hand it to.
int tp_set_default_switch_mode(uint32_t mode)
{
    return mode > 5 ? TP_ERR_BAD_SWITCH_MODE : 0;
}

// No BitTorrent task can exist: the lookups find nothing.
int bt_is_task_exist_by_info_hash(GQ_TASK *, const uint8_t *)
{
    return 0;
}

int bt_is_task_exist_by_gcid(GQ_TASK *, const uint8_t *)
{
    return 0;
}

CONNECT_MANAGER *bt_get_task_connect_manager(GQ_TASK *, const uint8_t *, uint32_t *)
{
    return nullptr;
}

int bt_is_magnet_task(GQ_TASK *)
{
    return 0;
}

int bt_data_manager_on_time(GQ_TASK *)
{
    return 0;
}

int bt_get_file_gcid(GQ_TASK *, uint32_t, uint64_t *, uint8_t *)
{
    return 0;
}

int bt_notify_have_piece(GQ_TASK *, uint32_t)
{
    return 0;
}

int bt_update_pipe_can_download_range(GQ_TASK *)
{
    return 0;
}

int bt_notify_file_closing_result_event(GQ_TASK *)
{
    return 0;
}

int bt_notify_report_task_success(GQ_TASK *)
{
    return 0;
}

int bt_report_single_file(GQ_TASK *, uint32_t, int32_t)
{
    return 0;
}

int bt_query_hub_for_single_file(GQ_TASK *, uint32_t)
{
    return 0;
}

int bt_get_file_dl_bytes(GQ_TASK *, uint32_t, uint64_t bytes[4])
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = 0;
    return 0;
}

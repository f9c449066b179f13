// Placeholder: the peer-to-peer modules (P2P peer protocol and transport,
// BitTorrent and eMule tasks) are not built yet. Their starts and stops have
// nothing to set up; creating a BitTorrent or eMule task fails with
// TM_ERR_NOT_BUILT, and as none can exist the task operations are never
// reached and give the same answer. eMule answers as when eMule downloading
// is switched off.
#include "bt_task.h"
#include "emule_task.h"
#include "p2p_modules.h"

enum : int {
    BT_ERR_BAD_SWITCH_MODE = 15368,
    EMULE_ERR_DISABLED = 20483,
};

int init_p2p_module(void)
{
    return 0;
}

int uninit_p2p_module(void)
{
    return 0;
}

int init_ptl_modular(void)
{
    return 0;
}

int uninit_ptl_modular(void)
{
    return 0;
}

int force_close_ptl_modular_res(void)
{
    return 0;
}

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
    return mode > 5 ? BT_ERR_BAD_SWITCH_MODE : 0;
}

int emule_init_modular(void)
{
    return 0;
}

int emule_uninit_modular(void)
{
    return 0;
}

int emule_create_task(const TM_CREATE_CALL *, GQ_TASK **)
{
    return TM_ERR_NOT_BUILT;
}

int emule_start_task(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int emule_stop_task(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int emule_delete_task(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int emule_update_task_info(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int emule_get_task_file_name(GQ_TASK *, char *, uint32_t *)
{
    return TM_ERR_NOT_BUILT;
}

int emule_get_task_cid(GQ_TASK *, uint8_t *)
{
    return TM_ERR_NOT_BUILT;
}

int emule_extract_ed2k_link(const char *, GQ_ED2K_LINK_INFO *)
{
    return TM_ERR_NOT_BUILT;
}

int emule_just_query_file_info(uintptr_t, const char *)
{
    return EMULE_ERR_DISABLED;
}

// Stands in for the eMule task until it is built. The eMule module starts
// and stops with nothing to set up; creating an eMule task fails with
// TM_ERR_NOT_BUILT, and as none can exist the task operations are never
// reached and give the same answer. eMule answers as when eMule downloading
// is switched off.
#include "emule_task.h"
#include "p2p_modules.h"
#include "p2p_pipe.h"
#include "p2p_resource.h"
#include "pipe_interface.h"
#include "torrent_parser.h"

enum : int {
    EMULE_ERR_DISABLED = 20483,
};

int emule_is_task_exist_by_gcid(GQ_TASK *, const uint8_t *)
{
    return 0;
}

int emule_get_file_gcid(GQ_TASK *, uint64_t *, uint8_t *)
{
    return 0;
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

int emule_just_query_file_info(uintptr_t, const char *)
{
    return EMULE_ERR_DISABLED;
}

int emule_task_finish_delete(GQ_TASK *)
{
    return TM_ERR_NOT_BUILT;
}

int emule_task_is_remove_files(GQ_TASK *)
{
    return 0;
}

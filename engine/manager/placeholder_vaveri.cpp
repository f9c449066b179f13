// Stand-in for the offline-download client until it is built: no cached
// list, no tasks, no cookie; every request fails with GQM_ERR_NOT_BUILT.
#include "gqm_api.h"
#include "vaveri_client.h"

namespace
{

void not_built(EM_CALL *call)
{
    em_finish_call(call, GQM_ERR_NOT_BUILT);
}

} // namespace

int init_vaveri_module(void)
{
    return 0;
}

int uninit_vaveri_module(void)
{
    return 0;
}

void vaveri_has_list_cache(EM_CALL *call)
{
    *reinterpret_cast<int32_t *>(call->arg[1]) = 0;
    em_finish_call(call, 0);
}

// state, ids, in/out count
void vaveri_get_task_ids_by_state(EM_CALL *call)
{
    *reinterpret_cast<uint32_t *>(call->arg[2]) = 0;
    em_finish_call(call, 0);
}

// task id, state, ids, in/out count
void vaveri_get_bt_sub_file_ids(EM_CALL *call)
{
    *reinterpret_cast<uint32_t *>(call->arg[3]) = 0;
    em_finish_call(call, 0);
}

// An empty cookie: the caller gets null.
void vaveri_get_cookie(EM_CALL *call)
{
    *reinterpret_cast<char *>(call->arg[0]) = '\0';
    em_finish_call(call, 0);
}

void vaveri_login(EM_CALL *call)
{
    not_built(call);
}

void vaveri_get_task_list(EM_CALL *call)
{
    not_built(call);
}

void vaveri_get_overdue_or_deleted_task_list(EM_CALL *call)
{
    not_built(call);
}

void vaveri_get_task_info(EM_CALL *call)
{
    not_built(call);
}

void vaveri_get_bt_task_file_list(EM_CALL *call)
{
    not_built(call);
}

void vaveri_get_bt_sub_file_info(EM_CALL *call)
{
    not_built(call);
}

void vaveri_query_bt_task_info(EM_CALL *call)
{
    not_built(call);
}

void vaveri_get_vod_url(EM_CALL *call)
{
    not_built(call);
}

void vaveri_create_task(EM_CALL *call)
{
    not_built(call);
}

void vaveri_create_task_again(EM_CALL *call)
{
    not_built(call);
}

void vaveri_create_bt_task(EM_CALL *call)
{
    not_built(call);
}

void vaveri_delete_task(EM_CALL *call)
{
    not_built(call);
}

void vaveri_delete_overdue_task(EM_CALL *call)
{
    not_built(call);
}

void vaveri_delay_task(EM_CALL *call)
{
    not_built(call);
}

void vaveri_get_task_id_by_eigenvalue(EM_CALL *call)
{
    not_built(call);
}

void vaveri_cancel(EM_CALL *call)
{
    not_built(call);
}

void vaveri_logout(EM_CALL *call)
{
    not_built(call);
}

void vaveri_take_off_flux_from_high_speed(EM_CALL *call)
{
    not_built(call);
}

void vaveri_get_downloadable_url_from_webpage(EM_CALL *call)
{
    not_built(call);
}

void vaveri_get_downloadable_url_ids(EM_CALL *call)
{
    not_built(call);
}

void vaveri_get_downloadable_url_info(EM_CALL *call)
{
    not_built(call);
}

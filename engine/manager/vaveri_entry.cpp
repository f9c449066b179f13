// The offline-download client's handlers of the gqm_vaveri_ calls: each
// reads its argument words and answers through em_finish_call.
#include <cstring>

#include "lx_action.h"
#include "lx_list.h"
#include "lx_module.h"
#include "lx_query.h"
#include "lx_task_ops.h"
#include "lx_webpage.h"
#include "lx_xml_requests.h"
#include "vaveri_client.h"
#include "vaveri_state.h"

namespace
{

template <typename T> T *arg_ptr(EM_CALL *call, uint32_t i)
{
    return reinterpret_cast<T *>(call->arg[i]);
}

template <typename T> T arg_fn(EM_CALL *call, uint32_t i)
{
    return reinterpret_cast<T>(call->arg[i]);
}

// Entries that need a login answer -1 without one.
int logged_in_or(int ret_when_in)
{
    return lx_logged_in() ? ret_when_in : -1;
}

} // namespace

// login record, out id
void vaveri_login(EM_CALL *call)
{
    em_finish_call(
        call, lx_login(arg_ptr<const VAVERI_LOGIN_PARAM>(call, 0), arg_ptr<uint32_t>(call, 1)));
}

void vaveri_logout(EM_CALL *call)
{
    em_finish_call(call, lx_logout());
}

// user id, out flag
void vaveri_has_list_cache(EM_CALL *call)
{
    em_finish_call(call, lx_has_list_cache(call->arg[0], arg_ptr<int32_t>(call, 1)));
}

// out cookie buffer of 1024 bytes
void vaveri_get_cookie(EM_CALL *call)
{
    em_finish_call(call, lx_get_cookie(arg_ptr<char>(call, 0)));
}

// action id
void vaveri_cancel(EM_CALL *call)
{
    em_finish_call(call, lx_module_started() ? lx_cancel((uint32_t)call->arg[0]) : -1);
}

// list record, out id
void vaveri_get_task_list(EM_CALL *call)
{
    em_finish_call(call, lx_get_task_list(arg_ptr<const VAVERI_TASK_LIST_PARAM>(call, 0),
                                          arg_ptr<uint32_t>(call, 1)));
}

void vaveri_get_overdue_or_deleted_task_list(EM_CALL *call)
{
    em_finish_call(
        call, lx_get_overdue_or_deleted_task_list(arg_ptr<const VAVERI_OVERDUE_LIST_PARAM>(call, 0),
                                                  arg_ptr<uint32_t>(call, 1)));
}

// state mask, ids or null, in/out count
void vaveri_get_task_ids_by_state(EM_CALL *call)
{
    int ret = logged_in_or(0);
    if (ret == 0 && g_lx.list_under_way && lx_store_size(&g_lx.store) == 0)
        ret = GQM_ERR_BUSY;
    if (ret == 0)
        ret = lx_get_task_ids_by_state((uint32_t)call->arg[0], arg_ptr<uint64_t>(call, 1),
                                       arg_ptr<uint32_t>(call, 2));
    em_finish_call(call, ret);
}

// task id, out record
void vaveri_get_task_info(EM_CALL *call)
{
    int ret = logged_in_or(0);
    if (ret == 0)
        ret = lx_get_task_info(call->arg[0], arg_ptr<VAVERI_TASK_INFO>(call, 1));
    em_finish_call(call, ret);
}

// task id, state mask, ids or null, in/out count
void vaveri_get_bt_sub_file_ids(EM_CALL *call)
{
    int ret = logged_in_or(0);
    if (ret == 0)
        ret = lx_get_bt_sub_file_ids(call->arg[0], (uint32_t)call->arg[1],
                                     arg_ptr<uint64_t>(call, 2), arg_ptr<uint32_t>(call, 3));
    em_finish_call(call, ret);
}

// task id, sub-file id, out record
void vaveri_get_bt_sub_file_info(EM_CALL *call)
{
    int ret = logged_in_or(0);
    if (ret == 0)
        ret = lx_get_bt_sub_file_info(call->arg[0], call->arg[1],
                                      arg_ptr<VAVERI_BT_SUB_FILE_INFO>(call, 2));
    em_finish_call(call, ret);
}

// eigenvalue record, out task id
void vaveri_get_task_id_by_eigenvalue(EM_CALL *call)
{
    int ret = logged_in_or(0);
    if (ret == 0)
        ret = lx_get_task_id_by_eigenvalue(arg_ptr<const VAVERI_EIGENVALUE>(call, 0),
                                           arg_ptr<uint64_t>(call, 1));
    em_finish_call(call, ret);
}

// create record, out id
void vaveri_create_task(EM_CALL *call)
{
    em_finish_call(call, lx_create_task(arg_ptr<const VAVERI_CREATE_TASK_PARAM>(call, 0),
                                        arg_ptr<uint32_t>(call, 1), 1));
}

// task id, user data, callback, out id
void vaveri_delete_task(EM_CALL *call)
{
    em_finish_call(call, lx_delete_task(call->arg[0], call->arg[1],
                                        reinterpret_cast<vaveri_head_callback>(call->arg[2]),
                                        arg_ptr<uint32_t>(call, 3), 1));
}

void vaveri_delete_overdue_task(EM_CALL *call)
{
    em_finish_call(call,
                   lx_delete_overdue_task(call->arg[0], call->arg[1],
                                          reinterpret_cast<vaveri_head_callback>(call->arg[2]),
                                          arg_ptr<uint32_t>(call, 3), 1));
}

void vaveri_delay_task(EM_CALL *call)
{
    em_finish_call(call, lx_delay_task(call->arg[0], call->arg[1],
                                       reinterpret_cast<vaveri_delay_callback>(call->arg[2]),
                                       arg_ptr<uint32_t>(call, 3), 1));
}

// task id, user data, callback, out id
void vaveri_create_task_again(EM_CALL *call)
{
    em_finish_call(call, lx_create_task_again(call->arg[0], call->arg[1],
                                              arg_fn<vaveri_create_callback>(call, 2),
                                              arg_ptr<uint32_t>(call, 3)));
}

// BT create record, out id
void vaveri_create_bt_task(EM_CALL *call)
{
    em_finish_call(call, lx_create_bt_task(arg_ptr<const VAVERI_CREATE_BT_TASK_PARAM>(call, 0),
                                           arg_ptr<uint32_t>(call, 1), 1));
}

// task ids, count, user data, callback, out id
void vaveri_query_bt_task_info(EM_CALL *call)
{
    em_finish_call(call, lx_query_bt_task_info(
                             arg_ptr<const uint64_t>(call, 0), (uint32_t)call->arg[1], call->arg[2],
                             arg_fn<vaveri_head_callback>(call, 3), arg_ptr<uint32_t>(call, 4)));
}

// task id, file id, user data, callback, out id
void vaveri_take_off_flux_from_high_speed(EM_CALL *call)
{
    em_finish_call(call, lx_take_off_flux_from_high_speed(call->arg[0], call->arg[1], call->arg[2],
                                                          arg_fn<vaveri_flux_callback>(call, 3),
                                                          arg_ptr<uint32_t>(call, 4)));
}

// BT file-list record, out id
void vaveri_get_bt_task_file_list(EM_CALL *call)
{
    em_finish_call(call, lx_get_bt_task_file_list(arg_ptr<const VAVERI_BT_FILE_LIST_PARAM>(call, 0),
                                                  arg_ptr<uint32_t>(call, 1)));
}

// play-URL record, out id
void vaveri_get_vod_url(EM_CALL *call)
{
    em_finish_call(call, lx_get_vod_url(arg_ptr<const VAVERI_VOD_URL_PARAM>(call, 0),
                                        arg_ptr<uint32_t>(call, 1)));
}

// page URL, user data, callback, out id
void vaveri_get_downloadable_url_from_webpage(EM_CALL *call)
{
    int ret = -1;
    if (lx_module_started())
        ret = lx_get_downloadable_url_from_webpage(arg_ptr<const char>(call, 0), call->arg[1],
                                                   arg_fn<vaveri_webpage_callback>(call, 2),
                                                   arg_ptr<uint32_t>(call, 3));
    em_finish_call(call, ret);
}

// page URL, ids or null, in/out count
void vaveri_get_downloadable_url_ids(EM_CALL *call)
{
    int ret = -1;
    if (lx_module_started())
        ret = lx_get_downloadable_url_ids(arg_ptr<const char>(call, 0), arg_ptr<uint32_t>(call, 1),
                                          arg_ptr<uint32_t>(call, 2));
    em_finish_call(call, ret);
}

// link id, out link record
void vaveri_get_downloadable_url_info(EM_CALL *call)
{
    int ret = -1;
    if (lx_module_started())
        ret = lx_get_downloadable_url_info((uint32_t)call->arg[0],
                                           arg_ptr<EM_DOWNLOADABLE_URL>(call, 1));
    em_finish_call(call, ret);
}

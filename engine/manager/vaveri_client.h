// The offline-download client: the user's tasks kept on the service's
// servers. Handlers as in dt_task_list.h (64-bit ids are whole words).
#pragma once

#include "em_frame.h"

// Passes the client its table of manager functions for paths, timers, settings and HTTP, and
// returns the result of the client's own start.
int init_vaveri_module(void);
int uninit_vaveri_module(void);

void vaveri_login(EM_CALL *call);
void vaveri_has_list_cache(EM_CALL *call);
void vaveri_get_task_list(EM_CALL *call);
void vaveri_get_overdue_or_deleted_task_list(EM_CALL *call);
// Answers -1 without a login, and GQM_ERR_BUSY while a list is under way and the store is still
// empty, so an unfinished first fetch isn't taken for an empty list.
void vaveri_get_task_ids_by_state(EM_CALL *call);
void vaveri_get_task_info(EM_CALL *call);
void vaveri_get_bt_task_file_list(EM_CALL *call);
void vaveri_get_bt_sub_file_ids(EM_CALL *call);
void vaveri_get_bt_sub_file_info(EM_CALL *call);
void vaveri_query_bt_task_info(EM_CALL *call);
void vaveri_get_vod_url(EM_CALL *call);
void vaveri_create_task(EM_CALL *call);
void vaveri_create_task_again(EM_CALL *call);
void vaveri_create_bt_task(EM_CALL *call);
void vaveri_delete_task(EM_CALL *call);
void vaveri_delete_overdue_task(EM_CALL *call);
void vaveri_delay_task(EM_CALL *call);
void vaveri_get_task_id_by_eigenvalue(EM_CALL *call);
void vaveri_get_cookie(EM_CALL *call); // out text buffer
void vaveri_cancel(EM_CALL *call);
void vaveri_logout(EM_CALL *call);
void vaveri_take_off_flux_from_high_speed(EM_CALL *call);
// This call, the two link queries below and vaveri_cancel need only a started module, not a login;
// before that they answer -1.
void vaveri_get_downloadable_url_from_webpage(EM_CALL *call);
void vaveri_get_downloadable_url_ids(EM_CALL *call);
void vaveri_get_downloadable_url_info(EM_CALL *call);

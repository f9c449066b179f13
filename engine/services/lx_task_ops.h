// Operations that change the user's offline tasks: create from a link or a
// content id, create again from a stored task, create a BT task from a
// torrent file or magnet link, delete, delete an expired task, renew,
// refresh BT tasks and take flux off the high-speed quota.
#pragma once

#include <cstdint>

#include "lx_action.h"
#include "vaveri_records.h"

int lx_create_task(const VAVERI_CREATE_TASK_PARAM *param, uint32_t *id, int32_t retry);
// kind 2 deletes a task, 5 an expired task.
int lx_delete_task(uint64_t task_id, uintptr_t user_data, vaveri_head_callback callback,
                   uint32_t *id, int32_t retry);
int lx_delete_overdue_task(uint64_t task_id, uintptr_t user_data, vaveri_head_callback callback,
                           uint32_t *id, int32_t retry);
int lx_delay_task(uint64_t task_id, uintptr_t user_data, vaveri_delay_callback callback,
                  uint32_t *id, int32_t retry);
int lx_create_task_again(uint64_t task_id, uintptr_t user_data, vaveri_create_callback callback,
                         uint32_t *id);
int lx_create_bt_task(const VAVERI_CREATE_BT_TASK_PARAM *param, uint32_t *id, int32_t retry);
// The ids are read during the call.
int lx_query_bt_task_info(const uint64_t *ids, uint32_t count, uintptr_t user_data,
                          vaveri_head_callback callback, uint32_t *id);
// file_id names one file of a BT task (required for one); not sent twice.
int lx_take_off_flux_from_high_speed(uint64_t task_id, uint64_t file_id, uintptr_t user_data,
                                     vaveri_flux_callback callback, uint32_t *id);

// The completion of a create or BT create: the one retry, the reply parsed,
// the callback.
void lx_complete_create(LX_ACTION *action, int (*resend)(LX_ACTION *action, uint32_t *id),
                        lx_parse_fn parse, vaveri_create_callback callback);
// A create reply's counters and space values become the manager's.
void lx_take_create_counters(const VAVERI_CREATE_TASK_RESULT *result);

// Operations that change the user's offline tasks: create from a link or a
// content id, delete, delete an expired task, renew.
#pragma once

#include <cstdint>

#include "vaveri_records.h"

int lx_create_task(const VAVERI_CREATE_TASK_PARAM *param, uint32_t *id, int32_t retry);
// kind 2 deletes a task, 5 an expired task.
int lx_delete_task(uint64_t task_id, uintptr_t user_data, vaveri_head_callback callback,
                   uint32_t *id, int32_t retry);
int lx_delete_overdue_task(uint64_t task_id, uintptr_t user_data, vaveri_head_callback callback,
                           uint32_t *id, int32_t retry);
int lx_delay_task(uint64_t task_id, uintptr_t user_data, vaveri_delay_callback callback,
                  uint32_t *id, int32_t retry);

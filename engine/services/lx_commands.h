// The offline service's commands: what the client sends and what it reads
// back, field by field. Builders fill a body buffer of LX_BUFFER_SIZE bytes
// with the encrypted packet and give its length; parsers read a reply body
// opened with lx_reply_open and answer the reply's result code (0 when the
// service accepted the command).
#pragma once

#include <cstdint>

#include "lx_protocol.h"
#include "lx_task_store.h"
#include "vaveri_records.h"

// User information (command 16).
struct LX_USER_INFO {
    int32_t counter_a;
    uint64_t total_space;
    uint64_t available_space;
    uint8_t first_flag;
    uint8_t second_flag;
};
uint32_t lx_build_user_info(char *buffer);
int32_t lx_parse_user_info(LX_READER *r, LX_USER_INFO *out);

// One page of the task list (command 35); its entries are added to store.
struct LX_LIST_PAGE {
    uint64_t total_space;
    uint64_t available_space;
    uint32_t total_count;
    uint32_t page_count; // entries in this page
};
uint32_t lx_build_task_list(char *buffer, const VAVERI_TASK_LIST_PARAM *param, int32_t count);
int32_t lx_parse_task_list(LX_READER *r, LX_TASK_STORE *store, LX_LIST_PAGE *out);

// Expired (kind 1) or deleted (kind 0) tasks (command 17).
uint32_t lx_build_overdue_list(char *buffer, const VAVERI_OVERDUE_LIST_PARAM *param);
int32_t lx_parse_overdue_list(LX_READER *r, int32_t kind, LX_TASK_STORE *store, int32_t *total);

// Create from a link or a content id (command 12): 102442 or 102443 for a
// create by content id whose ids are not valid.
int lx_build_create(char *buffer, const VAVERI_CREATE_TASK_PARAM *param, uint32_t *length);
int32_t lx_parse_create(LX_READER *r, LX_TASK *task, VAVERI_CREATE_TASK_RESULT *result);

// Delete (kind 2 a task, 5 an expired task; command 10) and renew (command 20).
uint32_t lx_build_delete(char *buffer, int8_t kind, uint64_t task_id);
int32_t lx_parse_delete(LX_READER *r);
uint32_t lx_build_delay(char *buffer, uint64_t task_id);
int32_t lx_parse_delay(LX_READER *r, int32_t *days_left);

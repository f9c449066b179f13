// The offline service's commands: what the client sends and what it reads
// back, field by field. Builders fill a body buffer of LX_BUFFER_SIZE bytes
// with the encrypted packet and give its length; parsers read a reply body
// opened with lx_reply_open and answer the reply's result code (0 when the
// service accepted the command), or LX_SHORT_REPLY for a reply that ends
// before that code, a task result or task id, or an entry or block it
// declares; such a reply changes nothing in the store.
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
// With replace the store is emptied first, once the reply is known whole and
// accepted: a refused or cut page leaves the store as it was.
int32_t lx_parse_task_list(LX_READER *r, LX_TASK_STORE *store, bool replace, LX_LIST_PAGE *out);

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

// A BT create (command 13) as its action keeps it: the caller's texts and
// indexes copied (the call's pointers die with it), then what the build
// found: the info hash and the name sent.
enum : uint32_t {
    LX_BT_NAME_SIZE = 504, // a name sent: at most 503 characters
    LX_MAX_BT_INDEXES = LX_BUFFER_SIZE / 4,
};
struct LX_BT_CREATE {
    char name[VAVERI_NAME_SIZE]; // the caller's name (UTF-8), or empty
    char torrent_path[VAVERI_URL_SIZE];
    char magnet[VAVERI_URL_SIZE]; // a magnet or "bt://" link
    int32_t has_indexes;
    int32_t index_count;
    uint32_t indexes[LX_MAX_BT_INDEXES];
    int32_t flag;
    uintptr_t user_data;
    vaveri_create_callback callback;
    uint8_t info_hash[VAVERI_CID_SIZE];
    char sent_name[LX_BT_NAME_SIZE]; // UTF-8
};
// Copies the caller's record: 1624 for an index count without indexes or a
// text too long to keep, 102411 for more indexes than any request holds.
int lx_bt_create_copy(const VAVERI_CREATE_BT_TASK_PARAM *param, LX_BT_CREATE *out);
// The caller's record again, pointing into bt (for the one retry).
void lx_bt_create_param(const LX_BT_CREATE *bt, VAVERI_CREATE_BT_TASK_PARAM *param);
// Reads the torrent file or magnet link and builds the request: 102411,
// 102414, 102440, 102441, 1624, the torrent parser's or magnet parser's
// error; the info hash and name sent go into bt.
int lx_build_create_bt(char *buffer, LX_BT_CREATE *bt, uint32_t *length);
// The new task's values; state and progress are those of all its files.
struct LX_BT_CREATED {
    uint64_t task_id;
    uint64_t size;
    int32_t state;
    int32_t progress;
    int32_t sub_file_count;
    int32_t finished_sub_files;
};
int32_t lx_parse_create_bt(LX_READER *r, VAVERI_CREATE_TASK_RESULT *result, LX_BT_CREATED *task);

// BT task information (command 7): the listed tasks of the store are updated.
uint32_t lx_build_bt_info(char *buffer, const uint64_t *ids, uint32_t count);
int32_t lx_parse_bt_info(LX_READER *r, LX_TASK_STORE *store);

// Take flux off the high-speed quota (command 9) for a task, or for one file
// of a BT task when file is given.
uint32_t lx_build_flux(char *buffer, const VAVERI_TASK_INFO *task,
                       const VAVERI_BT_SUB_FILE_INFO *file);
int32_t lx_parse_flux(LX_READER *r, VAVERI_TAKE_OFF_FLUX_RESULT *result);

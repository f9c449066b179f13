// The offline client's actions: each request is one heap record carrying its
// body and receive buffer, sent as one small HTTP transfer of the core
// engine, its reply spooled to a file in the reply folder, completed by a
// 20 ms dispatch timer on the manager thread and handed to the caller's
// callback as a fixed record. The transfer's events arrive on the core
// engine thread and touch only their own action; the action's state word
// hands it over (release on the core thread, acquire on the manager thread).
#pragma once

#include <cstdint>

#include "asyn_frame.h"
#include "lx_commands.h"
#include "lx_protocol.h"
#include "vaveri_records.h"
#include "vaveri_state.h"

enum LX_ACTION_TYPE : int32_t {
    LX_ACTION_BT_FILE_LIST = 2,
    LX_ACTION_VOD_URL = 4,
    LX_ACTION_CREATE = 6,
    LX_ACTION_DELETE = 7,
    LX_ACTION_CREATE_BT = 9,
    LX_ACTION_DELAY = 10,
    LX_ACTION_WEBPAGE = 12,
    LX_ACTION_USER_INFO = 13,
    LX_ACTION_REGEX_CONFIG = 14,
    LX_ACTION_STRING_CONFIG = 15,
    LX_ACTION_OVERDUE_LIST = 16,
    LX_ACTION_BT_INFO = 18,
    LX_ACTION_TASK_LIST = 22,
    LX_ACTION_FLUX = 23,
};

enum : int32_t {
    LX_STATE_NEW = 0,
    LX_STATE_SENDING = 1,
    LX_STATE_DONE = 3,
    LX_STATE_FAILED = 4,
};

// Pause-downloads word of a POST: 0 pauses running downloads while it lasts.
enum : int32_t {
    LX_PAUSE_DOWNLOADS = 0,
    LX_KEEP_DOWNLOADS = -1,
};

#define LX_REPLY_FOLDER "vaveri_list_xml_file"

struct LX_ACTION;
typedef void (*lx_complete_fn)(LX_ACTION *action);

// A per-task request: delete, renew and the like.
struct LX_TASK_OP {
    uint64_t task_id;
    int32_t kind;
    uintptr_t user_data;
    void (*callback)(void *result); // the caller's callback, of its own result type
};

// Calls the operation's callback as the type its caller gave: a call
// through the stored type would be undefined behaviour.
template <typename Result>
void lx_task_op_report(const LX_TASK_OP &op, Result *result)
{
    if (op.callback)
        reinterpret_cast<void (*)(Result *)>(op.callback)(result);
}

// Take flux off the high-speed quota for a task or one file of a BT task.
struct LX_FLUX_OP {
    uint64_t task_id;
    uint64_t file_id;
    uintptr_t user_data;
    vaveri_flux_callback callback;
};

// A web-page detection; a superseded one completes without its callback.
struct LX_WEBPAGE_OP {
    uintptr_t user_data;
    vaveri_webpage_callback callback;
    int32_t superseded;
};

struct LX_ACTION {
    int32_t type;
    int32_t state; // atomic hand-over word
    uint32_t transfer_id;
    int32_t compressed;
    int32_t result;
    int32_t http_status;
    char body[LX_BUFFER_SIZE];
    uint32_t body_capacity;
    uint32_t body_length;
    char recv[LX_BUFFER_SIZE];
    uint32_t recv_size;
    uint32_t received;
    uint32_t pieces;    // data pieces written; one piece in recv means the reply is there whole
    char *extra_buffer; // a larger buffer the transfer asked for, while it is out
    char reply_path[VAVERI_URL_SIZE];
    int32_t reply_fd; // -1 when none
    uint64_t content_length;
    int32_t retry;
    char url[VAVERI_URL_SIZE]; // GET
    lx_complete_fn complete;
    // Command part.
    union {
        LX_TASK_OP op;
        VAVERI_TASK_LIST_PARAM list;
        VAVERI_OVERDUE_LIST_PARAM overdue;
        VAVERI_CREATE_TASK_PARAM create;
        LX_BT_CREATE bt;
        LX_FLUX_OP flux;
        LX_WEBPAGE_OP webpage;
        VAVERI_BT_FILE_LIST_PARAM bt_list;
        VAVERI_VOD_URL_PARAM vod;
    } param;
    union {
        VAVERI_ACTION_RESULT head;
        VAVERI_LOGIN_RESULT login;
        VAVERI_TASK_LIST_RESULT list;
        VAVERI_OVERDUE_LIST_RESULT overdue;
        VAVERI_CREATE_TASK_RESULT create;
        VAVERI_DELAY_RESULT delay;
        VAVERI_TAKE_OFF_FLUX_RESULT flux;
        VAVERI_WEBPAGE_RESULT webpage;
        VAVERI_BT_FILE_LIST_RESULT bt_list;
        VAVERI_VOD_URL_RESULT vod;
    } res;
};

// A zeroed action of a type with its reply file name and its completion.
int lx_action_new(int32_t type, lx_complete_fn complete, LX_ACTION **action);
// Closes the reply file, deletes it and frees the action.
void lx_action_free(LX_ACTION *action);

// Sends the body by POST to the type's endpoint.
int lx_post_req(LX_ACTION *action, uint32_t *transfer_id, int32_t pause_word);
// lx_post_req, then sending and queued; on failure the action is freed and
// the error returned (-1 for the internal code).
int lx_send_action(LX_ACTION *action, int32_t pause_word, uint32_t *id);
// A GET of action->url for types 12, 14 and 15 (-1 for any other).
int lx_get_file_req(LX_ACTION *action, uint32_t timeout_s);
void lx_add_action_to_list(LX_ACTION *action);
// A fresh reply file name.
void lx_get_xml_file_store_path(char *path, uint32_t size);

// The reply as sent: from the receive buffer when it arrived there whole,
// else read from the reply file into memory (*owned, ov_free it). 107531 for
// a missing file, -1 while it is open, 107530 for a short read.
int lx_read_reply(LX_ACTION *action, char **data, uint32_t *length, char **owned);
// lx_read_reply and lx_reply_open together; reply->inflated and *owned are
// the caller's to release (lx_release_reply).
int lx_open_binary_reply(LX_ACTION *action, bool may_inflate, LX_REPLY *reply, char **owned);
void lx_release_reply(LX_REPLY *reply, char *owned);

// The common completion of a binary command: parse runs only when the
// transfer succeeded; its result is mapped; else the HTTP status decides.
typedef int32_t (*lx_parse_fn)(LX_ACTION *action, LX_READER *body);
int32_t lx_complete_binary(LX_ACTION *action, lx_parse_fn parse, bool may_inflate);
// The same with another service code map.
int32_t lx_complete_binary_mapped(LX_ACTION *action, lx_parse_fn parse, bool may_inflate,
                                  int32_t (*map)(int32_t code));
// An HTTP status other than 0 and 200 as a result, else 0.
int32_t lx_http_status_result(const LX_ACTION *action);

// A failed first send goes once more as a new action (send), which then
// calls back; this one is freed. False when this action still has to call
// back (with the new action's start error as its result, when it had one).
bool lx_resent(LX_ACTION *action, int (*send)(LX_ACTION *action, uint32_t *id));

// Closes and frees an action without a callback (the flags its kind sets
// are cleared).
void lx_cancel_action(LX_ACTION *action);
// Cancel by id: 0 also when no such action is pending.
int lx_cancel(uint32_t action_id);
// Every action, or (keep_unowned) every one that belongs to the user:
// web-page detections and configuration downloads stay. The dispatch timer
// stops when the list is then empty.
void lx_cancel_all(bool keep_unowned);
// The dispatch pass (exposed for the timer).
int32_t lx_dispatch_timeout(const MSG_INFO *info, int32_t result, int32_t repeat_left,
                            uint32_t elapsed_ms, uint32_t msg_id);
// Base URL of an endpoint ("http://host:port/"), formatted on first use.
const char *lx_endpoint(LX_ENDPOINT endpoint);

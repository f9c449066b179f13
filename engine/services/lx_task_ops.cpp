// Create, delete and renew.
#include "lx_task_ops.h"

#include <cstring>

#include "em_link.h"
#include "lx_action.h"
#include "lx_commands.h"
#include "lx_query.h"
#include "lx_text.h"
#include "lx_webpage.h"
#include "ov_checksum.h"
#include "ov_cid.h"
#include "ov_number.h"
#include "ov_string.h"
#include "ov_url.h"
#include "vaveri_host.h"

namespace
{

// Runs the create, delete and renew requests from the call to the user's callback. An entry
// function checks readiness, puts its parameters into an action, builds the body and sends it; the
// matching completion offers the action for a resend, parses the reply, updates g_lx.store,
// reports and frees the action. Parameters stay in the action because a resend calls the same
// entry function again, this time with retry 0. The store changes only after a reply has been
// parsed successfully. The kinds below go into the delete body and also select the function that
// repeats the request.
enum : int8_t {
    DELETE_TASK = 2,
    DELETE_EXPIRED = 5,
};

// An ed2k link in the form the service takes: "|" for "%7C", cut after its
// last "|" with "/" appended; its file name fills an empty name.
int prepare_ed2k(VAVERI_CREATE_TASK_PARAM *p)
{
    if (strncmp(p->link, "ed2k://%7", 9) == 0)
        ov_replace_7c(p->link);
    size_t length = strlen(p->link);
    if (p->link[length - 1] != '/') {
        char *bar = strrchr(p->link, '|');
        if (!bar || bar + 2 >= p->link + sizeof(p->link))
            return GQM_ERR_BAD_LINK;
        bar[1] = '/';
        bar[2] = '\0';
    }
    GQ_ED2K_LINK_INFO info = {};
    int ret = lx_host()->extract_ed2k_url(p->link, &info);
    if (ret != 0)
        return ret;
    // A name given by the caller wins over the one in the link.
    if (p->name[0] == '\0') {
        info.file_name[sizeof(info.file_name) - 1] = '\0';
        lx_to_utf8(info.file_name, (uint32_t)strlen(info.file_name), p->name, sizeof(p->name));
    }
    return 0;
}

// Whether a stored task (not expired or deleted) was created from this link.
bool has_source_link(const char *link, int32_t kind)
{
    EM_DOWNLOADABLE_URL record = {};
    record.url_type = kind;
    // The record starts zeroed and one byte less than its size is copied, so the link stays
    // terminated. Any result other than 0, including a link that cannot be decoded, counts as not
    // stored.
    ov_strncpy(record.url, link, sizeof(record.url) - 1);
    return lx_get_downloadable_url_status_in_vaveri(&record) == 0;
}

// Validates a create request and refuses one whose link or content id is already stored. A link
// takes precedence, and the cid is looked at only when the link is empty. May rewrite the link and
// fill the name in p, so it must run before the body is built.
int check_create(VAVERI_CREATE_TASK_PARAM *p)
{
    if (p->link[0]) {
        int ret = 0;
        int32_t kind = EM_URL_HTTP_FILE;
        if (strncmp(p->link, "ed2k://", 7) == 0) {
            ret = prepare_ed2k(p);
            kind = EM_URL_ED2K;
        } else if (strncmp(p->link, "galvor://", 9) == 0) {
            kind = EM_URL_GALVOR;
        } else {
            URL_OBJECT url;
            ret = ov_url_to_object(p->link, (uint32_t)strlen(p->link), &url);
        }
        // OV_ERR_INTERNAL from the link parsers is reported to the caller as -1; other errors pass
        // unchanged.
        if (ret != 0)
            return ret == OV_ERR_INTERNAL ? -1 : ret;
        if (has_source_link(p->link, kind))
            return GQM_ERR_TASK_EXISTS;
    } else {
        if (!ov_is_cid_valid(p->cid))
            return OV_ERR_INVALID_ARGUMENT;
        VAVERI_EIGENVALUE key = {};
        // Kind 2 with a non-empty content makes the lookup compare content ids instead of links.
        key.kind = 2;
        str2hex(p->cid, VAVERI_CID_SIZE, key.content, sizeof(key.content));
        uint64_t found = 0;
        // Both an empty store and a missing match return an error here, and either means that the
        // task may be created.
        if (lx_get_task_id_by_eigenvalue(&key, &found) == 0)
            return GQM_ERR_TASK_EXISTS;
    }
    // The name is tested last because prepare_ed2k may just have supplied it.
    return p->name[0] ? 0 : OV_ERR_INVALID_ARGUMENT;
}

// Parses the reply into a new record and hands that record to the store. Until lx_store_add_front
// succeeds, the record belongs to this function.
int32_t parse_create(LX_ACTION *a, LX_READER *body)
{
    LX_TASK *task = nullptr;
    int32_t ret = lx_task_new(&task);
    if (ret != 0)
        return ret;
    ret = lx_parse_create(body, task, &a->res.create);
    if (ret == 0 && lx_http_status_result(a) == 0) {
        lx_take_create_counters(&a->res.create);
        if (a->param.create.link[0])
            lx_set_downloadable_url_status_to_vaveri(a->param.create.link);
        // Once stored, the record belongs to the store, so clearing the pointer keeps the
        // lx_task_free below from releasing it. If the insertion fails, for example on a duplicate
        // id, the record is freed but ret still reports the parsed result.
        if (lx_store_add_front(&g_lx.store, task) == 0)
            task = nullptr;
    }
    lx_task_free(task);
    return ret;
}

int resend_create(LX_ACTION *a, uint32_t *id)
{
    // The 0 leaves the new action without a retry of its own. lx_create_task copies the parameters
    // out of this action into the new one.
    return lx_create_task(&a->param.create, id, 0);
}

void complete_create(LX_ACTION *a)
{
    lx_complete_create(a, resend_create, parse_create, a->param.create.callback);
}

int32_t parse_delete(LX_ACTION *, LX_READER *body)
{
    return lx_parse_delete(body);
}

int32_t parse_delay(LX_ACTION *a, LX_READER *body)
{
    return lx_parse_delay(body, &a->res.delay.days_left);
}

int send_delete(LX_ACTION *a, uint32_t *id)
{
    const LX_TASK_OP &op = a->param.op;
    // The callback is stored under a general function type and must be cast back to its own type
    // here.
    return op.kind == DELETE_EXPIRED
               ? lx_delete_overdue_task(op.task_id, op.user_data,
                                        reinterpret_cast<vaveri_head_callback>(op.callback), id, 0)
               : lx_delete_task(op.task_id, op.user_data,
                                reinterpret_cast<vaveri_head_callback>(op.callback), id, 0);
}

int send_delay(LX_ACTION *a, uint32_t *id)
{
    const LX_TASK_OP &op = a->param.op;
    return lx_delay_task(op.task_id, op.user_data,
                         reinterpret_cast<vaveri_delay_callback>(op.callback), id, 0);
}

// Finishes both kinds of delete. The task leaves the store only when the transfer and the reply
// both succeeded, so a failed delete leaves the local list as it was.
void complete_delete(LX_ACTION *a)
{
    a->res.head.action_id = (int32_t)a->transfer_id;
    a->res.head.result = a->result;
    // When the request has been sent again, nothing is reported or freed here.
    if (lx_resent(a, send_delete))
        return;
    if (a->result == 0) {
        a->res.head.result = lx_complete_binary(a, parse_delete, true);
        // The id may also be that of a sub-file, in which case lx_store_remove takes out just that
        // file. Its result is ignored, so an id that is already gone does not turn the delete into
        // a failure.
        if (a->res.head.result == 0)
            lx_store_remove(&g_lx.store, a->param.op.task_id);
    }
    // The reported head lies inside the action, so the report has to come before the free.
    lx_task_op_report(a->param.op, &a->res.head);
    lx_action_free(a);
}

void complete_delay(LX_ACTION *a)
{
    a->res.head.action_id = (int32_t)a->transfer_id;
    a->res.head.result = a->result;
    if (lx_resent(a, send_delay))
        return;
    if (a->result == 0) {
        a->res.head.result = lx_complete_binary(a, parse_delay, true);
        // The task is looked up again by id, since it may have left the store while the request
        // was under way. The new days are still reported when it has.
        LX_TASK *task = lx_store_find(&g_lx.store, a->param.op.task_id);
        if (a->res.head.result == 0 && task)
            task->info.days_left = a->res.delay.days_left;
    }
    lx_task_op_report(a->param.op, &a->res.delay);
    lx_action_free(a);
}

// Creates the action shared by delete and renew. On failure *out is left alone and the caller has
// nothing to free.
int task_op(int32_t type, lx_complete_fn complete, uint64_t task_id, int32_t kind,
            uintptr_t user_data, void (*callback)(void *), int32_t retry, LX_ACTION **out)
{
    LX_ACTION *a = nullptr;
    int ret = lx_action_new(type, complete, &a);
    if (ret != 0)
        return ret;
    // user_data is kept twice: in op for a resend and in the result head for the callback.
    a->param.op = {task_id, kind, user_data, callback};
    a->res.head.user_data = user_data;
    a->retry = retry;
    *out = a;
    return 0;
}

// Unlike renew, a delete does not look the task up first; it needs only the ready check before its
// action is built.
int delete_kind(uint64_t task_id, int8_t kind, uintptr_t user_data, vaveri_head_callback callback,
                uint32_t *id, int32_t retry)
{
    int ret = lx_check_ready();
    LX_ACTION *a = nullptr;
    if (ret == 0)
        ret = task_op(LX_ACTION_DELETE, complete_delete, task_id, kind, user_data,
                      reinterpret_cast<void (*)(void *)>(callback), retry, &a);
    if (ret != 0)
        return ret;
    a->body_length = lx_build_delete(a->body, kind, task_id);
    return lx_send_action(a, LX_KEEP_DOWNLOADS, id);
}

} // namespace

// The resend and parse functions are parameters so that different kinds of create can share this
// ending. The reply is parsed only if the transfer succeeded, and its result then replaces the
// transfer's in the head.
void lx_complete_create(LX_ACTION *a, int (*resend)(LX_ACTION *a, uint32_t *id), lx_parse_fn parse,
                        vaveri_create_callback callback)
{
    a->res.head.action_id = (int32_t)a->transfer_id;
    a->res.head.result = a->result;
    if (lx_resent(a, resend))
        return;
    if (a->result == 0)
        a->res.head.result = lx_complete_binary(a, parse, true);
    if (callback)
        callback(&a->res.create);
    lx_action_free(a);
}

void lx_take_create_counters(const VAVERI_CREATE_TASK_RESULT *r)
{
    // The reply's values replace the stored ones; they are not added to them.
    g_lx.counter_a = (uint32_t)r->counter_a;
    g_lx.counter_b = (uint32_t)r->counter_b;
    g_lx.total_space = r->total_space;
    g_lx.available_space = r->available_space;
}

int lx_create_task(const VAVERI_CREATE_TASK_PARAM *param, uint32_t *id, int32_t retry)
{
    int ret = lx_check_ready();
    if (ret != 0)
        return ret;
    LX_ACTION *a = nullptr;
    ret = lx_action_new(LX_ACTION_CREATE, complete_create, &a);
    if (ret != 0)
        return ret;
    // Everything below works on the action's own copy, so the caller's parameters stay unchanged
    // and are not needed after the call.
    a->param.create = *param;
    VAVERI_CREATE_TASK_PARAM *p = &a->param.create;
    // The checks use strlen and strrchr on these texts, so they are terminated before check_create
    // sees them.
    p->link[sizeof(p->link) - 1] = p->second_text[sizeof(p->second_text) - 1] = '\0';
    p->name[sizeof(p->name) - 1] = '\0';
    ret = check_create(p);
    if (ret == 0)
        ret = lx_build_create(a->body, p, &a->body_length);
    if (ret != 0) {
        // An action that was never sent is freed here, and the error is only returned; the
        // callback is not called.
        lx_action_free(a);
        return ret;
    }
    a->res.head.user_data = p->user_data;
    a->retry = retry;
    return lx_send_action(a, LX_PAUSE_DOWNLOADS, id);
}

int lx_delete_task(uint64_t task_id, uintptr_t user_data, vaveri_head_callback callback,
                   uint32_t *id, int32_t retry)
{
    return delete_kind(task_id, DELETE_TASK, user_data, callback, id, retry);
}

int lx_delete_overdue_task(uint64_t task_id, uintptr_t user_data, vaveri_head_callback callback,
                           uint32_t *id, int32_t retry)
{
    return delete_kind(task_id, DELETE_EXPIRED, user_data, callback, id, retry);
}

int lx_delay_task(uint64_t task_id, uintptr_t user_data, vaveri_delay_callback callback,
                  uint32_t *id, int32_t retry)
{
    LX_TASK *task = nullptr;
    // The record found here is not kept for the reply; complete_delay finds it again by id.
    int ret = lx_ready_task(task_id, &task);
    LX_ACTION *a = nullptr;
    if (ret == 0)
        ret = task_op(LX_ACTION_DELAY, complete_delay, task_id, 0, user_data,
                      reinterpret_cast<void (*)(void *)>(callback), retry, &a);
    if (ret != 0)
        return ret;
    a->body_length = lx_build_delay(a->body, task_id);
    return lx_send_action(a, LX_KEEP_DOWNLOADS, id);
}

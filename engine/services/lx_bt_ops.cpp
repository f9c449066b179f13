// Create again, BT create, BT task information and taking flux off the
// high-speed quota.
#include <cstdio>
#include <cstring>

#include "lx_action.h"
#include "lx_commands.h"
#include "lx_query.h"
#include "lx_task_ops.h"
#include "lx_webpage.h"
#include "ov_checksum.h"
#include "ov_cid.h"
#include "ov_number.h"
#include "ov_string.h"
#include "ov_url.h"
#include "vaveri_host.h"

namespace
{

// Five characters, so the digest that parse_create_bt writes behind it starts at offset 5 of the
// source URL.
#define BT_PREFIX "bt://"

enum : int32_t { CREATE_FLAG = 1 };

// Looks for a stored BT task with this info hash by turning the hash into a hex eigenvalue of kind
// 1 and asking for its task id. The id itself is dropped, since only the success of the lookup
// matters. An invalid hash counts as not found.
bool bt_task_exists(const uint8_t *info_hash)
{
    if (!ov_is_cid_valid(info_hash))
        return false;
    VAVERI_EIGENVALUE key = {};
    key.kind = 1;
    str2hex(info_hash, VAVERI_CID_SIZE, key.content, sizeof(key.content));
    uint64_t found = 0;
    return lx_get_task_id_by_eigenvalue(&key, &found) == 0;
}

// Turns a successful create reply into a task at the front of the store. The reply supplies id,
// state, progress, size and sub-file counts; the hash, name and magnet come from the parameters
// kept in the action. A parse error or a bad HTTP status leaves before a task is allocated.
int32_t parse_create_bt(LX_ACTION *a, LX_READER *body)
{
    LX_BT_CREATED created = {};
    int32_t ret = lx_parse_create_bt(body, &a->res.create, &created);
    if (ret != 0 || lx_http_status_result(a) != 0)
        return ret;
    LX_TASK *task = nullptr;
    ret = lx_task_new(&task);
    if (ret != 0)
        return ret;
    const LX_BT_CREATE &bt = a->param.bt;
    VAVERI_TASK_INFO *t = &task->info;
    t->task_id = created.task_id;
    t->task_type = VAVERI_TYPE_BT;
    t->state = created.state;
    t->progress = created.progress;
    t->size = created.size;
    t->sub_file_count = created.sub_file_count;
    t->finished_sub_files = created.finished_sub_files;
    memcpy(t->cid, bt.info_hash, VAVERI_CID_SIZE);
    memcpy(t->source_url, BT_PREFIX, strlen(BT_PREFIX));
    // Writes 40 hex digits behind the prefix, which makes a source URL of 5 + 40 = 45 characters.
    // lx_create_task_again later passes this text on as the magnet of a repeated BT create.
    str2hex(bt.info_hash, VAVERI_CID_SIZE, t->source_url + strlen(BT_PREFIX), 40);
    t->source_url_length = (uint32_t)strlen(t->source_url);
    // Hashes exactly source_url_length bytes, so text and length have to be final before this
    // call.
    ov_get_url_hash_value(t->source_url, t->source_url_length, &t->source_url_hash);
    ov_strncpy(t->name, bt.sent_name, sizeof(t->name) - 1);
    // Runs before the store is tried, so the counters are taken even when the record is refused
    // below.
    lx_take_create_counters(&a->res.create);
    // The store owns the task once it accepts it. A refused record is freed here, and the create
    // still reports success.
    if (lx_store_add_front(&g_lx.store, task) != 0)
        lx_task_free(task);
    if (bt.magnet[0])
        lx_set_downloadable_url_status_to_vaveri(bt.magnet);
    return 0;
}

// Rebuilds the public parameter from the copy held in the action, so the caller's original
// parameter is not needed for a second attempt. The new action carries retry 0, while one started
// by lx_create_task_again carries 1.
int resend_create_bt(LX_ACTION *a, uint32_t *id)
{
    VAVERI_CREATE_BT_TASK_PARAM p = {};
    lx_bt_create_param(&a->param.bt, &p);
    return lx_create_bt_task(&p, id, 0);
}

void complete_create_bt(LX_ACTION *a)
{
    lx_complete_create(a, resend_create_bt, parse_create_bt, a->param.bt.callback);
}

int32_t parse_bt_info(LX_ACTION *, LX_READER *body)
{
    return lx_parse_bt_info(body, &g_lx.store);
}

// Reports a transfer error as it is and parses the body only after a transfer that succeeded. The
// head lives inside the action, so the report has to come before the free.
void complete_bt_info(LX_ACTION *a)
{
    a->res.head.action_id = (int32_t)a->transfer_id;
    a->res.head.result = a->result;
    if (a->result == 0)
        a->res.head.result = lx_complete_binary(a, parse_bt_info, true);
    lx_task_op_report(a->param.op, &a->res.head);
    lx_action_free(a);
}

int32_t parse_flux(LX_ACTION *a, LX_READER *body)
{
    return lx_parse_flux(body, &a->res.flux);
}

// Fills in the ids from the parameters before looking at the result, so the callback can tell
// which file is meant on failure too. The result points into the action and is valid only during
// the callback.
void complete_flux(LX_ACTION *a)
{
    VAVERI_TAKE_OFF_FLUX_RESULT *r = &a->res.flux;
    r->head.action_id = (int32_t)a->transfer_id;
    r->head.result = a->result;
    r->task_id = a->param.flux.task_id;
    r->file_id = a->param.flux.file_id;
    // Only a reply that arrived is parsed, and its codes pass through the high-speed mapping. A
    // transfer error skips the mapping.
    if (a->result == 0)
        r->head.result =
            lx_complete_binary_mapped(a, parse_flux, false, lx_pt_high_speed_errcode_to_em_errcode);
    if (a->param.flux.callback)
        a->param.flux.callback(r);
    lx_action_free(a);
}

// Tests whether the URL parser accepts the text and throws the parsed object away. Empty text is
// refused without a parse.
bool parses_as_url(const char *text)
{
    URL_OBJECT url;
    return text[0] && ov_url_to_object(text, (uint32_t)strlen(text), &url) == 0;
}

// A play link on the content-address host is created by its content id.
void lx_correct_miravu_url(VAVERI_CREATE_TASK_PARAM *p)
{
    char host[VAVERI_HOST_TEXT_SIZE] = {};
    lx_host()->get_str_setting(VAVERI_SETTING_CONTENT_HOST, host);
    char prefix[VAVERI_HOST_TEXT_SIZE + 32];
    snprintf(prefix, sizeof(prefix), "http://%s:8080/0/", host);
    if (!host[0] || strncmp(p->link, prefix, strlen(prefix)) != 0 ||
        (!strstr(p->link, "/200000/0/4afb9/0/0/5e812e6/0/") && !strstr(p->link, "/0/0/0/0/0/0/")))
        return;
    char name[504] = {};
    uint64_t size = 0;
    // The ids are written straight into p. If the link does not parse, it is kept and the task is
    // created from it as an ordinary URL.
    if (ov_parse_miravu_vod_url(p->link, (uint32_t)strlen(p->link), p->gcid, p->cid, &size, name) !=
        0)
        return;
    p->file_size = size;
    // An empty link makes lx_build_create compose a new one from gcid, cid and file size, so all
    // three must be set by now.
    p->link[0] = '\0';
}

// The link a stored URL task was created from, or a usable copy of the file.
int again_link(const VAVERI_TASK_INFO &t, VAVERI_CREATE_TASK_PARAM *p)
{
    // The source URL is preferred, and the download URL is tried only when the source is empty or
    // does not parse.
    const char *link = nullptr;
    if (t.source_url[0] && parses_as_url(t.source_url))
        link = t.source_url;
    else if (parses_as_url(t.download_url))
        link = t.download_url;
    if (!link)
        return GQM_ERR_BAD_LINK;
    ov_strncpy(p->link, link, sizeof(p->link) - 1);
    lx_correct_miravu_url(p);
    return 0;
}

} // namespace

// Repeats a stored task by its type. BT goes through lx_create_bt_task, ED2K reuses its source URL
// unparsed, and the other types up to FTP take the link again_link picks. Any other type gives
// GQM_ERR_WRONG_KIND.
int lx_create_task_again(uint64_t task_id, uintptr_t user_data, vaveri_create_callback callback,
                         uint32_t *id)
{
    LX_TASK *task = nullptr;
    int ret = lx_ready_task(task_id, &task);
    if (ret != 0)
        return ret;
    const VAVERI_TASK_INFO &t = task->info;
    if (t.task_type == VAVERI_TYPE_BT) {
        if (!t.source_url[0])
            return GQM_ERR_BAD_LINK;
        VAVERI_CREATE_BT_TASK_PARAM p = {};
        p.name = t.name[0] ? t.name : nullptr;
        // Name and magnet point into the stored task; lx_create_bt_task hands them to
        // lx_bt_create_copy before anything is sent.
        p.magnet = t.source_url;
        p.flag = CREATE_FLAG;
        p.user_data = user_data;
        p.callback = callback;
        return lx_create_bt_task(&p, id, 1);
    }
    VAVERI_CREATE_TASK_PARAM p = {};
    if (t.task_type == VAVERI_TYPE_ED2K) {
        if (!t.source_url[0])
            return GQM_ERR_BAD_LINK;
        ov_strncpy(p.link, t.source_url, sizeof(p.link) - 1);
    } else if (t.task_type >= 0 && t.task_type <= VAVERI_TYPE_FTP) {
        ret = again_link(t, &p);
        if (ret != 0)
            return ret;
    } else {
        return GQM_ERR_WRONG_KIND;
    }
    // Copies the whole array, so both name fields must have the same size. The name parsed out of
    // a play link is not used; the stored one is.
    memcpy(p.name, t.name, sizeof(p.name));
    p.flag = CREATE_FLAG;
    p.user_data = user_data;
    p.callback = callback;
    return lx_create_task(&p, id, 1);
}

// Copies the parameters into a new action, builds the body, refuses a known hash and sends. The
// action is freed here on each failure before the send, and is not touched after it.
int lx_create_bt_task(const VAVERI_CREATE_BT_TASK_PARAM *param, uint32_t *id, int32_t retry)
{
    int ret = lx_check_ready();
    if (ret != 0)
        return ret;
    LX_ACTION *a = nullptr;
    ret = lx_action_new(LX_ACTION_CREATE_BT, complete_create_bt, &a);
    if (ret != 0)
        return ret;
    LX_BT_CREATE *bt = &a->param.bt;
    ret = lx_bt_create_copy(param, bt);
    if (ret == 0)
        ret = lx_build_create_bt(a->body, bt, &a->body_length);
    // Needs the info hash that lx_bt_create_copy has put into bt, so it cannot move ahead of the
    // copy.
    if (ret == 0 && bt_task_exists(bt->info_hash))
        ret = GQM_ERR_TASK_EXISTS;
    if (ret != 0) {
        lx_action_free(a);
        return ret;
    }
    a->res.head.user_data = bt->user_data;
    a->retry = retry;
    return lx_send_action(a, LX_PAUSE_DOWNLOADS, id);
}

int lx_query_bt_task_info(const uint64_t *ids, uint32_t count, uintptr_t user_data,
                          vaveri_head_callback callback, uint32_t *id)
{
    int ret = lx_check_ready();
    LX_ACTION *a = nullptr;
    if (ret == 0)
        ret = lx_action_new(LX_ACTION_BT_INFO, complete_bt_info, &a);
    if (ret != 0)
        return ret;
    a->param.op.user_data = user_data;
    a->param.op.callback = reinterpret_cast<void (*)(void *)>(callback);
    a->res.head.user_data = user_data;
    a->body_length = lx_build_bt_info(a->body, ids, count);
    return lx_send_action(a, LX_KEEP_DOWNLOADS, id);
}

int lx_take_off_flux_from_high_speed(uint64_t task_id, uint64_t file_id, uintptr_t user_data,
                                     vaveri_flux_callback callback, uint32_t *id)
{
    LX_TASK *task = nullptr;
    int ret = lx_ready_task(task_id, &task);
    if (ret != 0)
        return ret;
    const VAVERI_BT_SUB_FILE_INFO *file = nullptr;
    // A BT task needs a sub-file it really has: file id 0 or an unknown id gives -1. For other
    // types file stays null and the id is only echoed in the result.
    if (task->info.task_type == VAVERI_TYPE_BT &&
        (file_id == 0 || !(file = lx_task_find_sub_file(task, file_id))))
        return -1;
    LX_ACTION *a = nullptr;
    ret = lx_action_new(LX_ACTION_FLUX, complete_flux, &a);
    if (ret != 0)
        return ret;
    // Only ids are kept for the completion, because the task may have left the store by the time
    // the reply arrives.
    a->param.flux = {task_id, file_id, user_data, callback};
    a->res.head.user_data = user_data;
    a->body_length = lx_build_flux(a->body, &task->info, file);
    return lx_send_action(a, LX_KEEP_DOWNLOADS, id);
}

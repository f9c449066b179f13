// Module start and stop, login and logout.
#include "lx_module.h"

#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "lx_action.h"
#include "lx_cache.h"
#include "lx_commands.h"
#include "lx_detect_config.h"
#include "lx_list.h"
#include "lx_webpage.h"
#include "ov_file.h"
#include "ov_host_ops.h"
#include "ov_net.h"
#include "ov_path.h"
#include "ov_string.h"

namespace
{

// Runs the life of the one client state, g_lx: starting and stopping, putting a user in and taking
// the user out. A login stores the identity, then either sends a user-information request or, with
// no network, answers at once from the cached task list. The reply to that request refreshes the
// space totals and counters in g_lx, which both paths report through the same result record.
// Logout and a login with a user id share the step that drops the previous user's work.
int inflate_zlib(unsigned char *dst, unsigned long *dst_len, const unsigned char *src,
                 unsigned long src_len)
{
    // zlib reads this as the room in dst and writes back the number of bytes it produced.
    uLongf length = *dst_len;
    int ret = uncompress(dst, &length, src, src_len);
    *dst_len = length;
    return ret;
}

// The buffer is zeroed whole, so nothing of a longer earlier value stays behind a shorter one, and
// a null source leaves an empty text. The last byte is kept out of the copy for the terminator.
void copy_text(char *to, uint32_t size, const char *from)
{
    memset(to, 0, size);
    if (from)
        ov_strncpy(to, from, size - 1);
}

void clear_identity(void)
{
    g_lx.user_id = 0;
    memset(g_lx.account_number, 0, sizeof(g_lx.account_number));
    memset(g_lx.account_name, 0, sizeof(g_lx.account_name));
    memset(g_lx.session_id, 0, sizeof(g_lx.session_id));
    g_lx.vip_rank = g_lx.net = g_lx.from = g_lx.section_type = 0;
    g_lx.local_ip = 0;
    memset(g_lx.cookie_line, 0, sizeof(g_lx.cookie_line));
    memset(g_lx.jump_key, 0, sizeof(g_lx.jump_key));
    g_lx.jump_key_length = 0;
    g_lx.sequence = 0;
}

// Reads whatever g_lx holds now, so callers run it after the reply is parsed or the cached list is
// loaded.
void fill_login_counts(VAVERI_LOGIN_RESULT *r)
{
    r->available_space = g_lx.available_space;
    r->total_space = g_lx.total_space;
    r->counter_a = g_lx.counter_a;
    r->counter_b = g_lx.counter_b;
}

// Handed to lx_complete_binary as the body parser. The two flags are passed on in the opposite
// order to their names, and even when parsing fails. The totals in g_lx change only when the body
// parsed and the HTTP status is good, so a bad reply keeps the earlier figures.
int32_t parse_user_info(LX_ACTION *a, LX_READER *body)
{
    LX_USER_INFO info = {};
    int32_t ret = lx_parse_user_info(body, &info);
    a->res.login.flags[0] = info.second_flag;
    a->res.login.flags[1] = info.first_flag;
    if (ret == 0 && lx_http_status_result(a) == 0) {
        g_lx.counter_a = (uint32_t)info.counter_a;
        g_lx.counter_b = 0;
        g_lx.total_space = info.total_space;
        g_lx.available_space = info.available_space;
    }
    return ret;
}

void complete_user_info(LX_ACTION *a)
{
    VAVERI_LOGIN_RESULT *r = &a->res.login;
    r->head.result = a->result;
    if (a->result == 0)
        r->head.result = lx_complete_binary(a, parse_user_info, true);
    // The service could not say: a cached list still lets the user in.
    if (r->head.result != 0 && lx_load_task_list_info(g_lx.user_id) == 0)
        r->head.result = 0;
    fill_login_counts(r);
    // r points into the action, so the report has to come before the action is freed.
    lx_task_op_report(a->param.op, r);
    lx_action_free(a);
}

// Returns an error without calling the callback when there is no user or no jump key. Otherwise
// the outcome arrives later, through complete_user_info.
int send_user_info(uintptr_t user_data, vaveri_login_callback callback, uint32_t *id)
{
    if (!lx_logged_in())
        return -1;
    if (g_lx.jump_key_length == 0)
        return VAVERI_ERR_NO_JUMP_KEY;
    LX_ACTION *a = nullptr;
    int ret = lx_action_new(LX_ACTION_USER_INFO, complete_user_info, &a);
    if (ret != 0)
        return ret;
    a->param.op.user_data = user_data;
    // Kept as a generic function pointer, which must be cast back to the login callback type
    // before it is called.
    a->param.op.callback = reinterpret_cast<void (*)(void *)>(callback);
    a->res.head.user_data = user_data;
    a->body_length = lx_build_user_info(a->body);
    return lx_send_action(a, LX_PAUSE_DOWNLOADS, id);
}

// Drops the cached tasks and the pending requests of the previous user
// (web-page detections and configuration downloads belong to no user and
// stay).
void drop_user_work(void)
{
    lx_cancel_all(true);
    lx_store_clear(&g_lx.store);
    lx_discard_pages();
}

} // namespace

bool lx_module_started(void)
{
    return g_lx.started != 0;
}

int lx_module_init(const VAVERI_HOST *host)
{
    if (g_lx.started)
        return 0;
    lx_set_host(host);
    // Wipes the identity and the store along with the rest, so the store and list set-up has to
    // follow it.
    memset(&g_lx, 0, sizeof(g_lx));
    lx_store_init(&g_lx.store);
    lx_list_init();
    list_init(&g_lx.actions);
    lx_webpage_init();
    char folder[OV_MAX_PATH];
    snprintf(folder, sizeof(folder), "%s/%s", host->system_path(), LX_REPLY_FOLDER);
    // Replies never outlive a run.
    if (ov_dir_exist(folder))
        ov_recursive_rmdir(folder);
    int ret = ov_mkdir(folder);
    if (ret != 0)
        return ret == OV_ERR_INTERNAL ? -1 : ret;
    lx_detect_config_start();
    set_customed_interface(OV_HOST_ZLIB_UNCOMPRESS, reinterpret_cast<ov_host_fn>(inflate_zlib));
    // Set last: a folder that could not be made leaves the module stopped, and the next call goes
    // through the whole start again.
    g_lx.started = 1;
    return 0;
}

int lx_module_uninit(void)
{
    if (!g_lx.started)
        return 0;
    lx_detect_config_stop();
    g_lx.sequence = 0;
    g_lx.jump_key_length = 0;
    lx_cancel_all(false);
    lx_store_clear(&g_lx.store);
    lx_webpage_clear();
    lx_discard_pages();
    g_lx.current_detection = nullptr;
    g_lx.started = 0;
    return 0;
}

int lx_login(const VAVERI_LOGIN_PARAM *p, uint32_t *id)
{
    // A user id of 0 keeps the current identity and its tasks; such a call can bring a new jump
    // key or just ask for the counts again.
    if (p->user_id != 0) {
        if (!g_lx.started && lx_module_init(lx_host()) != 0)
            return -1;
        drop_user_work();
        g_lx.user_id = p->user_id;
        copy_text(g_lx.account_number, sizeof(g_lx.account_number), p->account_number);
        copy_text(g_lx.account_name, sizeof(g_lx.account_name), p->account_name);
        g_lx.vip_rank = p->vip_rank;
        copy_text(g_lx.session_id, sizeof(g_lx.session_id), p->session_id);
        g_lx.net = 0;
        g_lx.from = 2;
        g_lx.local_ip = ov_get_local_ip();
        snprintf(g_lx.cookie_line, sizeof(g_lx.cookie_line), "Cookie: userid=%llu",
                 (unsigned long long)p->user_id);
    }
    // A key too long for the request keeps the one stored.
    if (p->jump_key && p->jump_key_length != 0 && p->jump_key_length <= VAVERI_JUMP_KEY_SIZE) {
        memcpy(g_lx.jump_key, p->jump_key, p->jump_key_length);
        g_lx.jump_key_length = p->jump_key_length;
    }
    if (!lx_logged_in())
        return VAVERI_ERR_NO_USER;
    if (lx_net_ok())
        return send_user_info(p->user_data, p->callback, id);
    // Without a network the callback runs before this function returns and gets a record on the
    // stack, so it must copy what it wants to keep. With no cached list the record carries
    // OV_ERR_NO_NETWORK, while the function itself still returns 0.
    VAVERI_LOGIN_RESULT r = {};
    r.head.action_id = VAVERI_ID_FROM_CACHE;
    r.head.user_data = p->user_data;
    r.head.result = lx_load_task_list_info(g_lx.user_id) == 0 ? 0 : OV_ERR_NO_NETWORK;
    fill_login_counts(&r);
    *id = (uint32_t)VAVERI_ID_FROM_CACHE;
    if (p->callback)
        p->callback(&r);
    return 0;
}

int lx_logout(void)
{
    if (!lx_logged_in())
        return 0;
    clear_identity();
    drop_user_work();
    // clear_identity leaves the counters and space totals alone, so they are reset here and the
    // next user does not start with them.
    g_lx.counter_a = g_lx.counter_b = 0;
    g_lx.total_space = g_lx.available_space = 0;
    g_lx.list_under_way = g_lx.overdue_under_way = 0;
    return 0;
}

// The id asked about need not be the logged-in one. A path that cannot be built counts as no
// cache, not as an error.
int lx_has_list_cache(uint64_t user_id, int32_t *flag)
{
    if (!lx_logged_in())
        return -1;
    char path[OV_MAX_PATH];
    *flag = lx_cache_path(lx_host()->system_path(), user_id, path, sizeof(path)) == 0 &&
                    ov_file_exist(path)
                ? 1
                : 0;
    return 0;
}

int lx_get_cookie(char *out)
{
    if (!lx_logged_in())
        return -1;
    // With no cookie line out is left untouched and the result is still 0. Otherwise the whole
    // field is copied, not just the text, so out must be as large as the field.
    if (g_lx.cookie_line[0])
        memcpy(out, g_lx.cookie_line, sizeof(g_lx.cookie_line));
    return 0;
}

// The manager's facilities for the member client: its transfers run as
// mini tasks (delivered on the manager thread), its settings are the
// manager's, and each saved login is a tree of the tree store with one
// record under its root.
#include <cstring>

#include "em_main.h"
#include "em_settings.h"
#include "member_client.h"
#include "member_host.h"
#include "mini_task.h"
#include "ov_errors.h"
#include "ov_file.h"
#include "ov_string.h"
#include "tree_store.h"

namespace
{

enum : uint32_t { DEFER_MS = 10 };

void on_mini_done(uintptr_t user_data, int32_t result, char *, uint64_t received,
                  const MINI_HTTP_HEADER *, const char *)
{
    MEMBER_TRANSFER *t = reinterpret_cast<MEMBER_TRANSFER *>(user_data);
    // The count reported is limited to the buffer: 5000 bytes received with a recv_size of 4096
    // are reported as 4096, so the client never reads past its end.
    uint32_t kept = received < t->recv_size ? static_cast<uint32_t>(received) : t->recv_size;
    t->done(t, result, kept);
}

void fill_request(MEMBER_TRANSFER *t, MINI_FILE_REQUEST *r)
{
    // The zeroing also terminates folder and name, which are copied below without their
    // terminators, and leaves file_mode at 0 for a transfer into memory.
    std::memset(r, 0, sizeof *r);
    r->url = t->url;
    r->url_length = ov_strlen(t->url);
    r->body = t->body;
    r->body_length = t->body ? t->body_length : 0;
    r->recv_buffer = t->recv;
    r->recv_buffer_size = t->recv_size;
    r->callback = on_mini_done;
    r->user_data = reinterpret_cast<uintptr_t>(t);
    r->timeout_s = MEMBER_TIMEOUT_S;
    // Both parts are needed for a transfer to a file; with only one of them set, the result goes
    // to the receive buffer alone.
    if (t->folder && t->name) {
        r->file_mode = 1;
        r->folder_length = ov_strlen(t->folder);
        r->name_length = ov_strlen(t->name);
        // Longer texts would overrun the fixed arrays, so neither is copied, while the oversize
        // lengths stay in the request.
        if (r->folder_length >= MINI_PATH_SIZE || r->name_length >= MINI_PATH_SIZE)
            return;
        std::memcpy(r->folder, t->folder, r->folder_length);
        std::memcpy(r->name, t->name, r->name_length);
    }
}

int post(MEMBER_TRANSFER *t)
{
    // The request lives only for this call, but t is handed back to on_mini_done through user_data
    // and must stay alive until then.
    MINI_FILE_REQUEST r;
    fill_request(t, &r);
    return em_post_mini_file_to_url_impl(&r);
}

int get(MEMBER_TRANSFER *t)
{
    MINI_FILE_REQUEST r;
    fill_request(t, &r);
    return em_get_mini_file_from_url_impl(&r);
}

// Fired or cancelled (the manager stopping): the transfer ends either way.
int32_t on_deferred(const MSG_INFO *info, int32_t, int32_t, uint32_t, uint32_t)
{
    MEMBER_TRANSFER *t = reinterpret_cast<MEMBER_TRANSFER *>(info->user_data);
    t->done(t, t->deferred_result, 0);
    return 0;
}

int fail_later(MEMBER_TRANSFER *t)
{
    uint32_t id = 0;
    // Reports deferred_result from a timer, so done does not run inside the caller's own call. The
    // return value only tells whether the timer was started, and its id is not kept.
    return em_start_timer(on_deferred, 1, DEFER_MS, 0, reinterpret_cast<uintptr_t>(t), &id);
}

int32_t is_net_ok(void)
{
    return em_is_net_ok(1);
}

int get_str(const char *key, char value[MEMBER_SETTING_SIZE])
{
    // The settings call is given no buffer size, so the client's buffer must be exactly as large
    // as the manager's.
    static_assert(uint32_t{MEMBER_SETTING_SIZE} == uint32_t{EM_SETTINGS_TEXT_SIZE});
    return em_settings_get_str_item(key, value);
}

int saved_exists(const char *file)
{
    return trm_tree_exist_impl(file);
}

// The root's first child: its data and its name. Anything missing or
// unreadable deletes the file; only a failed open is returned as it is.
int saved_read(const char *file, uint8_t *data, uint32_t *length, char *name, uint32_t name_size)
{
    uint32_t tree = 0;
    // With flags of 0 the tree is opened without OV_OPEN_CREATE, which only saved_write uses.
    int ret = trm_open_tree_impl(file, 0, &tree);
    if (ret != 0)
        return ret;
    uint32_t node = 0;
    // The tree's id serves as the id of its root node too, hence the same value twice. Success
    // with node 0 means the root has no child, which is turned into an error below.
    ret = trm_get_first_child_impl(tree, tree, &node);
    if (ret == 0 && node == 0)
        ret = OV_ERR_GENERIC;
    if (ret == 0)
        ret = trm_get_data_impl(tree, node, reinterpret_cast<char *>(data), length);
    char node_name[TRM_NAME_SIZE];
    uint32_t node_name_length = sizeof node_name;
    if (ret == 0)
        ret = trm_get_name_impl(tree, node, node_name, &node_name_length);
    // Closed before the error test, so the file is no longer open when it is destroyed.
    trm_close_tree_by_id(tree);
    if (ret != 0) {
        trm_destroy_tree_impl(file);
        return ret;
    }
    // Cuts a long name to name_size - 1 characters, so name_size must be at least 1. On an error
    // name is left alone, though data may already be filled.
    ov_strncpy(name, node_name, name_size - 1);
    name[name_size - 1] = '\0';
    return 0;
}

int saved_write(const char *file, const char *name, const uint8_t *data, uint32_t length)
{
    // Removing the old tree first keeps the file at one record. Its result is ignored, since there
    // may be nothing to remove; if a later step fails, the earlier login is gone as well.
    trm_destroy_tree_impl(file);
    uint32_t tree = 0;
    int ret = trm_open_tree_impl(file, OV_OPEN_CREATE, &tree);
    if (ret != 0)
        return ret;
    uint32_t node = 0;
    ret = trm_create_node_impl(tree, tree, name, ov_strlen(name),
                               reinterpret_cast<const char *>(data), length, &node);
    trm_close_tree_by_id(tree);
    // A tree without its record must not stay behind, or saved_exists would still find it.
    if (ret != 0)
        trm_destroy_tree_impl(file);
    return ret;
}

int saved_delete(const char *file)
{
    return trm_destroy_tree_impl(file);
}

// The entries are matched by position, so their order must follow the fields of MEMBER_HOST.
const MEMBER_HOST kHost = {
    post,
    get,
    fail_later,
    is_net_ok,
    em_get_system_path,
    get_str,
    em_settings_set_str_item,
    em_settings_get_int_item,
    em_settings_set_int_item,
    saved_exists,
    saved_read,
    saved_write,
    saved_delete,
};

} // namespace

const MEMBER_HOST *member_host_ops(void)
{
    // The table is static and constant; the caller may keep the pointer and must not free it.
    return &kHost;
}

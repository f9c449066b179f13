// The download-task base: what every task kind shares. Hub answer handlers
// that turn found sources into resources, resources the caller adds, the
// common part of the once-a-second update, and the common start, stop and
// delete steps. Engine thread only.
#include <cstring>

#include "bt_task.h"
#include "connect_manager.h"
#include "emule_task.h"
#include "ov_time.h"
#include "p2p_resource.h"
#include "pt_internal.h"

namespace
{

// A server_kind of this value makes dt_add_server_resource use the connect manager's CDN call
// instead of the plain server one.
enum : uint32_t { CDN_SERVER_KIND = 106 };

// The task behind a hub requester; null when none.
GQ_TASK *requester_task(const void *requester)
{
    // The cast is unchecked, so whatever is passed as a requester must begin with a DT_REQUESTER.
    return requester != nullptr ? static_cast<const DT_REQUESTER *>(requester)->task : nullptr;
}

// The URL task's size and group content id, when the group id is known.
bool url_task_gcid(GQ_TASK *task, uint64_t *size, uint8_t *gcid)
{
    P2SP_TASK *pt = pt_of(task);
    if (!pt->gcid_known)
        return false;
    DATA_MANAGER *dm = &pt->data_manager;
    // The id from the hub wins, and the one calculated from the data is only the fallback. The
    // size is written only once one of them was found.
    if (!dm_get_shub_gcid(dm, gcid) && !dm_get_calc_gcid(dm, gcid))
        return false;
    *size = dm_get_file_size(dm);
    return true;
}

// The size and group content id of the task's file of that index.
bool task_file_gcid(GQ_TASK *task, uint32_t file_index, uint64_t *size, uint8_t *gcid)
{
    // Only BT tasks look at file_index; the URL and eMule branches have a single file.
    switch (task->kind) {
    case GQ_TASK_URL:
        return url_task_gcid(task, size, gcid);
    case GQ_TASK_BT:
        return bt_get_file_gcid(task, file_index, size, gcid) == 1;
    case GQ_TASK_EMULE:
        return emule_get_file_gcid(task, size, gcid) == 1;
    default:
        return false;
    }
}

// Checks and copies the caller's URL and referrer before passing them on. A length equal to the
// buffer size is refused too, because the zeroed last byte has to remain as the terminator.
int add_server(GQ_TASK *task, const GQ_TASK_RESOURCE *res)
{
    // The connect manager lower-cases the scheme in place: work on copies.
    char url[FILE_INFO_URL_SIZE] = "";
    char referrer[FILE_INFO_URL_SIZE] = "";
    if (res->server.url == nullptr || res->server.url_length >= sizeof(url) ||
        res->server.referrer_length >= sizeof(referrer))
        return TM_ERR_BAD_ARGUMENT;
    memcpy(url, res->server.url, res->server.url_length);
    if (res->server.referrer != nullptr)
        memcpy(referrer, res->server.referrer, res->server.referrer_length);
    return cm_add_vaveri_server_resource(
        task->connect_manager, res->file_index, url, res->server.url_length, referrer,
        res->server.referrer_length, res->server.cookie, res->server.cookie_length);
}

int add_cdn_peer(GQ_TASK *task, const GQ_TASK_RESOURCE *res)
{
    uint64_t size = 0;
    uint8_t gcid[GQ_CID_SIZE];
    // With no group id known yet there is nothing to match a peer by, so the resource is dropped
    // and the caller still gets 0.
    if (!task_file_gcid(task, res->file_index, &size, gcid))
        return 0;
    // The extra zeroed byte terminates the id, which is copied at its full fixed size.
    char peer_id[sizeof(res->peer.peer_id) + 1] = "";
    memcpy(peer_id, res->peer.peer_id, sizeof(res->peer.peer_id));
    return cm_add_cdn_peer_resource(task->connect_manager, res->file_index, peer_id, gcid, size,
                                    res->peer.capability, res->peer.ip, res->peer.tcp_port,
                                    res->peer.udp_port, res->peer.extra, P2P_FROM_VAVERI);
}

// Only the last of the four counters is used. Task kinds other than URL and BT leave the array
// zeroed and so report 0.
uint64_t vaveri_bytes(GQ_TASK *task, uint32_t file_index)
{
    uint64_t bytes[4] = {};
    if (task->kind == GQ_TASK_URL)
        dm_get_dl_bytes(&pt_of(task)->data_manager, bytes);
    else if (task->kind == GQ_TASK_BT)
        bt_get_file_dl_bytes(task, file_index, bytes);
    return bytes[3];
}

// Pipes whose peer keeps them waiting for their turn (choked, or in its
// upload queue).
uint32_t choked_pipes(LIST *pipes)
{
    uint32_t count = 0;
    for (LIST_ITERATOR it = list_begin(pipes); it != list_end(pipes); it = list_next(it))
        if (reinterpret_cast<const DATA_PIPE *>(it->data)->state == PIPE_STATE_CHOKED)
            ++count;
    return count;
}

} // namespace

int dt_add_server_resource(void *requester, const char *url, uint32_t url_length,
                           const char *referrer, uint32_t referrer_length, uint32_t origin,
                           uint32_t server_kind)
{
    GQ_TASK *task = requester_task(requester);
    // An answer without a task or a URL is ignored and not treated as a failure.
    if (task == nullptr || url == nullptr)
        return 0;
    char url_copy[FILE_INFO_URL_SIZE] = "";
    char ref_copy[FILE_INFO_URL_SIZE] = "";
    if (url_length >= sizeof(url_copy) || referrer_length >= sizeof(ref_copy))
        return TM_ERR_BAD_URL;
    memcpy(url_copy, url, url_length);
    if (referrer != nullptr)
        memcpy(ref_copy, referrer, referrer_length);
    uint32_t file_index = static_cast<const DT_REQUESTER *>(requester)->file_index;
    if (origin) {
        // Only URL tasks reach the data manager through pt_of, so the kind has to be checked
        // before the call below.
        if (task->kind != GQ_TASK_URL)
            return PT_ERR_BAD_KIND;
        DATA_MANAGER *dm = &pt_of(task)->data_manager;
        // The URL info is stored first, then the resource is added, then the data manager learns
        // which resource is the origin. A failure at either of the first two steps skips the rest,
        // and so does an add that hands back no resource.
        int ret = dm_set_origin_url_info(dm, url_copy, ref_copy);
        RESOURCE *resource = nullptr;
        if (ret == 0)
            ret = cm_add_origin_server_resource(task->connect_manager, file_index, url_copy,
                                                url_length, ref_copy, referrer_length, &resource);
        if (ret == 0 && resource != nullptr)
            dm_set_origin_resource(dm, resource);
        return ret;
    }
    if (server_kind == CDN_SERVER_KIND)
        return cm_add_cdn_server_resource(task->connect_manager, file_index, url_copy, url_length,
                                          ref_copy, referrer_length);
    return cm_add_server_resource(task->connect_manager, file_index, url_copy, url_length, ref_copy,
                                  referrer_length, server_kind);
}

// Passes a peer on to the connect manager. When the answer has no group id, the task's own id and
// size are used and file_size from the caller is overwritten; if the task does not know its id
// either, the peer is refused with OV_ERR_GENERIC.
int dt_add_peer_resource(void *requester, const char *peer_id, const uint8_t *gcid,
                         uint64_t file_size, uint8_t capability, uint32_t ip, uint16_t tcp_port,
                         uint16_t udp_port, uint8_t extra, uint8_t source_kind)
{
    GQ_TASK *task = requester_task(requester);
    if (task == nullptr)
        return 0;
    uint32_t file_index = static_cast<const DT_REQUESTER *>(requester)->file_index;
    uint8_t own_gcid[GQ_CID_SIZE];
    if (gcid == nullptr) {
        if (!task_file_gcid(task, file_index, &file_size, own_gcid))
            return OV_ERR_GENERIC;
        // This points into the local array, so gcid is valid only until this function returns.
        gcid = own_gcid;
    }
    return cm_add_active_peer_resource(task->connect_manager, file_index, peer_id, gcid, file_size,
                                       capability, ip, tcp_port, udp_port, extra, source_kind);
}

// Adds a resource given by the caller: kind 0 is a server, any other kind a CDN peer. For eMule
// tasks it does nothing and returns 0.
int dt_add_task_res(GQ_TASK *task, const void *description)
{
    const GQ_TASK_RESOURCE *res = static_cast<const GQ_TASK_RESOURCE *>(description);
    if (res == nullptr)
        return TM_ERR_BAD_ARGUMENT;
    if (task->kind == GQ_TASK_EMULE)
        return 0;
    int ret = res->kind == 0 ? add_server(task, res) : add_cdn_peer(task, res);
    // Adding the same server twice counts as success, so a caller may repeat its list.
    return ret == CM_ERR_DUPLICATE_SERVER ? 0 : ret;
}

int dt_update_task_info(GQ_TASK *task)
{
    CONNECT_MANAGER *cm = task->connect_manager;
    task->download_speed = cm_get_current_task_speed(cm);
    task->server_speed = cm_get_current_task_server_speed(cm);
    task->peer_speed = cm_get_current_task_peer_speed(cm);
    // Working CDN pipes are counted as servers here, while the connecting count below covers plain
    // servers alone.
    task->working_server_pipes =
        cm_get_working_server_pipe_num(cm) + cm_get_working_cdn_pipe_num(cm);
    task->connecting_server_pipes = cm_get_connecting_server_pipe_num(cm);
    task->working_peer_pipes = cm_get_working_peer_pipe_num(cm);
    task->connecting_peer_pipes = cm_get_connecting_peer_pipe_num(cm);
    // Outside the running state the time is left alone, so it keeps the last update at which the
    // task ran.
    if (task->state == GQ_STATE_RUNNING)
        ov_time(&task->last_running_time);
    return 0;
}

// Names the one reason why a running task receives nothing. The order of the tests is the
// precedence: with a choked peer pipe and a hub request both pending, the answer is GQ_WAIT_QUEUE.
uint32_t dt_source_wait(const GQ_TASK *task, bool hub_asking)
{
    if (task->state != GQ_STATE_RUNNING || task->download_speed != 0)
        return GQ_WAIT_NOTHING;
    CONNECT_MANAGER *cm = task->connect_manager;
    if (choked_pipes(&cm->working_peer_pipes) != 0)
        return GQ_WAIT_QUEUE;
    if (hub_asking)
        return GQ_WAIT_HUB;
    if (list_size(&cm->server_retries) + list_size(&cm->peer_retries) != 0)
        return GQ_WAIT_RETRY;
    return GQ_WAIT_PEERS;
}

// The output is zeroed first, so valid stays 0 on each error path. For tasks other than BT the
// given index is replaced by the main manager's.
int dt_get_vaveri_info(GQ_TASK *task, uint32_t file_index, GQ_VAVERI_INFO *out)
{
    *out = {};
    if (task->kind != GQ_TASK_BT)
        file_index = CM_MAIN_MANAGER;
    CM_VAVERI_INFO info = {};
    int ret = cm_get_vaveri_info(task->connect_manager, file_index, &info);
    if (ret != 0)
        return ret;
    // No resources is reported as an error, which lets the caller tell it apart from resources
    // that have delivered nothing.
    if (info.resource_count == 0)
        return TM_ERR_NO_SUCH_TASK;
    out->valid = 1;
    out->server_count = info.resource_count;
    out->speed = info.speed;
    out->received_bytes = vaveri_bytes(task, file_index);
    return 0;
}

int dt_dispatch_at_pipe(GQ_TASK *task, DATA_PIPE *pipe)
{
    return ds_dispatch_at_pipe(task->dispatcher, pipe);
}

int dt_start_dispatcher_immediate(GQ_TASK *task)
{
    return ds_start_dispatcher_immediate(task->dispatcher);
}

int dt_is_no_disk_task(GQ_TASK *task)
{
    // The kind test must come first, as pt_of applies to URL tasks only.
    return task->kind == GQ_TASK_URL && dm_vod_is_no_disk_mode(&pt_of(task)->data_manager) ? 1 : 0;
}

int dt_is_vod_check_data_task(GQ_TASK *task)
{
    return task->kind == GQ_TASK_URL && dm_vod_is_check_data_mode(&pt_of(task)->data_manager) ? 1
                                                                                              : 0;
}

// Records the failure and nothing more: the dispatcher is not stopped here, and the result is 0,
// not the code.
int dt_failure_exit(GQ_TASK *task, uint32_t code)
{
    task->state = GQ_STATE_FAILED;
    task->failure_code = code;
    return 0;
}

int init_task(GQ_TASK *task, uint32_t kind)
{
    task->kind = kind;
    task->state = GQ_STATE_IDLE;
    return 0;
}

// The state becomes running only after the dispatcher has started. On failure the connect manager
// is shut down here and the old state remains, although start_time has already been set.
int start_task(GQ_TASK *task)
{
    ov_time(&task->start_time);
    int ret = ds_start_dispatcher(task->dispatcher);
    if (ret != 0) {
        cm_uninit_emule_connect_manager(task->connect_manager);
        return ret;
    }
    task->state = GQ_STATE_RUNNING;
    return 0;
}

// Stops the dispatcher but keeps it and the connect manager in place; delete_task takes those
// down.
int stop_task(GQ_TASK *task)
{
    ds_stop_dispatcher(task->dispatcher);
    task->state = GQ_STATE_STOPPED;
    return 0;
}

// Shuts down the connect manager before the dispatcher. The memory of the task itself is not freed
// here.
int delete_task(GQ_TASK *task)
{
    cm_uninit_emule_connect_manager(task->connect_manager);
    ds_unit_dispatcher(task->dispatcher);
    return 0;
}

// The URL (P2SP) task: its record pool, start, stop and delete, the events
// of its data manager, the once-a-second update that maps the data
// manager's status to the task state, the detailed failure code, lookups and
// names. Engine thread only.
#include <cstring>
#include <initializer_list>

#include "dns_reactor.h"
#include "http_resource.h"
#include "ov_cid.h"
#include "ov_mem.h"
#include "ov_net.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "ov_time.h"
#include "ov_tls.h"
#include "pt_internal.h"
#include "res_query.h"
#include "task_manager.h"
#include "vod_data_manager.h"

namespace
{

enum : uint32_t {
    SLAB_COUNT = 5,
    LAN_IDLE_LIMIT_S = 300,
    STALL_ATTEMPTS = 3,
    CDN_DEFAULT_SPEED_KIB = 10,
    DETAIL_ALWAYS = 0x80000000u,
    DETAIL_HTTP_ENCAP = 0x10000000u,
    DETAIL_SERVERS = 0x04000000u,
    DETAIL_CDN = 0x06000000u,
    DETAIL_PEERS = 0x00800000u,
    DETAIL_HUB_BITS =
        PT_DETAIL_SHUB_RESULT | PT_DETAIL_SHUB_ACCEPTED | PT_DETAIL_PHUB | PT_DETAIL_TRACKER,
};

SLAB *g_slab;

uint32_t now_seconds(void)
{
    uint32_t ms = 0;
    ov_time_ms(&ms);
    return ms / 1000;
}

bool is_running(const GQ_TASK *task)
{
    return task->state == GQ_STATE_RUNNING || task->state == GQ_STATE_HELD;
}

uint32_t server_resource_count(CONNECT_MANAGER *cm)
{
    return list_size(&cm->server_candidates) + list_size(&cm->servers_in_use) +
           list_size(&cm->server_standby) + list_size(&cm->server_retries) +
           list_size(&cm->server_discards);
}

uint32_t peer_resource_count(CONNECT_MANAGER *cm)
{
    return list_size(&cm->peer_candidates) + list_size(&cm->peers_in_use) +
           list_size(&cm->peer_standby) + list_size(&cm->peer_retries) +
           list_size(&cm->peer_discards);
}

// Bits 16 to 19: the kind of network the device is on.
uint32_t network_bits(void)
{
    uint32_t type = ov_get_net_type();
    switch (type) {
    case 0x10001:
        return 0x5;
    case 0x10002:
        return 0x6;
    case 0x20001:
        return 0x9;
    case 0x20002:
        return 0xA;
    default:
        break;
    }
    if ((type & 0x40000) == 0)
        return 0;
    if (type & 1)
        return 0xD;
    if (type & 2)
        return 0xE;
    return (type & 4) ? 0xF : 0xC;
}

// The data manager's status as the task's state.
void take_status(GQ_TASK *task, DATA_MANAGER *dm)
{
    uint32_t status = dm_get_status_code(dm);
    task->failure_code = 0;
    if (status == DM_STATUS_SUCCESS) {
        task->state = GQ_STATE_SUCCESS;
    } else if (status == DM_STATUS_HELD) {
        task->state = GQ_STATE_HELD;
    } else if (status == DM_STATUS_RUNNING) {
        task->state = GQ_STATE_RUNNING;
    } else {
        task->state = GQ_STATE_FAILED;
        task->failure_code = status;
    }
}

// A task that its own rules fail asks for nothing more: its queries, its
// dispatcher and its pipes stop at once. Left running until the manager takes
// the task down, a retry of its origin could still fetch the whole file and
// finish it in place after the failure was reported (and a restart of the
// task then finds its target taken).
void fail_and_wind_down(P2SP_TASK *pt, uint32_t code)
{
    dt_failure_exit(&pt->head, code);
    pt_stop_query(pt);
    ds_stop_dispatcher(&pt->dispatcher);
    cm_pause_pipes(&pt->connect_manager);
}

// All the file's data are in: no source is needed any more.
bool has_all_data(const GQ_TASK *task)
{
    return task->file_size != 0 && task->downloaded_bytes >= task->file_size;
}

// A running task that stopped progressing fails; one that moves is not idle.
void check_idle(GQ_TASK *task)
{
    if ((task->file_create_status == 0 && task->downloaded_bytes != 0) ||
        (task->file_size != 0 && task->written_bytes == task->file_size)) {
        cm_set_not_idle_status(task->connect_manager, CM_MAIN_MANAGER);
        return;
    }
    if (cm_is_idle_status(task->connect_manager, CM_MAIN_MANAGER) &&
        (task->file_size == 0 || task->file_size > task->written_bytes))
        fail_and_wind_down(pt_of(task), PT_IDLE_FAILURE);
}

// Origin errors that asking again will not mend: the server has no such file
// (404, 410), its certificate is not trusted, its name does not resolve, or
// it redirects where this engine cannot follow (another scheme, a loop).
bool error_is_final(uint32_t code)
{
    return code == 404 || code == 410 || code == OV_TLS_ERR_CERTIFICATE ||
           code == DNS_ERR_LOOKUP_FAILED || code == HTTP_RES_ERR_BAD_REDIRECT;
}

bool in_list(LIST *list, const void *item)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
        if (reinterpret_cast<const void *>(it->data) == item)
            return true;
    return false;
}

// The origin failed for good (a final error since its last connect, or its
// retries are used up) and no other source can come: it is the task's only
// resource and no hub is configured that could name another. (A connect that
// works clears the retry count, so an old error of an origin that recovered
// is not taken for a new one.) Waiting out the idle rule would only
// put off the failure it ends in, so the task fails now; the detailed code
// carries the origin's error as the idle rule's would. With a hub or other
// sources the task goes on as before. A task that has all its data needs no
// source: a retry that fetched the whole file between two connect steps (its
// pipe never seen downloading, so the origin's count never cleared) leaves an
// old error behind that must not fail a finished download.
void check_lost_origin(P2SP_TASK *pt)
{
    GQ_TASK *task = &pt->head;
    CONNECT_MANAGER *cm = &pt->connect_manager;
    RESOURCE *origin = cm->origin_resource;
    if (origin == nullptr || origin->last_error_code == 0 || cm->resource_count > 1 ||
        list_size(&cm->cdn_resources) != 0 || res_query_any_hub_configured() || has_all_data(task))
        return;
    if ((error_is_final(origin->last_error_code) && origin->retry_count != 0) ||
        in_list(&cm->server_discards, origin))
        fail_and_wind_down(pt, PT_IDLE_FAILURE);
}

// No hub is configured that could name other sources. The servers of the
// CDN list (a cloud-box or offline-download server, CDN peers) are sources
// the task knows: they answer or fail as any other.
bool sources_all_known(void)
{
    return !res_query_any_hub_configured();
}

// A hub query of the task is out and unanswered.
bool hub_asking(const P2SP_TASK *pt)
{
    for (uint32_t state : {pt->shub_state, pt->phub_state, pt->tracker_state, pt->cdn_state})
        if (state == PT_QUERY_ASKING)
            return true;
    return false;
}

// Sources all known (no hub that could name others): the task ends once no
// attempt of any source has brought a new byte for STALL_ATTEMPTS attempts
// in a row, a server that stays silent (each silence ends its attempt within
// its read time-out) as well as one whose every answer brings nothing new
// (the bytes the task holds already, the same part again, bytes it cannot
// place: the pipe fails such an answer). A source that keeps sending,
// however slowly, fails no attempt and so is never taken for a dead one.
// The mark only rises: the bytes of a buffer that a failed attempt dropped,
// fetched again by the next, are not new.
void check_stall(P2SP_TASK *pt)
{
    GQ_TASK *task = &pt->head;
    CONNECT_MANAGER *cm = &pt->connect_manager;
    if (task->downloaded_bytes > pt->stored_mark) {
        pt->stored_mark = task->downloaded_bytes;
        cm_note_progress(cm);
        return;
    }
    if (!sources_all_known() || has_all_data(task))
        return;
    if (cm_every_resource_stalled(cm, STALL_ATTEMPTS))
        fail_and_wind_down(pt, PT_IDLE_FAILURE);
}

// A cloud-box or offline-download server of the task refused the session
// its cookie names (401, 403): asked again with that cookie, it answers the
// same; only a new login can fetch the file from it.
bool session_refused(P2SP_TASK *pt)
{
    LIST *servers = &pt->connect_manager.cdn_resources;
    for (LIST_ITERATOR it = list_begin(servers); it != list_end(servers); it = list_next(it)) {
        RESOURCE *resource = reinterpret_cast<RESOURCE *>(it->data);
        uint32_t error = resource->last_error_code;
        if (resource->kind == RESOURCE_KIND_HTTP && (error == 401 || error == 403) &&
            http_resource_is_vaveri(reinterpret_cast<HTTP_SERVER_RESOURCE *>(resource)))
            return true;
    }
    return false;
}

// Refused by the only source it knows, a task fails at once, in words that
// ask for a new login, instead of waiting at 0%. With other sources it goes
// on; should it fail for want of data, its failure names the refusal.
void check_refused_session(P2SP_TASK *pt)
{
    CONNECT_MANAGER *cm = &pt->connect_manager;
    if (cm->resource_count == 0 && list_size(&cm->cdn_resources) == 1 && !has_all_data(&pt->head) &&
        session_refused(pt))
        fail_and_wind_down(pt, GQ_ERR_SERVICE_REFUSED);
}

// A LAN server that gave nothing for five minutes while its origin failed.
void check_lan(P2SP_TASK *pt)
{
    GQ_TASK *task = &pt->head;
    uint32_t now = now_seconds();
    if (task->download_speed != 0 || vdm_get_vod_task_num() != 0) {
        pt->last_speed_time = now;
        return;
    }
    RESOURCE *origin = pt->connect_manager.origin_resource;
    if (now - pt->last_speed_time >= LAN_IDLE_LIMIT_S && origin != nullptr &&
        origin->last_error_code != 0)
        fail_and_wind_down(pt, origin->last_error_code);
}

void check_cdn_mode(P2SP_TASK *pt)
{
    int32_t enabled = 1, speed_kib = CDN_DEFAULT_SPEED_KIB;
    settings_get_int_item("system.enable_cdn_mode", &enabled);
    settings_get_int_item("system.enable_cdn_speed", &speed_kib);
    if (enabled && pt->head.download_speed < static_cast<uint32_t>(speed_kib) * 1024u)
        cm_set_cdn_mode(&pt->connect_manager, CM_MAIN_MANAGER, 1);
}

// Complete data show one byte short until the file is really finished.
void adjust_shown_bytes(P2SP_TASK *pt)
{
    GQ_TASK *task = &pt->head;
    if (task->file_size == 0 || task->downloaded_bytes < task->file_size)
        return;
    task->downloaded_bytes = task->file_size - 1;
    if (task->written_bytes < task->file_size)
        return;
    if (task->state == GQ_STATE_HELD || dm_check_miravu_lan_file_finished(&pt->data_manager) == 1)
        task->downloaded_bytes = task->file_size;
}

} // namespace

int init_p2sp_task_module(void)
{
    int ret = res_query_register_add_resource_handler(
        [](uintptr_t requester, const char *url, uint32_t url_length, const char *referrer,
           uint32_t referrer_length, uint32_t origin, uint8_t kind) -> int32_t {
            return dt_add_server_resource(reinterpret_cast<void *>(requester), url, url_length,
                                          referrer, referrer_length, origin, kind);
        },
        [](uintptr_t requester, const char *peer_id, const uint8_t *gcid, uint32_t size_lo,
           uint32_t size_hi, uint8_t capability, uint32_t ip, uint16_t tcp_port, uint16_t udp_port,
           uint8_t extra, uint8_t source_kind) -> int32_t {
            uint64_t size = (static_cast<uint64_t>(size_hi) << 32) | size_lo;
            return dt_add_peer_resource(reinterpret_cast<void *>(requester), peer_id, gcid, size,
                                        capability, ip, tcp_port, udp_port, extra, source_kind);
        });
    if (ret != 0)
        return ret;
    return mpool_create_slab(sizeof(P2SP_TASK), SLAB_COUNT, 0, &g_slab);
}

int uninit_p2sp_task_module(void)
{
    int ret = mpool_destory_slab(g_slab);
    g_slab = nullptr;
    return ret;
}

int pt_alloc_task(P2SP_TASK **task)
{
    void *memory = nullptr;
    int ret = mpool_get_slip(g_slab, &memory);
    if (ret != 0)
        return ret;
    memset(memory, 0, sizeof(P2SP_TASK));
    *task = static_cast<P2SP_TASK *>(memory);
    return 0;
}

void pt_free_task(P2SP_TASK *task)
{
    mpool_free_slip(g_slab, task);
}

int pt_start_task(GQ_TASK *task)
{
    if (task->state != GQ_STATE_IDLE)
        return PT_ERR_ALREADY_STARTED;
    P2SP_TASK *pt = pt_of(task);
    ov_time(&task->start_time);
    pt->last_speed_time = now_seconds();
    DATA_MANAGER *dm = &pt->data_manager;
    uint64_t size = dm_get_file_size(dm);
    if (size == 0 || dm_get_download_data_size(dm) != size) {
        int ret = ds_start_dispatcher(&pt->dispatcher);
        if (ret != 0)
            return ret;
        ret = pt_start_query(pt);
        if (ret != 0) {
            ds_stop_dispatcher(&pt->dispatcher);
            return ret;
        }
    }
    task->state = GQ_STATE_RUNNING;
    return 0;
}

int pt_stop_task(GQ_TASK *task)
{
    if (task->state == GQ_STATE_STOPPED)
        return PT_ERR_NOT_RUNNING;
    P2SP_TASK *pt = pt_of(task);
    pt_stop_query(pt);
    ds_stop_dispatcher(&pt->dispatcher);
    task->state = GQ_STATE_STOPPED;
    return 0;
}

int pt_delete_task(GQ_TASK *task)
{
    P2SP_TASK *pt = pt_of(task);
    pt_stop_query(pt);
    cm_uninit_connect_manager(&pt->connect_manager);
    ds_unit_dispatcher(&pt->dispatcher);
    dm_unit_data_manager(&pt->data_manager);
    return TM_ERR_FILE_CLOSING;
}

int pt_update_task_info(GQ_TASK *task)
{
    if (!is_running(task))
        return PT_ERR_NOT_RUNNING;
    P2SP_TASK *pt = pt_of(task);
    DATA_MANAGER *dm = &pt->data_manager;
    take_status(task, dm);
    task->progress = dm_get_file_percent(dm);
    task->file_size = dm_get_file_size(dm);
    task->downloaded_bytes = dm_get_download_data_size(dm);
    task->written_bytes = dm_get_writed_data_size(dm);
    task->upload_speed = cm_get_upload_speed(&pt->connect_manager);
    RESOURCE *origin = pt->connect_manager.origin_resource;
    task->origin_error = origin != nullptr ? origin->last_error_code : 0;
    if (task->state == GQ_STATE_RUNNING)
        check_idle(task);
    if (task->state == GQ_STATE_RUNNING)
        check_lost_origin(pt);
    if (task->state == GQ_STATE_RUNNING)
        check_refused_session(pt);
    if (task->state == GQ_STATE_RUNNING)
        check_stall(pt);
    if (task->state == GQ_STATE_RUNNING && pt->lan_url)
        check_lan(pt);
    dt_update_task_info(task);
    task->waiting_for =
        sources_all_known() ? GQ_WAIT_NOTHING : dt_source_wait(task, hub_asking(pt));
    if (task->state == GQ_STATE_RUNNING && !dm_is_vod_mode(dm))
        check_cdn_mode(pt);
    if ((task->state == GQ_STATE_SUCCESS || task->state == GQ_STATE_FAILED) &&
        task->failure_code == PT_IDLE_FAILURE)
        task->failure_code =
            session_refused(pt) ? GQ_ERR_SERVICE_REFUSED : pt_get_detail_err_code(task);
    // A failed task shows its data short too: a finish that failed (its
    // folder gone or read-only) left no finished file.
    if (is_running(task) || task->state == GQ_STATE_FAILED)
        adjust_shown_bytes(pt);
    return 0;
}

uint32_t pt_get_detail_err_code(GQ_TASK *task)
{
    P2SP_TASK *pt = pt_of(task);
    CONNECT_MANAGER *cm = &pt->connect_manager;
    uint32_t code = DETAIL_ALWAYS | (pt->detail_bits & DETAIL_HUB_BITS);
    int32_t encap = 0;
    settings_get_int_item("p2p.http_encap_state", &encap);
    if (encap == 2)
        code |= DETAIL_HTTP_ENCAP;
    if (cm->origin_resource != nullptr) {
        code |= cm->origin_resource->last_error_code & 0xFFFFu;
        if (server_resource_count(cm) >= 2)
            code |= DETAIL_SERVERS;
    } else {
        // Without an origin, the error of the source that failed last says
        // why no data came (a task known by its content id).
        code |= cm->last_failure_code & 0xFFFFu;
        if (server_resource_count(cm) >= 1)
            code |= DETAIL_SERVERS;
    }
    if (list_size(&cm->cdn_resources) != 0)
        code |= DETAIL_CDN;
    if (peer_resource_count(cm) != 0)
        code |= DETAIL_PEERS;
    code |= network_bits() << 16;
    pt->detail_bits = code;
    return code;
}

int pt_notify_file_creating_result_event(GQ_TASK *task, int32_t result)
{
    if (task == nullptr)
        return PT_ERR_BAD_KIND;
    task->file_create_status = result == 1 ? 1 : 2;
    return 0;
}

int pt_notify_file_closing_result_event(GQ_TASK *task)
{
    if (task == nullptr)
        return PT_ERR_BAD_KIND;
    pt_free_task(pt_of(task));
    tm_signal_sevent_handle();
    return 0;
}

int pt_is_shub_ok(GQ_TASK *task)
{
    if (task == nullptr)
        return 1;
    P2SP_TASK *pt = pt_of(task);
    return pt->shub_ok || pt->shub_state > PT_QUERY_ASKING ? 1 : 0;
}

int pt_get_file_size_after_data(GQ_TASK *task)
{
    pt_of(task)->size_from_data = 1;
    return 0;
}

int pt_set_origin_mode(GQ_TASK *task, uint32_t on)
{
    P2SP_TASK *pt = pt_of(task);
    if (task->kind != GQ_TASK_URL || pt->creation_kind != TM_CREATE_NEW_BY_URL ||
        pt->connect_manager.origin_resource == nullptr)
        return 0;
    uint32_t was = cm_get_origin_mode(&pt->connect_manager);
    cm_set_origin_mode(&pt->connect_manager, on);
    // Leaving origin mode: the hubs may now bring further sources.
    if (was == 1 && cm_get_origin_mode(&pt->connect_manager) == 0 && is_running(task))
        return pt_start_query(pt);
    return 0;
}

int pt_set_cdn_mode(GQ_TASK *task, uint32_t on)
{
    return cm_set_cdn_mode(task->connect_manager, CM_MAIN_MANAGER, on);
}

int pt_set_origin_download_mode(GQ_TASK *task, RESOURCE *origin)
{
    return cm_set_origin_download_mode(task->connect_manager, origin);
}

int pt_get_excellent_filename(GQ_TASK *task, char *buffer, uint32_t size)
{
    return cm_get_excellent_filename(task->connect_manager, buffer, size);
}

uint32_t pt_get_cdn_speed(GQ_TASK *task)
{
    return cm_get_cdn_speed(task->connect_manager);
}

const char *pt_get_origin_server_final_host(GQ_TASK *task)
{
    return cm_get_origin_server_final_host(task->connect_manager);
}

int pt_vod_ui_notify_start_play(GQ_TASK *task)
{
    return cm_vod_ui_notify_start_play(task->connect_manager);
}

const char *pt_get_vod_report(GQ_TASK *task)
{
    return cm_get_vod_report(task->connect_manager);
}

int pt_dm_notify_buffer_recved(GQ_TASK *task, RANGE_DATA_BUFFER *buffer)
{
    return vdm_dm_notify_buffer_recved(task, buffer);
}

int pt_dm_get_data_buffer_by_range(GQ_TASK *task, const RANGE *range, LIST *out)
{
    return vdm_dm_get_data_buffer_by_range(task, range, out);
}

int pt_dm_notify_check_error_by_range(GQ_TASK *task, const RANGE *range)
{
    return vdm_dm_notify_check_error_by_range(task, range);
}

int pt_get_task_file_name(GQ_TASK *task, char *buffer, uint32_t *length)
{
    char name[FILE_INFO_NAME_SIZE] = "";
    dm_get_filnal_file_name(&pt_of(task)->data_manager, name, sizeof(name));
    uint32_t n = ov_strlen(name);
    if (n == 0)
        return OV_ERR_BAD_FILE_NAME;
    if (n >= *length) {
        *length = n + 1;
        return TM_ERR_NAME_BUFFER_SMALL;
    }
    memset(buffer, 0, *length);
    memcpy(buffer, name, n);
    return 0;
}

int pt_get_task_tcid(GQ_TASK *task, uint8_t *cid)
{
    return dm_get_cid(&pt_of(task)->data_manager, cid) ? 0 : TM_ERR_BAD_CID;
}

// No-disk and check-data modes exist only for tasks that start afresh.
static int check_play_modes(GQ_TASK *task)
{
    if (task->state != GQ_STATE_IDLE)
        return TM_ERR_ALREADY_STARTED;
    P2SP_TASK *pt = pt_of(task);
    if (task->kind != GQ_TASK_URL || pt->creation_kind == TM_CREATE_CONTINUE_BY_URL ||
        (pt->creation_kind == TM_CREATE_CONTINUE_BY_TCID && !pt->cdn_permission))
        return TM_ERR_NOT_FOR_KIND;
    return 0;
}

int pt_set_task_no_disk(GQ_TASK *task)
{
    int ret = check_play_modes(task);
    return ret != 0 ? ret : dm_vod_set_no_disk_mode(&pt_of(task)->data_manager);
}

int pt_vod_set_task_check_data(GQ_TASK *task)
{
    int ret = check_play_modes(task);
    return ret != 0 ? ret : dm_vod_set_check_data_mode(&pt_of(task)->data_manager, 1);
}

int pt_set_task_tcid(GQ_TASK *task, const uint8_t *cid)
{
    if (task->state != GQ_STATE_IDLE)
        return TM_ERR_ALREADY_STARTED;
    P2SP_TASK *pt = pt_of(task);
    if (task->kind != GQ_TASK_URL || pt->creation_kind > TM_CREATE_CONTINUE_BY_URL)
        return TM_ERR_NOT_FOR_KIND;
    if (ov_is_cid_valid(cid) != 1)
        return TM_ERR_BAD_CID;
    // A partial file kept under another content id holds bytes of another
    // file: continuing it could only end in a mismatch.
    DATA_MANAGER *dm = &pt->data_manager;
    uint8_t stored[GQ_CID_SIZE];
    if (file_info_get_shub_cid(&dm->file_info, stored) && !ov_is_cid_equal(stored, cid))
        return PT_ERR_CID_MISMATCH;
    int ret = dm_set_cid(dm, cid);
    if (ret == 0)
        pt->cid_known = 1;
    return ret;
}

int pt_is_task_exist_by_url(GQ_TASK *task, const char *url)
{
    P2SP_TASK *pt = pt_of(task);
    if (pt->creation_kind > TM_CREATE_CONTINUE_BY_URL)
        return 0;
    const char *origin = nullptr;
    dm_get_origin_url(&pt->data_manager, &origin);
    return origin != nullptr && ov_stricmp(origin, url) == 0 ? 1 : 0;
}

int pt_is_task_exist_by_cid(GQ_TASK *task, const uint8_t *cid)
{
    P2SP_TASK *pt = pt_of(task);
    uint8_t own[GQ_CID_SIZE];
    return pt->cid_known && dm_get_cid(&pt->data_manager, own) && ov_is_cid_equal(own, cid) ? 1 : 0;
}

int pt_is_task_exist_by_gcid(GQ_TASK *task, const uint8_t *gcid)
{
    P2SP_TASK *pt = pt_of(task);
    if (!pt->gcid_known)
        return 0;
    uint8_t own[GQ_CID_SIZE];
    if (!dm_get_shub_gcid(&pt->data_manager, own) && !dm_get_calc_gcid(&pt->data_manager, own))
        return 0;
    return ov_is_cid_equal(own, gcid) ? 1 : 0;
}

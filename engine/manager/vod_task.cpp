// Play-only VOD tasks: no-disk core tasks made for the player alone. They
// live only in this map, are never stored and never reach the task-state
// callback. Manager thread only, except vod_get_task_running_status, which
// reads the core's snapshot.
#include "vod_task.h"

#include <cstring>

#include "dt_task_create.h"
#include "dt_task_list.h"
#include "em_main.h"
#include "em_report.h"
#include "em_settings.h"
#include "gq_task.h"
#include "igq_bridge.h"
#include "ov_cid.h"
#include "ov_errors.h"
#include "ov_map.h"
#include "ov_mem.h"

namespace
{

enum : uint32_t {
    POOL_COUNT = 8,
    TEXT_MAX = 1024, // URLs, links and referrers are shorter than this
    HEX_SIZE = 40,
    REPORT_SIZE = 1024,
};

// One play-only task. The record comes from g_pool and is owned by g_tasks once inserted; end_task
// gives it back. check_data and mode are kept as requested, because vod_get_task_info reports them
// from here and not from the core.
struct VOD_TASK {
    uint32_t task_id;
    uint32_t create_type;
    uint32_t core_id;
    uint32_t check_data;
    uint32_t mode;
    uint8_t eigenvalue[DT_EIGENVALUE_SIZE];
};

SLAB *g_pool;
MAP g_tasks; // VOD task id -> VOD_TASK

// Compares instead of subtracting, since a difference cut to 32 signed bits can change sign:
// 0x90000000 - 1 is 0x8FFFFFFF, which would read as negative and sort the larger id first.
int32_t compare_ids(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

VOD_TASK *find_task(uint32_t id)
{
    // Starting from 0 makes a lookup that finds nothing come out as a null record, which callers
    // test for.
    uintptr_t value = 0;
    map_find_node(&g_tasks, id, &value);
    return reinterpret_cast<VOD_TASK *>(value);
}

bool text_ok(const char *text, uint32_t length)
{
    // Accepts lengths 1 to 1023. The first character is tested as well, so an empty string with a
    // non-zero length is refused.
    return text && text[0] != '\0' && length >= 1 && length < TEXT_MAX;
}

// The 40 hexadecimal characters as a name, and their 20 bytes.
int cid_of(const char *hex, char *name, uint8_t *cid, int error)
{
    // The caller chooses the error code, so a bad CID and a bad GCID can be told apart.
    if (!hex || ov_string_to_cid(hex, cid) < 0)
        return error;
    // name needs room for 41 bytes: the 40 characters and the terminator.
    std::memcpy(name, hex, HEX_SIZE);
    name[HEX_SIZE] = '\0';
    return 0;
}

int create_url_task(const GQM_CREATE_VOD_TASK *r, const char *folder, uint32_t *core_id)
{
    if (!text_ok(r->url, r->url_length))
        return GQM_ERR_BAD_LINK;
    // Only the URL is mandatory: an empty or overlong referrer is dropped and the task is still
    // created.
    bool has_referrer = text_ok(r->referrer, r->referrer_length);
    const char *cookie = nullptr;
    uint32_t cookie_length = 0;
    // 7 is the length of "Cookie:", so the length test keeps the comparison inside the header. Any
    // other header is ignored.
    if (r->extra_header && r->extra_header_length >= 7 &&
        std::strncmp(r->extra_header, "Cookie:", 7) == 0) {
        // The header is passed on with its "Cookie:" prefix. A length of 1024 or more is cut to
        // 1023, so a 3000-byte cookie loses its tail instead of failing the request.
        cookie = r->extra_header;
        cookie_length = r->extra_header_length < TEXT_MAX ? r->extra_header_length : TEXT_MAX - 1;
    }
    return igq_create_new_task_by_url(r->url, r->url_length, has_referrer ? r->referrer : nullptr,
                                      has_referrer ? r->referrer_length : 0, cookie, cookie_length,
                                      folder, (uint32_t)std::strlen(folder), nullptr, 0, core_id);
}

// The core task of a request, in the system folder. Torrents and eD2k links
// are refused before anything is made: the core plays without a disk file
// only for tasks of the URL kind, so such a task could never start.
int create_core_task(const GQM_CREATE_VOD_TASK *r, uint32_t *core_id)
{
    const char *folder = em_get_system_path();
    uint32_t folder_length = (uint32_t)std::strlen(folder);
    char name[HEX_SIZE + 1];
    uint8_t cid[20], gcid[20];
    int ret = 0;
    switch (r->create_type) {
    case GQM_CREATE_URL:
    case GQM_CREATE_URL_WITH_CID:
        return create_url_task(r, folder, core_id);
    case GQM_CREATE_CID:
        ret = cid_of(r->cid, name, cid, GQM_ERR_BAD_CID);
        return ret != 0 ? ret
                        : igq_create_new_task_by_tcid(cid, r->file_size, name, HEX_SIZE, folder,
                                                      folder_length, core_id);
    case GQM_CREATE_GCID:
        // Both hashes must parse. The second cid_of call overwrites name, so the task ends up
        // named after its GCID, while the CID survives only as bytes.
        ret = cid_of(r->cid, name, cid, GQM_ERR_BAD_CID);
        if (ret == 0)
            ret = cid_of(r->gcid, name, gcid, GQM_ERR_BAD_GCID);
        return ret != 0
                   ? ret
                   : igq_create_task_by_tcid_file_size_gcid(cid, r->file_size, gcid, name, HEX_SIZE,
                                                            folder, folder_length, core_id);
    case GQM_CREATE_TORRENT:
    case GQM_CREATE_ED2K:
        return TM_ERR_NOT_FOR_KIND;
    default:
        return GQM_ERR_WRONG_KIND;
    }
}

// No-disk, checked when asked, started; a failure deletes the core task.
int start_core_task(uint32_t core_id, uint32_t check_data)
{
    // No-disk mode and data checking are set before the start, and each step runs only if the one
    // before it succeeded.
    int ret = igq_set_task_no_disk(core_id);
    if (ret == 0 && check_data)
        ret = igq_vod_set_task_check_data(core_id);
    if (ret == 0)
        ret = igq_start_task(core_id);
    // Deleting here means a caller that gets an error has no core task left to release.
    if (ret != 0)
        igq_delete_task(core_id);
    return ret;
}

void stop_core_task(uint32_t core_id)
{
    igq_stop_task(core_id);
    igq_delete_task(core_id);
}

// Play report, core task gone, record freed and removed.
void end_task(VOD_TASK *t)
{
    // The report goes first because vod_report_impl looks the record up in g_tasks and asks the
    // core about a task that must still exist. The record is freed last, since the steps before it
    // read its ids. A failed report does not keep the task from ending.
    vod_report_impl(t->task_id);
    stop_core_task(t->core_id);
    map_erase_node(&g_tasks, t->task_id);
    mpool_free_slip(g_pool, t);
}

uint32_t map_state(uint32_t core_state)
{
    switch (core_state) {
    case 1:
    case 2:
        return GQM_TASK_RUNNING;
    case 3:
        return GQM_TASK_SUCCESS;
    case 4:
        return GQM_TASK_FAILED;
    case 5:
        return GQM_TASK_PAUSED;
    // State 0 and numbers not listed above count as waiting.
    default:
        return GQM_TASK_WAITING;
    }
}

// The common head of the play handlers: the network, then the task.
int play_task(EM_CALL *call, uint32_t *core_id)
{
    // The network is tested before the id, so while offline even an unknown id answers
    // OV_ERR_NO_NETWORK.
    if (!em_is_net_ok(0))
        return OV_ERR_NO_NETWORK;
    VOD_TASK *t = find_task((uint32_t)call->arg[0]);
    if (!t)
        return GQM_ERR_NO_TASK;
    *core_id = t->core_id;
    return 0;
}

} // namespace

int vod_task_id_of_core(uint32_t core_id, uint32_t *task_id)
{
    // Refusing 0 keeps the result above GQM_VOD_ID_BASE, and the upper limit keeps the sum from
    // wrapping: the largest core id accepted gives exactly UINT32_MAX.
    if (core_id == 0 || core_id > UINT32_MAX - GQM_VOD_ID_BASE)
        return GQM_ERR_ID_RANGE;
    *task_id = core_id + GQM_VOD_ID_BASE;
    return 0;
}

int init_vod_module(void)
{
    map_init(&g_tasks, compare_ids);
    char path[EM_SETTINGS_TEXT_SIZE] = "";
    int32_t size = 0;
    em_settings_get_str_item("system.vod_cache_path", path);
    em_settings_get_int_item("system.vod_cache_size", &size);
    return mpool_create_slab_once(&g_pool, sizeof(VOD_TASK), POOL_COUNT);
}

int uninit_vod_module(void)
{
    // The tasks must end before the slab is destroyed, because end_task returns their records to
    // it.
    vod_clear_tasks();
    mpool_destory_slab_once(&g_pool);
    return 0;
}

void vod_clear_tasks(void)
{
    // end_task erases the node it is given, so each pass takes the first entry afresh instead of
    // advancing an iterator to a removed node. Every pass removes one task, until the map is
    // empty.
    while (map_size(&g_tasks) > 0)
        end_task(reinterpret_cast<VOD_TASK *>(map_pair(map_begin(&g_tasks))->value));
}

int vod_generate_eigenvalue(const GQM_EIGENVALUE_QUERY *query, uint8_t *out)
{
    // One byte more than the text and zero-filled, so the 40 copied characters are terminated
    // whether or not the query's own text is.
    char hex[HEX_SIZE + 1] = {};
    std::memcpy(hex, query->hex, HEX_SIZE);
    GQM_CREATE_TASK create = {};
    create.create_type = query->create_type;
    create.url = query->url;
    create.url_length = query->url_length;
    // The query has a single hash field, so it fills both places; the create type says which hash
    // it stands for.
    create.cid = hex;
    create.gcid = hex;
    switch (query->create_type) {
    case GQM_CREATE_TORRENT:
        return dt_get_cid_eigenvalue(hex, out);
    case GQM_CREATE_LOCAL_FILE:
        return GQM_ERR_WRONG_KIND;
    default:
        return dt_generate_eigenvalue(&create, out);
    }
}

int vod_get_task_id_by_eigenvalue(const void *eigenvalue, uint32_t *task_id)
{
    uint8_t wanted[DT_EIGENVALUE_SIZE];
    // The argument is a GQM_EIGENVALUE_QUERY, not a finished eigenvalue; it is converted once and
    // then compared with every record. An empty map skips the conversion, and a query that can't
    // be converted also answers GQM_ERR_NO_RECORD.
    if (map_size(&g_tasks) == 0 ||
        vod_generate_eigenvalue(static_cast<const GQM_EIGENVALUE_QUERY *>(eigenvalue), wanted) != 0)
        return GQM_ERR_NO_RECORD;
    for (MAP_ITERATOR it = map_begin(&g_tasks); it != map_end(&g_tasks);
         it = map_next(&g_tasks, it)) {
        const VOD_TASK *t = reinterpret_cast<const VOD_TASK *>(map_pair(it)->value);
        // The first match in map order wins. Nothing keeps two tasks from having the same
        // eigenvalue, as vod_create_task does not look for an existing one.
        if (std::memcmp(t->eigenvalue, wanted, DT_EIGENVALUE_SIZE) == 0) {
            *task_id = t->task_id;
            return 0;
        }
    }
    return GQM_ERR_NO_RECORD;
}

void vod_create_task(EM_CALL *call)
{
    const GQM_CREATE_VOD_TASK *r = reinterpret_cast<const GQM_CREATE_VOD_TASK *>(call->arg[0]);
    uint32_t *out = reinterpret_cast<uint32_t *>(call->arg[1]);
    if (!em_is_net_ok(1))
        return em_finish_call(call, OV_ERR_NO_NETWORK);
    uint32_t core_id = 0, id = 0;
    int ret = create_core_task(r, &core_id);
    if (ret == 0)
        ret = start_core_task(core_id, r->check_data);
    // Nothing to undo at this point: either no core task was made or start_core_task has already
    // deleted it.
    if (ret != 0)
        return em_finish_call(call, ret);
    VOD_TASK *t = nullptr;
    // The id derives from the core's, so it can be formed only once the core task exists. That
    // task is already running, and every failure from here on must stop and delete it.
    ret = vod_task_id_of_core(core_id, &id);
    if (ret == 0)
        ret = mpool_get_slip(g_pool, reinterpret_cast<void **>(&t));
    if (ret != 0) {
        // No record was obtained on this path, so only the core task is undone.
        stop_core_task(core_id);
        return em_finish_call(call, ret);
    }
    *t = {id, r->create_type, core_id, r->check_data, r->mode, {}};
    // A torrent task gives no text to tell it by; it simply has no eigenvalue.
    GQM_EIGENVALUE_QUERY query = {r->create_type, r->url, r->url_length, {}};
    // A GCID task is known by its GCID, other hash tasks by their CID. A later query must carry
    // the same hash to find the task.
    const char *hex = r->create_type == GQM_CREATE_GCID ? r->gcid : r->cid;
    if (hex)
        std::memcpy(query.hex, hex, strnlen(hex, HEX_SIZE));
    // Lookups go through the same function, so an equal request yields equal bytes. The result is
    // not checked: the task is playable even if it can't be found by eigenvalue.
    vod_generate_eigenvalue(&query, t->eigenvalue);
    const PAIR pair = {id, reinterpret_cast<uintptr_t>(t)};
    ret = map_insert_node(&g_tasks, &pair);
    // Until the insert succeeds the map does not own the record, so both the core task and the
    // record are released here. The caller's id is written only after this point.
    if (ret != 0) {
        stop_core_task(core_id);
        mpool_free_slip(g_pool, t);
        return em_finish_call(call, ret);
    }
    *out = id;
    em_finish_call(call, 0);
}

void vod_stop_task(EM_CALL *call)
{
    // Without a network the call returns before touching the task, which stays in the map and can
    // be stopped later.
    if (!em_is_net_ok(0))
        return em_finish_call(call, OV_ERR_NO_NETWORK);
    VOD_TASK *t = find_task((uint32_t)call->arg[0]);
    if (!t)
        return em_finish_call(call, GQM_ERR_NO_TASK);
    end_task(t);
    em_finish_call(call, 0);
}

int vod_report_impl(uint32_t task_id)
{
    VOD_TASK *t = find_task(task_id);
    if (!t)
        return -1;
    char text[REPORT_SIZE] = "";
    // A core error is returned as it is and nothing is sent; otherwise the result is that of the
    // sending.
    int ret = igq_vod_get_report(t->core_id, text);
    return ret != 0 ? ret : em_http_gqm_inner_report("qz_cloudplay_gqmvod", text);
}

void vod_get_task_info(EM_CALL *call)
{
    VOD_TASK *t = find_task((uint32_t)call->arg[0]);
    GQM_TASK_INFO *info = reinterpret_cast<GQM_TASK_INFO *>(call->arg[1]);
    // The id is tested before the network here, the reverse of play_task, so an unknown id answers
    // GQM_ERR_NO_TASK even when offline.
    if (!t)
        return em_finish_call(call, GQM_ERR_NO_TASK);
    if (!em_is_net_ok(0))
        return em_finish_call(call, OV_ERR_NO_NETWORK);
    GQ_TASK_INFO core = {};
    int ret = igq_get_task_info(t->core_id, &core);
    if (ret != 0)
        return em_finish_call(call, ret);
    // The caller's record is cleared only once the core has answered, so a failed call leaves it
    // as it was. Fields not set below read 0.
    std::memset(info, 0, sizeof(*info));
    info->task_id = t->task_id;
    info->state = map_state(core.state);
    info->create_type = t->create_type;
    info->file_size = core.file_size;
    info->downloaded_size = core.downloaded_bytes;
    info->start_time = core.start_time;
    // This is the core's last running time, so a value here does not by itself mean the task has
    // finished; the state tells that.
    info->finish_time = core.last_running_time;
    info->failure_code = core.failure_code;
    info->check_data = t->check_data;
    info->no_disk = t->mode;
    em_finish_call(call, 0);
}

int vod_get_task_running_status(uint32_t task_id, GQM_RUNNING_STATUS *status)
{
    GQ_TASK_INFO core = {};
    // Undoes vod_task_id_of_core by subtraction instead of looking in g_tasks, which belongs to
    // the manager thread. An id that names no task is left for the core to refuse.
    int ret = igq_get_task_info(task_id - GQM_VOD_ID_BASE, &core);
    if (ret != 0)
        return ret;
    std::memset(status, 0, sizeof(*status));
    status->state = map_state(core.state);
    status->file_size = core.file_size;
    status->downloaded_size = core.downloaded_bytes;
    status->download_speed = core.download_speed;
    status->upload_speed = core.upload_speed;
    // Server and peer pipes are added together: 2 server and 3 peer pipes at work give 5.
    status->working_connections = core.working_server_pipes + core.working_peer_pipes;
    status->connecting_connections = core.connecting_server_pipes + core.connecting_peer_pipes;
    return 0;
}

void vod_read_file(EM_CALL *call)
{
    uint32_t core_id = 0;
    int ret = play_task(call, &core_id);
    // The second and third words pass whole as 64-bit values, while the last is cut to 32 bits.
    // The core's result, success or error, is the answer.
    if (ret == 0)
        ret = igq_vod_read_file(core_id, (uint64_t)call->arg[1], (uint64_t)call->arg[2],
                                reinterpret_cast<char *>(call->arg[3]), (uint32_t)call->arg[4]);
    em_finish_call(call, ret);
}

void vod_get_buffer_percent(EM_CALL *call)
{
    uint32_t core_id = 0;
    int ret = play_task(call, &core_id);
    if (ret == 0)
        ret = igq_vod_get_buffer_percent(core_id, reinterpret_cast<uint32_t *>(call->arg[1]));
    em_finish_call(call, ret);
}

void vod_get_bitrate(EM_CALL *call)
{
    uint32_t core_id = 0;
    int ret = play_task(call, &core_id);
    if (ret == 0)
        ret = igq_vod_get_bitrate(core_id, (uint32_t)call->arg[1],
                                  reinterpret_cast<uint32_t *>(call->arg[2]));
    em_finish_call(call, ret);
}

void vod_get_download_position(EM_CALL *call)
{
    uint32_t core_id = 0;
    int ret = play_task(call, &core_id);
    if (ret == 0)
        ret = igq_vod_get_download_position(core_id, reinterpret_cast<uint64_t *>(call->arg[1]));
    em_finish_call(call, ret);
}

void vod_report(EM_CALL *call)
{
    uint32_t core_id = 0;
    int ret = play_task(call, &core_id);
    // Unlike vod_report_impl, this hands the caller's pointer to the core and sends no report
    // through the manager.
    if (ret == 0)
        ret = igq_vod_report(core_id, reinterpret_cast<void *>(call->arg[1]));
    em_finish_call(call, ret);
}

void vod_final_server_host(EM_CALL *call)
{
    uint32_t core_id = 0;
    int ret = play_task(call, &core_id);
    if (ret == 0)
        ret = igq_vod_final_server_host(core_id, reinterpret_cast<char *>(call->arg[1]));
    em_finish_call(call, ret);
}

void vod_ui_notify_start_play(EM_CALL *call)
{
    uint32_t core_id = 0;
    int ret = play_task(call, &core_id);
    if (ret == 0)
        ret = igq_vod_ui_notify_start_play(core_id);
    em_finish_call(call, ret);
}

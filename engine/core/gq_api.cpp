/*
 * Carries calls from the caller's thread to the engine thread and brings the answers back. A
 * typical entry point runs gq_common_check, validates its arguments, fills a call record on its
 * own stack and posts it; the handler named in the record's head looks the task up, does the work
 * and ends with tm_finish_call, which gives the waiting caller its status. A few reads skip the
 * posting, and the speed limit is posted without waiting. gq_init starts the loop that all this
 * depends on, and gq_uninit takes things down in a strict order, because sockets finish closing
 * only while the loop still turns.
 */
#include "gq_api.h"

#include <atomic>
#include <cstdio>

#include "asyn_frame.h"
#include "bt_task.h"
#include "connect_manager.h"
#include "data_pipe.h"
#include "gq_check.h"
#include "lan_server_search.h"
#include "ov_critical.h"
#include "ov_device.h"
#include "ov_net.h"
#include "ov_os.h"
#include "ov_settings.h"
#include "ov_string.h"
#include "ov_thread.h"
#include "p2p_modules.h"
#include "p2sp_task.h"
#include "res_query.h"
#include "speed_limit.h"
#include "task_manager.h"
#include "tm_tables.h"
#include "torrent_parser.h"

namespace
{

enum : uint32_t {
    // The most task ids gq_clear_tasks can fetch in its one query.
    CLEAR_MAX_TASKS = 16,
    // A stop waits this long at most for pipes still closing: a close that
    // never ends must not hold the stop.
    DRAIN_LIMIT_MS = 10000,
    MAX_TASK_CONNECTIONS = 2000,
    VERSION_SIZE = 64,
};

// Atomic because gq_common_check may read it on a caller's thread while another thread is inside
// gq_init or gq_uninit.
std::atomic<bool> g_initialized;
bool g_started_os; // gq_init started the system layer; only the init/uninit caller touches it

// ---- posted handlers -------------------------------------------------------------

struct IDS_CALL {
    // The head must stay the first member in this and the other call records: the engine sees only
    // a TM_CALL pointer, and the handler casts it back to the full record. The pointers are
    // borrowed from the caller, who stays blocked until the handler finishes.
    TM_CALL head;
    uint32_t *count;
    uint32_t *ids;
};

void handle_get_all_task_id(TM_CALL *call)
{
    IDS_CALL *c = reinterpret_cast<IDS_CALL *>(call);
    tm_finish_call(call, tm_get_all_task_id(c->count, c->ids));
}

// The task of a call, only when it is an idle URL task.
int find_idle_url_task(uint32_t task_id, GQ_TASK **task)
{
    int ret = tm_find_task(task_id, task);
    // State is tested before kind, so a running BT task yields TM_ERR_ALREADY_STARTED and only an
    // idle one yields TM_ERR_NOT_FOR_KIND.
    if (ret == 0 && (*task)->state != GQ_STATE_IDLE)
        ret = TM_ERR_ALREADY_STARTED;
    if (ret == 0 && (*task)->kind != GQ_TASK_URL)
        ret = TM_ERR_NOT_FOR_KIND;
    return ret;
}

void handle_set_task_no_disk(TM_CALL *call)
{
    GQ_TASK *task = nullptr;
    int ret = find_idle_url_task(reinterpret_cast<TM_TASK_CALL *>(call)->task_id, &task);
    tm_finish_call(call, ret != 0 ? ret : pt_set_task_no_disk(task));
}

void handle_set_task_check_data(TM_CALL *call)
{
    GQ_TASK *task = nullptr;
    int ret = find_idle_url_task(reinterpret_cast<TM_TASK_CALL *>(call)->task_id, &task);
    tm_finish_call(call, ret != 0 ? ret : pt_vod_set_task_check_data(task));
}

struct NAME_CALL {
    TM_CALL head;
    uint32_t task_id;
    char *buffer;
    uint32_t *length;
};

void handle_get_task_file_name(TM_CALL *call)
{
    NAME_CALL *c = reinterpret_cast<NAME_CALL *>(call);
    GQ_TASK *task = nullptr;
    int ret = tm_find_task(c->task_id, &task);
    if (ret == 0) {
        // eMule and BT tasks are asked for their name in whatever state they are; only the
        // remaining kinds must have left the idle state first.
        if (task->kind == GQ_TASK_EMULE)
            ret = emule_get_task_file_name(task, c->buffer, c->length);
        else if (task->kind == GQ_TASK_BT)
            ret = bt_get_task_file_name(task, c->buffer, c->length);
        else if (task->state == GQ_STATE_IDLE)
            ret = TM_ERR_NOT_STARTED;
        else
            ret = pt_get_task_file_name(task, c->buffer, c->length);
    }
    tm_finish_call(call, ret);
}

struct TEXT_CALL {
    TM_CALL head;
    uint32_t task_id;
    char *buffer;
    uint32_t capacity;
};

void handle_get_task_source_failure(TM_CALL *call)
{
    TEXT_CALL *c = reinterpret_cast<TEXT_CALL *>(call);
    GQ_TASK *task = nullptr;
    int ret = tm_find_task(c->task_id, &task);
    // Emptied before the kind is looked at, so the caller gets a valid empty string for an unknown
    // task or a kind without such words. The returned status reflects the task lookup alone.
    c->buffer[0] = '\0';
    if (ret == 0 && task->kind == GQ_TASK_BT)
        bt_get_task_source_failure(task, c->buffer, c->capacity);
    tm_finish_call(call, ret);
}

struct CID_CALL {
    TM_CALL head;
    uint32_t task_id;
    uint8_t *cid;
};

void handle_get_task_tcid(TM_CALL *call)
{
    CID_CALL *c = reinterpret_cast<CID_CALL *>(call);
    GQ_TASK *task = nullptr;
    int ret = tm_find_task(c->task_id, &task);
    if (ret == 0) {
        // BT is refused ahead of the state test, so a BT task gives TM_ERR_NOT_FOR_KIND even while
        // idle.
        if (task->kind == GQ_TASK_BT)
            ret = TM_ERR_NOT_FOR_KIND;
        else if (task->state == GQ_STATE_IDLE)
            ret = TM_ERR_NOT_STARTED;
        else if (task->kind == GQ_TASK_EMULE)
            ret = emule_get_task_cid(task, c->cid);
        else
            ret = pt_get_task_tcid(task, c->cid);
    }
    tm_finish_call(call, ret);
}

struct GIVEN_CID_CALL {
    TM_CALL head;
    uint32_t task_id;
    const uint8_t *cid;
};

void handle_set_task_tcid(TM_CALL *call)
{
    GIVEN_CID_CALL *c = reinterpret_cast<GIVEN_CID_CALL *>(call);
    GQ_TASK *task = nullptr;
    int ret = find_idle_url_task(c->task_id, &task);
    tm_finish_call(call, ret != 0 ? ret : pt_set_task_tcid(task, c->cid));
}

struct RES_CALL {
    TM_CALL head;
    uint32_t task_id;
    const void *description;
};

void handle_add_task_resource(TM_CALL *call)
{
    RES_CALL *c = reinterpret_cast<RES_CALL *>(call);
    GQ_TASK *task = nullptr;
    int ret = tm_find_task(c->task_id, &task);
    tm_finish_call(call, ret != 0 ? ret : dt_add_task_res(task, c->description));
}

struct VAVERI_CALL {
    TM_CALL head;
    uint32_t task_id;
    uint32_t file_index;
    GQ_VAVERI_INFO *out;
};

void handle_get_vaveri_info(TM_CALL *call)
{
    VAVERI_CALL *c = reinterpret_cast<VAVERI_CALL *>(call);
    GQ_TASK *task = nullptr;
    int ret = tm_find_task(c->task_id, &task);
    // A task of another kind is reported as missing here, not as TM_ERR_NOT_FOR_KIND as in the
    // handlers above.
    if (ret == 0 && task->kind != GQ_TASK_BT)
        ret = TM_ERR_NO_SUCH_TASK;
    tm_finish_call(call, ret != 0 ? ret : dt_get_vaveri_info(task, c->file_index, c->out));
}

// Shared by the setters that carry a single number; what the number means depends on the handler
// posted with it.
struct VALUE_CALL {
    TM_CALL head;
    uint32_t value;
};

void handle_set_max_tasks(TM_CALL *call)
{
    tm_finish_call(call, tm_set_max_tasks(reinterpret_cast<VALUE_CALL *>(call)->value));
}

void handle_set_max_task_connection(TM_CALL *call)
{
    // cm_set_task_max_pipe gives no status that is used, so the caller's answer is the manager
    // check alone.
    int ret = tm_check_manager();
    if (ret == 0)
        cm_set_task_max_pipe(reinterpret_cast<VALUE_CALL *>(call)->value);
    tm_finish_call(call, ret);
}

void handle_set_seed_switch_type(TM_CALL *call)
{
    int ret = tm_check_manager();
    if (ret == 0)
        ret = tp_set_default_switch_mode(reinterpret_cast<VALUE_CALL *>(call)->value);
    tm_finish_call(call, ret);
}

struct PATH_CALL {
    TM_CALL head;
    const char *path;
};

void handle_set_system_path(TM_CALL *call)
{
    int ret = tm_check_manager();
    if (ret == 0)
        ret =
            settings_set_str_item("system.system_path", reinterpret_cast<PATH_CALL *>(call)->path);
    tm_finish_call(call, ret);
}

struct SPEED_CALL {
    TM_CALL head;
    int32_t download;
    int32_t upload;
};

// Posted without waiting: a second call before the first was handled
// overwrites it.
SPEED_CALL g_speed_call;

// Does not call tm_finish_call, because the record was posted without waiting and nobody is
// blocked on it. For the same reason the early returns are silent: gq_set_limit_speed has already
// answered by then.
void handle_set_limit_speed(TM_CALL *call)
{
    if (tm_check_manager() != 0)
        return;
    SPEED_CALL *c = reinterpret_cast<SPEED_CALL *>(call);
    int32_t enabled = 1;
    settings_get_bool_item("system.enable_limit_speed", &enabled);
    // With limiting switched off, neither the running limiter nor the two stored values are
    // touched.
    if (!enabled)
        return;
    sl_set_speed_limit(c->download, c->upload);
    settings_set_int_item("system.download_limit_speed", c->download);
    settings_set_int_item("system.upload_limit_speed", c->upload);
}

// ---- helpers ------------------------------------------------------------------------

int post_task_call(uint32_t task_id, tm_call_handler handler)
{
    // A stack record is enough because tm_post_function returns only once the call has been
    // answered.
    TM_TASK_CALL call = {};
    call.head.handler = handler;
    call.task_id = task_id;
    return tm_post_function(&call.head);
}

int post_value(uint32_t value, tm_call_handler handler)
{
    VALUE_CALL call = {};
    call.head.handler = handler;
    call.value = value;
    return tm_post_function(&call.head);
}

// The DHT and Kad sockets close asynchronously too: their managers go
// while the loop still runs, and the loop runs until the cancelled
// operations came back. So do the incoming connections still being read.
void close_dht_kad(TM_CALL *call)
{
    dk_close_managers();
    tm_finish_call(call, 0);
}

void close_accepted(TM_CALL *call)
{
    ptl_acceptor_drop_connections();
    tm_finish_call(call, 0);
}

// Waits, bounded, while the loop still runs and count() says something is
// still closing on it; woken by the loop's turns, in which the closes end.
void drain(uint32_t (*count)(void))
{
    wait_asyn_frame_drained(count, DRAIN_LIMIT_MS);
}

// Runs handler on the engine's thread, then waits while count() says
// something it closed is still closing.
void close_and_drain(tm_call_handler handler, uint32_t (*count)(void))
{
    TM_CALL call = {};
    call.handler = handler;
    // When the post fails the handler closed nothing, so waiting could only use up the time limit.
    if (tm_post_function(&call) == 0)
        drain(count);
}

// The common checks followed by a task-id call.
int task_call(uint32_t task_id, tm_call_handler handler)
{
    // The engine check comes before the id check, so id 0 on a stopped engine reports the engine's
    // state, not a missing task.
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    return task_id == 0 ? TM_ERR_NO_SUCH_TASK : post_task_call(task_id, handler);
}

} // namespace

bool gq_is_initialized(void)
{
    return g_initialized.load();
}

// Passes only when the engine is initialised, has no critical error recorded and its loop still
// runs. The recorded error is looked at before the loop, so a loop that died of an error reports
// that error and not the general code.
int gq_common_check(void)
{
    if (!g_initialized.load())
        return OV_ERR_GENERIC;
    int32_t critical = get_critical_error();
    if (critical != 0)
        return tm_public_code(critical);
    // The loop ended without a recorded error: nobody would answer.
    return is_asyn_frame_running() ? 0 : OV_ERR_GENERIC;
}

int gq_init(const GQ_PROXY_INFO *proxy)
{
    if (g_initialized.load())
        return ASYN_ERR_ALREADY_RUNNING;
    // Remembers whether this very call started the system layer, so a failed start undoes only its
    // own work and leaves a layer someone else started alone.
    bool started_os = false;
    if (!gq_os_is_initialized()) {
        int ret = gq_os_init("log.conf");
        if (ret != 0)
            return tm_public_code(ret);
        started_os = true;
    }
    // An error left from an earlier run would make gq_common_check refuse every call of the new
    // one.
    set_critical_error(0);
    int ret = start_asyn_frame(tm_init, const_cast<GQ_PROXY_INFO *>(proxy), tm_uninit, nullptr);
    // A loop that is already running counts as usable: initialisation completes, yet the caller
    // still receives ASYN_ERR_ALREADY_RUNNING instead of 0.
    if (ret != 0 && ret != ASYN_ERR_ALREADY_RUNNING) {
        if (started_os)
            gq_os_uninit();
        return tm_public_code(ret);
    }
    g_started_os = g_started_os || started_os;
    g_initialized.store(true);
    return ret;
}

int gq_uninit(void)
{
    // Refuses only when both signs are gone. An initialised engine whose loop has already ended
    // must still pass, so that its modules and the system layer get released.
    if (!g_initialized.load() && !is_asyn_frame_running())
        return OV_ERR_GENERIC;
    // Needs both the loop and g_initialized, since its stop and delete calls pass through
    // gq_common_check. That is why the flag is cleared only at the very end.
    gq_clear_tasks();
    // Deleted tasks close their pipes asynchronously: each waits for its
    // socket operations to come back before it is freed. Stopping the loop
    // before that would leave them, and their operations, behind for good.
    drain(dp_live_pipe_count);
    emule_close_network();
    close_and_drain(close_dht_kad, dk_sockets_closing);
    close_and_drain(close_accepted, ptl_acceptor_connections_held);
    close_and_drain(http_server_close_search_server, http_server_probes_alive);
    // From here no handler can run any more. The forced closes follow the stop, so they cannot
    // collide with work on the loop.
    int ret = stop_asyn_frame();
    force_close_res_query_module_res();
    force_close_ptl_modular_res();
    force_close_http_server_module_res();
    // The system layer goes last, and only if gq_init was the one to start it.
    if (g_started_os) {
        gq_os_uninit();
        g_started_os = false;
    }
    set_critical_error(0);
    g_initialized.store(false);
    return tm_public_code(ret);
}

void gq_clear_tasks(void)
{
    // The count goes in as the room in the array and comes back as the number of ids to walk. If
    // the query fails, for example after a critical error, the function leaves at once and
    // gq_http_clear is not reached either.
    uint32_t ids[CLEAR_MAX_TASKS] = {};
    uint32_t count = CLEAR_MAX_TASKS;
    if (gq_get_all_task_id(&count, ids) != 0)
        return;
    // Walks from the last id to the first: with a count of 3 it takes ids[2], ids[1], ids[0].
    // Testing i > 0 and indexing with i - 1 keeps the unsigned counter from wrapping, also when
    // the count is 0.
    for (uint32_t i = count; i > 0; --i) {
        // The stop result is ignored on purpose of the order: a task that was never started
        // refuses the stop but must still be deleted.
        gq_stop_task(ids[i - 1]);
        gq_delete_task(ids[i - 1]);
    }
    gq_http_clear();
}

// Unlike gq_common_check, an engine that is not initialised counts as having no error and gives 0.
// A lost network is reported ahead of a recorded critical error.
int gq_check_critical_error(void)
{
    if (!g_initialized.load())
        return 0;
    if (!ov_is_net_ok())
        return OV_ERR_NO_NETWORK;
    return tm_public_code(get_critical_error());
}

int gq_check_running(void)
{
    return g_initialized.load() && is_asyn_frame_running() ? 1 : 0;
}

void gq_set_task_ended_callback(gq_task_ended_callback callback)
{
    tm_set_task_ended_handler(callback);
}

// Returns one static buffer that every call fills again; the caller must not free it, and should
// copy the text to keep it.
const char *gq_get_version(void)
{
    static char version[VERSION_SIZE];
    get_version(version, sizeof(version));
    return version;
}

int gq_get_all_task_id(uint32_t *count, uint32_t *ids)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    if (!count || *count == 0 || !ids)
        return TM_ERR_BAD_ARGUMENT;
    IDS_CALL call = {};
    call.head.handler = handle_get_all_task_id;
    call.count = count;
    call.ids = ids;
    return tm_post_function(&call.head);
}

int gq_start_task(uint32_t task_id)
{
    // tm_start_task is itself the posted handler, as are the stop and delete handlers below, so no
    // wrapper is needed here.
    return task_call(task_id, tm_start_task);
}

int gq_stop_task(uint32_t task_id)
{
    return task_call(task_id, tm_stop_task);
}

int gq_delete_task(uint32_t task_id)
{
    return task_call(task_id, tm_delete_task);
}

int gq_set_task_no_disk(uint32_t task_id)
{
    return task_call(task_id, handle_set_task_no_disk);
}

int gq_vod_set_task_check_data(uint32_t task_id)
{
    return task_call(task_id, handle_set_task_check_data);
}

int gq_get_task_info(uint32_t task_id, GQ_TASK_INFO *info)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    if (task_id == 0)
        return TM_ERR_NO_SUCH_TASK;
    // Read directly on the caller's thread without posting, so polling does not wait for the
    // engine's turn.
    return info ? tm_read_task_info(task_id, info) : TM_ERR_BAD_ARGUMENT;
}

int gq_get_task_file_name(uint32_t task_id, char *buffer, uint32_t *length)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    if (task_id == 0)
        return TM_ERR_NO_SUCH_TASK;
    if (!buffer || !length || *length == 0)
        return TM_ERR_BAD_ARGUMENT;
    NAME_CALL call = {};
    call.head.handler = handle_get_task_file_name;
    call.task_id = task_id;
    call.buffer = buffer;
    call.length = length;
    return tm_post_function(&call.head);
}

int gq_get_task_source_failure(uint32_t task_id, char *buffer, uint32_t capacity)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    if (task_id == 0)
        return TM_ERR_NO_SUCH_TASK;
    // At least one byte is required because the handler writes the terminating zero
    // unconditionally.
    if (!buffer || capacity == 0)
        return TM_ERR_BAD_ARGUMENT;
    TEXT_CALL call = {};
    call.head.handler = handle_get_task_source_failure;
    call.task_id = task_id;
    call.buffer = buffer;
    call.capacity = capacity;
    return tm_post_function(&call.head);
}

int gq_get_task_tcid(uint32_t task_id, uint8_t *cid)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    if (task_id == 0)
        return TM_ERR_NO_SUCH_TASK;
    if (!cid)
        return TM_ERR_BAD_ARGUMENT;
    CID_CALL call = {};
    call.head.handler = handle_get_task_tcid;
    call.task_id = task_id;
    call.cid = cid;
    return tm_post_function(&call.head);
}

int gq_set_task_tcid(uint32_t task_id, const uint8_t *cid)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    if (task_id == 0)
        return TM_ERR_NO_SUCH_TASK;
    if (!cid)
        return TM_ERR_BAD_ARGUMENT;
    GIVEN_CID_CALL call = {};
    call.head.handler = handle_set_task_tcid;
    call.task_id = task_id;
    call.cid = cid;
    return tm_post_function(&call.head);
}

int gq_add_task_resource(uint32_t task_id, const void *description)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    if (task_id == 0)
        return TM_ERR_NO_SUCH_TASK;
    if (!description)
        return TM_ERR_BAD_ARGUMENT;
    RES_CALL call = {};
    call.head.handler = handle_add_task_resource;
    call.task_id = task_id;
    call.description = description;
    return tm_post_function(&call.head);
}

int gq_get_bt_file_info(uint32_t task_id, uint32_t file_index, void *out)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    if (file_index == 0xFFFFFFFFu || !out)
        return TM_ERR_BAD_ARGUMENT;
    return tm_read_bt_file_info(task_id, file_index, out);
}

int gq_get_vaveri_info(uint32_t task_id, uint32_t file_index, GQ_VAVERI_INFO *out)
{
    // Arguments are tested before the engine's state and with a different code than in the
    // neighbouring calls, so a bad argument gives OV_ERR_INVALID_ARGUMENT even when the engine is
    // stopped.
    if (task_id == 0 || !out)
        return OV_ERR_INVALID_ARGUMENT;
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    // Tries the table on the caller's thread first; only when that has no answer is the engine
    // thread asked, at the cost of waiting for it.
    if (tm_read_vaveri_info(task_id, out) == 0)
        return 0;
    VAVERI_CALL call = {};
    call.head.handler = handle_get_vaveri_info;
    call.task_id = task_id;
    call.file_index = file_index;
    call.out = out;
    return tm_post_function(&call.head);
}

int gq_set_max_tasks(uint32_t n)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    if (n == 0 || n > TM_MAX_TASKS_CAP)
        return TM_ERR_BAD_ARGUMENT;
    return post_value(n, handle_set_max_tasks);
}

int gq_set_limit_speed(int32_t download_limit, int32_t upload_limit)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    if (download_limit == 0 || upload_limit == 0)
        return TM_ERR_BAD_ARGUMENT;
    // Uses the global record because this function returns before the handler runs, when a stack
    // record would be gone. The result therefore tells only whether the posting worked. Zero is
    // refused above, while negative values are passed on to the handler.
    g_speed_call.head.handler = handle_set_limit_speed;
    g_speed_call.download = download_limit;
    g_speed_call.upload = upload_limit;
    return tm_post_function_nowait(&g_speed_call.head);
}

int gq_set_max_task_connection(uint32_t n)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    // Accepts 1 to 2000: both 0 and 2001 are refused before anything is posted.
    if (n == 0 || n > MAX_TASK_CONNECTIONS)
        return TM_ERR_BAD_ARGUMENT;
    return post_value(n, handle_set_max_task_connection);
}

int gq_set_seed_switch_type(uint32_t type)
{
    int ret = gq_common_check();
    // The type is not range-checked on this side; the answer of tp_set_default_switch_mode comes
    // back as the result.
    return ret != 0 ? ret : post_value(type, handle_set_seed_switch_type);
}

int gq_set_system_path(const char *path)
{
    int ret = gq_common_check();
    if (ret != 0)
        return ret;
    if (!path)
        return TM_ERR_BAD_ARGUMENT;
    PATH_CALL call = {};
    call.head.handler = handle_set_system_path;
    call.path = path;
    return tm_post_function(&call.head);
}

int gq_set_download_record_file_path(const char *)
{
    // Answers the same whatever the argument and whether or not the engine runs, as do the three
    // reporter calls below.
    return OV_ERR_NOT_SUPPORTED;
}

int gq_reporter_set_version(const char *)
{
    return OV_ERR_NOT_SUPPORTED;
}

int gq_reporter_new_install(void)
{
    return OV_ERR_NOT_SUPPORTED;
}

int gq_reporter_mobile_user_action_to_file(void)
{
    return OV_ERR_NOT_SUPPORTED;
}

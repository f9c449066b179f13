/*
 * Runs the engine's task list: it brings the modules up in order, keeps one TASK_MANAGER record
 * behind g_tm, and hands create, start, stop and delete calls to the functions of the task's kind.
 * A create or delete that has to wait for a file to close is parked in the record and answered
 * later by tm_signal_sevent_handle, so one such call at most waits at a time. A repeating timer,
 * armed by a successful start and cancelled when the last task is deleted, refreshes the snapshot
 * tables, dispatches connections and does upkeep. The record is made after the modules are up and
 * freed before they stop.
 */
#include "task_manager.h"

#include <atomic>
#include <new>

#include "asyn_frame.h"
#include "bt_pipe.h"
#include "bt_task.h"
#include "cmd_proxy.h"
#include "connect_manager.h"
#include "data_manager.h"
#include "emule_task.h"
#include "file_manager.h"
#include "ftp_pipe.h"
#include "global_connect_manager.h"
#include "gq_api.h"
#include "http_pipe.h"
#include "mini_http.h"
#include "ov_critical.h"
#include "ov_list.h"
#include "ov_mem.h"
#include "ov_range.h"
#include "ov_settings.h"
#include "ov_sharebrd.h"
#include "ov_time.h"
#include "p2p_modules.h"
#include "p2sp_task.h"
#include "pt_internal.h"
#include "range_dispatcher.h"
#include "res_query.h"
#include "socket_proxy.h"
#include "tm_internal.h"
#include "tm_tables.h"
#include "vod_data_manager.h"

namespace
{

enum : uint32_t {
    REFRESH_MS = 1000,
    DEFAULT_MAX_TASKS = 5,
};

struct TASK_MANAGER {
    uint32_t task_count;
    uint32_t last_task_id;
    uint32_t refresh_timer; // 0 while none runs
    uint32_t soon_timer;    // a refresh asked for on the next turn; 0 when none
    uint32_t upkeep_timer;  // event work asked for on the next turn; 0 when none
    LIST tasks;             // GQ_TASK pointers in creation order
    uint32_t max_tasks;
    TM_CALL *pending;       // a create or delete waiting for a file to close
    int32_t pending_result; // its answer once the close finished
};

TASK_MANAGER *g_tm;
// A plain pointer read while modules start and stop, so set it when neither is under way.
tm_module_probe g_probe;
// Set from the caller's thread, read on the engine thread.
std::atomic<void (*)(uint32_t)> g_ended_handler{nullptr};

// ---- modules ------------------------------------------------------------------

int start_settings(void)
{
    return settings_initialize();
}

int stop_settings(void)
{
    return settings_uninitialize();
}

struct TM_MODULE {
    const char *name;
    int (*init)(void);
    int (*uninit)(void);
};

// In start order: the basic modules, the protocol modules, then the others.
// Stopping runs backwards.
const TM_MODULE k_modules[] = {
    {"settings", start_settings, stop_settings},
    {"range", init_range_module, uninit_range_module},
    {"dispatcher", init_dispatcher_module, uninit_dispatcher_module},
    {"connect_manager", init_connect_manager_module, uninit_connect_manager_module},
    {"data_manager", init_data_manager_module, uninit_data_manager_module},
    {"file_manager", init_file_manager_module, uninit_file_manager_module},
    {"socket_proxy", init_socket_proxy_module, uninit_socket_proxy_module},
    {"p2p", init_p2p_module, uninit_p2p_module},
    {"res_query", init_res_query_module, uninit_res_query_module},
    {"ptl", init_ptl_modular, uninit_ptl_modular},
    {"http_pipe", init_http_pipe_module, uninit_http_pipe_module},
    {"ftp_pipe", init_ftp_pipe_module, uninit_ftp_pipe_module},
    {"bt_pipe", init_bt_data_pipe, uninit_bt_data_pipe},
    {"p2sp_task", init_p2sp_task_module, uninit_p2sp_task_module},
    {"bt_download", init_bt_download_module, uninit_bt_download_module},
    {"emule", emule_init_modular, emule_uninit_modular},
    {"mini_http", init_mini_http, uninit_mini_http},
    {"vod_data_manager", init_vod_data_manager_module, uninit_vod_data_manager_module},
    {"cmd_proxy", init_cmd_proxy_module, uninit_cmd_proxy_module},
};
constexpr int k_module_count = sizeof(k_modules) / sizeof(k_modules[0]);

// The argument is how many modules are up, not the index of the last one. The uninit results are
// ignored, so one module that fails to stop does not keep the earlier ones running.
void stop_modules(int started)
{
    for (int i = started - 1; i >= 0; --i) {
        k_modules[i].uninit();
        if (g_probe)
            g_probe(k_modules[i].name, false);
    }
}

int start_modules(void)
{
    // A failure at index i stops only the modules before it: if dispatcher (2) fails, range and
    // then settings are stopped. The failing module gets no uninit call, so its init must clean up
    // after itself. A non-zero probe answer counts as that module's failure and skips its init.
    for (int i = 0; i < k_module_count; ++i) {
        int ret = g_probe ? g_probe(k_modules[i].name, true) : 0;
        if (ret == 0)
            ret = k_modules[i].init();
        if (ret != 0) {
            stop_modules(i);
            return ret;
        }
    }
    return 0;
}

// ---- the record -----------------------------------------------------------------

uint32_t read_max_tasks(void)
{
    int32_t n = DEFAULT_MAX_TASKS;
    settings_get_int_item("system.max_tasks", &n);
    // The sign is tested before the cast, since a negative value cast to uint32_t would turn huge
    // and select the cap. A stored 0 or -3 gives 5.
    if (n < 1)
        n = DEFAULT_MAX_TASKS;
    return static_cast<uint32_t>(n) > TM_MAX_TASKS_CAP ? static_cast<uint32_t>(TM_MAX_TASKS_CAP)
                                                       : static_cast<uint32_t>(n);
}

// Needs the settings module to be running, which holds because tm_init starts all modules before
// it makes the record. The write results are dropped, so a failed write does not fail the start.
void store_proxy(const GQ_PROXY_INFO *proxy)
{
    settings_set_int_item("proxy.type", static_cast<int32_t>(proxy->type));
    settings_set_str_item("proxy.host", proxy->host);
    settings_set_int_item("proxy.port", static_cast<int32_t>(proxy->port));
    settings_set_str_item("proxy.user", proxy->user);
    settings_set_str_item("proxy.password", proxy->password);
}

int create_record(const GQ_PROXY_INFO *proxy)
{
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(TASK_MANAGER), &mem);
    if (ret != 0)
        return ret;
    // The empty braces zero each field, and the code relies on that: a timer id of 0 means none
    // runs, and a null pending means no call waits.
    g_tm = new (mem) TASK_MANAGER{};
    list_init(&g_tm->tasks);
    g_tm->max_tasks = read_max_tasks();
    if (proxy)
        store_proxy(proxy);
    tm_tables_init();
    return 0;
}

void free_record(void)
{
    // The timer ids live in the record, so the timers must be cancelled before it is freed.
    if (g_tm->refresh_timer)
        cancel_timer(g_tm->refresh_timer);
    if (g_tm->soon_timer)
        cancel_timer(g_tm->soon_timer);
    if (g_tm->upkeep_timer)
        cancel_timer(g_tm->upkeep_timer);
    tm_tables_uninit();
    list_clear(&g_tm->tasks);
    ov_free(g_tm);
    g_tm = nullptr;
}

// ---- kinds ------------------------------------------------------------------------

struct KIND_OPS {
    int (*start)(GQ_TASK *task);
    int (*stop)(GQ_TASK *task);
    int (*remove)(GQ_TASK *task);
    int (*update)(GQ_TASK *task);
};

// The task's kind is the index here, so the rows must keep the order of the kind values. A new
// kind needs a row and a higher bound in kind_ops.
const KIND_OPS k_kinds[] = {
    {pt_start_task, pt_stop_task, pt_delete_task, pt_update_task_info},
    {bt_start_task, bt_stop_task, bt_delete_task, bt_update_info},
    {emule_start_task, emule_stop_task, emule_delete_task, emule_update_task_info},
};

// Null for a kind beyond the table, which start, stop, delete and update answer with
// TM_ERR_BAD_KIND.
const KIND_OPS *kind_ops(const GQ_TASK *task)
{
    return task->kind <= GQ_TASK_EMULE ? &k_kinds[task->kind] : nullptr;
}

int update_task(GQ_TASK *task)
{
    const KIND_OPS *ops = kind_ops(task);
    return ops ? ops->update(task) : TM_ERR_BAD_KIND;
}

// 0 and the task, or the creator's code; *closing when the failed task is
// being closed and the answer must wait for it.
int run_creator(const TM_CREATE_CALL *record, GQ_TASK **task, bool *closing)
{
    switch (record->creation) {
    case TM_CREATE_NEW_BY_URL:
        return pt_create_new_task_by_url(record, task);
    case TM_CREATE_CONTINUE_BY_URL:
        return pt_create_continue_task_by_url(record, task);
    case TM_CREATE_NEW_BY_TCID:
        return pt_create_new_task_by_tcid(record, task);
    case TM_CREATE_CONTINUE_BY_TCID:
        return pt_create_continue_task_by_tcid(record, task);
    case TM_CREATE_BY_TCID_SIZE_GCID:
        return pt_create_task_by_tcid_file_size_gcid(record, task);
    case TM_CREATE_BT:
    case TM_CREATE_MAGNET: {
        int ret = bt_create_task(task);
        // Only bt_init_task can raise this flag. When it does, the task pointer is left as it is
        // and the caller waits for the close event instead of answering at once.
        uint32_t closing_flag = 0;
        if (ret == 0 && record->creation == TM_CREATE_MAGNET)
            ret = bt_init_magnet_task(record, *task);
        else if (ret == 0)
            ret = bt_init_task(record, *task, &closing_flag);
        *closing = closing_flag != 0;
        if (ret != 0 && !*closing)
            *task = nullptr; // the failed creation released the record
        return ret;
    }
    case TM_CREATE_EMULE:
        return emule_create_task(record, task);
    default:
        return TM_ERR_BAD_KIND;
    }
}

// ---- refresh ------------------------------------------------------------------------

void tell_ended(uint32_t task_id)
{
    // The pointer is loaded once, so another thread setting it to null between the test and the
    // call cannot lead to a call through null.
    if (auto handler = g_ended_handler.load())
        handler(task_id);
}

// After a critical error the tables are left alone and keep the rows they had.
void refresh_tables(void)
{
    if (get_critical_error() != 0)
        return;
    tm_tables_refresh(&g_tm->tasks, update_task, tell_ended);
}

// A held task counts as active too, so it still gets upkeep and is covered by
// tm_pause_download_except_task.
bool is_active(const GQ_TASK *task)
{
    return task->state == GQ_STATE_RUNNING || task->state == GQ_STATE_HELD;
}

// The data managers' once-a-second housekeeping of the running tasks.
void upkeep_tasks(void)
{
    LIST *tasks = &g_tm->tasks;
    for (LIST_ITERATOR it = list_begin(tasks); it != list_end(tasks); it = list_next(it)) {
        GQ_TASK *task = reinterpret_cast<GQ_TASK *>(it->data);
        if (!is_active(task))
            continue;
        // eMule tasks match neither branch and get no upkeep here.
        if (task->kind == GQ_TASK_URL)
            dm_handle_extra_things(&pt_of(task)->data_manager);
        else if (task->kind == GQ_TASK_BT)
            bt_data_manager_on_time(task);
    }
}

// The first task in list order for which match answers true; null when none.
template <typename MATCH> GQ_TASK *find_task_by(MATCH match)
{
    // Without a record there is no list to walk, so the existence lookups answer 0 and the connect
    // manager lookup answers null.
    if (!g_tm)
        return nullptr;
    LIST *tasks = &g_tm->tasks;
    for (LIST_ITERATOR it = list_begin(tasks); it != list_end(tasks); it = list_next(it)) {
        GQ_TASK *task = reinterpret_cast<GQ_TASK *>(it->data);
        if (match(task))
            return task;
    }
    return nullptr;
}

int32_t on_refresh(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t)
{
    // The handler is also called for a cancelled timer, and must then leave the tasks alone. A
    // critical error skips the work but does not end the timer.
    if (g_tm && result != MSG_RESULT_CANCELLED && get_critical_error() == 0) {
        refresh_tables();
        cm_do_global_connect_dispatch();
        upkeep_tasks();
    }
    res_query_update_hub(); // also on the last call of a cancelled timer
    return 0;
}

void ensure_refresh_timer(void)
{
    // The count of -1 makes the timer repeat, where arm_soon passes 1 for a single run. Each
    // successful start comes through here, and the test for 0 keeps a second timer from being
    // armed.
    if (g_tm->refresh_timer == 0)
        start_timer(on_refresh, -1, REFRESH_MS, 0, 0, &g_tm->refresh_timer);
}

// ---- the task list --------------------------------------------------------------------

int register_task(GQ_TASK *task, uint32_t *id_out)
{
    // Ids rise by one and go from 0xFFFFFFFF back to 1, so 0 is never given to a task.
    uint32_t id = g_tm->last_task_id == 0xFFFFFFFFu ? 1 : g_tm->last_task_id + 1;
    // A BitTorrent task needs its pool row before it is listed. The row is taken under the new id,
    // and must be given back under that same id if the push fails.
    if (task->kind == GQ_TASK_BT) {
        GQ_BT_FILE_POOL_ROW *row = nullptr;
        int ret = tm_bt_pool_take(id, &row);
        if (ret != 0)
            return ret;
        bt_get_file_info_pool(task, row);
    }
    int ret = list_push(&g_tm->tasks, reinterpret_cast<uintptr_t>(task));
    if (ret != 0) {
        tm_bt_pool_release(id);
        return ret;
    }
    // The id is recorded only after the push has succeeded. If registration fails when the last id
    // is 7, the counter stays at 7 and the next task is again offered 8.
    task->task_id = id;
    g_tm->last_task_id = id;
    ++g_tm->task_count;
    *id_out = id;
    return 0;
}

void unlist_task(GQ_TASK *task)
{
    LIST *tasks = &g_tm->tasks;
    for (LIST_ITERATOR it = list_begin(tasks); it != list_end(tasks); it = list_next(it)) {
        if (reinterpret_cast<GQ_TASK *>(it->data) == task) {
            // Returns straight after the erase, because the iterator must not be advanced once its
            // node is gone. The count drops only when the task was found, which keeps it equal to
            // the list's length.
            list_erase(tasks, it);
            --g_tm->task_count;
            return;
        }
    }
}

int check_create(void)
{
    if (!g_tm)
        return OV_ERR_GENERIC;
    // Idle and stopped tasks count towards the limit as well, since a task leaves the count only
    // when it is deleted.
    if (g_tm->task_count >= g_tm->max_tasks)
        return TM_ERR_TASK_LIMIT;
    return g_tm->pending ? TM_ERR_CALL_PENDING : 0;
}

} // namespace

void tm_set_module_probe(tm_module_probe probe)
{
    g_probe = probe;
}

int tm_init(void *proxy)
{
    // A second start is refused before anything is touched, so the running engine keeps its state.
    if (g_tm)
        return TM_ERR_ALREADY_EXISTS;
    tm_mini_http_reset();
    tm_post_open();
    int ret = start_modules();
    if (ret == 0) {
        ret = create_record(static_cast<const GQ_PROXY_INFO *>(proxy));
        // At this point all modules are up, so all are stopped. create_record fails only before it
        // sets g_tm, which therefore stays null and lets a later tm_init try again.
        if (ret != 0)
            stop_modules(k_module_count);
    }
    if (ret != 0)
        tm_post_close();
    return ret;
}

int tm_uninit(void *)
{
    // The loop is over: no call posted from now on would ever be answered.
    tm_post_close();
    if (!g_tm)
        return OV_ERR_GENERIC;
    // Tasks have to be deleted before the stop; while one is listed, the record and the modules
    // stay up.
    if (g_tm->task_count != 0)
        return TM_ERR_CANNOT_DELETE;
    tm_query_uninit();
    // Reverses the order of tm_init, so the record's timers and tables are released while the
    // modules are still up.
    free_record();
    stop_modules(k_module_count);
    return 0;
}

int tm_check_manager(void)
{
    return g_tm ? 0 : OV_ERR_GENERIC;
}

int tm_find_task(uint32_t task_id, GQ_TASK **task)
{
    // The codes tell apart a missing record, an empty list and an unknown id. The task pointer is
    // written only on success.
    if (!g_tm)
        return OV_ERR_GENERIC;
    if (g_tm->task_count == 0)
        return TM_ERR_NO_TASKS;
    LIST *tasks = &g_tm->tasks;
    for (LIST_ITERATOR it = list_begin(tasks); it != list_end(tasks); it = list_next(it)) {
        GQ_TASK *found = reinterpret_cast<GQ_TASK *>(it->data);
        if (found->task_id == task_id) {
            *task = found;
            return 0;
        }
    }
    return TM_ERR_NO_SUCH_TASK;
}

int tm_get_all_task_id(uint32_t *count, uint32_t *ids)
{
    if (!g_tm)
        return OV_ERR_GENERIC;
    // The whole array is cleared first, so ids reads as zeros on the error returns below.
    for (uint32_t i = 0; i < *count; ++i)
        ids[i] = 0;
    if (g_tm->task_count == 0)
        return TM_ERR_NO_TASKS;
    // Reports the size needed and copies no id: with room for 2 and 3 tasks listed, the count
    // becomes 3 and the caller can retry with a larger array.
    if (*count < g_tm->task_count) {
        *count = g_tm->task_count;
        return TM_ERR_ARRAY_TOO_SMALL;
    }
    uint32_t n = 0;
    LIST *tasks = &g_tm->tasks;
    for (LIST_ITERATOR it = list_begin(tasks); it != list_end(tasks); it = list_next(it))
        ids[n++] = reinterpret_cast<GQ_TASK *>(it->data)->task_id;
    *count = n;
    return 0;
}

int tm_set_max_tasks(uint32_t n)
{
    if (!g_tm)
        return OV_ERR_GENERIC;
    g_tm->max_tasks = n + 1;
    return settings_set_int_item("system.max_tasks", static_cast<int32_t>(n + 1));
}

void tm_create_task(TM_CALL *call)
{
    // The cast is valid because TM_CALL is the first member of the create record; the same holds
    // for TM_TASK_CALL in the handlers below.
    TM_CREATE_CALL *record = reinterpret_cast<TM_CREATE_CALL *>(call);
    int ret = check_create();
    if (ret != 0) {
        tm_finish_call(call, ret);
        return;
    }
    // Parked before the creator runs, so a failure that has to wait for a file finds its call
    // already in place.
    g_tm->pending = call;
    GQ_TASK *task = nullptr;
    bool closing = false;
    ret = run_creator(record, &task, &closing);
    // A failed creation waits when the creator reports a close or leaves a task behind. The call
    // then stays in pending, and further creates and deletes get TM_ERR_CALL_PENDING until the
    // close event. Other failures are answered at once.
    if (ret != 0 && (closing || task)) {
        g_tm->pending_result = ret; // answered when the file is closed
        return;
    }
    g_tm->pending = nullptr;
    if (ret == 0) {
        ret = register_task(task, record->task_id);
        // The task never got into the list, so no later delete could reach it; its kind has to
        // remove it here.
        if (ret != 0)
            kind_ops(task)->remove(task);
    }
    tm_finish_call(call, ret);
}

void tm_start_task(TM_CALL *call)
{
    GQ_TASK *task = nullptr;
    int ret = tm_find_task(reinterpret_cast<TM_TASK_CALL *>(call)->task_id, &task);
    // Only an idle task can be started; a stopped, succeeded or failed one gets
    // TM_ERR_ALREADY_STARTED as well.
    if (ret == 0 && task->state != GQ_STATE_IDLE)
        ret = TM_ERR_ALREADY_STARTED;
    if (ret == 0) {
        const KIND_OPS *ops = kind_ops(task);
        ret = ops ? ops->start(task) : TM_ERR_BAD_KIND;
    }
    if (ret == 0) {
        // Refreshing now puts the new state into the tables without a wait of up to a second for
        // the timer.
        refresh_tables();
        ensure_refresh_timer();
    }
    tm_finish_call(call, ret);
}

void tm_stop_task(TM_CALL *call)
{
    GQ_TASK *task = nullptr;
    int ret = tm_find_task(reinterpret_cast<TM_TASK_CALL *>(call)->task_id, &task);
    if (ret == 0) {
        // An active task gets one more refresh before it stops, so the tables take its figures
        // while it is still active. A task that has already ended may be stopped too, without this
        // refresh; an idle or stopped one is refused.
        if (task->state == GQ_STATE_RUNNING || task->state == GQ_STATE_HELD)
            refresh_tables();
        else if (task->state == GQ_STATE_IDLE || task->state == GQ_STATE_STOPPED)
            ret = TM_ERR_NOT_STARTED;
    }
    if (ret == 0) {
        vdm_vod_stop_task(task->task_id);
        const KIND_OPS *ops = kind_ops(task);
        ret = ops ? ops->stop(task) : TM_ERR_BAD_KIND;
    }
    tm_finish_call(call, ret);
}

void tm_delete_task(TM_CALL *call)
{
    GQ_TASK *task = nullptr;
    int ret = tm_find_task(reinterpret_cast<TM_TASK_CALL *>(call)->task_id, &task);
    // A running, held, succeeded or failed task must be stopped before it can be deleted.
    if (ret == 0 && task->state != GQ_STATE_IDLE && task->state != GQ_STATE_STOPPED)
        ret = TM_ERR_CANNOT_DELETE;
    if (ret == 0 && g_tm->pending)
        ret = TM_ERR_CALL_PENDING;
    // The kind is checked before anything changes, so a refused delete leaves the list, the pool
    // and the pending slot as they were.
    const KIND_OPS *ops = ret == 0 ? kind_ops(task) : nullptr;
    if (ret == 0 && !ops)
        ret = TM_ERR_BAD_KIND;
    if (ret != 0) {
        tm_finish_call(call, ret);
        return;
    }
    g_tm->pending = call;
    // Copied now because the record may be freed by the remove below, while the tables still have
    // to be cleared under this id.
    uint32_t id = task->task_id;
    vdm_vod_stop_task(id); // a task read while idle is bound to a VOD manager
    if (task->kind == GQ_TASK_BT)
        tm_bt_pool_release(id);
    // Unlisted before the remove, so no refresh or lookup can reach a record that may already be
    // freed.
    unlist_task(task);
    ret = ops->remove(task); // the record may be gone after this
    tm_tables_clear_task(id);
    // With no task left there is nothing to refresh. The zero lets ensure_refresh_timer arm a new
    // timer at the next start.
    if (g_tm->task_count == 0 && g_tm->refresh_timer) {
        cancel_timer(g_tm->refresh_timer);
        g_tm->refresh_timer = 0;
    }
    // A file still closing is not a failure: the delete is answered with 0 once the close event
    // arrives, and until then it holds the pending slot.
    if (ret == TM_ERR_FILE_CLOSING) {
        g_tm->pending_result = 0; // answered when the file is closed
        return;
    }
    g_tm->pending = nullptr;
    tm_finish_call(call, ret);
}

void tm_signal_sevent_handle(void)
{
    // A close event with no parked call is ignored.
    if (!g_tm || !g_tm->pending)
        return;
    TM_CALL *call = g_tm->pending;
    // The slot is emptied before the answer goes out, so the next create or delete is not refused
    // as pending. The result was stored when the call was parked: the creator's error code for a
    // create, 0 for a delete.
    g_tm->pending = nullptr;
    tm_finish_call(call, g_tm->pending_result);
}

void tm_refresh_now(void)
{
    if (g_tm)
        refresh_tables();
}

namespace
{

int32_t on_refresh_soon(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result == MSG_RESULT_CANCELLED || !g_tm)
        return 0;
    // Cleared before the refresh, so a request made during it arms a new timer instead of being
    // taken as already pending.
    g_tm->soon_timer = 0;
    if (get_critical_error() == 0)
        refresh_tables();
    return 0;
}

// A one-shot timer on the next turn, unless one is already pending in slot.
void arm_soon(MSG_CALLBACK handler, uint32_t *slot)
{
    // Several requests in one turn share one timer. If the start fails, the slot goes back to 0 so
    // that a later request can try again.
    if (*slot == 0 && start_timer(handler, 1, 0, 0, 0, slot) != 0)
        *slot = 0;
}

} // namespace

void tm_refresh_soon(void)
{
    if (g_tm)
        arm_soon(on_refresh_soon, &g_tm->soon_timer);
}

namespace
{

int32_t on_upkeep_soon(const MSG_INFO *, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result == MSG_RESULT_CANCELLED || !g_tm)
        return 0;
    // Cleared before the sweep for the same reason as in on_refresh_soon: event work asked for
    // during it gets a turn of its own.
    g_tm->upkeep_timer = 0;
    if (get_critical_error() != 0)
        return 0;
    LIST *tasks = &g_tm->tasks;
    for (LIST_ITERATOR it = list_begin(tasks); it != list_end(tasks); it = list_next(it)) {
        GQ_TASK *task = reinterpret_cast<GQ_TASK *>(it->data);
        if (is_active(task) && task->kind == GQ_TASK_BT)
            bt_data_manager_on_event(task);
    }
    return 0;
}

} // namespace

void tm_upkeep_soon(void)
{
    if (g_tm)
        arm_soon(on_upkeep_soon, &g_tm->upkeep_timer);
}

void tm_set_task_ended_handler(void (*handler)(uint32_t task_id))
{
    g_ended_handler = handler;
}

int tm_is_task_exist_by_url(const char *url)
{
    return find_task_by([url](GQ_TASK *task) {
               // The kind is tested first, so the pt_ function sees URL tasks only. Just an answer
               // of 1 counts as a match; any other code means no.
               return task->kind == GQ_TASK_URL && pt_is_task_exist_by_url(task, url) == 1;
           }) != nullptr;
}

int tm_is_task_exist_by_cid(const uint8_t *cid)
{
    return find_task_by([cid](GQ_TASK *task) {
               return task->kind == GQ_TASK_URL && pt_is_task_exist_by_cid(task, cid) == 1;
           }) != nullptr;
}

int tm_is_task_exist_by_gcid(const uint8_t *gcid)
{
    // Each kind is asked through its own function, and a kind not listed here never matches.
    return find_task_by([gcid](GQ_TASK *task) {
               switch (task->kind) {
               case GQ_TASK_URL:
                   return pt_is_task_exist_by_gcid(task, gcid) == 1;
               case GQ_TASK_BT:
                   return bt_is_task_exist_by_gcid(task, gcid) == 1;
               case GQ_TASK_EMULE:
                   return emule_is_task_exist_by_gcid(task, gcid) == 1;
               default:
                   return false;
               }
           }) != nullptr;
}

int tm_is_task_exist_by_info_hash(const uint8_t *info_hash)
{
    return find_task_by([info_hash](GQ_TASK *task) {
               return task->kind == GQ_TASK_BT && !bt_is_magnet_task(task) &&
                      bt_is_task_exist_by_info_hash(task, info_hash) == 1;
           }) != nullptr;
}

CONNECT_MANAGER *tm_get_task_connect_manager(const uint8_t *gcid, uint32_t *file_index)
{
    CONNECT_MANAGER *found = nullptr;
    // Used as a walk that stops early: the lambda stores the manager in found, and the task that
    // find_task_by returns is dropped. A task that matches but yields a null manager does not end
    // the walk. The file index has meaning only when the result is not null.
    find_task_by([&](GQ_TASK *task) {
        switch (task->kind) {
        case GQ_TASK_EMULE: // an eMule task answers whatever the id
            *file_index = 0;
            found = task->connect_manager;
            break;
        case GQ_TASK_BT:
            found = bt_get_task_connect_manager(task, gcid, file_index);
            break;
        case GQ_TASK_URL:
            if (pt_is_task_exist_by_gcid(task, gcid) == 1) {
                *file_index = CM_MAIN_MANAGER;
                found = task->connect_manager;
            }
            break;
        default:
            break;
        }
        return found != nullptr;
    });
    return found;
}

int tm_pause_download_except_task(GQ_TASK *task, uint32_t pause)
{
    if (!g_tm)
        return OV_ERR_GENERIC;
    void *record = nullptr;
    int ret = begin_write_data(&record);
    if (ret != 0)
        return ret;
    LIST *tasks = &g_tm->tasks;
    for (LIST_ITERATOR it = list_begin(tasks); it != list_end(tasks); it = list_next(it)) {
        GQ_TASK *other = reinterpret_cast<GQ_TASK *>(it->data);
        // Skips the task that plays, tasks of other kinds, and URL tasks that are neither running
        // nor held.
        if (other == task || other->kind != GQ_TASK_URL || !is_active(other))
            continue;
        CONNECT_MANAGER *cm = other->connect_manager;
        if (pause) {
            // Pipes already paused are left alone, so a repeated pause call changes nothing for
            // that task.
            if (cm_is_pause_pipes(cm))
                continue;
            ret = cm_pause_pipes(cm);
            // Leaves the loop rather than the function, so that end_write_data still runs. Tasks
            // paused before the failure stay paused, and the failing task's dispatcher is not
            // stopped.
            if (ret != 0)
                break;
            // Only tasks whose pipes were paused here lose their dispatcher; the resume branch
            // likewise restarts it only for tasks whose pipes it finds paused.
            ds_stop_dispatcher(other->dispatcher);
        } else if (cm_is_pause_pipes(cm)) {
            pt_set_cdn_mode(other, 1);
            cm_resume_pipes(cm);
            ds_start_dispatcher(other->dispatcher);
        }
    }
    end_write_data();
    return ret;
}

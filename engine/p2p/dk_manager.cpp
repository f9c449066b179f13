// The module: per kind a manager with a repeating tick, the registered
// queries with their lookups, and the entry points of the core. A manager is
// made by the first query of its kind and lives on for a number of idle ticks
// after the last one goes, so that a new query reuses its table.
#include "asyn_frame.h"
#include "dht_internal.h"
#include "kad_internal.h"
#include "ov_errors.h"
#include "ov_random.h"
#include "ov_string.h"

namespace
{

// The calls for one kind's lookups, picked by task->kind. create and destroy bracket the task's
// life, while init and uninit bracket a single run, so a task that is repeated goes through init
// and uninit several times between one create and one destroy.
struct DK_TASK_LOGIC {
    int (*create)(DK_TASK *task);
    int (*init)(DK_TASK *task);
    int (*update)(DK_TASK *task);
    int (*uninit)(DK_TASK *task);
    void (*destroy)(DK_TASK *task);
};

struct DK_MANAGER {
    LIST tasks; // DK_TASK pointers
    // Counts ticks without tasks. Zero also means that the routing table gets its update on the
    // next tick, so the table rests while the manager only waits to expire.
    uint32_t idle;
    uint32_t kind;
    // Message id of the repeating timer. on_tick compares it, so a tick from an earlier manager of
    // the same kind does not drive this one.
    uint32_t timer;
};

// A DHT ping is the same whatever the node's version.
int dht_build_ping(uint8_t, char **packet, uint32_t *length)
{
    return dht_build_ping_cmd(packet, length);
}

// Indexed by kind, so the rows must stay in the order DK_DHT = 0, DK_KAD = 1. The receive and ping
// paths reach the protocol only through this table.
const DK_KIND_OPS k_ops[DK_KIND_COUNT] = {
    {DK_DHT_ID_LEN, dht_build_ping, dht_build_find_node_cmd, dht_find_node_response_handler,
     dht_recv_handle_recv_packet},
    {DK_KAD_ID_LEN, kad_build_ping_cmd, kad_build_find_node_cmd, kad_find_node_response_handler,
     kad_recv_handle_recv_packet},
};

DK_TASK_LOGIC g_logic[DK_KIND_COUNT];
DK_MANAGER *g_managers[DK_KIND_COUNT];
R_RANDOM_STRUCT g_random;
bool g_started;

// Frees a task that is no longer in any list; callers take it out first. An idle task has had no
// successful init, so uninit is left out for it and only destroy runs. The logic goes before the
// memory because it works on the task.
void dk_task_destroy(DK_TASK *task)
{
    const DK_TASK_LOGIC &logic = g_logic[task->kind];
    if (task->status != DK_TASK_IDLE)
        logic.uninit(task);
    logic.destroy(task);
    ov_free(task);
}

void dk_task_timeout(DK_TASK *task)
{
    const DK_TASK_LOGIC &logic = g_logic[task->kind];
    if (task->status == DK_TASK_RUNNING) {
        logic.update(task);
    } else if (task->status == DK_TASK_FINISHED) {
        // The lookup rests, then runs again while the query stays registered.
        if (task->counter == 0)
            logic.uninit(task);
        // With an interval of 2, the first tick of the rest runs uninit and sets the counter to 1,
        // the second makes it 2, and the third makes it 3, which is above 2, so init runs and the
        // counter returns to 0.
        if (++task->counter > (uint32_t)dk_setting()->res_query_interval) {
            if (logic.init(task) == 0)
                task->status = DK_TASK_RUNNING;
            task->counter = 0;
        }
    }
}

// Takes down everything that dk_manager_create built, and does nothing for a kind without a
// manager. The settings and the node pools must still exist, since the table is saved and its
// nodes are given back on the way.
void dk_manager_destroy(uint32_t kind)
{
    DK_MANAGER *m = g_managers[kind];
    if (!m)
        return;
    // Cleared before the teardown, so that on_tick and the entry points no longer find a manager
    // that is half gone.
    g_managers[kind] = nullptr;
    uintptr_t value = 0;
    // Tasks go first, while the table and socket of their kind are still there.
    while (list_size(&m->tasks) > 0 && list_pop(&m->tasks, &value) == 0)
        dk_task_destroy(reinterpret_cast<DK_TASK *>(value));
    dk_routing_table_destory(kind);
    sh_try_destory(kind);
    if (m->timer)
        cancel_timer(m->timer);
    ov_free(m);
}

void dk_manager_time_out(DK_MANAGER *m)
{
    // On the first tick after the last query goes, idle is still 0 and the table is updated once
    // more. With manager_idle_count at 3, idle then rises to 1, 2 and 3, and the fourth empty tick
    // makes it 4 and destroys the manager.
    if (m->idle == 0)
        rt_update(rt_ptr(m->kind));
    for (LIST_ITERATOR it = list_begin(&m->tasks); it != list_end(&m->tasks); it = list_next(it))
        dk_task_timeout(reinterpret_cast<DK_TASK *>(it->data));
    if (list_size(&m->tasks) > 0) {
        m->idle = 0;
    } else if (++m->idle > (uint32_t)dk_setting()->manager_idle_count) {
        // This frees m, so nothing may touch the manager after this call.
        dk_manager_destroy(m->kind);
    }
}

int32_t on_tick(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t msg_id)
{
    // user_data carries the kind given to start_timer. It is checked before it indexes the array.
    if (result == MSG_RESULT_CANCELLED || info->user_data >= DK_KIND_COUNT)
        return 0;
    DK_MANAGER *m = g_managers[info->user_data];
    if (m && m->timer == msg_id)
        dk_manager_time_out(m);
    return 0;
}

// Builds socket, table and timer in that order and undoes the earlier steps when a later one
// fails. The manager is entered in g_managers only when all three exist, so a failed call leaves
// the kind as it was.
int dk_manager_create(uint32_t kind)
{
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(DK_MANAGER), &mem);
    if (ret != 0)
        return ret;
    DK_MANAGER *m = static_cast<DK_MANAGER *>(mem);
    *m = DK_MANAGER{};
    m->kind = kind;
    list_init(&m->tasks);
    // The socket has to come first: creating the table already runs one update, and ph_update
    // returns an error when the kind has no socket handler.
    ret = sh_create(kind);
    if (ret == 0 && (ret = dk_routing_table_create(kind)) != 0)
        sh_try_destory(kind);
    // The timer is the last step that can fail, so no error path has to cancel it. The count of -1
    // makes it repeat, and the kind travels along as user data.
    if (ret == 0 && (ret = start_timer(on_tick, -1, (uint32_t)dk_setting()->time_out_interval, 0,
                                       kind, &m->timer)) != 0) {
        dk_routing_table_destory(kind);
        sh_try_destory(kind);
    }
    if (ret != 0) {
        ov_free(m);
        return ret;
    }
    g_managers[kind] = m;
    return 0;
}

DK_TASK *find_task(DK_MANAGER *m, uintptr_t user, LIST_ITERATOR *where)
{
    for (LIST_ITERATOR it = list_begin(&m->tasks); it != list_end(&m->tasks); it = list_next(it)) {
        DK_TASK *task = reinterpret_cast<DK_TASK *>(it->data);
        if (task->user == user) {
            if (where)
                *where = it;
            return task;
        }
    }
    return nullptr;
}

// A requester may have one lookup per kind, and a key one requester. The length is tested before
// the bytes, so the comparison never runs over keys of different lengths.
bool clashes(DK_MANAGER *m, const uint8_t *key, uint32_t key_len, uintptr_t user)
{
    for (LIST_ITERATOR it = list_begin(&m->tasks); it != list_end(&m->tasks); it = list_next(it)) {
        DK_TASK *task = reinterpret_cast<DK_TASK *>(it->data);
        if (task->user == user || task->key_len != key_len ||
            ov_memcmp(task->key, key, key_len) == 0)
            return true;
    }
    return false;
}

} // namespace

const DK_KIND_OPS *dk_kind_ops(uint32_t kind)
{
    return kind < DK_KIND_COUNT ? &k_ops[kind] : nullptr;
}

int dk_random_bytes(uint8_t *out, uint32_t length)
{
    return R_GenerateBytes(out, length, &g_random);
}

int dk_init_module(void)
{
    // A repeated call succeeds without doing anything, so one dk_uninit_module undoes any number
    // of calls.
    if (g_started)
        return 0;
    int ret = dk_setting_init();
    if (ret != 0)
        return ret;
    ret = R_RandomCreate(&g_random);
    if (ret == 0)
        ret = dk_pools_create();
    if (ret != 0) {
        dk_setting_uninit();
        return ret;
    }
    g_logic[DK_DHT] = {dht_task_logic_create, dht_task_logic_init, dht_task_logic_update,
                       dht_task_logic_uninit, dht_task_logic_destory};
    g_logic[DK_KAD] = {kad_task_logic_create, kad_task_logic_init, kad_task_logic_update,
                       kad_task_logic_uninit, kad_task_logic_destory};
    g_started = true;
    return 0;
}

int dk_uninit_module(void)
{
    if (!g_started)
        return 0;
    // Managers go before the pools and the settings: their tables hold pool nodes, and saving a
    // table reads the settings for its path and node count.
    for (uint32_t kind = 0; kind < DK_KIND_COUNT; ++kind)
        dk_manager_destroy(kind);
    dk_pools_destroy();
    for (DK_TASK_LOGIC &logic : g_logic)
        logic = DK_TASK_LOGIC{};
    dk_setting_uninit();
    dht_set_res_handler(nullptr);
    kad_set_res_handler(nullptr);
    g_started = false;
    return 0;
}

// Leaves the module started, with its pools, settings and handlers in place; only dk_uninit_module
// releases those.
int dk_close_managers(void)
{
    for (uint32_t kind = 0; kind < DK_KIND_COUNT; ++kind)
        dk_manager_destroy(kind);
    return 0;
}

uint32_t dk_sockets_closing(void)
{
    return sh_closing_count();
}

int dk_force_close_module_res(void)
{
    sh_forget_closing();
    return 0;
}

int dk_register_qeury(const uint8_t *key, uint32_t key_length, uintptr_t requester,
                      uint32_t size_lo, uint32_t size_hi, uint32_t kind)
{
    if (kind >= DK_KIND_COUNT || !g_started)
        return DK_ERR_BAD_KIND;
    if (!key || key_length != dk_kind_ops(kind)->id_len)
        return OV_ERR_INVALID_ARGUMENT;
    int ret = 0;
    // A manager made here stays even if the registration fails further down; it then expires
    // through its idle ticks.
    if (!g_managers[kind] && (ret = dk_manager_create(kind)) != 0)
        return ret;
    DK_MANAGER *m = g_managers[kind];
    if (clashes(m, key, key_length, requester))
        return DK_ERR_ALREADY_REGISTERED;
    void *mem = nullptr;
    if ((ret = ov_malloc(sizeof(DK_TASK), &mem)) != 0)
        return ret;
    DK_TASK *task = static_cast<DK_TASK *>(mem);
    *task = DK_TASK{};
    task->kind = kind;
    ov_memcpy(task->key, key, key_length);
    task->key_len = key_length;
    task->user = requester;
    // The cast comes before the shift, so the high half is not lost: size_hi 1 and size_lo 5 give
    // 4294967301.
    task->file_size = (uint64_t)size_hi << 32 | size_lo;
    const DK_TASK_LOGIC &logic = g_logic[kind];
    if ((ret = logic.create(task)) != 0) {
        ov_free(task);
        return ret;
    }
    if (kind == DK_KAD)
        kad_task_set_file_size(task, task->file_size);
    // From here the list holds the task. If the push fails, the task was never started, and
    // dk_task_destroy frees it together with what create made.
    if ((ret = list_push(&m->tasks, reinterpret_cast<uintptr_t>(task))) != 0) {
        dk_task_destroy(task);
        return ret;
    }
    // Ends a running idle count, so a manager close to expiry keeps its table for the new query.
    m->idle = 0;
    if (logic.init(task) == 0)
        task->status = DK_TASK_RUNNING;
    return 0;
}

int dk_unregister_qeury(uintptr_t requester, uint32_t kind)
{
    DK_MANAGER *m = kind < DK_KIND_COUNT ? g_managers[kind] : nullptr;
    LIST_ITERATOR where = nullptr;
    DK_TASK *task = m ? find_task(m, requester, &where) : nullptr;
    // An unknown requester or kind counts as success, so unregistering twice is harmless.
    if (!task)
        return 0;
    // Erased before it is destroyed, so the list never holds a freed task.
    list_erase(&m->tasks, where);
    dk_task_destroy(task);
    return 0;
}

int dht_add_routing_nodes(uintptr_t requester, void *nodes)
{
    DK_MANAGER *m = g_managers[DK_DHT];
    DK_TASK *task = m ? find_task(m, requester, nullptr) : nullptr;
    if (!task || !nodes)
        return 0;
    LIST *list = static_cast<LIST *>(nodes);
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
        const DK_NODE_ADDR *node = reinterpret_cast<const DK_NODE_ADDR *>(it->data);
        // Forced, so the node is pinged even when the table is ready and would drop ordinary
        // requests. The same address also goes straight into this requester's lookup, without
        // waiting for the answer.
        rt_ping_node(DK_DHT, node->ip, node->port, 0, true);
        dht_add_node(task, node->ip, node->port);
    }
    return 0;
}

int kad_add_routing_node(uint32_t ip, uint16_t port, uint8_t version)
{
    return rt_ping_node(DK_KAD, ip, port, version, true);
}

int dht_register_res_handler(dht_res_handler handler)
{
    dht_set_res_handler(handler);
    return 0;
}

int kad_register_res_handler(kad_res_handler handler)
{
    kad_set_res_handler(handler);
    return 0;
}

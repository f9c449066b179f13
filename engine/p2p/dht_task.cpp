// The get_peers lookup of a registered DHT query: a node lookup towards the
// info hash whose answers may carry peers, which go to the registered
// receiver with the query's user.
#include "dht_internal.h"
#include "ov_string.h"

namespace
{

struct DHT_LOOKUP {
    FIND_NODE_HANDLER fnh; // first: the receive path sees the lookup as its handler
    uintptr_t user;
};

dht_res_handler g_res_handler;

DHT_LOOKUP *lookup_of(DK_TASK *task)
{
    return static_cast<DHT_LOOKUP *>(task->lookup);
}

} // namespace

void dht_set_res_handler(dht_res_handler handler)
{
    g_res_handler = handler;
}

void dht_res_nofity(uintptr_t user, uint32_t ip, uint16_t port)
{
    if (g_res_handler)
        g_res_handler(user, ip, port);
}

const uint8_t *dht_lookup_info_hash(FIND_NODE_HANDLER *h)
{
    return h->target.bytes;
}

// The cast holds only for a handler embedded in a DHT_LOOKUP; one allocated by fnh_create has no
// user stored behind it.
uintptr_t dht_lookup_user(FIND_NODE_HANDLER *h)
{
    return reinterpret_cast<DHT_LOOKUP *>(h)->user;
}

int dht_task_logic_create(DK_TASK *task)
{
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(DHT_LOOKUP), &mem);
    if (ret != 0)
        return ret;
    DHT_LOOKUP *lookup = static_cast<DHT_LOOKUP *>(mem);
    // Leaves the lookup finished with empty lists, so an uninit or destroy that comes before any
    // init has valid lists to clear.
    fnh_construct(&lookup->fnh);
    lookup->user = 0;
    task->lookup = lookup;
    return 0;
}

int dht_task_logic_init(DK_TASK *task)
{
    DHT_LOOKUP *lookup = lookup_of(task);
    int ret = fnh_init(DK_DHT, &lookup->fnh, task->key, task->key_len, DHT_REQUEST_GET_PEERS);
    if (ret != 0)
        return ret;
    // fnh_init installs the plain find-node builder and response, so both replacements must follow
    // it on each init.
    find_node_set_build_cmd_handler(&lookup->fnh, dht_build_get_peers_cmd);
    find_node_set_response_handler(&lookup->fnh, get_peers_response_handler);
    lookup->user = task->user;
    return 0;
}

int dht_task_logic_update(DK_TASK *task)
{
    DHT_LOOKUP *lookup = lookup_of(task);
    fnh_update(&lookup->fnh);
    if (fnh_get_status(&lookup->fnh) == FNH_FINISHED)
        task->status = DK_TASK_FINISHED;
    return 0;
}

// Ends the lookup but keeps its memory, so the same task can be initialised again;
// dht_task_logic_destory releases it.
int dht_task_logic_uninit(DK_TASK *task)
{
    DHT_LOOKUP *lookup = lookup_of(task);
    fnh_uninit(&lookup->fnh);
    lookup->user = 0;
    return 0;
}

void dht_task_logic_destory(DK_TASK *task)
{
    DHT_LOOKUP *lookup = lookup_of(task);
    if (!lookup)
        return;
    // Must run before the free: it empties the lists and makes the socket handler clear the
    // answers tied to this address.
    fnh_uninit(&lookup->fnh);
    ov_free(lookup);
    task->lookup = nullptr;
}

int dht_add_node(DK_TASK *task, uint32_t ip, uint16_t port)
{
    DHT_LOOKUP *lookup = lookup_of(task);
    // A running lookup ignores the contact and still returns 0, so success does not prove that it
    // was queued.
    if (fnh_get_status(&lookup->fnh) == FNH_RUNNING)
        return 0;
    return fnh_add_node(&lookup->fnh, ip, port);
}

// The source lookup of a registered Kad query: a node lookup towards the file
// hash whose answering nodes are then asked for sources (and told of this
// device as one); each source found goes to the registered receiver.
#include "kad_internal.h"
#include "ov_mem.h"

namespace
{

struct KAD_LOOKUP;

// The search-answer handler: its first field marks it as one (kad_recv.cpp).
struct KAD_SEARCH_HANDLER {
    fnh_response_fn response;
    uintptr_t user;
    KAD_LOOKUP *lookup;
};

struct KAD_LOOKUP {
    FIND_NODE_HANDLER fnh; // first: the receive path sees the lookup as its handler
    // Each search hands this member's address to the socket handler, so it must be cleared there
    // before the lookup is freed.
    KAD_SEARCH_HANDLER search;
    LIST sources; // NODE_INFO pointers: nodes to search and publish at
    uint64_t file_size;
};

// One receiver serves all lookups; while it is null, results are dropped.
kad_res_handler g_res_handler;

KAD_LOOKUP *lookup_of(DK_TASK *task)
{
    return static_cast<KAD_LOOKUP *>(task->lookup);
}

void clear_sources(KAD_LOOKUP *lookup)
{
    uintptr_t value = 0;
    while (list_size(&lookup->sources) > 0 && list_pop(&lookup->sources, &value) == 0)
        node_info_destroy(reinterpret_cast<NODE_INFO *>(value));
}

// A node that answered a node request joins the nodes to search at.
void find_node_wrap_handler(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port, void *answer)
{
    kad_find_node_response_handler(h, ip, port, answer);
    KAD_LOOKUP *lookup = reinterpret_cast<KAD_LOOKUP *>(h);
    NODE_INFO *info = nullptr;
    uint8_t version = static_cast<const KAD_NODE_ANSWER *>(answer)->version;
    // Nodes already queued are not looked for, so one that answers twice is listed twice. A node
    // that can't be queued is destroyed here.
    if (node_info_create(DK_KAD, ip, port, nullptr, 0, version, &info) == 0 &&
        list_push(&lookup->sources, reinterpret_cast<uintptr_t>(info)) != 0)
        node_info_destroy(info);
}

// One search and one publish for each of the first nodes of the source list.
void find_source_find(KAD_LOOKUP *lookup)
{
    const DK_SETTING *s = dk_setting();
    SOCKET_HANDLER *sh = sh_ptr(DK_KAD);
    if (!sh || list_size(&lookup->sources) == 0)
        return;
    lookup->fnh.idle_ticks = 0;
    const uint8_t *hash = lookup->fnh.target.bytes;
    // The count is fixed before the loop, so nodes pushed back don't lengthen the round: with 5
    // queued and a limit of 3, three are handled.
    uint32_t batch = list_size(&lookup->sources);
    if (batch > (uint32_t)s->once_find_node_num)
        batch = (uint32_t)s->once_find_node_num;
    for (uint32_t i = 0; i < batch; ++i) {
        uintptr_t value = 0;
        list_pop(&lookup->sources, &value);
        NODE_INFO *info = reinterpret_cast<NODE_INFO *>(value);
        char *packet = nullptr;
        uint32_t length = 0;
        int ret =
            kad_build_find_source_cmd(hash, info->version, lookup->file_size, &packet, &length);
        if (ret == 0)
            ret = sh_send_packet(sh, info->ip, info->port, packet, length, &lookup->search,
                                 kad_search_key(hash));
        // A failed build or send ends the round and returns the node to the front without raising
        // its send count, so the next round starts with it.
        if (ret != 0) {
            if (list_insert(&lookup->sources, value, list_begin(&lookup->sources)) != 0)
                node_info_destroy(info);
            return;
        }
        if (kad_build_announce_source_cmd(hash, info->version, lookup->file_size, &packet,
                                          &length) == 0)
            sh_send_packet(sh, info->ip, info->port, packet, length, nullptr, 0);
        // The count rises before the test: from 0 with a limit of 3, a node is requeued after
        // sends 1 and 2 and destroyed after the third. A failed push destroys it as well.
        if (++info->send_count < (uint32_t)s->find_node_retry_times &&
            list_push(&lookup->sources, value) == 0)
            continue;
        node_info_destroy(info);
    }
}

// Shared by uninit and destory, so it can run twice on one lookup and each step must allow that.
// The search handler is withdrawn from the socket handler while the lookup still exists.
void find_source_uninit(KAD_LOOKUP *lookup)
{
    fnh_uninit(&lookup->fnh);
    SOCKET_HANDLER *sh = sh_ptr(DK_KAD);
    if (sh)
        sh_clear_resp_handler(sh, &lookup->search);
    lookup->search.user = 0;
    clear_sources(lookup);
}

} // namespace

// Here h is really the search member of a lookup, not a FIND_NODE_HANDLER. The node that answered
// leaves the source list, so later rounds don't search at it, and then the result is passed on.
void find_source_res_notify_handler(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port, void *answer)
{
    KAD_SEARCH_HANDLER *search = reinterpret_cast<KAD_SEARCH_HANDLER *>(h);
    KAD_LOOKUP *lookup = search->lookup;
    for (LIST_ITERATOR it = list_begin(&lookup->sources); it != list_end(&lookup->sources);) {
        // Taken before the erase, after which the current iterator can't be used. The loop runs on
        // after a match because a node can be listed more than once.
        LIST_ITERATOR next = list_next(it);
        NODE_INFO *info = reinterpret_cast<NODE_INFO *>(it->data);
        if (info->ip == ip && info->port == port) {
            node_info_destroy(info);
            list_erase(&lookup->sources, it);
        }
        it = next;
    }
    const KAD_SEARCH_RESULT *result = static_cast<const KAD_SEARCH_RESULT *>(answer);
    kad_res_nofity(search->user, result->id, result->tags);
}

const uint8_t *kad_search_handler_hash(void *handler)
{
    return static_cast<KAD_SEARCH_HANDLER *>(handler)->lookup->fnh.target.bytes;
}

void kad_set_res_handler(kad_res_handler handler)
{
    g_res_handler = handler;
}

void kad_res_nofity(uintptr_t user, const uint8_t *result_id, EMULE_TAG_LIST *tags)
{
    if (g_res_handler)
        g_res_handler(user, result_id, tags);
}

int kad_task_logic_create(DK_TASK *task)
{
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(KAD_LOOKUP), &mem);
    if (ret != 0)
        return ret;
    KAD_LOOKUP *lookup = static_cast<KAD_LOOKUP *>(mem);
    fnh_construct(&lookup->fnh);
    // The pointer back to the lookup ties it to this address: a copied lookup would still refer to
    // the old one.
    lookup->search = {find_source_res_notify_handler, 0, lookup};
    list_init(&lookup->sources);
    lookup->file_size = 0;
    task->lookup = lookup;
    return 0;
}

// Call after create, which allocates the lookup and sets the size to 0. The size goes into both
// the search and the publish packets.
void kad_task_set_file_size(DK_TASK *task, uint64_t file_size)
{
    lookup_of(task)->file_size = file_size;
}

int kad_task_logic_init(DK_TASK *task)
{
    KAD_LOOKUP *lookup = lookup_of(task);
    int ret = fnh_init(DK_KAD, &lookup->fnh, task->key, task->key_len, KAD_REQUEST_TYPE_SOURCE);
    if (ret != 0)
        return ret;
    find_node_set_response_handler(&lookup->fnh, find_node_wrap_handler);
    // Read once here, so the task's user value must be set before init.
    lookup->search.user = task->user;
    return 0;
}

int kad_task_logic_update(DK_TASK *task)
{
    KAD_LOOKUP *lookup = lookup_of(task);
    fnh_update(&lookup->fnh);
    // Once the node lookup has finished, no more searches are sent from here, even if sources are
    // still queued.
    if (fnh_get_status(&lookup->fnh) == FNH_FINISHED)
        task->status = DK_TASK_FINISHED;
    else
        find_source_find(lookup);
    return 0;
}

int kad_task_logic_uninit(DK_TASK *task)
{
    find_source_uninit(lookup_of(task));
    return 0;
}

// Accepts a task without a lookup and clears the pointer, so a repeated call does nothing.
void kad_task_logic_destory(DK_TASK *task)
{
    KAD_LOOKUP *lookup = lookup_of(task);
    if (!lookup)
        return;
    find_source_uninit(lookup);
    ov_free(lookup);
    task->lookup = nullptr;
}

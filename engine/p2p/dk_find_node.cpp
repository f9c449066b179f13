// The iterative node lookup shared by the tables' own lookups and the
// per-query lookups: contacts wait in a pending list, a few are asked each
// tick (each at most a set number of times), answers offer closer contacts
// through a filter, and the lookup ends after a number of idle ticks.
#include "dk_internal.h"
#include "ov_errors.h"
#include "ov_string.h"

namespace
{

// Compares instead of subtracting, since a difference of two uintptr_t values need not fit the
// int32_t result.
int32_t compare_keys(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

void clear_pending(FIND_NODE_HANDLER *h)
{
    uintptr_t value = 0;
    while (list_size(&h->pending) > 0 && list_pop(&h->pending, &value) == 0)
        node_info_destroy(reinterpret_cast<NODE_INFO *>(value));
}

// A key stays in the seen set after its contact was asked and dropped, so the same id, address and
// port are not queued twice in one lookup. Two contacts whose hashes collide count as one.
int fnh_add_node_with_id(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port, const uint8_t *id,
                         uint32_t id_len, uint8_t version)
{
    uint32_t key = dk_calc_key(id, id_len, ip, port);
    SET_ITERATOR found = nullptr;
    set_find_iterator(&h->seen, key, &found);
    if (found != set_end(&h->seen))
        return 0;
    NODE_INFO *info = nullptr;
    int ret = node_info_create(h->kind, ip, port, id, id_len, version, &info);
    if (ret != 0)
        return ret;
    ret = list_push(&h->pending, reinterpret_cast<uintptr_t>(info));
    if (ret != 0) {
        node_info_destroy(info);
        return ret;
    }
    return set_insert_node(&h->seen, key);
}

// Runs on each tick until the lookup leaves the seeding state, so a table that is still filling
// can supply more contacts; the seen set drops those offered before.
void fnh_find_target_from_rt(FIND_NODE_HANDLER *h)
{
    ROUTING_TABLE *t = rt_ptr(h->kind);
    if (!t)
        return;
    LIST nearest;
    list_init(&nearest);
    uint32_t count = h->seed_count;
    rt_get_nearest_nodes(t, &h->target, &nearest, &count);
    for (LIST_ITERATOR it = list_begin(&nearest); it != list_end(&nearest); it = list_next(it)) {
        K_NODE *node = reinterpret_cast<K_NODE *>(it->data);
        fnh_handler_new_peer(h, node->ip, node->port, node->id, node->id_len, node->version);
    }
    // Only the list entries go; the nodes belong to the table.
    list_clear(&nearest);
    if (h->answered >= (uint32_t)dk_setting()->find_node_from_rt_low_limit || rt_is_ready(h->kind))
        h->status = FNH_RUNNING;
}

void fnh_find(FIND_NODE_HANDLER *h)
{
    const DK_SETTING *s = dk_setting();
    ++h->idle_ticks;
    // With a limit of 3, the fourth idle tick in a row ends the lookup. A contact offered through
    // fnh_handler_new_peer also restarts the count, unless the seen set is over its limit.
    if (h->idle_ticks > (uint32_t)s->find_node_idle_count) {
        fnh_uninit(h);
        return;
    }
    // Returning before the reset below lets ticks without a socket or a pending contact count as
    // idle.
    SOCKET_HANDLER *sh = sh_ptr(h->kind);
    if (!sh || list_size(&h->pending) == 0)
        return;
    h->idle_ticks = 0;
    // The batch is fixed before the loop, so contacts put back for a retry do not lengthen it:
    // with 2 pending and a limit of 3, two requests go out. It also keeps the pops within the
    // list.
    uint32_t batch = list_size(&h->pending);
    if (batch > (uint32_t)s->once_find_node_num)
        batch = (uint32_t)s->once_find_node_num;
    for (uint32_t i = 0; i < batch; ++i) {
        uintptr_t value = 0;
        list_pop(&h->pending, &value);
        NODE_INFO *info = reinterpret_cast<NODE_INFO *>(value);
        char *packet = nullptr;
        uint32_t length = 0, key = 0;
        int ret = h->build(h, info, &packet, &length, &key);
        if (ret != 0) { // a contact that cannot be asked is dropped
            node_info_destroy(info);
            continue;
        }
        ret = sh_send_packet(sh, info->ip, info->port, packet, length, h, key);
        // This contact is already off the pending list, so fnh_uninit cannot reach it and it is
        // destroyed here. The whole lookup ends.
        if (ret == DK_ERR_KEY_IN_USE) {
            node_info_destroy(info);
            fnh_uninit(h);
            return;
        }
        // Other failures, such as a full send queue, stop this tick. The contact returns to the
        // front with its send count unchanged, to be tried first next time.
        if (ret != 0) {
            if (list_insert(&h->pending, value, list_begin(&h->pending)) != 0)
                node_info_destroy(info);
            return;
        }
        // With 3 tries, a contact goes back after its first and second send and is destroyed after
        // the third. An answer in between removes it through find_node_remove_node_info.
        if (++info->send_count < (uint32_t)s->find_node_retry_times &&
            list_push(&h->pending, value) == 0)
            continue;
        node_info_destroy(info);
    }
}

} // namespace

void fnh_construct(FIND_NODE_HANDLER *h)
{
    *h = FIND_NODE_HANDLER{};
    list_init(&h->pending);
    set_init(&h->seen, compare_keys);
    // A handler that was never initialised counts as finished, so fnh_update leaves it alone.
    h->status = FNH_FINISHED;
}

int fnh_create(FIND_NODE_HANDLER **out)
{
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(FIND_NODE_HANDLER), &mem);
    if (ret != 0)
        return ret;
    *out = static_cast<FIND_NODE_HANDLER *>(mem);
    fnh_construct(*out);
    return 0;
}

// The handler must have been constructed, because its old lists are cleared here. A null target
// skips the length check and leaves the target bytes zero.
int fnh_init(uint32_t kind, FIND_NODE_HANDLER *h, const uint8_t *target, uint32_t target_len,
             uint32_t request_type)
{
    const DK_KIND_OPS *ops = dk_kind_ops(kind);
    if (!ops || (target && target_len != ops->id_len))
        return OV_ERR_INVALID_ARGUMENT;
    const DK_SETTING *s = dk_setting();
    clear_pending(h);
    set_clear(&h->seen);
    h->response = ops->find_node_response;
    h->build = ops->build_find_node;
    h->target = K_DISTANCE{};
    h->target.length = ops->id_len;
    if (target)
        ov_memcpy(h->target.bytes, target, target_len);
    h->has_best = false;
    h->best = h->saved = K_DISTANCE{};
    h->closer_count = h->answered = h->idle_ticks = 0;
    h->status = FNH_SEEDING;
    h->kind = kind;
    h->request_type = request_type;
    h->seed_count = (uint32_t)s->get_nearest_node_max_num[kind];
    h->filter_window = (uint32_t)s->node_filter_low_limit[kind];
    return 0;
}

int fnh_update(FIND_NODE_HANDLER *h)
{
    if (h->status == FNH_FINISHED)
        return 0;
    // Seeding and asking share a tick, so contacts from the table can be asked at once.
    if (h->status == FNH_SEEDING)
        fnh_find_target_from_rt(h);
    fnh_find(h);
    return 0;
}

// Keeps the handler's memory. fnh_find calls it as well, so a lookup can turn finished inside
// fnh_update and the status has to be read afterwards.
int fnh_uninit(FIND_NODE_HANDLER *h)
{
    clear_pending(h);
    set_clear(&h->seen);
    SOCKET_HANDLER *sh = sh_ptr(h->kind);
    if (sh)
        sh_clear_resp_handler(sh, h);
    h->status = FNH_FINISHED;
    return 0;
}

void fnh_destory(FIND_NODE_HANDLER *h)
{
    if (!h)
        return;
    fnh_uninit(h);
    ov_free(h);
}

uint32_t fnh_get_status(const FIND_NODE_HANDLER *h)
{
    return h->status;
}

// Call it after fnh_init, which empties the pending list. Without an id there is no distance, so
// the filter is bypassed too.
int fnh_add_node(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port)
{
    NODE_INFO *info = nullptr;
    int ret = node_info_create(h->kind, ip, port, nullptr, 0, 0, &info);
    if (ret == 0 && (ret = list_push(&h->pending, reinterpret_cast<uintptr_t>(info))) != 0)
        node_info_destroy(info);
    return ret;
}

int fnh_handler_new_peer(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port, const uint8_t *id,
                         uint32_t id_len, uint8_t version)
{
    const DK_SETTING *s = dk_setting();
    // Over the limit, contacts are refused before the idle count is reset, so the lookup runs out
    // of pending contacts and ends.
    if (set_size(&h->seen) > (uint32_t)s->find_node_max_num)
        return 0;
    K_DISTANCE d;
    int ret = k_distance_xor(h->target.bytes, h->target.length, id, id_len, &d);
    if (ret != 0)
        return ret;
    h->idle_ticks = 0;
    // The first contact sets the bar, whatever its distance.
    if (!h->has_best) {
        ret = fnh_add_node_with_id(h, ip, port, id, id_len, version);
        h->best = d;
        h->has_best = true;
        return ret;
    }
    int order = k_distance_compare(&d, &h->best);
    // Until more than filter_window contacts have answered, any distance is accepted; after that
    // only contacts no farther than the bar.
    if (h->answered <= h->filter_window || order <= 0)
        ret = fnh_add_node_with_id(h, ip, port, id, id_len, version);
    if (order < 0) {
        // The filter tightens slowly: every cycle of closer contacts one of
        // them is remembered, and it becomes the bar a cycle later.
        uint32_t cycle = (uint32_t)(s->filter_cycle > 0 ? s->filter_cycle : 1);
        // With a cycle of 4, the 4th closer contact is saved, the 8th makes that one the bar and
        // is saved itself, the 12th replaces it, and the 16th makes the 12th the bar. The bar must
        // be moved before saved is overwritten, or it would jump to the current contact.
        ++h->closer_count;
        if (h->closer_count % (2 * cycle) == 0)
            h->best = h->saved;
        if (h->closer_count % cycle == 0)
            h->saved = d;
    }
    return ret;
}

int find_node_remove_node_info(FIND_NODE_HANDLER *h, uint32_t ip, uint16_t port)
{
    for (LIST_ITERATOR it = list_begin(&h->pending); it != list_end(&h->pending);) {
        // Taken first, because erasing the entry invalidates its iterator.
        LIST_ITERATOR next = list_next(it);
        NODE_INFO *info = reinterpret_cast<NODE_INFO *>(it->data);
        if (info->ip == ip && info->port == port) {
            node_info_destroy(info);
            list_erase(&h->pending, it);
            // This count ends the seeding and closes the filter's open phase. An address queued
            // twice counts twice.
            ++h->answered;
        }
        it = next;
    }
    return 0;
}

void find_node_set_build_cmd_handler(FIND_NODE_HANDLER *h, fnh_build_fn build)
{
    h->build = build;
}

// Answers to requests already sent go to the new function too, since the receive paths call it
// through the handler.
void find_node_set_response_handler(FIND_NODE_HANDLER *h, fnh_response_fn response)
{
    h->response = response;
}

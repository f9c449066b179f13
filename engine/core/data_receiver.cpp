/*
 * Holds received data in memory until it is handed on for writing, and records which units a file
 * already has. A slab supplies the nodes, so init_data_receiver_module has to run before one is
 * allocated. The buffer lists are kept in ascending index order, and both insertion and lookup
 * rely on it. A DATA_RECEIVER joins such a list with two range lists: data_receiver_add_buffer
 * fills all three, data_receiver_copy_out hands the buffers on and empties cached, while received
 * goes on answering whether a unit is held. Ranges erased from received lose their buffers only
 * when data_receiver_syn_data_buffer runs.
 */
#include "data_receiver.h"

#include <cstring>

#include "data_buffer.h"
#include "ov_mem.h"
#include "ov_settings.h"

namespace
{

SLAB *g_node_slab;
int32_t g_max_flush_unit_num = DATA_RECEIVER_DEFAULT_MAX_FLUSH_UNIT_NUM;

RANGE_DATA_BUFFER *node_at(LIST_ITERATOR it)
{
    return reinterpret_cast<RANGE_DATA_BUFFER *>(it->data);
}

} // namespace

int init_data_receiver_module(void)
{
    int32_t min_nodes = DATA_RECEIVER_DEFAULT_MIN_ALLOC_NODE_NUM;
    g_max_flush_unit_num = DATA_RECEIVER_DEFAULT_MAX_FLUSH_UNIT_NUM;
    settings_get_int_item("data_receiver.max_flush_unit_num", &g_max_flush_unit_num);
    settings_get_int_item("data_receiver.min_alloc_range_data_buffer_num", &min_nodes);
    // Zero and negative settings fall back to the default, since both values are cast to unsigned:
    // -1 would turn into 4294967295.
    if (g_max_flush_unit_num <= 0)
        g_max_flush_unit_num = DATA_RECEIVER_DEFAULT_MAX_FLUSH_UNIT_NUM;
    if (min_nodes <= 0)
        min_nodes = DATA_RECEIVER_DEFAULT_MIN_ALLOC_NODE_NUM;
    return mpool_create_slab_once(&g_node_slab, sizeof(RANGE_DATA_BUFFER),
                                  static_cast<uint32_t>(min_nodes));
}

int uninit_data_receiver_module(void)
{
    mpool_destory_slab_once(&g_node_slab);
    return 0;
}

uint32_t data_receiver_max_flush_unit_num(void)
{
    return static_cast<uint32_t>(g_max_flush_unit_num);
}

int alloc_range_data_buffer(RANGE_DATA_BUFFER **node)
{
    void *object = nullptr;
    if (mpool_get_slip(g_node_slab, &object) != 0 || object == nullptr)
        return OV_ERR_NO_MEMORY;
    *node = static_cast<RANGE_DATA_BUFFER *>(object);
    **node = RANGE_DATA_BUFFER{};
    return 0;
}

void free_range_data_buffer(RANGE_DATA_BUFFER *node)
{
    if (node != nullptr)
        mpool_free_slip(g_node_slab, node);
}

int buffer_list_init(LIST *list)
{
    return list_init(list);
}

int buffer_list_add(LIST *list, RANGE_DATA_BUFFER *node)
{
    // Received data mostly arrive in order: search from the back.
    LIST_ITERATOR it = list_end(list);
    // The end position is the stop mark: stepping back from the first node reaches it. With
    // indexes 3, 5, 8 and a new 5, the walk passes 8, stops at the old 5 and inserts before 8.
    while (list_prev(it) != list_end(list) && node_at(list_prev(it))->index > node->index)
        it = list_prev(it);
    return list_insert(list, reinterpret_cast<uintptr_t>(node), it);
}

// Merges by pushing the node pointers onto a third list and swapping it in at the end. The inputs
// are only read until then, so a failed push leaves both as they were. Indexes 1, 4 in list and 1,
// 2 in other give 1 (list), 1 (other), 2, 4.
int buffer_list_splice(LIST *list, LIST *other)
{
    LIST merged;
    list_init(&merged);
    LIST_ITERATOR a = list_begin(list);
    LIST_ITERATOR b = list_begin(other);
    // Nodes of `list` go first among equal indexes, as a sorted insert would.
    while (a != list_end(list) || b != list_end(other)) {
        bool take_a =
            b == list_end(other) || (a != list_end(list) && node_at(a)->index <= node_at(b)->index);
        LIST_ITERATOR &it = take_a ? a : b;
        int ret = list_push(&merged, it->data);
        if (ret != 0) {
            list_clear(&merged);
            return ret;
        }
        it = list_next(it);
    }
    list_clear(list);
    list_clear(other);
    list_swap(list, &merged);
    return 0;
}

int drop_buffer_from_range_buffer(RANGE_DATA_BUFFER *node)
{
    if (node->buffer == nullptr)
        return 0;
    return dm_free_buffer_to_data_buffer(node->buffer_length, &node->buffer);
}

namespace
{

// Frees node and its buffer; its range joins removed when given.
void drop_node(RANGE_DATA_BUFFER *node, RANGE_LIST *removed)
{
    const RANGE r = buffer_range(node);
    if (removed != nullptr)
        range_list_add_range(removed, &r, nullptr, nullptr);
    drop_buffer_from_range_buffer(node);
    free_range_data_buffer(node);
}

// A new node holding node's units [first, first + count), copied into a
// buffer of its own.
int copy_units(const RANGE_DATA_BUFFER *node, uint32_t first, uint32_t count,
               RANGE_DATA_BUFFER **out)
{
    // first must lie inside node. With units of 16384 bytes, take a node at index 10 with 4 units
    // and 50000 bytes, the file's short end: units 12 and 13 start at offset 32768 and 32768 bytes
    // are wanted, but 17232 are left, so that is the length copied.
    const uint32_t offset = (first - node->index) * DATA_BUFFER_UNIT;
    const uint32_t wanted = count * DATA_BUFFER_UNIT;
    const uint32_t length =
        node->data_length - offset < wanted ? node->data_length - offset : wanted;
    // The pool gets the length by pointer and may change it; the node stores the pool's figure,
    // which the buffer has to be freed with.
    uint32_t buffer_length = length;
    char *buffer = nullptr;
    int ret = dm_get_buffer_from_data_buffer(&buffer_length, &buffer);
    if (ret != 0)
        return ret;
    ret = alloc_range_data_buffer(out);
    if (ret != 0) {
        dm_free_buffer_to_data_buffer(buffer_length, &buffer);
        return ret;
    }
    memcpy(buffer, node->buffer + offset, length);
    **out = RANGE_DATA_BUFFER{first, count, length, buffer_length, buffer};
    return 0;
}

// The units of node on either side of range, as nodes of their own; false
// (and nothing kept) when memory runs out.
bool keep_outside(const RANGE_DATA_BUFFER *node, const RANGE *range, RANGE_DATA_BUFFER *kept[2])
{
    // Ends are computed in 64 bits, as index plus count can pass 32. A node over units 10 to 13
    // and a range over 11 and 12 leave unit 10 in kept[0] and unit 13 in kept[1]; a node wholly
    // inside the range leaves both null and still succeeds.
    const uint64_t end = static_cast<uint64_t>(node->index) + node->count;
    const uint64_t cut_end = static_cast<uint64_t>(range->index) + range->num;
    kept[0] = kept[1] = nullptr;
    if (node->buffer == nullptr)
        return false;
    if (range->index > node->index &&
        copy_units(node, node->index, range->index - node->index, &kept[0]) != 0)
        return false;
    if (cut_end < end && copy_units(node, static_cast<uint32_t>(cut_end),
                                    static_cast<uint32_t>(end - cut_end), &kept[1]) != 0) {
        // The first part is freed but its pointer stays in kept, so a caller must not read kept
        // after false.
        if (kept[0] != nullptr)
            drop_node(kept[0], nullptr);
        return false;
    }
    return true;
}

} // namespace

int buffer_list_delete(LIST *list, const RANGE *range, RANGE_LIST *removed)
{
    LIST_ITERATOR it = list_begin(list);
    while (it != list_end(list)) {
        RANGE_DATA_BUFFER *node = node_at(it);
        // Taken before the list changes: the entry at it is erased below, and the parts put in
        // before it need no second look.
        LIST_ITERATOR next = list_next(it);
        const RANGE r = buffer_range(node);
        if (range_is_overlap(&r, range)) {
            // A node reaching past the range keeps what lies outside it: the
            // owner forgets only the range, so dropping more would lose data
            // it still counts as received.
            RANGE_DATA_BUFFER *kept[2];
            // gone starts as the whole node and shrinks to the overlap only once the outside units
            // are saved. For units 10 to 13 and a range over 11 and 12, removed gets 11 and 12, or
            // all four if the copies failed.
            RANGE gone = r;
            if (keep_outside(node, range, kept)) {
                relevant_range(&gone, &r, range);
                // A part that cannot be inserted is freed too and its units join removed, so the
                // owner can stop counting them as held.
                for (RANGE_DATA_BUFFER *part : kept)
                    if (part != nullptr &&
                        list_insert(list, reinterpret_cast<uintptr_t>(part), it) != 0)
                        drop_node(part, removed);
            }
            if (removed != nullptr)
                range_list_add_range(removed, &gone, nullptr, nullptr);
            drop_node(node, nullptr);
            list_erase(list, it);
        }
        it = next;
    }
    return 0;
}

int drop_buffer_list(LIST *list)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
        drop_buffer_from_range_buffer(node_at(it));
    return drop_buffer_list_without_buffer(list);
}

int drop_buffer_list_without_buffer(LIST *list)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it))
        free_range_data_buffer(node_at(it));
    return list_clear(list);
}

int range_list_add_buffer_range_list(RANGE_LIST *ranges, LIST *list)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
        RANGE r = buffer_range(node_at(it));
        int ret = range_list_add_range(ranges, &r, nullptr, nullptr);
        if (ret != 0)
            return ret;
    }
    return 0;
}

int range_list_erase_buffer_range_list(RANGE_LIST *ranges, LIST *list)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
        RANGE r = buffer_range(node_at(it));
        int ret = range_list_delete_range(ranges, &r, nullptr, nullptr);
        if (ret != 0)
            return ret;
    }
    return 0;
}

int get_range_list_from_buffer_list(LIST *list, RANGE_LIST *ranges)
{
    range_list_clear(ranges);
    return range_list_add_buffer_range_list(ranges, list);
}

int get_releate_data_buffer_from_range_data_buffer_by_range(LIST *list, const RANGE *range,
                                                            LIST *out)
{
    uint64_t end = static_cast<uint64_t>(range->index) + range->num;
    // The range asked for is mostly the newest data, at the list's end: the
    // walk starts as far back as a buffer may still reach into the range (no
    // buffer holds more units than the pool's largest class), not at the
    // head, which would cost a step per buffer held for each arrival.
    const uint64_t reach = dm_data_buffer_pool()->max_class;
    // With a largest class of 16 units and a range at index 100, the walk goes back over nodes
    // from index 85 on; one at 84 ends with unit 99 at the latest.
    LIST_ITERATOR from = list_end(list);
    while (list_prev(from) != list_end(list) && node_at(list_prev(from))->index + reach > range->index)
        from = list_prev(from);
    for (LIST_ITERATOR it = from; it != list_end(list); it = list_next(it)) {
        RANGE r = buffer_range(node_at(it));
        if (r.index >= end)
            break;
        if (range_is_overlap(&r, range)) {
            int ret = list_push(out, it->data);
            if (ret != 0)
                return ret;
        }
    }
    return 0;
}

int data_receiver_init(DATA_RECEIVER *receiver)
{
    receiver->reserved = 0;
    range_list_init(&receiver->received);
    range_list_init(&receiver->cached);
    return buffer_list_init(&receiver->buffers);
}

int data_receiver_unit(DATA_RECEIVER *receiver)
{
    drop_buffer_list(&receiver->buffers);
    range_list_clear(&receiver->received);
    range_list_clear(&receiver->cached);
    return 0;
}

int data_receiver_add_buffer(DATA_RECEIVER *receiver, RANGE_DATA_BUFFER *node)
{
    RANGE r = buffer_range(node);
    int ret = buffer_list_add(&receiver->buffers, node);
    if (ret != 0)
        return ret;
    ret = range_list_add_range(&receiver->received, &r, nullptr, nullptr);
    if (ret == 0)
        ret = range_list_add_range(&receiver->cached, &r, nullptr, nullptr);
    if (ret != 0) {
        // Out of range nodes: the caller keeps its buffer.
        for (LIST_ITERATOR it = list_begin(&receiver->buffers); it != list_end(&receiver->buffers);
             it = list_next(it))
            if (node_at(it) == node) {
                // Found by pointer, as several nodes may share an index. The caller still owns the
                // node after the failure.
                list_erase(&receiver->buffers, it);
                break;
            }
        range_list_delete_range(&receiver->received, &r, nullptr, nullptr);
        range_list_delete_range(&receiver->cached, &r, nullptr, nullptr);
    }
    return ret;
}

// received and cached lose what buffer_list_delete reports, not the range asked for. Units already
// copied out have no buffer here and stay in received, and a node that could not be split takes
// its outside units along.
int data_receiver_del_buffer(DATA_RECEIVER *receiver, const RANGE *range)
{
    RANGE_LIST removed;
    range_list_init(&removed);
    int ret = buffer_list_delete(&receiver->buffers, range, &removed);
    range_list_delete_range_list(&receiver->received, &removed);
    range_list_delete_range_list(&receiver->cached, &removed);
    range_list_clear(&removed);
    return ret;
}

int data_receiver_copy_out(DATA_RECEIVER *receiver, LIST *out)
{
    // received is kept, so that units on their way to the file still count and dm_put_data turns a
    // second copy away.
    range_list_clear(&receiver->cached);
    return list_cat_and_clear(out, &receiver->buffers);
}

// Touches received alone: the buffers and cached follow at the next data_receiver_syn_data_buffer.
int data_receiver_erase_range(DATA_RECEIVER *receiver, const RANGE *range)
{
    return range_list_delete_range(&receiver->received, range, nullptr, nullptr);
}

int data_receiver_syn_data_buffer(DATA_RECEIVER *receiver)
{
    LIST_ITERATOR it = list_begin(&receiver->buffers);
    while (it != list_end(&receiver->buffers)) {
        RANGE_DATA_BUFFER *node = node_at(it);
        LIST_ITERATOR next = list_next(it);
        RANGE r = buffer_range(node);
        if (!range_list_is_include(&receiver->received, &r)) {
            range_list_delete_range(&receiver->cached, &r, nullptr, nullptr);
            drop_buffer_from_range_buffer(node);
            free_range_data_buffer(node);
            list_erase(&receiver->buffers, it);
        }
        it = next;
    }
    return 0;
}

int data_receiver_range_is_recv(DATA_RECEIVER *receiver, const RANGE *range)
{
    return range_list_is_include(&receiver->received, range);
}

int data_receiver_get_releate_data_buffer(DATA_RECEIVER *receiver, const RANGE *range, LIST *out)
{
    return get_releate_data_buffer_from_range_data_buffer_by_range(&receiver->buffers, range, out);
}

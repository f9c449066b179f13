// The k-bucket tree of a routing table. A bucket's prefix holds the distance
// bits that lead to it: a bucket of c prefix bits (the root has 1) chooses its
// child by distance bit c - 1. Only leaves hold nodes.
#include "dk_internal.h"
#include "ov_errors.h"
#include "ov_string.h"

namespace
{

// Testing one child is enough, because kb_split leaves a bucket with both children or with
// neither.
bool has_children(const K_BUCKET *bucket)
{
    return bucket->child[0] != nullptr;
}

K_BUCKET *leaf_of(K_BUCKET *bucket, const K_DISTANCE *d)
{
    while (has_children(bucket))
        bucket = bucket->child[k_distance_bit(d, bucket->prefix_bits - 1)];
    return bucket;
}

bool same_id(const K_NODE *a, const K_NODE *b)
{
    // The first byte is left out of the comparison, as the table always did.
    return a->id_len == b->id_len && ov_memcmp(a->id + 1, b->id + 1, a->id_len - 1) == 0;
}

// The level is the bucket's depth, 0 for the root. Up to min_level a bucket may split wherever it
// lies, as long as it is below max_level; deeper down only prefixes near the local id may. With a
// can_split_distance of 4, a level 3 bucket with prefix 001 (value 1) may split and one with 101
// (value 5) may not.
bool may_split(const K_BUCKET *bucket)
{
    const ROUTING_TABLE *t = bucket->table;
    uint32_t level = bucket->prefix_bits - 1;
    if (level >= t->max_level)
        return false;
    return level <= t->min_level ||
           k_distance_get_value(&bucket->prefix, level) <= t->can_split_distance;
}

void remove_node(K_BUCKET *bucket, LIST_ITERATOR it)
{
    k_node_destroy(reinterpret_cast<K_NODE *>(it->data));
    list_erase(&bucket->nodes, it);
    --bucket->table->node_count;
}

int kb_split(K_BUCKET *bucket)
{
    if (!may_split(bucket))
        return DK_ERR_NOT_TAKEN;
    for (int side = 0; side < 2; ++side) {
        int ret = kb_create(bucket->table, bucket, &bucket->child[side]);
        // The nodes have not moved yet, so removing the children turns the bucket back into an
        // intact leaf. If the first creation failed, child[0] is still null and kb_destroy ignores
        // it.
        if (ret != 0) {
            kb_destroy(bucket->child[0]);
            bucket->child[0] = bucket->child[1] = nullptr;
            return ret;
        }
        bucket->child[side]->prefix = bucket->prefix;
        bucket->child[side]->prefix_bits = bucket->prefix_bits + 1;
        k_distance_set_bit(&bucket->child[side]->prefix, bucket->prefix_bits - 1, side);
    }
    LIST moved;
    list_init(&moved);
    list_swap(&moved, &bucket->nodes);
    // kb_add_node counts each node again as it goes back in, so the moved ones are taken off
    // first.
    bucket->table->node_count -= list_size(&moved);
    uintptr_t value = 0;
    // The bucket now has children, so adding to it routes each node down by its distance. A full
    // leaf holds k nodes, which fit even if all land on one side, so this loop causes no further
    // split.
    while (list_size(&moved) > 0 && list_pop(&moved, &value) == 0) {
        K_NODE *node = reinterpret_cast<K_NODE *>(value);
        if (kb_add_node(bucket, node) != 0)
            k_node_destroy(node);
    }
    return 0;
}

} // namespace

int kb_create(ROUTING_TABLE *table, K_BUCKET *parent, K_BUCKET **out)
{
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(K_BUCKET), &mem);
    if (ret != 0)
        return ret;
    K_BUCKET *bucket = static_cast<K_BUCKET *>(mem);
    *bucket = K_BUCKET{};
    bucket->parent = parent;
    bucket->table = table;
    bucket->prefix_bits = 1;
    list_init(&bucket->nodes);
    *out = bucket;
    return 0;
}

// Counts go down through remove_node, so the table must still exist. The parent's child pointer is
// left as it was, for the caller to reset.
void kb_destroy(K_BUCKET *bucket)
{
    if (!bucket)
        return;
    kb_destroy(bucket->child[0]);
    kb_destroy(bucket->child[1]);
    while (list_size(&bucket->nodes) > 0)
        remove_node(bucket, list_begin(&bucket->nodes));
    ov_free(bucket);
}

// On 0 the bucket owns the node; on any other result it stays with the caller. The start bucket
// may be any subtree whose prefix covers the node's distance.
int kb_add_node(K_BUCKET *bucket, K_NODE *node)
{
    ROUTING_TABLE *t = bucket->table;
    K_DISTANCE d;
    int ret = k_distance_xor(node->id, node->id_len, t->local_id, t->id_len, &d);
    if (ret != 0)
        return ret;
    node->last_seen = dk_now_s();
    K_BUCKET *leaf = leaf_of(bucket, &d);
    bool replaced = false;
    for (LIST_ITERATOR it = list_begin(&leaf->nodes); it != list_end(&leaf->nodes);
         it = list_next(it)) {
        if (same_id(reinterpret_cast<K_NODE *>(it->data), node)) {
            remove_node(leaf, it);
            replaced = true;
            break;
        }
    }
    // Replacing an entry with the same id has just freed a slot, so even a full leaf takes the
    // node without splitting.
    if (replaced || list_size(&leaf->nodes) < t->k) {
        ret = list_push(&leaf->nodes, reinterpret_cast<uintptr_t>(node));
        if (ret == 0)
            ++t->node_count;
        return ret;
    }
    // After the split the leaf is an inner bucket, so the retry descends into a child. If that
    // child is full too it splits in turn, until there is room or may_split refuses.
    ret = kb_split(leaf);
    return ret != 0 ? ret : kb_add_node(leaf, node);
}

int kb_get_nearst_node_by_key(K_BUCKET *bucket, const K_DISTANCE *key, LIST *out, uint32_t *count)
{
    if (*count == 0)
        return 0;
    if (has_children(bucket)) {
        // Nodes on the side that shares the key's bit are all closer to it than those on the other
        // side, which only gets what is left of the count. The key must be a distance from the
        // local id, as the prefixes are. Inside a leaf the nodes are not sorted.
        int near = k_distance_bit(key, bucket->prefix_bits - 1);
        kb_get_nearst_node_by_key(bucket->child[near], key, out, count);
        if (*count > 0)
            kb_get_nearst_node_by_key(bucket->child[1 - near], key, out, count);
        return 0;
    }
    for (LIST_ITERATOR it = list_begin(&bucket->nodes);
         it != list_end(&bucket->nodes) && *count > 0; it = list_next(it)) {
        if (list_push(out, it->data) != 0)
            return OV_ERR_NO_MEMORY;
        --*count;
    }
    return 0;
}

int kb_get_old_node_list(K_BUCKET *bucket, LIST *out)
{
    if (has_children(bucket)) {
        kb_get_old_node_list(bucket->child[0], out);
        return kb_get_old_node_list(bucket->child[1], out);
    }
    const DK_SETTING *s = dk_setting();
    while (list_size(&bucket->nodes) > 0) {
        K_NODE *head = reinterpret_cast<K_NODE *>(list_begin(&bucket->nodes)->data);
        // With a limit of 2, a head is listed at counts 0, 1 and 2, and dropped on the next call
        // after its count reached 3.
        if (head->old_count <= (uint32_t)s->node_max_old_time)
            break;
        remove_node(bucket, list_begin(&bucket->nodes));
    }
    if (list_size(&bucket->nodes) == 0)
        return 0;
    K_NODE *head = reinterpret_cast<K_NODE *>(list_begin(&bucket->nodes)->data);
    uint32_t now = dk_now_s();
    if (now - head->last_seen < (uint32_t)s->node_old_time)
        return 0;
    // The new time keeps the same head from being listed again until another node_old_time seconds
    // have passed. Each leaf gives at most one node per call.
    head->last_seen = now;
    ++head->old_count;
    return list_push(out, reinterpret_cast<uintptr_t>(head));
}

// The count is shared by the whole recursion and doubles as the write position, so the caller sets
// it before the first call.
void kb_get_empty_leaves(K_BUCKET *bucket, K_BUCKET **out, uint32_t max, uint32_t *count)
{
    if (*count >= max)
        return;
    if (has_children(bucket)) {
        kb_get_empty_leaves(bucket->child[0], out, max, count);
        kb_get_empty_leaves(bucket->child[1], out, max, count);
    } else if (list_size(&bucket->nodes) == 0) {
        out[(*count)++] = bucket;
    }
}

K_NODE *kb_first_node(K_BUCKET *bucket)
{
    if (!has_children(bucket))
        return list_size(&bucket->nodes) > 0
                   ? reinterpret_cast<K_NODE *>(list_begin(&bucket->nodes)->data)
                   : nullptr;
    // Child 0 holds the smaller distances, so the node found comes from the non-empty leaf closest
    // to the local id.
    K_NODE *node = kb_first_node(bucket->child[0]);
    return node ? node : kb_first_node(bucket->child[1]);
}

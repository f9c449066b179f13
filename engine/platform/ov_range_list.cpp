/*
 * Keeps sets of data units as doubly linked lists and computes union, difference, intersection and
 * containment on them. add_range and delete_range do the splicing for one range; apply_one runs
 * either of them once and lets it allocate a node on demand, while apply_each runs it for a whole
 * list from a reserve counted beforehand. Copy and intersection build their result aside and move
 * it in at the end; range_list_adjust cuts the nodes in place. The counting walks are right only
 * for lists that are sorted and whose nodes never touch.
 */
#include <cstdint>

#include "ov_number.h"
#include "ov_range.h"
#include "ov_range_pool.h"

namespace
{

// Adds in 64 bits because index + num can pass 32: index 0xFFFFFFFF with num 2 gives 0x100000001,
// where a 32-bit sum would wrap to 1.
uint64_t end_of(const RANGE &r)
{
    return static_cast<uint64_t>(r.index) + r.num;
}

bool is_empty(const RANGE *r)
{
    return !r || r->num == 0;
}

// Turns a start and an exclusive end into index and num, so 10 and 40 become {10, 30}. Both bounds
// must already fit 32 bits, which fits_units checks for ranges on their way into a list.
void set_span(RANGE_LIST_NODE *node, uint64_t index, uint64_t end)
{
    node->range = RANGE{static_cast<uint32_t>(index), static_cast<uint32_t>(end - index)};
}

// Nodes taken before a list-wide operation changes anything, so that it
// cannot fail halfway. Single-range operations allocate directly (reserve
// null): each needs at most one node, taken before it changes the list.
struct node_reserve {
    RANGE_LIST_NODE *chain;
};

void release_reserve(node_reserve *reserve)
{
    while (reserve->chain) {
        RANGE_LIST_NODE *node = reserve->chain;
        reserve->chain = node->next;
        range_node_free(node);
    }
}

// Takes all count nodes or none: when an allocation fails, the nodes chained so far go back to the
// pool, so the caller can return at once without releasing. A count of 0 succeeds with an empty
// chain.
int fill_reserve(node_reserve *reserve, uint64_t count)
{
    reserve->chain = nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        RANGE_LIST_NODE *node = nullptr;
        int ret = range_node_alloc(&node);
        if (ret != 0) {
            release_reserve(reserve);
            return ret;
        }
        node->next = reserve->chain;
        reserve->chain = node;
    }
    return 0;
}

int take_node(node_reserve *reserve, RANGE_LIST_NODE **node)
{
    if (!reserve)
        return range_node_alloc(node);
    if (!reserve->chain)
        return OV_ERR_NO_MEMORY; // the count was wrong: refuse rather than allocate halfway
    *node = reserve->chain;
    // The node's next still points into the reserve until link_before overwrites it.
    reserve->chain = (*node)->next;
    return 0;
}

// Links node before `before`, or at the end when `before` is null.
void link_before(RANGE_LIST *list, RANGE_LIST_NODE *node, RANGE_LIST_NODE *before)
{
    node->next = before;
    // Reads the old predecessor first, since before->prev is overwritten further down. In an empty
    // list it is null and the node becomes both head and tail.
    node->prev = before ? before->prev : list->tail;
    if (node->prev)
        node->prev->next = node;
    else
        list->head = node;
    if (before)
        before->prev = node;
    else
        list->tail = node;
    ++list->node_count;
}

// Takes the node before touching the list, so a failure leaves both the list and *out as they
// were.
int insert_new(RANGE_LIST *list, const RANGE &range, RANGE_LIST_NODE *before, node_reserve *reserve,
               RANGE_LIST_NODE **out)
{
    RANGE_LIST_NODE *node = nullptr;
    int ret = take_node(reserve, &node);
    if (ret != 0)
        return ret;
    node->range = range;
    link_before(list, node, before);
    *out = node;
    return 0;
}

// The exclusive end must fit 32 bits: {0xFFFFFFFE, 1} passes with end 0xFFFFFFFF, while
// {0xFFFFFFFF, 1} is refused.
bool fits_units(const RANGE *range)
{
    return end_of(*range) <= UINT32_MAX;
}

// Finds the first node that ends at or after the range's start, then either inserts a new node
// before it or grows it and swallows the followers it reaches. Adding units 20 to 29 to nodes 10
// to 19 and 30 to 39 grows the first node to end 30, which touches the second, so one node 10 to
// 39 remains.
int add_range(RANGE_LIST *list, const RANGE *range, RANGE_LIST_NODE *start, node_reserve *reserve,
              RANGE_LIST_NODE **out)
{
    *out = nullptr;
    if (is_empty(range))
        return 0;
    if (!fits_units(range))
        return OV_ERR_INVALID_ARGUMENT;
    uint64_t r_end = end_of(*range);
    // A range beyond the tail with a gap is appended without a scan. Past this test the tail ends
    // at or after the range's index, so the loop below stops before it runs off the list.
    if (!list->tail || range->index > end_of(list->tail->range))
        return insert_new(list, *range, nullptr, reserve, out);
    RANGE_LIST_NODE *node = start ? start : list->head;
    while (end_of(node->range) < range->index)
        node = node->next;
    // Strictly below: a range that ends exactly at the node's index touches it and has to be
    // merged, or the list would hold two touching nodes.
    if (r_end < node->range.index)
        return insert_new(list, *range, node, reserve, out);
    uint64_t index = range->index < node->range.index ? range->index : node->range.index;
    uint64_t end = r_end > end_of(node->range) ? r_end : end_of(node->range);
    set_span(node, index, end);
    // Absorb the following nodes that the grown node now reaches or touches.
    while (node->next && end_of(node->range) >= node->next->range.index) {
        uint64_t next_end = end_of(node->next->range);
        if (next_end > end)
            end = next_end;
        // The follower's end was read above because this call frees the node.
        range_list_erase(list, node->next);
        set_span(node, index, end);
    }
    *out = node;
    return 0;
}

// Walks the nodes that begin before the range's end and skips, erases, splits or trims each one.
// Deleting units 5 to 24 from nodes 0 to 9 and 20 to 29 leaves 0 to 4 and 25 to 29.
int delete_range(RANGE_LIST *list, const RANGE *range, RANGE_LIST_NODE *start,
                 node_reserve *reserve, RANGE_LIST_NODE **out)
{
    *out = nullptr;
    if (is_empty(range) || !list->tail || range->index >= end_of(list->tail->range))
        return 0;
    if (!fits_units(range))
        return OV_ERR_INVALID_ARGUMENT;
    uint64_t r_start = range->index;
    uint64_t r_end = end_of(*range);
    RANGE_LIST_NODE *node = start ? start : list->head;
    while (node && node->range.index < r_end) {
        uint64_t n_start = node->range.index;
        uint64_t n_end = end_of(node->range);
        // Read now because the covered case frees node.
        RANGE_LIST_NODE *next = node->next;
        if (n_end <= r_start) {
            node = next;
        } else if (n_start >= r_start && n_end <= r_end) {
            range_list_erase(list, node);
            node = next;
        } else if (n_start < r_start && n_end > r_end) {
            // Split: the node keeps the part after the range, a new node
            // in front of it takes the part before.
            RANGE_LIST_NODE *front = nullptr;
            // The nodes walked before a split all ended at or before the range's start and were
            // left alone, so a failure here leaves the list unchanged.
            int ret =
                insert_new(list, RANGE{node->range.index, static_cast<uint32_t>(r_start - n_start)},
                           node, reserve, &front);
            if (ret != 0)
                return ret;
            set_span(node, r_end, n_end);
            break;
        } else if (n_start < r_start) {
            set_span(node, n_start, r_start);
            node = next;
        } else {
            set_span(node, r_end, n_end);
            break;
        }
    }
    *out = node;
    // When the walk ran off the end, out is null and the tail ends at or before the range's start,
    // so a later range is turned away by the tail test and needs no scan.
    return 0;
}

typedef int (*range_op)(RANGE_LIST *list, const RANGE *range, RANGE_LIST_NODE *start,
                        node_reserve *reserve, RANGE_LIST_NODE **out);

// A single-range operation: at most one node, allocated when needed.
int apply_one(RANGE_LIST *list, const RANGE *range, RANGE_LIST_NODE *start, RANGE_LIST_NODE **out,
              range_op op)
{
    // The operations write their out in every case, so a local takes the result when the caller
    // passes null.
    RANGE_LIST_NODE *node = nullptr;
    int ret = op(list, range, start, nullptr, &node);
    if (out)
        *out = node;
    return ret;
}

// Applies op to list with every range of other in order, each starting where
// the previous one left off, from `need` nodes taken beforehand.
int apply_each(RANGE_LIST *list, const RANGE_LIST *other, uint64_t need, range_op op)
{
    node_reserve reserve;
    int ret = fill_reserve(&reserve, need);
    if (ret != 0)
        return ret;
    RANGE_LIST_NODE *at = nullptr;
    // at goes in by value as start and by address as out, so the operation may null it on entry
    // and still use the old node. Ranges ascend, so the node left by one never lies after the
    // place of the next.
    for (const RANGE_LIST_NODE *r = other->head; r && ret == 0; r = r->next)
        ret = op(list, &r->range, at, &reserve, &at);
    release_reserve(&reserve);
    return ret;
}

// Ranges of other that touch no node of list: each makes one new node when
// other is added to list.
uint64_t nodes_for_add(const RANGE_LIST *list, const RANGE_LIST *other)
{
    // Ranges of other never touch each other, so a node grown by one of them cannot reach a range
    // counted here. For list 10 to 19 and other 0 to 4, 20 to 24 and 30 to 34 the need is 2, as
    // the middle range touches the node.
    uint64_t need = 0;
    const RANGE_LIST_NODE *node = list->head;
    for (const RANGE_LIST_NODE *r = other->head; r; r = r->next) {
        while (node && end_of(node->range) < r->range.index)
            node = node->next;
        if (!node || end_of(r->range) < node->range.index)
            ++need;
    }
    return need;
}

// Ranges of other that lie strictly inside a node of list: each splits it.
uint64_t nodes_for_delete(const RANGE_LIST *list, const RANGE_LIST *other)
{
    // Counting against the unsplit node works because each split leaves the later part for the
    // next range: cutting 10 to 19 and 30 to 39 out of 0 to 99 needs 2 new nodes and leaves three.
    uint64_t need = 0;
    const RANGE_LIST_NODE *node = list->head;
    for (const RANGE_LIST_NODE *r = other->head; r; r = r->next) {
        while (node && end_of(node->range) <= r->range.index)
            node = node->next;
        if (node && node->range.index < r->range.index && end_of(r->range) < end_of(node->range))
            ++need;
    }
    return need;
}

// Pairs of a node of a and a node of b that share units (the pieces of the
// intersection), and how many of them are not the first piece of their a node
// (the nodes an in-place intersection of a adds).
void count_pieces(const RANGE_LIST *a, const RANGE_LIST *b, uint64_t *pieces, uint64_t *extra)
{
    *pieces = 0;
    *extra = 0;
    // m moves on only when its node ends at or before the current node's start, since one node of
    // b can reach several of a; k alone runs ahead. Node 0 to 99 against 10 to 19, 30 to 39 and 90
    // to 119 gives 3 pieces, 2 of them extra.
    const RANGE_LIST_NODE *m = b->head;
    for (const RANGE_LIST_NODE *node = a->head; node; node = node->next) {
        while (m && end_of(m->range) <= node->range.index)
            m = m->next;
        uint64_t count = 0;
        for (const RANGE_LIST_NODE *k = m; k && k->range.index < end_of(node->range); k = k->next)
            ++count;
        *pieces += count;
        *extra += count > 0 ? count - 1 : 0;
    }
}

// The first node that shares a unit with the units index to end - 1, or null.
const RANGE_LIST_NODE *first_sharing(const RANGE_LIST *list, uint64_t index, uint64_t end)
{
    // The first node that ends after index is the sole candidate: earlier ones lie wholly below,
    // and later ones begin further on.
    const RANGE_LIST_NODE *node = list->head;
    while (node && end_of(node->range) <= index)
        node = node->next;
    return node && node->range.index < end ? node : nullptr;
}

// Moves the nodes of from into list, which must be empty.
void move_nodes(RANGE_LIST *list, RANGE_LIST *from)
{
    *list = *from;
    // Leaves the nodes with one owner; otherwise clearing both lists would free them twice.
    range_list_init(from);
}

void append_from_reserve(RANGE_LIST *list, const RANGE &range, node_reserve *reserve)
{
    RANGE_LIST_NODE *node = nullptr;
    insert_new(list, range, nullptr, reserve, &node); // cannot fail: the reserve was counted
}

} // namespace

int range_list_init(RANGE_LIST *list)
{
    *list = RANGE_LIST{0, nullptr, nullptr};
    return 0;
}

// Frees the nodes but not the list itself, which is empty and ready for use afterwards.
int range_list_clear(RANGE_LIST *list)
{
    RANGE_LIST_NODE *node = list->head;
    while (node) {
        RANGE_LIST_NODE *next = node->next;
        range_node_free(node);
        node = next;
    }
    return range_list_init(list);
}

uint32_t range_list_size(const RANGE_LIST *list)
{
    return list->node_count;
}

uint64_t range_list_get_total_num(const RANGE_LIST *list)
{
    uint64_t total = 0;
    for (const RANGE_LIST_NODE *node = list->head; node; node = node->next)
        total += node->range.num;
    return total;
}

int range_list_get_head_node(const RANGE_LIST *list, RANGE_LIST_NODE **node)
{
    *node = list->head;
    return 0;
}

int range_list_get_tail_node(const RANGE_LIST *list, RANGE_LIST_NODE **node)
{
    *node = list->tail;
    return 0;
}

int range_list_get_next_node(const RANGE_LIST *, RANGE_LIST_NODE *node, RANGE_LIST_NODE **next)
{
    *next = node ? node->next : nullptr;
    return 0;
}

// Unlinks node and returns it to the pool, so a caller that walks the list must read node->next
// beforehand. The node must belong to this list, because the list's ends and count are adjusted
// with it.
int range_list_erase(RANGE_LIST *list, RANGE_LIST_NODE *node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->tail = node->prev;
    if (list->node_count > 0)
        --list->node_count;
    range_node_free(node);
    return 0;
}

int range_list_add_range(RANGE_LIST *list, const RANGE *range, RANGE_LIST_NODE *start,
                         RANGE_LIST_NODE **out)
{
    return apply_one(list, range, start, out, add_range);
}

int range_list_delete_range(RANGE_LIST *list, const RANGE *range, RANGE_LIST_NODE *start,
                            RANGE_LIST_NODE **out)
{
    return apply_one(list, range, start, out, delete_range);
}

int range_list_add_range_list(RANGE_LIST *list, const RANGE_LIST *other)
{
    return list == other ? 0 : apply_each(list, other, nodes_for_add(list, other), add_range);
}

int range_list_delete_range_list(RANGE_LIST *list, const RANGE_LIST *other)
{
    // Emptying is handled apart because apply_each would step on from ranges whose nodes it had
    // just freed.
    if (list == other)
        return range_list_clear(list);
    return apply_each(list, other, nodes_for_delete(list, other), delete_range);
}

int range_list_cp_range_list(const RANGE_LIST *source, RANGE_LIST *destination)
{
    if (source == destination)
        return 0;
    node_reserve reserve;
    int ret = fill_reserve(&reserve, source->node_count);
    if (ret != 0)
        return ret;
    RANGE_LIST copy;
    range_list_init(&copy);
    for (const RANGE_LIST_NODE *r = source->head; r; r = r->next)
        append_from_reserve(&copy, r->range, &reserve);
    release_reserve(&reserve);
    // Cleared only once the copy is complete; a shortage of nodes has returned earlier with
    // destination intact.
    range_list_clear(destination);
    move_nodes(destination, &copy);
    return 0;
}

// Intersects in place, so only the pieces after the first of each node need the reserve. List 0 to
// 99 with mask 10 to 19 and 30 to 39 shrinks the node to 10 to 19 and takes one new node for 30 to
// 39. A mask that shares no unit with list empties it.
int range_list_adjust(RANGE_LIST *list, const RANGE_LIST *mask)
{
    if (!list->head || !mask->head || list == mask)
        return 0;
    uint64_t pieces = 0;
    uint64_t extra = 0;
    count_pieces(list, mask, &pieces, &extra);
    node_reserve reserve;
    int ret = fill_reserve(&reserve, extra);
    if (ret != 0)
        return ret;
    const RANGE_LIST_NODE *m = mask->head;
    RANGE_LIST_NODE *node = list->head;
    while (node) {
        // Fixed before pieces are added: new nodes go in front of next and are not walked again.
        RANGE_LIST_NODE *next = node->next;
        uint64_t n_start = node->range.index;
        uint64_t n_end = end_of(node->range);
        while (m && end_of(m->range) <= n_start)
            m = m->next;
        // The node keeps its first piece; each further mask node it reaches
        // gives a new node just after the previous piece.
        RANGE whole = node->range;
        bool kept = false;
        for (const RANGE_LIST_NODE *k = m; k && k->range.index < n_end; k = k->next) {
            RANGE piece;
            // Cuts against the saved span because node->range shrinks to its first piece, which
            // the later pieces lie outside.
            relevant_range(&piece, &whole, &k->range);
            if (kept) {
                RANGE_LIST_NODE *added = nullptr;
                insert_new(list, piece, next, &reserve, &added);
            } else {
                node->range = piece;
                kept = true;
            }
        }
        if (!kept)
            range_list_erase(list, node);
        node = next;
    }
    release_reserve(&reserve);
    return 0;
}

int get_range_list_overlap_list(const RANGE_LIST *a, const RANGE_LIST *b, RANGE_LIST *out)
{
    if (!a || !b || !out)
        return -1;
    uint64_t pieces = 0;
    uint64_t extra = 0;
    count_pieces(a, b, &pieces, &extra);
    node_reserve reserve;
    int ret = fill_reserve(&reserve, pieces);
    if (ret != 0)
        return ret;
    // Pieces come in order and never touch (neither list's nodes touch), so
    // each is appended; the result is built aside so that out may be a or b.
    RANGE_LIST result;
    range_list_init(&result);
    const RANGE_LIST_NODE *m = b->head;
    for (const RANGE_LIST_NODE *node = a->head; node; node = node->next) {
        while (m && end_of(m->range) <= node->range.index)
            m = m->next;
        for (const RANGE_LIST_NODE *k = m; k && k->range.index < end_of(node->range); k = k->next) {
            RANGE piece;
            relevant_range(&piece, &node->range, &k->range);
            append_from_reserve(&result, piece, &reserve);
        }
    }
    release_reserve(&reserve);
    range_list_clear(out);
    move_nodes(out, &result);
    return 0;
}

int range_list_is_include(const RANGE_LIST *list, const RANGE *range)
{
    if (is_empty(range))
        return 0;
    // Nodes never touch, so a covered range lies within one node: find the one with the range's
    // first unit, then compare ends. The 64-bit 1ull keeps index 0xFFFFFFFF from wrapping to 0.
    const RANGE_LIST_NODE *node = first_sharing(list, range->index, range->index + 1ull);
    return node && end_of(*range) <= end_of(node->range) ? 1 : 0;
}

int range_list_is_relevant(const RANGE_LIST *list, const RANGE *range)
{
    return !is_empty(range) && first_sharing(list, range->index, end_of(*range)) ? 1 : 0;
}

int range_list_is_head_relevant(const RANGE_LIST *list, const RANGE *range)
{
    if (is_empty(range))
        return 0;
    const RANGE_LIST_NODE *node = first_sharing(list, range->index, range->index + 1ull);
    if (!node)
        return 2;
    // Equal ends count as 1: for node 0 to 9, range 5 to 9 gives 1 and range 5 to 8 gives 0.
    return end_of(node->range) <= end_of(*range) ? 1 : 0;
}

int range_list_is_contained(const RANGE_LIST *list, const RANGE_LIST *other)
{
    for (const RANGE_LIST_NODE *r = other->head; r; r = r->next) {
        if (!range_list_is_include(list, &r->range))
            return 0;
    }
    return 1;
}

int range_list_is_contained2(const RANGE_LIST *list, const RANGE_LIST *other)
{
    if (!other->head)
        return 1;
    if (!list->head)
        return 0;
    // Since other is sorted, its first index and last end are enough to compare with a single
    // node.
    if (list->head == list->tail)
        return other->head->range.index >= list->head->range.index &&
                       end_of(other->tail->range) <= end_of(list->head->range)
                   ? 1
                   : 0;
    const RANGE_LIST_NODE *node = list->head;
    for (const RANGE_LIST_NODE *r = other->head; r; r = r->next) {
        while (node && end_of(node->range) <= r->range.index)
            node = node->next;
        // node is the first that ends after the range's start, so if it begins later or ends
        // sooner, no node holds the range. It stays in place after a match because it may hold the
        // next range too.
        if (!node || node->range.index > r->range.index || end_of(node->range) < end_of(r->range))
            return 0;
    }
    return 1;
}

int range_list_get_first_overlap_range(RANGE *out, const RANGE_LIST *list, const RANGE *range)
{
    *out = RANGE{0, 0};
    if (is_empty(range))
        return 0;
    const RANGE_LIST_NODE *node = first_sharing(list, range->index, end_of(*range));
    // Only the first shared node counts: range 5 to 24 on nodes 0 to 9 and 20 to 29 gives 5 to 9.
    return node ? relevant_range(out, &node->range, range) : 0;
}

uint32_t range_list_get_max_node(const RANGE_LIST *list, RANGE_LIST_NODE **node)
{
    *node = nullptr;
    for (RANGE_LIST_NODE *n = list->head; n; n = n->next) {
        // Strictly greater, so the earliest of equally long nodes is kept.
        if (!*node || n->range.num > (*node)->range.num)
            *node = n;
    }
    return *node ? (*node)->range.num : 0;
}

uint32_t range_list_get_rand_node(const RANGE_LIST *list, RANGE_LIST_NODE **node)
{
    *node = nullptr;
    if (list->node_count == 0)
        return 0;
    // The remainder is below node_count, so the walk ends on a node; a count of 0 had to be turned
    // away before the division.
    uint32_t steps = static_cast<uint32_t>(ov_rand()) % list->node_count;
    RANGE_LIST_NODE *n = list->head;
    while (steps-- > 0)
        n = n->next;
    *node = n;
    return n->range.num;
}

// Looks only at where nodes start, so one that covers index but begins before it is passed over:
// with nodes 5 to 14 and 20 to 29, index 6 gives the second.
int range_list_get_lasted_node(const RANGE_LIST *list, uint32_t index, RANGE_LIST_NODE **node)
{
    *node = list->head;
    while (*node && (*node)->range.index < index)
        *node = (*node)->next;
    return 0;
}

int out_put_range_list(const RANGE_LIST *)
{
    return 0;
}

int force_out_put_range_list(const RANGE_LIST *)
{
    return 0;
}

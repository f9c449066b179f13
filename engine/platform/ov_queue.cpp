#include "ov_queue.h"

#include <algorithm>

#include "ov_errors.h"
#include "ov_mem.h"

enum : uint32_t {
    QUEUE_POOL_BATCH = 256,
    QUEUE_MIN_LIMIT = 2,
    // Checks in a row that must ask for a resize before it happens, so that
    // a burst does not cause repeated allocation and freeing.
    QUEUE_STREAK = 12,
};

static SLAB *g_queue_pool;

int queue_alloctor_init(void)
{
    return mpool_create_slab_once(&g_queue_pool, sizeof(QUEUE_NODE), QUEUE_POOL_BATCH);
}

void queue_alloctor_uninit(void)
{
    mpool_destory_slab_once(&g_queue_pool);
}

static int new_node(QUEUE_NODE **node)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_queue_pool, &mem);
    if (ret != 0)
        return ret;
    *node = static_cast<QUEUE_NODE *>(mem);
    (*node)->data = 0;
    return 0;
}

static uint32_t size_of(const QUEUE *q)
{
    uint32_t popped = q->popped.load(std::memory_order_acquire);
    return q->pushed.load(std::memory_order_acquire) - popped;
}

static uint32_t spare_of(const QUEUE *q)
{
    uint32_t removed = q->nodes_removed.load(std::memory_order_acquire);
    return q->nodes_added.load(std::memory_order_acquire) - removed;
}

// Free nodes after the last written one. The popped count is read before the
// removed count: a consumer that frees a node raises removed before popped,
// so a stale reading can only undercount free nodes, never count a freed one.
// Such a reading may even see more elements than spare nodes: that is none free.
static uint32_t free_nodes(const QUEUE *q)
{
    uint32_t size = size_of(q);
    uint32_t spare = spare_of(q);
    return spare > size ? spare - size : 0;
}

static uint32_t limit_of(const QUEUE *q)
{
    return q->limit_top - q->limit_base;
}

static void bump(std::atomic<uint32_t> &counter)
{
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

int queue_init(QUEUE *q, uint32_t capacity)
{
    q->read_anchor = nullptr;
    q->last_written = nullptr;
    q->pushed.store(0);
    q->popped.store(0);
    q->nodes_added.store(0);
    q->nodes_removed.store(0);
    q->limit_top = std::max(capacity, static_cast<uint32_t>(QUEUE_MIN_LIMIT));
    q->limit_base = 0;
    q->low_use_streak = 0;
    q->high_use_streak = 0;
    QUEUE_NODE *a, *b;
    int ret = new_node(&a);
    if (ret != 0)
        return ret;
    ret = new_node(&b);
    if (ret != 0) {
        mpool_free_slip(g_queue_pool, a);
        return ret;
    }
    a->next = b;
    b->next = a;
    q->read_anchor = a;
    q->last_written = b;
    return 0;
}

int queue_uninit(QUEUE *q)
{
    QUEUE_NODE *start = q->read_anchor;
    if (!start)
        return 0;
    QUEUE_NODE *node = start;
    do {
        QUEUE_NODE *next = node->next;
        mpool_free_slip(g_queue_pool, node);
        node = next;
    } while (node != start);
    q->read_anchor = nullptr;
    q->last_written = nullptr;
    return 0;
}

uint32_t queue_size(const QUEUE *q)
{
    return size_of(q);
}

// Stores the value in the free node after the last written one; the value is
// in place before the pushed count publishes it.
static void push_into_free_node(QUEUE *q, uintptr_t value)
{
    QUEUE_NODE *node = q->last_written->next;
    node->data = value;
    q->last_written = node;
    bump(q->pushed);
}

// Links a new node after `after`; the spare capacity grows once it is linked.
static int link_new_node(QUEUE *q, QUEUE_NODE *after, QUEUE_NODE **node)
{
    int ret = new_node(node);
    if (ret != 0)
        return ret;
    (*node)->next = after->next;
    after->next = *node;
    bump(q->nodes_added);
    return 0;
}

int queue_push(QUEUE *q, uintptr_t value)
{
    if (free_nodes(q) == 0) {
        QUEUE_NODE *node;
        int ret = link_new_node(q, q->last_written, &node);
        if (ret != 0)
            return ret;
    }
    push_into_free_node(q, value);
    return 0;
}

int queue_push_without_alloc(QUEUE *q, uintptr_t value)
{
    if (free_nodes(q) == 0)
        return OV_ERR_QUEUE_FULL;
    push_into_free_node(q, value);
    return 0;
}

int queue_get_tail_ptr(QUEUE *q, QUEUE_NODE **node)
{
    *node = q->last_written;
    return 0;
}

// Takes the first element's value and clears its slot; that node becomes the
// last consumed one. Returns false on an empty queue.
static bool take_first(QUEUE *q, uintptr_t *value)
{
    *value = 0;
    if (size_of(q) == 0)
        return false;
    QUEUE_NODE *first = q->read_anchor->next->next;
    *value = first->data;
    first->data = 0;
    return true;
}

int queue_pop(QUEUE *q, uintptr_t *value)
{
    if (!take_first(q, value))
        return 0;
    if (limit_of(q) < spare_of(q)) {
        // Above the limit: drop the previous last consumed node for good.
        QUEUE_NODE *dropped = q->read_anchor->next;
        q->read_anchor->next = dropped->next;
        mpool_free_slip(g_queue_pool, dropped);
        bump(q->nodes_removed);
    } else {
        q->read_anchor = q->read_anchor->next;
    }
    bump(q->popped);
    return 0;
}

int queue_pop_without_dealloc(QUEUE *q, uintptr_t *value)
{
    if (!take_first(q, value))
        return 0;
    q->read_anchor = q->read_anchor->next;
    bump(q->popped);
    return 0;
}

int queue_reserved(QUEUE *q, uint32_t count)
{
    uint32_t wanted = std::max(count, static_cast<uint32_t>(QUEUE_MIN_LIMIT));
    while (spare_of(q) < wanted) {
        // The new node becomes the read anchor; the old one joins the free nodes.
        QUEUE_NODE *node;
        int ret = link_new_node(q, q->read_anchor, &node);
        if (ret != 0)
            return ret;
        q->read_anchor = node;
    }
    q->limit_top = q->limit_base + wanted;
    return 0;
}

int queue_recycle(QUEUE *q)
{
    uint32_t size = size_of(q);
    uint32_t keep = std::max(limit_of(q), size);
    while (spare_of(q) > keep) {
        QUEUE_NODE *node = q->last_written->next;
        q->last_written->next = node->next;
        mpool_free_slip(g_queue_pool, node);
        bump(q->nodes_removed);
    }
    return 0;
}

static uint32_t half_limit(uint32_t spare)
{
    return std::max(spare / 2, static_cast<uint32_t>(QUEUE_MIN_LIMIT));
}

int queue_check_full(QUEUE *q)
{
    uint32_t spare = spare_of(q);
    uint32_t size = size_of(q);
    if (spare != 0 && size < spare - 1) {
        q->high_use_streak = 0;
        if (2ull * size >= spare) {
            q->low_use_streak = 0;
        } else if (++q->low_use_streak >= QUEUE_STREAK) {
            q->limit_base = q->limit_top - half_limit(spare);
            q->low_use_streak = 0;
        }
        return 0;
    }
    q->low_use_streak = 0;
    if (++q->high_use_streak < QUEUE_STREAK)
        return 0;
    q->high_use_streak = 0;
    return queue_reserved(q, std::max(spare + spare / 2, spare + 1));
}

int queue_check_empty(QUEUE *q)
{
    uint32_t spare = spare_of(q);
    if (2ull * size_of(q) >= spare) {
        q->low_use_streak = 0;
        return 0;
    }
    if (++q->low_use_streak < QUEUE_STREAK)
        return 0;
    q->low_use_streak = 0;
    q->limit_top = q->limit_base + half_limit(spare);
    return queue_recycle(q);
}

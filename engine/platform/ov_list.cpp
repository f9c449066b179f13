/*
 * Links and unlinks the nodes of circular lists, taking each node from one shared pool and giving
 * it back on removal. The sentinel closes the ring, so no operation needs a null check at either
 * end. Pushing adds before the sentinel and popping takes the node after it, so values leave in
 * the order they came. The pool must exist before the first insertion.
 */
#include "ov_list.h"

#include "ov_errors.h"
#include "ov_mem.h"

enum : uint32_t { LIST_POOL_BATCH = 2048 };

static SLAB *g_list_pool;

int list_alloctor_init(void)
{
    return mpool_create_slab_once(&g_list_pool, sizeof(LIST_NODE), LIST_POOL_BATCH);
}

void list_alloctor_uninit(void)
{
    mpool_destory_slab_once(&g_list_pool);
}

// Does not free nodes: callers must have freed them or moved them elsewhere first.
static void list_make_empty(LIST *list)
{
    list->sentinel.prev = &list->sentinel;
    list->sentinel.next = &list->sentinel;
    list->size = 0;
}

int list_init(LIST *list)
{
    list->sentinel.data = 0;
    list_make_empty(list);
    return 0;
}

uint32_t list_size(const LIST *list)
{
    return list ? list->size : 0;
}

int list_insert(LIST *list, uintptr_t value, LIST_ITERATOR before)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_list_pool, &mem);
    if (ret != 0)
        return ret;
    LIST_NODE *node = static_cast<LIST_NODE *>(mem);
    node->data = value;
    node->next = before;
    // Must come before before->prev is overwritten below; in an empty list it is the sentinel
    // itself.
    node->prev = before->prev;
    before->prev->next = node;
    before->prev = node;
    list->size++;
    return 0;
}

int list_push(LIST *list, uintptr_t value)
{
    return list_insert(list, value, &list->sentinel);
}

// A stored 0 looks like an empty list here, so callers that store 0 must check list_size first.
int list_pop(LIST *list, uintptr_t *value)
{
    *value = 0;
    if (list->size == 0)
        return 0;
    *value = list->sentinel.next->data;
    return list_erase(list, list->sentinel.next);
}

// The node is freed, so a loop that erases must take list_next beforehand.
int list_erase(LIST *list, LIST_ITERATOR node)
{
    if (node == &list->sentinel)
        return OV_ERR_END_POSITION;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    list->size--;
    return mpool_free_slip(g_list_pool, node);
}

int list_clear(LIST *list)
{
    LIST_NODE *node = list->sentinel.next;
    while (node != &list->sentinel) {
        // Read before the free, which ends the node's life.
        LIST_NODE *next = node->next;
        mpool_free_slip(g_list_pool, node);
        node = next;
    }
    list_make_empty(list);
    return 0;
}

// After the sentinels' fields were exchanged, the end nodes still point at the
// old sentinel: repoint them (or make the list empty when it has no node).
static void list_repoint_ends(LIST *list)
{
    if (list->size == 0) {
        list_make_empty(list);
        return;
    }
    list->sentinel.next->prev = &list->sentinel;
    list->sentinel.prev->next = &list->sentinel;
}

int list_swap(LIST *a, LIST *b)
{
    LIST tmp = *a;
    *a = *b;
    *b = tmp;
    list_repoint_ends(a);
    list_repoint_ends(b);
    return 0;
}

int list_cat_and_clear(LIST *dst, LIST *src)
{
    if (src->size == 0)
        return 0;
    LIST_NODE *first = src->sentinel.next;
    LIST_NODE *last = src->sentinel.prev;
    first->prev = dst->sentinel.prev;
    dst->sentinel.prev->next = first;
    // If dst holds A, B and src holds C, then B now leads to C, C to dst's sentinel, and the size
    // becomes 3.
    last->next = &dst->sentinel;
    dst->sentinel.prev = last;
    dst->size += src->size;
    list_make_empty(src);
    return 0;
}

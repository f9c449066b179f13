// LIST: a circular doubly linked list through a sentinel node. Values are
// untyped words (pointers or small integers) that the list never owns: clearing
// or erasing frees only the list's own nodes. No lock: one thread at a time.
#pragma once

#include <cstdint>

struct LIST_NODE {
    uintptr_t data;
    LIST_NODE *prev;
    LIST_NODE *next;
};
typedef LIST_NODE *LIST_ITERATOR;

struct LIST {
    LIST_NODE sentinel; // its address is the end position; its data is unused
    uint32_t size;
};

// The node pool shared by every list; created by gq_os_init.
int list_alloctor_init(void);
void list_alloctor_uninit(void);

int list_init(LIST *list);
uint32_t list_size(const LIST *list);
// Places a new node holding value before `before` (the sentinel: at the end).
int list_insert(LIST *list, uintptr_t value, LIST_ITERATOR before);
int list_push(LIST *list, uintptr_t value);
// First element's value; an empty list gives 0 and succeeds.
int list_pop(LIST *list, uintptr_t *value);
int list_erase(LIST *list, LIST_ITERATOR node);
int list_clear(LIST *list);
// Both run in constant time.
int list_swap(LIST *a, LIST *b);
int list_cat_and_clear(LIST *dst, LIST *src);

// Iteration: for (it = list_begin(l); it != list_end(l); it = list_next(it)).
inline LIST_ITERATOR list_begin(LIST *list)
{
    return list->sentinel.next;
}
inline LIST_ITERATOR list_end(LIST *list)
{
    return &list->sentinel;
}
inline LIST_ITERATOR list_next(LIST_ITERATOR it)
{
    return it->next;
}
inline LIST_ITERATOR list_prev(LIST_ITERATOR it)
{
    return it->prev;
}

// SET: an ordered set of untyped words on a red-black tree. The header node
// embedded in the record is the end position and stands for "no child" in
// every node; its left is the smallest node, its parent the root and its right
// the largest. Duplicates (values comparing equal) are refused. The set never
// owns what its values point to. No lock: one thread at a time.
#pragma once

#include <cstdint>

// a is the value looked for or inserted, b a stored value: negative, 0 or
// positive as a sorts before, with or after b.
typedef int32_t (*ov_comparator)(uintptr_t a, uintptr_t b);

enum : int32_t { SET_BLACK = 0, SET_RED = 1 };

struct SET_NODE {
    uintptr_t data;
    SET_NODE *left;
    SET_NODE *parent;
    SET_NODE *right;
    int32_t color;
};
typedef SET_NODE *SET_ITERATOR;

struct SET {
    uint32_t size;
    ov_comparator comparator;
    SET_NODE header;
};

// The node pool shared by every set; created by gq_os_init.
int set_alloctor_init(void);
void set_alloctor_uninit(void);

int set_init(SET *set, ov_comparator comparator);
uint32_t set_size(const SET *set);
int set_insert_node(SET *set, uintptr_t value);
int set_find_iterator(SET *set, uintptr_t value, SET_ITERATOR *node);
// The stored value equal to value, or 0; always succeeds.
int set_find_node(SET *set, uintptr_t value, uintptr_t *found);
int set_erase_node(SET *set, uintptr_t value);
// Other nodes keep their values and addresses, so their positions stay valid.
int set_erase_iterator(SET *set, SET_ITERATOR node);
int set_clear(SET *set);
// As set_clear, calling release on each value before its node is freed.
int set_clear_with(SET *set, void (*release)(uintptr_t value));
// The next node in order; the end position after the largest (and after the end).
SET_ITERATOR successor(SET *set, SET_ITERATOR node);

inline SET_ITERATOR set_begin(SET *set)
{
    return set->header.left;
}
inline SET_ITERATOR set_end(SET *set)
{
    return &set->header;
}

#include "ov_set.h"

#include "ov_errors.h"
#include "ov_mem.h"

enum : uint32_t { SET_POOL_BATCH = 2048 };

static SLAB *g_set_pool;

int set_alloctor_init(void)
{
    return mpool_create_slab_once(&g_set_pool, sizeof(SET_NODE), SET_POOL_BATCH);
}

void set_alloctor_uninit(void)
{
    mpool_destory_slab_once(&g_set_pool);
}

// The header doubles as the "no child" marker, so every child test goes
// through these helpers rather than comparing with null.
static inline bool is_nil(const SET *set, const SET_NODE *node)
{
    return node == &set->header;
}

static inline bool is_red(const SET *set, const SET_NODE *node)
{
    return !is_nil(set, node) && node->color == SET_RED;
}

static inline SET_NODE *&root_of(SET *set)
{
    return set->header.parent;
}

static void set_make_empty(SET *set)
{
    set->header.left = &set->header;
    set->header.parent = &set->header;
    set->header.right = &set->header;
    set->header.color = SET_BLACK;
    set->size = 0;
}

int set_init(SET *set, ov_comparator comparator)
{
    set->comparator = comparator;
    set->header.data = 0;
    set_make_empty(set);
    return 0;
}

uint32_t set_size(const SET *set)
{
    return set ? set->size : 0;
}

static SET_NODE *minimum(const SET *set, SET_NODE *node)
{
    while (!is_nil(set, node->left))
        node = node->left;
    return node;
}

static SET_NODE *maximum(const SET *set, SET_NODE *node)
{
    while (!is_nil(set, node->right))
        node = node->right;
    return node;
}

// Puts `to` where `from` hangs under its parent (or at the root).
static void replace_child(SET *set, SET_NODE *from, SET_NODE *to)
{
    if (root_of(set) == from)
        root_of(set) = to;
    else if (from->parent->left == from)
        from->parent->left = to;
    else
        from->parent->right = to;
}

// A child pointer of a node: &SET_NODE::left or &SET_NODE::right. Balancing
// is written once for one side and run with the sides swapped for the mirror.
typedef SET_NODE *SET_NODE::*SIDE;

static SIDE other_side(SIDE side)
{
    return side == &SET_NODE::left ? &SET_NODE::right : &SET_NODE::left;
}

// Turns x down towards `side`; its child on the other side takes its place.
static void rotate(SET *set, SET_NODE *x, SIDE side)
{
    SIDE other = other_side(side);
    SET_NODE *y = x->*other;
    x->*other = y->*side;
    if (!is_nil(set, y->*side))
        (y->*side)->parent = x;
    y->parent = x->parent;
    replace_child(set, x, y);
    y->*side = x;
    x->parent = y;
}

static void insert_fixup(SET *set, SET_NODE *z)
{
    while (z != root_of(set) && is_red(set, z->parent)) {
        SET_NODE *parent = z->parent;
        SET_NODE *grand = parent->parent; // exists: a red node is never the root
        SIDE near = parent == grand->left ? &SET_NODE::left : &SET_NODE::right;
        SIDE far = other_side(near);
        SET_NODE *uncle = grand->*far;
        if (is_red(set, uncle)) {
            parent->color = SET_BLACK;
            uncle->color = SET_BLACK;
            grand->color = SET_RED;
            z = grand;
            continue;
        }
        if (z == parent->*far) {
            z = parent;
            rotate(set, z, near);
            parent = z->parent;
        }
        parent->color = SET_BLACK;
        grand->color = SET_RED;
        rotate(set, grand, far);
    }
    root_of(set)->color = SET_BLACK;
}

int set_insert_node(SET *set, uintptr_t value)
{
    SET_NODE *parent = &set->header;
    SET_NODE *x = root_of(set);
    int32_t cmp = 0;
    // A value after the largest one (values coming in order, as a list read
    // back in key order) goes there at once: no walk down from the root.
    if (!is_nil(set, x) && set->comparator(value, set->header.right->data) > 0) {
        parent = set->header.right;
        x = &set->header;
        cmp = 1;
    }
    while (!is_nil(set, x)) {
        parent = x;
        cmp = set->comparator(value, x->data);
        if (cmp == 0)
            return OV_ERR_DUPLICATE;
        x = cmp < 0 ? x->left : x->right;
    }
    void *mem = nullptr;
    int ret = mpool_get_slip(g_set_pool, &mem);
    if (ret != 0)
        return ret;
    SET_NODE *z = static_cast<SET_NODE *>(mem);
    z->data = value;
    z->left = &set->header;
    z->right = &set->header;
    z->parent = parent;
    z->color = SET_RED;
    if (is_nil(set, parent)) {
        set->header.parent = z;
        set->header.left = z;
        set->header.right = z;
    } else if (cmp < 0) {
        parent->left = z;
        if (parent == set->header.left)
            set->header.left = z;
    } else {
        parent->right = z;
        if (parent == set->header.right)
            set->header.right = z;
    }
    insert_fixup(set, z);
    set->size++;
    return 0;
}

int set_find_iterator(SET *set, uintptr_t value, SET_ITERATOR *node)
{
    SET_NODE *x = root_of(set);
    while (!is_nil(set, x)) {
        int32_t cmp = set->comparator(value, x->data);
        if (cmp == 0)
            break;
        x = cmp < 0 ? x->left : x->right;
    }
    *node = x;
    return 0;
}

int set_find_node(SET *set, uintptr_t value, uintptr_t *found)
{
    SET_ITERATOR node;
    set_find_iterator(set, value, &node);
    *found = is_nil(set, node) ? 0 : node->data;
    return 0;
}

int set_erase_node(SET *set, uintptr_t value)
{
    SET_ITERATOR node;
    set_find_iterator(set, value, &node);
    if (is_nil(set, node))
        return OV_ERR_NOT_FOUND;
    return set_erase_iterator(set, node);
}

// Restores the red-black rules after a black node left the tree above x.
// x may be the "no child" marker, so its parent is tracked separately.
static void erase_fixup(SET *set, SET_NODE *x, SET_NODE *x_parent)
{
    while (x != root_of(set) && !is_red(set, x)) {
        SIDE near = x == x_parent->left ? &SET_NODE::left : &SET_NODE::right;
        SIDE far = other_side(near);
        SET_NODE *w = x_parent->*far;
        if (is_red(set, w)) {
            w->color = SET_BLACK;
            x_parent->color = SET_RED;
            rotate(set, x_parent, near);
            w = x_parent->*far;
        }
        if (!is_red(set, w->left) && !is_red(set, w->right)) {
            w->color = SET_RED;
            x = x_parent;
            x_parent = x_parent->parent;
            continue;
        }
        if (!is_red(set, w->*far)) {
            (w->*near)->color = SET_BLACK;
            w->color = SET_RED;
            rotate(set, w, far);
            w = x_parent->*far;
        }
        w->color = x_parent->color;
        x_parent->color = SET_BLACK;
        (w->*far)->color = SET_BLACK;
        rotate(set, x_parent, near);
        break;
    }
    if (!is_nil(set, x))
        x->color = SET_BLACK;
}

// Unlinks z without moving any value between nodes, so that the positions
// callers hold on other elements stay valid.
int set_erase_iterator(SET *set, SET_ITERATOR z)
{
    if (is_nil(set, z))
        return OV_ERR_END_POSITION;
    SET_NODE *x;
    SET_NODE *x_parent;
    int32_t removed_color;
    if (is_nil(set, z->left) || is_nil(set, z->right)) {
        x = is_nil(set, z->left) ? z->right : z->left;
        x_parent = z->parent;
        if (!is_nil(set, x))
            x->parent = z->parent;
        replace_child(set, z, x);
        if (set->header.left == z)
            set->header.left = is_nil(set, z->right) ? z->parent : minimum(set, x);
        if (set->header.right == z)
            set->header.right = is_nil(set, z->left) ? z->parent : maximum(set, x);
        removed_color = z->color;
    } else {
        // z has two children: its in-order successor y takes its place.
        SET_NODE *y = minimum(set, z->right);
        x = y->right;
        removed_color = y->color;
        if (y == z->right) {
            x_parent = y;
        } else {
            x_parent = y->parent;
            if (!is_nil(set, x))
                x->parent = y->parent;
            y->parent->left = x;
            y->right = z->right;
            z->right->parent = y;
        }
        y->left = z->left;
        z->left->parent = y;
        replace_child(set, z, y);
        y->parent = z->parent;
        y->color = z->color;
    }
    if (removed_color == SET_BLACK)
        erase_fixup(set, x, x_parent);
    set->size--;
    return mpool_free_slip(g_set_pool, z);
}

static void free_subtree(SET *set, SET_NODE *node, void (*release)(uintptr_t))
{
    if (is_nil(set, node))
        return;
    SET_NODE *left = node->left;
    SET_NODE *right = node->right;
    if (release)
        release(node->data);
    mpool_free_slip(g_set_pool, node);
    free_subtree(set, left, release);
    free_subtree(set, right, release);
}

int set_clear_with(SET *set, void (*release)(uintptr_t value))
{
    free_subtree(set, root_of(set), release);
    set_make_empty(set);
    return 0;
}

int set_clear(SET *set)
{
    return set_clear_with(set, nullptr);
}

SET_ITERATOR successor(SET *set, SET_ITERATOR node)
{
    if (is_nil(set, node))
        return node;
    if (!is_nil(set, node->right))
        return minimum(set, node->right);
    SET_NODE *parent = node->parent;
    while (!is_nil(set, parent) && node == parent->right) {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}

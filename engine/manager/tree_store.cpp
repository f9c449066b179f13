// The tree store's operations: trees opened by name and shared, nodes made,
// read and deleted with each change written to the file at once, and the
// idle work of the one-second scheduler (closing, compaction, backup).
#include <cstdio>
#include <cstring>
#include <vector>

#include "em_main.h"
#include "ov_byte_order.h"
#include "ov_checksum.h"
#include "ov_mem.h"
#include "ov_path.h"
#include "ov_string.h"
#include "tree_internal.h"

namespace
{

// The idle limits are in milliseconds and compared with tree_now(). COMPACT_DELETED is the
// deletion count at which remove_leaf asks for compaction; the two BACKUP values are read together
// in backup().
enum : uint32_t {
    CLOSE_IDLE_MS = 600000,
    COMPACT_IDLE_MS = 300000,
    COMPACT_DELETED = 50,
    BACKUP_EVERY = 11,
    BACKUP_AFTER = 9,
    LAST_TREE_SERIAL = 0x7FFFFFFF,
};

// The map holds the open trees as integers cast from TREE pointers. Dropping an entry does not
// free its tree; remove_tree does both.
MAP g_trees; // tree id -> TREE
uint32_t g_tree_serial;
bool g_ready;

// Compared rather than subtracted: the difference of two unsigned pointer-sized values need not
// fit in an int32_t.
int32_t compare_ids(uintptr_t a, uintptr_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

TREE *find_tree(uint32_t id)
{
    uintptr_t value = 0;
    if (g_ready)
        map_find_node(&g_trees, id, &value);
    return reinterpret_cast<TREE *>(value);
}

// Writes *node only once the tree is found, so callers preset both pointers to null.
int find_both(uint32_t tree_id, uint32_t node_id, TREE **tree, TREE_NODE **node)
{
    *tree = find_tree(tree_id);
    if (!*tree)
        return TRM_ERR_TREE_NOT_FOUND;
    *node = tree_find_node(*tree, node_id);
    return *node ? 0 : TRM_ERR_NODE_NOT_FOUND;
}

// A bare name lives in the system folder.
int tree_path(const char *name, char *path, uint32_t size)
{
    if (!name || !name[0])
        return OV_ERR_INVALID_ARGUMENT;
    // Either slash makes the name a path used as it stands. With the system folder "/sys", "a"
    // becomes "/sys/a" while "x/a" stays "x/a".
    bool bare = !std::strchr(name, '/') && !std::strchr(name, '\\');
    const char *folder = bare ? em_get_system_path() : "";
    if (bare && !folder[0])
        return GQM_ERR_NO_FOLDER;
    int n = std::snprintf(path, size, "%s%s%s", folder, bare ? "/" : "", name);
    // snprintf returns the length it needed, so a result of size or more means the path was cut.
    // That is refused, since a cut path would name a different file.
    return n > 0 && static_cast<uint32_t>(n) < size ? 0 : OV_ERR_INVALID_ARGUMENT;
}

TREE *find_tree_by_path(const char *path)
{
    for (MAP_ITERATOR it = map_begin(&g_trees); it != map_end(&g_trees);
         it = map_next(&g_trees, it)) {
        TREE *tree = reinterpret_cast<TREE *>(map_pair(it)->value);
        if (ov_stricmp(tree->path, path) == 0)
            return tree;
    }
    return nullptr;
}

// Serials run from 1 to LAST_TREE_SERIAL and then start at 1 again. Skipping 0 keeps each id above
// TRM_ROOT_ID_BASE, which is how tree_find_node recognises a root.
uint32_t next_tree_id(void)
{
    g_tree_serial = g_tree_serial >= LAST_TREE_SERIAL ? 1 : g_tree_serial + 1;
    return TRM_ROOT_ID_BASE + g_tree_serial;
}

int write_counter(TREE *tree)
{
    uint8_t bytes[4];
    ov_store_le32(bytes, tree->counter);
    return tree_pwrite(tree, reinterpret_cast<char *>(bytes), 4, TREE_COUNTER_OFFSET);
}

// The node's record appended at the end of the file.
int append_record(TREE *tree, TREE_NODE *node, const char *data, const char *name)
{
    // The data follows the head and the name follows the data. With 10 data bytes and 4 name bytes
    // the record takes 106 bytes: data at 92, name at 102.
    std::vector<char> record(TREE_RECORD_HEAD + node->data_length + node->name_length);
    if (node->data_length)
        std::memcpy(record.data() + TREE_RECORD_HEAD, data, node->data_length);
    if (node->name_length)
        std::memcpy(record.data() + TREE_RECORD_HEAD + node->data_length, name, node->name_length);
    node->record_offset = tree->file_position;
    tree_encode_head(node, tree->root.id, reinterpret_cast<uint8_t *>(record.data()));
    int ret =
        tree_pwrite(tree, record.data(), static_cast<uint32_t>(record.size()), tree->file_position);
    if (ret != 0) {
        // Offset 0 means "not written", and file_position has not moved, so the next append starts
        // at the same place.
        node->record_offset = 0;
        return ret;
    }
    tree->file_position += static_cast<uint32_t>(record.size());
    return 0;
}

// Loads the file; a damaged one gives way to its backup, and without one
// the tree starts empty.
int load_tree(TREE *tree)
{
    int ret = tree_prepare_file(tree);
    // Up to two recoveries: the first lets a backup step in, the second gives up that file too
    // when it does not load either. The last tree_prepare_file is not followed by a load, so the
    // node map is then empty.
    if (ret == 0 && tree_load_nodes(tree) != 0) {
        tree_recover_file(tree);
        ret = tree_prepare_file(tree);
        if (ret == 0 && tree_load_nodes(tree) != 0) {
            tree_recover_file(tree);
            ret = tree_prepare_file(tree);
        }
    }
    // No root record was found, as in a new file, so the root is written now like any other
    // record, without data or name.
    if (ret == 0 && tree->root.record_offset == 0) {
        tree->root.create_time = tree_now();
        ret = append_record(tree, &tree->root, nullptr, nullptr);
    }
    return ret;
}

void free_tree(TREE *tree)
{
    tree_close_file(tree);
    tree_free_nodes(tree);
    ov_free(tree);
}

// Saved, file closed, nodes freed, the file compacted, nodes loaded again.
int compact(TREE *tree)
{
    // Links still pending reach the file before it is rewritten. The nodes stay in memory, and the
    // next file access opens the new file.
    tree_save_nodes(tree);
    int ret = tree_rewrite_file(tree);
    tree_close_file(tree);
    return ret;
}

// Ignores open_count; the caller decides that the tree may go. The map entry is erased first
// because its key is read from the tree that free_tree releases.
void remove_tree(TREE *tree, bool may_compact)
{
    tree_save_nodes(tree);
    if (may_compact && tree->needs_compaction && !tree->busy)
        compact(tree);
    map_erase_node(&g_trees, tree->root.id);
    free_tree(tree);
}

void backup(TREE *tree)
{
    // Saves 1 to 9 stop at the first test and save 10 at the second, so backups fall on saves 11,
    // 22, 33 and so on. A busy tree misses its turn and waits for the next multiple.
    if (++tree->save_count <= BACKUP_AFTER || tree->save_count % BACKUP_EVERY != 0 || tree->busy)
        return;
    char bak[sizeof(tree->path) + 8], tmp[sizeof(tree->path) + 16];
    tree_side_path(tree, ".bak", bak);
    std::snprintf(tmp, sizeof(tmp), "%s.tmp", bak);
    tree->busy = true;
    tree_close_file(tree);
    // Copied under a temporary name first, so a copy that fails halfway leaves the previous backup
    // untouched.
    if (ov_copy_file(tree->path, tmp) == 0)
        ov_replace_file(tmp, bak);
    else
        ov_delete_file(tmp);
    tree->busy = false;
}

int save(TREE *tree)
{
    // A tree with no pending changes returns here and does not advance the count toward the next
    // backup.
    if (!tree->dirty)
        return 0;
    int ret = tree_save_nodes(tree);
    backup(tree);
    return ret;
}

// Accepts null so that callers can pass a sibling that may not exist. Both flags are needed:
// save() looks at the tree's flag, the node's says whose head has changed.
void mark(TREE *tree, TREE_NODE *node)
{
    if (node) {
        node->dirty |= TREE_DIRTY_LINKS;
        tree->dirty = true;
    }
}

// The new node itself is not marked, because its record is appended afterwards with these links
// already set. The parent and the former last child have records in the file that must change.
void link_last(TREE *tree, TREE_NODE *parent, TREE_NODE *node)
{
    node->parent = parent;
    node->prev = parent->last_child;
    if (parent->last_child)
        parent->last_child->next = node;
    else
        parent->first_child = node;
    parent->last_child = node;
    ++parent->child_count;
    mark(tree, parent);
    mark(tree, node->prev);
}

// Needs a node with a parent, so the root must not come here. Taking B out of A, B, C joins A and
// C and lowers the count from 3 to 2. The node's own pointers are left alone, as it is about to be
// freed.
void unlink(TREE *tree, TREE_NODE *node)
{
    TREE_NODE *parent = node->parent;
    if (node->prev)
        node->prev->next = node->next;
    else
        parent->first_child = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        parent->last_child = node->prev;
    --parent->child_count;
    mark(tree, parent);
    mark(tree, node->prev);
    mark(tree, node->next);
}

// The next free node id after the counter (ids wrap from 0x7FFFFFFF to 2).
uint32_t next_node_id(TREE *tree)
{
    uint32_t id = tree->counter;
    do {
        // A counter of 5 gives 6, while 0, 1 and 0x7FFFFFFF give 2. The step comes before the
        // test, so ids still in use after a wrap are passed over.
        id = id >= TREE_MAX_NODE_ID || id < TREE_FIRST_NODE_ID - 1 ? TREE_FIRST_NODE_ID : id + 1;
    } while (tree_find_node(tree, id));
    return id;
}

// One node without children: record disabled, unlinked, freed.
int remove_leaf(TREE *tree, TREE_NODE *node)
{
    // The record is disabled while the node still holds its offset. The node leaves memory even if
    // that write fails, and the error goes back to the caller.
    int ret = tree_disable_record(tree, node);
    unlink(tree, node);
    map_erase_node(&tree->nodes, node->id);
    ov_free(node);
    ++tree->deleted_records;
    // Only a request: the file is compacted later, by the scheduler once the tree is idle or by
    // remove_tree.
    if (tree->deleted_records >= COMPACT_DELETED)
        tree->needs_compaction = true;
    return ret;
}

int read_part(TREE *tree, const TREE_NODE *node, uint32_t skip, char *buffer, uint32_t length)
{
    // skip counts from the end of the head: 0 reaches the data, data_length reaches the name. The
    // sum is made in 64 bits so that it cannot wrap for a large offset.
    return tree_pread(tree, buffer, length,
                      uint64_t{node->record_offset} + TREE_RECORD_HEAD + skip);
}

bool idle_for(const TREE *tree, uint32_t now, uint32_t ms)
{
    // Unsigned subtraction survives a wrap of the 32-bit clock: from 0xFFFFFF00 to 0x100 is 0x200,
    // or 512 ms.
    return now - tree->last_access > ms;
}

} // namespace

int init_tree_manager_module(void)
{
    map_init(&g_trees, compare_ids);
    g_tree_serial = 0;
    g_ready = true;
    return 0;
}

int uninit_tree_manager_module(void)
{
    // Must come before g_ready is cleared, since trm_clear does nothing once the flag is false.
    trm_clear();
    g_ready = false;
    return 0;
}

void trm_clear(void)
{
    // Takes the first entry each time instead of stepping an iterator, because remove_tree erases
    // the entry it would stand on. Trees go however many opens are outstanding.
    while (g_ready && map_size(&g_trees) != 0)
        remove_tree(reinterpret_cast<TREE *>(map_pair(map_begin(&g_trees))->value), true);
}

int trm_scheduler(void)
{
    if (!g_ready)
        return 0;
    uint32_t now = tree_now();
    for (MAP_ITERATOR it = map_begin(&g_trees); it != map_end(&g_trees);
         it = map_next(&g_trees, it)) {
        TREE *tree = reinterpret_cast<TREE *>(map_pair(it)->value);
        save(tree);
        // Closing and compacting leave the tree in g_trees, so the iterator stays valid. The nodes
        // also stay in memory, and a later read or write reopens the file.
        if (tree->file_open && idle_for(tree, now, CLOSE_IDLE_MS))
            tree_close_file(tree);
        if (tree->needs_compaction && !tree->busy && idle_for(tree, now, COMPACT_IDLE_MS)) {
            compact(tree);
        }
    }
    return 0;
}

int trm_load_default_tree(void)
{
    return 0;
}

int trm_open_tree_impl(const char *name, int32_t flags, uint32_t *tree_id)
{
    if (!g_ready || !tree_id)
        return OV_ERR_GENERIC;
    char path[sizeof(TREE::path)];
    int ret = tree_path(name, path, sizeof(path));
    if (ret != 0)
        return ret;
    TREE *shared = find_tree_by_path(path);
    if (shared) {
        // Later opens share the id and the tree, and their flags are not used. Three opens leave
        // open_count at 2, so the third close removes the tree.
        ++shared->open_count;
        *tree_id = shared->root.id;
        return 0;
    }
    void *mem = nullptr;
    ret = ov_malloc(sizeof(TREE), &mem);
    if (ret != 0)
        return ret;
    TREE *tree = static_cast<TREE *>(mem);
    // Zeroing matters beyond tidiness: load_tree takes a root record_offset of 0 as "no root
    // record yet", and file_open starts false.
    std::memset(tree, 0, sizeof(*tree));
    std::memcpy(tree->path, path, sizeof(path));
    tree->open_flags = flags & ~(OV_OPEN_READ_ONLY | OV_OPEN_WRITE_ONLY);
    map_init(&tree->nodes, compare_ids);
    tree->root.root = 1;
    // Set before loading, because load_tree may append the root's record and its head is encoded
    // with this id.
    tree->root.id = next_tree_id();
    ret = load_tree(tree);
    const PAIR pair = {tree->root.id, reinterpret_cast<uintptr_t>(tree)};
    // The tree enters the map only after a successful load, so on failure free_tree has no entry
    // to take out.
    if (ret == 0)
        ret = map_insert_node(&g_trees, &pair);
    if (ret != 0) {
        free_tree(tree);
        return ret;
    }
    *tree_id = tree->root.id;
    return 0;
}

int trm_close_tree_by_id(uint32_t tree_id)
{
    TREE *tree = find_tree(tree_id);
    if (!tree)
        return TRM_ERR_TREE_NOT_FOUND;
    if (tree->open_count > 0)
        --tree->open_count;
    else
        remove_tree(tree, true);
    return 0;
}

int trm_destroy_tree_impl(const char *name)
{
    char path[sizeof(TREE::path)];
    int ret = tree_path(name, path, sizeof(path));
    if (ret != 0)
        return ret;
    TREE *tree = g_ready ? find_tree_by_path(path) : nullptr;
    // No compaction, as the file is deleted just below. The tree is removed even while others have
    // it open, and its file is closed before the deletion.
    if (tree)
        remove_tree(tree, false);
    char bak[sizeof(path) + 8];
    std::snprintf(bak, sizeof(bak), "%s.bak", path);
    ov_delete_file(bak);
    // Only this result is reported; a tree without a backup is not an error.
    return ov_delete_file(path);
}

int trm_tree_exist_impl(const char *name)
{
    char path[sizeof(TREE::path)];
    return tree_path(name, path, sizeof(path)) == 0 && ov_file_exist(path) ? 1 : 0;
}

int trm_create_node_impl(uint32_t tree_id, uint32_t parent_id, const char *name,
                         uint32_t name_length, const char *data, uint32_t data_length,
                         uint32_t *node_id)
{
    TREE *tree = find_tree(tree_id);
    if (!tree)
        return TRM_ERR_TREE_NOT_FOUND;
    TREE_NODE *parent = tree_find_node(tree, parent_id);
    if (!parent)
        return TRM_ERR_PARENT_NOT_FOUND;
    // A name must be shorter than TRM_NAME_SIZE, which leaves trm_get_name_impl room for the
    // terminator.
    if (!node_id || name_length >= TRM_NAME_SIZE || (name_length && !name) ||
        (data_length && !data))
        return OV_ERR_INVALID_ARGUMENT;
    void *mem = nullptr;
    int ret = ov_malloc(sizeof(TREE_NODE), &mem);
    if (ret != 0)
        return ret;
    TREE_NODE *node = static_cast<TREE_NODE *>(mem);
    std::memset(node, 0, sizeof(*node));
    uint32_t old_counter = tree->counter;
    // The counter moves first and is written before the record, so the file's counter already
    // covers the id when its record appears.
    node->id = tree->counter = next_node_id(tree);
    node->data_length = data_length;
    node->name_length = name_length;
    node->data_hash = data_length ? ov_generate_hash_from_size_crc_hashvalue(data, data_length) : 0;
    node->name_hash = name_length ? ov_generate_hash_from_size_crc_hashvalue(name, name_length) : 0;
    node->create_time = tree_now();
    const PAIR pair = {node->id, reinterpret_cast<uintptr_t>(node)};
    ret = write_counter(tree);
    if (ret == 0)
        ret = map_insert_node(&tree->nodes, &pair);
    if (ret == 0) {
        // Linked before the append so that the record's head carries the parent and previous
        // sibling. If the append fails, the links and the map entry are undone here and the
        // counter below.
        link_last(tree, parent, node);
        ret = append_record(tree, node, data, name);
        if (ret != 0) {
            unlink(tree, node);
            map_erase_node(&tree->nodes, node->id);
        }
    }
    if (ret != 0) {
        tree->counter = old_counter;
        write_counter(tree);
        ov_free(node);
        return ret;
    }
    *node_id = node->id;
    // Writes the changed heads of the parent and previous sibling. An error here does not undo the
    // node: it exists and *node_id is set.
    return save(tree);
}

int trm_delete_node_impl(uint32_t tree_id, uint32_t node_id)
{
    TREE *tree = nullptr;
    TREE_NODE *node = nullptr;
    int ret = find_both(tree_id, node_id, &tree, &node);
    if (ret != 0)
        return ret;
    if (node->root)
        return OV_ERR_INVALID_ARGUMENT; // the root goes only with its tree
    // Depth first, always the current first child, so no walk needs a stack.
    bool done = false;
    while (!done) {
        TREE_NODE *leaf = node;
        while (leaf->first_child)
            leaf = leaf->first_child;
        // Compared before the removal, which frees leaf. For a node N with children A and B, where
        // A has a child A1, the order is A1, A, B, N.
        done = leaf == node;
        int removed = remove_leaf(tree, leaf);
        // The first error is kept, but the loop goes on so that no part of the subtree is left
        // behind.
        if (ret == 0)
            ret = removed;
    }
    // One save covers the whole subtree, so it counts once toward the next backup.
    int saved = save(tree);
    return ret != 0 ? ret : saved;
}

int trm_get_name_impl(uint32_t tree_id, uint32_t node_id, char *name, uint32_t *length)
{
    TREE *tree = nullptr;
    TREE_NODE *node = nullptr;
    int ret = find_both(tree_id, node_id, &tree, &node);
    if (ret != 0)
        return ret;
    // The caller's buffer must hold TRM_NAME_SIZE characters; its size is not passed in. The
    // length returned leaves out the terminator.
    if (!name || !length)
        return OV_ERR_INVALID_ARGUMENT;
    // The root has no stored name, so the tree's path stands in for it.
    if (node->root) {
        ov_strncpy(name, tree->path, TRM_NAME_SIZE);
        *length = ov_strlen(name);
        return 0;
    }
    if (node->name_length == 0)
        return TRM_ERR_NO_NAME;
    // Limits the read even if a node loaded from a file has a longer name than
    // trm_create_node_impl accepts.
    uint32_t n = node->name_length < TRM_NAME_SIZE ? node->name_length : TRM_NAME_SIZE - 1;
    ret = read_part(tree, node, node->data_length, name, n);
    name[ret == 0 ? n : 0] = '\0';
    *length = ret == 0 ? n : 0;
    return ret;
}

int trm_get_data_impl(uint32_t tree_id, uint32_t node_id, char *buffer, uint32_t *length)
{
    TREE *tree = nullptr;
    TREE_NODE *node = nullptr;
    int ret = find_both(tree_id, node_id, &tree, &node);
    if (ret != 0)
        return ret;
    if (!length)
        return OV_ERR_INVALID_ARGUMENT;
    // *length is the buffer's size on entry and the data's size on return, even when the buffer is
    // too small. With 100 bytes stored and room for 40, the call fails but leaves 100, so a null
    // buffer can be used to ask for the size.
    uint32_t size = *length;
    *length = node->data_length;
    if (node->data_length == 0)
        return 0;
    if (!buffer || size < node->data_length)
        return GQM_ERR_BUFFER_SMALL;
    return read_part(tree, node, 0, buffer, node->data_length);
}

int trm_get_first_child_impl(uint32_t tree_id, uint32_t node_id, uint32_t *child_id)
{
    TREE *tree = nullptr;
    TREE_NODE *node = nullptr;
    int ret = find_both(tree_id, node_id, &tree, &node);
    // 0 means no child and cannot be mistaken for a node, as issued ids start at 2. With a null
    // child_id the call only tells whether the node exists.
    if (ret == 0 && child_id)
        *child_id = node->first_child ? node->first_child->id : 0;
    return ret;
}

int trm_get_next_brother_impl(uint32_t tree_id, uint32_t node_id, uint32_t *brother_id)
{
    TREE *tree = nullptr;
    TREE_NODE *node = nullptr;
    int ret = find_both(tree_id, node_id, &tree, &node);
    // Starting from trm_get_first_child_impl and repeating this call until it gives 0 visits the
    // children in the order they were added. The root has no siblings and gives 0.
    if (ret == 0 && brother_id)
        *brother_id = node->next ? node->next->id : 0;
    return ret;
}

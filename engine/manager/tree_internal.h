// Shared between the tree store's operations (tree_store.cpp) and its file
// format (tree_file.cpp: header, records, loading, checking, rewriting and
// conversion from the first version).
#pragma once

#include <cstdint>
#include <vector>

#include "ov_file.h"
#include "ov_map.h"
#include "tree_store.h"

enum : uint32_t {
    TREE_HEADER_SIZE = 76, // records start here
    TREE_NEW_FILE_SIZE = 77,
    TREE_COUNTER_OFFSET = 8,
    TREE_RESERVED_OFFSET = 12,
    TREE_RESERVED_SIZE = 64,
    TREE_RECORD_HEAD = 92, // state, marker, body length and the node part
    TREE_NODE_PART = 84,   // what the body length counts beyond data, name and extra
    TREE_MAX_NODE_ID = 0x7FFFFFFF,
    TREE_FIRST_NODE_ID = 2,
};

// Dirty flags: the links and counts that the next save writes.
enum : uint32_t {
    TREE_DIRTY_LINKS = 0x3F,
};

struct TREE;

struct TREE_NODE {
    uint32_t id;
    uint32_t dirty;
    TREE_NODE *parent;
    TREE_NODE *prev;
    TREE_NODE *next;
    TREE_NODE *first_child;
    TREE_NODE *last_child;
    uint32_t child_count;
    uint32_t data_length;
    uint32_t name_length;
    uint32_t record_offset; // 0 while not written
    uint32_t root;
    uint64_t data_hash;
    uint64_t name_hash;
    uint32_t create_time;
    uint32_t modify_time;
    uint32_t reserved[3];
    uint32_t has_extra;
    uint32_t extra_length;
    uint32_t seen; // loading's walk over the tree
    // Links as read from the file, until they are resolved.
    uint32_t link_ids[5]; // parent, previous, next, first child, last child
};

struct TREE {
    TREE_NODE root;
    uint32_t open_count; // opens beyond the first
    int32_t open_flags;
    MAP nodes; // id -> TREE_NODE; the root is not in it
    int32_t fd;
    bool file_open;
    uint32_t counter; // last node id issued
    char path[1024];
    uint32_t last_access;
    uint32_t file_position; // where the next record is appended
    bool needs_compaction;
    bool busy;
    bool dirty;
    uint32_t save_count;
    uint32_t deleted_records;
};

// File access: opens the file when closed and stamps the access time.
int tree_file(TREE *tree, int32_t *fd);
void tree_close_file(TREE *tree);
int tree_pread(TREE *tree, char *buf, uint32_t size, uint64_t offset);
int tree_pwrite(TREE *tree, const char *buf, uint32_t size, uint64_t offset);

// The file's header (a new file made, a first-version file converted, an
// unreadable one set aside and the backup tried) and the counter read.
int tree_prepare_file(TREE *tree);
// Reads every record into the node map and links the nodes; the file must
// describe one sound tree, else TRM_ERR_BAD_RECORD and nothing is kept.
int tree_load_nodes(TREE *tree);
// The node's 92-byte record head.
void tree_encode_head(const TREE_NODE *node, uint32_t tree_id, uint8_t *out);
// Writes the dirty nodes' heads in place, then checks the file against the
// node map; a file that disagrees is rewritten from the map.
int tree_save_nodes(TREE *tree);
// Writes the tree's live records into a new file that replaces the old one.
int tree_rewrite_file(TREE *tree);
int tree_disable_record(TREE *tree, const TREE_NODE *node);
// Gives up the damaged file: the backup takes its place when there is one.
bool tree_recover_file(TREE *tree);
void tree_free_nodes(TREE *tree);
void nodes_in_file_order(TREE *tree, std::vector<TREE_NODE *> *out);
uint32_t tree_now(void);
// Any id above the root base names the root; null when absent.
TREE_NODE *tree_find_node(TREE *tree, uint32_t id);
// ".bak", ".old", ".cur", ".tmp" appended to the tree's path.
void tree_side_path(const TREE *tree, const char *suffix, char *out);

// The tree store: files of named nodes with data, one tree per file, for the
// manager's own small persistent lists (waiting reports, login caches).
// Every change goes to the file at once; deleted records are squeezed out
// later. Manager thread only.
#pragma once

#include "ov_api_errors.h"
#include <cstdint>

enum : int {
    TRM_ERR_SHORT_WRITE = 102413,
    TRM_ERR_NODE_NOT_FOUND = 103425,
    TRM_ERR_PARENT_NOT_FOUND = 103426,
    TRM_ERR_TREE_NOT_FOUND = 103430,
    TRM_ERR_NO_NAME = 103431,
    TRM_ERR_BAD_STATE = 103435,
    TRM_ERR_CHECK_FAILED = 103436,
    TRM_ERR_BAD_RECORD = 103437,
};

enum : uint32_t {
    TRM_NAME_SIZE = 512, // names are shorter than this
    TRM_ROOT_ID_BASE = 0x80000000,
};

int init_tree_manager_module(void);
int uninit_tree_manager_module(void);
// Closes every tree.
void trm_clear(void);
// Each second: saves, closes idle files, compacts idle trees that need it.
int trm_scheduler(void);
int trm_load_default_tree(void);

// A name without '/' or '\' lives in the manager's system folder. Open
// flags are those of ov_open_ex; files are always created 0600.
int trm_open_tree_impl(const char *name, int32_t flags, uint32_t *tree_id);
int trm_close_tree_by_id(uint32_t tree_id);
int trm_destroy_tree_impl(const char *name);
int trm_tree_exist_impl(const char *name);
// parent_id: a node id, or the tree id for the root.
int trm_create_node_impl(uint32_t tree_id, uint32_t parent_id, const char *name,
                         uint32_t name_length, const char *data, uint32_t data_length,
                         uint32_t *node_id);
int trm_delete_node_impl(uint32_t tree_id, uint32_t node_id);
// name: TRM_NAME_SIZE bytes, NUL-terminated; the root's name is the path.
int trm_get_name_impl(uint32_t tree_id, uint32_t node_id, char *name, uint32_t *length);
// length in: the buffer's size; out: the data length (also with 102411).
int trm_get_data_impl(uint32_t tree_id, uint32_t node_id, char *buffer, uint32_t *length);
int trm_get_first_child_impl(uint32_t tree_id, uint32_t node_id, uint32_t *child_id);
int trm_get_next_brother_impl(uint32_t tree_id, uint32_t node_id, uint32_t *brother_id);

// The tree store: files of named nodes with data in the system folder.
#pragma once

int init_tree_manager_module(void);
int uninit_tree_manager_module(void);
void trm_clear(void);
int trm_scheduler(void);
int trm_load_default_tree(void);

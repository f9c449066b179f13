// Stand-in for the tree store until it is built: no trees, nothing to save.
#include "tree_store.h"

int init_tree_manager_module(void)
{
    return 0;
}

int uninit_tree_manager_module(void)
{
    return 0;
}

void trm_clear(void) {}

int trm_scheduler(void)
{
    return 0;
}

int trm_load_default_tree(void)
{
    return 0;
}

// Range-list nodes from the range module's shared node pool.
#pragma once

#include "ov_range.h"

int range_node_alloc(RANGE_LIST_NODE **node);
void range_node_free(RANGE_LIST_NODE *node);

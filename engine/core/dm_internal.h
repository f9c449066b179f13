// What the data manager's files share.
#pragma once

#include <cstdint>

#include "data_manager.h"

// The ranges holding the three parts of the cid, for a file of size bytes.
int dm_compute_three_part_ranges(DATA_MANAGER *dm, uint64_t size);
// The task fetches from its origin resource alone from now on.
int dm_switch_task_to_origin(DATA_MANAGER *dm);
// All data received and checked: settle cid and gcid, then hold or finish.
int dm_notify_success(DATA_MANAGER *dm);

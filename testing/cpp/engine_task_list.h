// Waiting for the engine manager's task list in a test of the application:
// after a start the manager reads its task store on a thread of its own and
// answers the list's calls busy meanwhile (the application then asks again
// from its run loop, which a test drives on the virtual clock: the real
// store read must be over before a test counts on the list).
#pragma once

#include <cstdint>

#include "gqm_api.h"
#include "wait_until.h"

// Waits (bounded as wait_until is) until the list's calls are answered.
inline bool wait_engine_task_list()
{
    return wait_until([] {
        uint32_t count = 0;
        return gqm_get_all_task_ids(nullptr, &count) != GQM_ERR_BUSY;
    });
}

// Play-only task ids stay above GQM_VOD_ID_BASE: a core id whose sum would
// wrap past 2^32 (into the ids of the task list) gets no play-only id.
#include <gtest/gtest.h>

#include "gqm_api.h"
#include "vod_task.h"

TEST(VodTaskId, CoreIdsThatWouldWrapAreRefused)
{
    struct Case {
        uint32_t core_id;
        int result;
        uint32_t id;
    } cases[] = {
        {5, 0, 0xA0000005u},
        {1, 0, 0xA0000001u},
        {0x5FFFFFFFu, 0, 0xFFFFFFFFu},
        {0, GQM_ERR_ID_RANGE, 0},
        {0x60000000u, GQM_ERR_ID_RANGE, 0},
        {0xFFFFFFFFu, GQM_ERR_ID_RANGE, 0},
    };
    for (const Case &c : cases) {
        uint32_t id = 0;
        EXPECT_EQ(vod_task_id_of_core(c.core_id, &id), c.result) << c.core_id;
        EXPECT_EQ(id, c.id) << c.core_id;
        if (c.result == 0) {
            EXPECT_GT(id, (uint32_t)GQM_VOD_ID_BASE);
        }
    }
}

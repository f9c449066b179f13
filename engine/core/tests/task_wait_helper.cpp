#include "task_wait_helper.h"

#include <chrono>

#include "gq_api.h"
#include "wait_until.h"

GQ_TASK_INFO wait_task_end(uint32_t id, int timeout_s)
{
    GQ_TASK_INFO info = {};
    wait_until(
        [&] {
            return gq_get_task_info(id, &info) == 0 && info.state != GQ_STATE_RUNNING &&
                   info.state != GQ_STATE_IDLE;
        },
        std::chrono::seconds(timeout_s));
    return info;
}

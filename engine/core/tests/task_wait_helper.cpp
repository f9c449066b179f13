#include "task_wait_helper.h"

#include <chrono>
#include <thread>

#include "gq_api.h"

GQ_TASK_INFO wait_task_end(uint32_t id, int timeout_s)
{
    GQ_TASK_INFO info = {};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (std::chrono::steady_clock::now() < end) {
        if (gq_get_task_info(id, &info) == 0 && info.state != GQ_STATE_RUNNING &&
            info.state != GQ_STATE_IDLE)
            return info;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return info;
}

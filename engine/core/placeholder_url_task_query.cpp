// Placeholder: the URL task's hub queries are not built yet. A started task
// asks no hub; its server-hub query fails asynchronously (on the next turn
// of the engine loop), as a query to an unreachable hub would, so that the
// task goes on with its origin alone. A LAN URL task asks nothing at all.
#include "asyn_frame.h"
#include "pt_internal.h"

namespace
{

int32_t on_shub_failed(const MSG_INFO *info, int32_t result, int32_t, uint32_t, uint32_t)
{
    if (result == MSG_RESULT_CANCELLED)
        return 0;
    P2SP_TASK *task = reinterpret_cast<P2SP_TASK *>(info->user_data);
    task->shub_timer = 0;
    if (task->shub_state == PT_QUERY_ASKING)
        task->shub_state = PT_QUERY_FAILED;
    return 0;
}

} // namespace

int pt_start_query(P2SP_TASK *task)
{
    if (task->shub_state == PT_QUERY_ASKING)
        return 0;
    if (task->lan_url) {
        task->shub_state = task->phub_state = task->tracker_state = PT_QUERY_STOPPED;
        task->cdn_state = task->partner_cdn_state = PT_QUERY_STOPPED;
        return 0;
    }
    task->requester = DT_REQUESTER{&task->head, CM_MAIN_MANAGER};
    int ret = start_timer(on_shub_failed, 1, 0, 0, reinterpret_cast<uintptr_t>(task),
                          &task->shub_timer);
    if (ret == 0)
        task->shub_state = PT_QUERY_ASKING;
    return ret;
}

int pt_stop_query(P2SP_TASK *task)
{
    if (task->shub_timer != 0) {
        cancel_timer(task->shub_timer);
        task->shub_timer = 0;
    }
    if (task->shub_state == PT_QUERY_ASKING)
        task->shub_state = PT_QUERY_STOPPED;
    return 0;
}

/*
 * Helpers that keep no state of their own: callers pass the pipe, timer id or socket, and results
 * land in the pipe's fields or the return value.
 */
#include "pipe_common.h"

#include "asyn_frame.h"
#include "ov_time.h"
#include "p2sp_task.h"
#include "resource.h"
#include "socket_proxy.h"
#include "socket_reactor.h"

uint32_t pipe_now_ms(void)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    return now;
}

void pipe_set_state(DATA_PIPE *pipe, uint32_t state)
{
    // Re-entering the current state leaves both times alone, so state_time still counts from the
    // first entry.
    if (pipe->state == state)
        return;
    pipe->state = state;
    uint32_t now = pipe_now_ms();
    if (state == PIPE_STATE_CONNECTING || state == PIPE_STATE_CHOKED ||
        state == PIPE_STATE_DOWNLOADING)
        pipe->state_time = now;
    if (state == PIPE_STATE_DOWNLOADING)
        pipe->activity_time = now;
}

void pipe_add_speed(DATA_PIPE *pipe, SPEED_CALCULATOR *meter, uint32_t bytes)
{
    add_speed_record(meter, bytes);
    pipe->activity_time = pipe_now_ms();
}

int32_t pipe_cancel_timer(uint32_t id)
{
    return id == 0 ? 0 : cancel_timer(id);
}

bool pipe_close_or_cancel_socket(int32_t sock)
{
    uint32_t pending = 0;
    socket_proxy_peek_op_count(sock, DEVICE_TCP, &pending);
    if (pending != 0) {
        socket_proxy_cancel(sock, DEVICE_TCP);
        return false;
    }
    socket_proxy_close(sock);
    return true;
}

void pipe_leave_origin_mode_when_spent(DATA_PIPE *pipe, uint32_t origin)
{
    RESOURCE *res = pipe->resource;
    GQ_TASK *task = static_cast<GQ_TASK *>(dp_get_task_ptr(pipe));
    // The +1 makes the last permitted retry count as spent: with max_retries 3, the mode ends once
    // retry_count is 2.
    if (task && origin && res->retry_count + 1 >= res->max_retries)
        pt_set_origin_mode(task, 0);
}

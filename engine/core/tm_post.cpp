// The API lock and the state lock live as long as the process, so a caller
// racing with a start or a stop never touches a lock that is being created
// or destroyed. Each blocking call has its own simple event on its record:
// the engine side may wake a caller whose event is then destroyed by that
// caller alone.
#include "tm_post.h"

#include "asyn_frame.h"
#include "gq_task.h"
#include "ov_critical.h"
#include "ov_thread.h"

namespace
{

struct POST_STATE {
    TASK_LOCK api_lock = PTHREAD_MUTEX_INITIALIZER;   // one blocking call at a time
    TASK_LOCK state_lock = PTHREAD_MUTEX_INITIALIZER; // guards the fields below
    bool open;
    TASK_HANDLE engine_thread;
    TM_CALL *in_flight;
};

POST_STATE g_post;

void run_call(void *arg)
{
    TM_CALL *call = static_cast<TM_CALL *>(arg);
    call->handler(call);
}

// 0 while calls are taken from this thread, else the refusal.
int check_open(void)
{
    ov_task_lock(&g_post.state_lock);
    int ret = 0;
    if (!g_post.open)
        ret = tm_engine_gone_code();
    else if (pthread_equal(g_post.engine_thread, ov_get_self_taskid()))
        ret = TM_ERR_ON_ENGINE_THREAD;
    ov_task_unlock(&g_post.state_lock);
    return ret;
}

// Marks the call in flight unless the engine closed meanwhile.
int enter_flight(TM_CALL *call)
{
    ov_task_lock(&g_post.state_lock);
    int ret = g_post.open ? 0 : tm_engine_gone_code();
    if (ret == 0)
        g_post.in_flight = call;
    ov_task_unlock(&g_post.state_lock);
    return ret;
}

// Takes the call out of flight; false when it was answered already.
bool leave_flight(TM_CALL *call)
{
    ov_task_lock(&g_post.state_lock);
    bool was = g_post.in_flight == call;
    if (was)
        g_post.in_flight = nullptr;
    ov_task_unlock(&g_post.state_lock);
    return was;
}

} // namespace

int tm_public_code(int code)
{
    return code == OV_ERR_INTERNAL ? OV_ERR_GENERIC : code;
}

int tm_engine_gone_code(void)
{
    int32_t critical = get_critical_error();
    return critical != 0 ? tm_public_code(critical) : OV_ERR_GENERIC;
}

int tm_post_function(TM_CALL *call)
{
    int ret = check_open();
    if (ret != 0)
        return ret;
    ov_task_lock(&g_post.api_lock);
    ret = init_simple_event(&call->event);
    if (ret != 0) {
        ov_task_unlock(&g_post.api_lock);
        return tm_public_code(ret);
    }
    call->result = 0;
    ret = enter_flight(call);
    if (ret == 0) {
        ret = post_message_from_other_thread(run_call, call);
        if (ret != 0 && !leave_flight(call))
            ret = 0; // answered by the shutdown meanwhile: its signal is pending
        if (ret == 0)
            ret = wait_sevent_handle(&call->event);
        if (ret == 0)
            ret = call->result;
    }
    uninit_simple_event(&call->event);
    ov_task_unlock(&g_post.api_lock);
    return tm_public_code(ret);
}

int tm_post_function_nowait(TM_CALL *call)
{
    int ret = check_open();
    if (ret == TM_ERR_ON_ENGINE_THREAD)
        ret = 0; // nothing waits, so the engine thread may post to itself
    if (ret == 0)
        ret = post_message_from_other_thread(run_call, call);
    return tm_public_code(ret);
}

void tm_finish_call(TM_CALL *call, int32_t result)
{
    ov_task_lock(&g_post.state_lock);
    if (g_post.in_flight == call) {
        g_post.in_flight = nullptr;
        call->result = result;
        signal_sevent_handle(&call->event);
    }
    ov_task_unlock(&g_post.state_lock);
}

void tm_post_open(void)
{
    ov_task_lock(&g_post.state_lock);
    g_post.engine_thread = ov_get_self_taskid();
    g_post.in_flight = nullptr;
    g_post.open = true;
    ov_task_unlock(&g_post.state_lock);
}

void tm_post_close(void)
{
    ov_task_lock(&g_post.state_lock);
    g_post.open = false;
    if (g_post.in_flight) {
        g_post.in_flight->result = tm_engine_gone_code();
        signal_sevent_handle(&g_post.in_flight->event);
        g_post.in_flight = nullptr;
    }
    ov_task_unlock(&g_post.state_lock);
}

bool tm_on_engine_thread(void)
{
    ov_task_lock(&g_post.state_lock);
    bool on = g_post.open && pthread_equal(g_post.engine_thread, ov_get_self_taskid());
    ov_task_unlock(&g_post.state_lock);
    return on;
}

// The blocking post. The API lock and the state lock live as long as the
// process, so a caller racing with a start or a stop never meets a lock
// being created or destroyed. Each blocking call waits on the simple event
// of its own record; the record is reached from the manager thread only
// while it is the call in flight, so a call answered early (a bad post, a
// stop) is never touched again once its caller returned.
#include "em_frame.h"

#include "em_post_internal.h"
#include "ov_thread.h"
#include "tm_post.h"

namespace
{

struct POST_STATE {
    TASK_LOCK api_lock = PTHREAD_MUTEX_INITIALIZER;      // one blocking call at a time
    TASK_LOCK unwaited_lock = PTHREAD_MUTEX_INITIALIZER; // the static records of unwaited posts
    TASK_LOCK state_lock = PTHREAD_MUTEX_INITIALIZER;    // guards the fields below
    bool open;
    EM_CALL *pending;
};

POST_STATE g_post;

enum : uintptr_t { SMALLEST_ADDRESS = 1000 };

// Answers the pending call and clears it; state lock held.
void answer_pending(int32_t result)
{
    EM_CALL *call = g_post.pending;
    g_post.pending = nullptr;
    call->result = result;
    signal_sevent_handle(&call->event);
}

void run_blocking_call(void *arg)
{
    ov_task_lock(&g_post.state_lock);
    bool in_flight = g_post.pending == arg;
    ov_task_unlock(&g_post.state_lock);
    if (!in_flight)
        return;
    EM_CALL *call = static_cast<EM_CALL *>(arg);
    if (reinterpret_cast<uintptr_t>(call->handler) < SMALLEST_ADDRESS)
        em_force_signal_sevent();
    else
        call->handler(call);
}

// The handler gets a copy taken under the lock, so that a caller writing the
// static record again meanwhile is seen whole or not at all.
void run_unwaited_call(void *arg)
{
    EM_CALL copy = {};
    ov_task_lock(&g_post.unwaited_lock);
    const EM_CALL *record = static_cast<const EM_CALL *>(arg);
    copy.handler = record->handler;
    for (uint32_t i = 0; i < EM_CALL_ARGS; ++i)
        copy.arg[i] = record->arg[i];
    ov_task_unlock(&g_post.unwaited_lock);
    copy.handler(&copy);
}

// Marks the call in flight: 0, or the refusal.
int enter_flight(EM_CALL *call)
{
    ov_task_lock(&g_post.state_lock);
    int ret = 0;
    if (g_post.pending)
        ret = EM_ERR_BUSY;
    else if (!g_post.open)
        ret = em_gone_code();
    else
        g_post.pending = call;
    ov_task_unlock(&g_post.state_lock);
    return ret;
}

// Takes the call out of flight; false when it was answered already.
bool leave_flight(EM_CALL *call)
{
    ov_task_lock(&g_post.state_lock);
    bool was = g_post.pending == call;
    if (was)
        g_post.pending = nullptr;
    ov_task_unlock(&g_post.state_lock);
    return was;
}

int public_code(int code)
{
    return code == OV_ERR_INTERNAL ? OV_ERR_GENERIC : code;
}

} // namespace

int em_post_function(EM_CALL *call)
{
    if (reinterpret_cast<uintptr_t>(call) < SMALLEST_ADDRESS)
        return EM_ERR_BAD_ADDRESS;
    if (!call->handler)
        return ASYN_ERR_NULL_HANDLER;
    // The manager thread, or the core thread that the manager itself may be
    // waiting for, would wait for itself.
    if (em_on_manager_thread() || tm_on_engine_thread())
        return EM_ERR_BUSY;
    ov_task_lock(&g_post.api_lock);
    int ret = init_simple_event(&call->event);
    if (ret != 0) {
        ov_task_unlock(&g_post.api_lock);
        return public_code(ret);
    }
    call->result = 0;
    call->signal = 1;
    ret = enter_flight(call);
    if (ret == 0) {
        ret = em_post_message_from_other_thread(run_blocking_call, call);
        if (ret != 0 && !leave_flight(call))
            ret = 0; // answered by a stop meanwhile: its signal is pending
        if (ret == 0)
            ret = wait_sevent_handle(&call->event);
        if (ret == 0)
            ret = call->result;
    }
    uninit_simple_event(&call->event);
    ov_task_unlock(&g_post.api_lock);
    return public_code(ret);
}

int em_post_function_unlock(EM_CALL *record, em_call_fn handler, uintptr_t arg)
{
    if (!handler)
        return ASYN_ERR_NULL_HANDLER;
    ov_task_lock(&g_post.unwaited_lock);
    record->handler = handler;
    record->signal = 0;
    record->arg[0] = arg;
    ov_task_unlock(&g_post.unwaited_lock);
    return public_code(em_post_message_from_other_thread(run_unwaited_call, record));
}

void em_force_signal_sevent(void)
{
    ov_task_lock(&g_post.state_lock);
    if (g_post.pending)
        answer_pending(EM_ERR_BAD_ADDRESS);
    ov_task_unlock(&g_post.state_lock);
}

void em_finish_call(EM_CALL *call, int32_t result)
{
    if (!call->signal) {
        call->result = result; // a direct call, or a post that nobody waits for
        return;
    }
    ov_task_lock(&g_post.state_lock);
    if (g_post.pending == call)
        answer_pending(result);
    ov_task_unlock(&g_post.state_lock);
}

void em_post_open(void)
{
    ov_task_lock(&g_post.state_lock);
    g_post.pending = nullptr;
    g_post.open = true;
    ov_task_unlock(&g_post.state_lock);
}

void em_post_close(void)
{
    ov_task_lock(&g_post.state_lock);
    g_post.open = false;
    if (g_post.pending)
        answer_pending(em_gone_code());
    ov_task_unlock(&g_post.state_lock);
}

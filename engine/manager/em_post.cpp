// The blocking post of the event framework carries the API's calls to the
// manager thread; posts that nobody waits for share one lock for the static
// records they overwrite.
#include "em_frame.h"

#include "asyn_call.h"
#include "em_post_internal.h"
#include "tm_post.h"

namespace
{

BLOCKING_POST g_post = {em_post_message_from_other_thread, em_gone_code};
TASK_LOCK g_unwaited_lock = PTHREAD_MUTEX_INITIALIZER; // the static records of unwaited posts

enum : uintptr_t { SMALLEST_ADDRESS = 1000 };

void run_blocking_call(void *arg)
{
    if (!blocking_post_in_flight(&g_post, arg))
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
    ov_task_lock(&g_unwaited_lock);
    const EM_CALL *record = static_cast<const EM_CALL *>(arg);
    copy.handler = record->handler;
    for (uint32_t i = 0; i < EM_CALL_ARGS; ++i)
        copy.arg[i] = record->arg[i];
    ov_task_unlock(&g_unwaited_lock);
    copy.handler(&copy);
}

} // namespace

int em_post_function(EM_CALL *call)
{
    if (reinterpret_cast<uintptr_t>(call) < SMALLEST_ADDRESS)
        return GQM_ERR_BAD_ADDRESS;
    if (!call->handler)
        return ASYN_ERR_NULL_HANDLER;
    // The manager thread, or the core thread that the manager itself may be
    // waiting for, would wait for itself.
    if (em_on_manager_thread() || tm_on_engine_thread())
        return GQM_ERR_BUSY;
    call->signal = 1;
    BLOCKING_CALL blocking = {call, &call->event, &call->result, run_blocking_call};
    return tm_public_code(blocking_post_call(&g_post, &blocking));
}

int em_post_function_unlock(EM_CALL *record, em_call_fn handler, uintptr_t arg)
{
    if (!handler)
        return ASYN_ERR_NULL_HANDLER;
    ov_task_lock(&g_unwaited_lock);
    record->handler = handler;
    record->signal = 0;
    record->arg[0] = arg;
    ov_task_unlock(&g_unwaited_lock);
    return tm_public_code(em_post_message_from_other_thread(run_unwaited_call, record));
}

void em_force_signal_sevent(void)
{
    blocking_post_answer(&g_post, nullptr, GQM_ERR_BAD_ADDRESS);
}

void em_finish_call(EM_CALL *call, int32_t result)
{
    if (!call->signal) {
        call->result = result; // a direct call, or a post that nobody waits for
        return;
    }
    blocking_post_answer(&g_post, call, result);
}

void em_post_open(void)
{
    blocking_post_open(&g_post);
}

void em_post_close(void)
{
    blocking_post_close(&g_post);
}

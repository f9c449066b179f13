// Calls made through the core API travel to the engine thread through the
// blocking post of the event framework.
#include "tm_post.h"

#include "asyn_call.h"
#include "asyn_frame.h"
#include "gq_task.h"
#include "ov_critical.h"

namespace
{

BLOCKING_POST g_post = {post_message_from_other_thread, tm_engine_gone_code};

void run_call(void *arg)
{
    TM_CALL *call = static_cast<TM_CALL *>(arg);
    call->handler(call);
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
    int ret = blocking_post_refusal(&g_post, TM_ERR_ON_ENGINE_THREAD);
    if (ret != 0)
        return ret;
    BLOCKING_CALL blocking = {call, &call->event, &call->result, run_call};
    return tm_public_code(blocking_post_call(&g_post, &blocking));
}

int tm_post_function_nowait(TM_CALL *call)
{
    int ret = blocking_post_refusal(&g_post, TM_ERR_ON_ENGINE_THREAD);
    if (ret == TM_ERR_ON_ENGINE_THREAD)
        ret = 0; // nothing waits, so the engine thread may post to itself
    if (ret == 0)
        ret = post_message_from_other_thread(run_call, call);
    return tm_public_code(ret);
}

void tm_finish_call(TM_CALL *call, int32_t result)
{
    blocking_post_answer(&g_post, call, result);
}

void tm_post_open(void)
{
    blocking_post_open(&g_post);
}

void tm_post_close(void)
{
    blocking_post_close(&g_post);
}

bool tm_on_engine_thread(void)
{
    return blocking_post_on_loop_thread(&g_post);
}

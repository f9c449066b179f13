/*
 * Lets a thread hand a record to a loop on another thread and block until the loop answers or
 * closes. blocking_post_call holds the api lock throughout, so one call at a time is in flight,
 * while the state lock guards the open flag, the loop's thread and the record, event and result of
 * that call. A non-null record means that a call awaits its answer; answering, closing or giving
 * up clears it. blocking_post_open must run on the loop's own thread, whose identity it stores.
 */
#include "asyn_call.h"

namespace
{

// State lock held.
void answer_locked(BLOCKING_POST *post, int32_t result)
{
    *post->result = result;
    // The result is stored first because the woken caller reads it without the state lock.
    signal_sevent_handle(post->event);
    post->record = nullptr;
}

// Marks the call in flight unless the loop closed meanwhile.
int enter_flight(BLOCKING_POST *post, const BLOCKING_CALL *call)
{
    ov_task_lock(&post->state_lock);
    int ret = post->open ? 0 : post->gone_code();
    if (ret == 0) {
        post->record = call->record;
        post->event = call->event;
        post->result = call->result;
    }
    ov_task_unlock(&post->state_lock);
    return ret;
}

// Takes the call out of flight; false when it was answered already.
bool leave_flight(BLOCKING_POST *post, const void *record)
{
    ov_task_lock(&post->state_lock);
    bool was = post->record == record;
    if (was)
        post->record = nullptr;
    ov_task_unlock(&post->state_lock);
    return was;
}

} // namespace

int blocking_post_call(BLOCKING_POST *post, const BLOCKING_CALL *call)
{
    ov_task_lock(&post->api_lock);
    int ret = init_simple_event(call->event);
    if (ret != 0) {
        ov_task_unlock(&post->api_lock);
        return ret;
    }
    *call->result = 0;
    // Registered before posting, since the loop may answer before post returns.
    ret = enter_flight(post, call);
    if (ret == 0) {
        ret = post->post(call->run, call->record);
        if (ret != 0 && !leave_flight(post, call->record))
            ret = 0; // answered by a stop meanwhile: its signal is pending
        if (ret == 0)
            ret = wait_sevent_handle(call->event);
        if (ret != 0)
            leave_flight(post, call->record); // the record dies with this call
        else
            ret = *call->result;
    }
    uninit_simple_event(call->event);
    ov_task_unlock(&post->api_lock);
    return ret;
}

// A blocking call made on the loop's own thread would wait for an answer that the same thread has
// to give.
int blocking_post_refusal(BLOCKING_POST *post, int on_loop_code)
{
    ov_task_lock(&post->state_lock);
    int ret = 0;
    if (!post->open)
        ret = post->gone_code();
    else if (pthread_equal(post->loop_thread, ov_get_self_taskid()))
        ret = on_loop_code;
    ov_task_unlock(&post->state_lock);
    return ret;
}

bool blocking_post_on_loop_thread(BLOCKING_POST *post)
{
    ov_task_lock(&post->state_lock);
    bool on = post->open && pthread_equal(post->loop_thread, ov_get_self_taskid());
    ov_task_unlock(&post->state_lock);
    return on;
}

bool blocking_post_in_flight(BLOCKING_POST *post, const void *record)
{
    ov_task_lock(&post->state_lock);
    bool in_flight = post->record == record;
    ov_task_unlock(&post->state_lock);
    return in_flight;
}

void blocking_post_answer(BLOCKING_POST *post, const void *record, int32_t result)
{
    ov_task_lock(&post->state_lock);
    // A null record answers whatever call is in flight; a late answer for another record is
    // dropped.
    if (post->record && (!record || post->record == record))
        answer_locked(post, result);
    ov_task_unlock(&post->state_lock);
}

void blocking_post_open(BLOCKING_POST *post)
{
    ov_task_lock(&post->state_lock);
    post->loop_thread = ov_get_self_taskid();
    post->record = nullptr;
    post->open = true;
    ov_task_unlock(&post->state_lock);
}

void blocking_post_close(BLOCKING_POST *post)
{
    ov_task_lock(&post->state_lock);
    // Cleared under the same lock as the answer, so no call can enter flight in between and be
    // left waiting.
    post->open = false;
    if (post->record)
        answer_locked(post, post->gone_code());
    ov_task_unlock(&post->state_lock);
}

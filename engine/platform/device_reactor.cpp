/*
 * Moves message pointers between the engine thread and reactor threads. register_event queues a
 * message, a reactor thread pops it, and notice_complete_event sends it back to
 * pop_complete_event. The state tells how far a message has come, while refs counts the hand-backs
 * the engine thread still has to take. A withdrawal either queues the message a second time or,
 * under the lock, blanks its register slot and puts it on the withdrawn list.
 */
#include "device_reactor.h"

enum : uint32_t { REACTOR_QUEUE_CAPACITY = 16 };

int device_reactor_init(DEVICE_REACTOR *reactor)
{
    int ret = notice_queue_init(&reactor->register_queue, REACTOR_QUEUE_CAPACITY);
    if (ret != 0)
        return ret;
    ret = notice_queue_init(&reactor->complete_queue, REACTOR_QUEUE_CAPACITY);
    // notice_complete_event pushes without allocating, so the nodes must exist before the first
    // completion.
    if (ret == 0)
        ret = notice_queue_reserve(&reactor->complete_queue, REACTOR_QUEUE_CAPACITY);
    if (ret != 0) {
        notice_queue_uninit(&reactor->register_queue);
        return ret;
    }
    init_simple_event(&reactor->room);
    list_init(&reactor->withdrawn);
    return ov_init_task_lock(&reactor->lock);
}

int device_reactor_uninit(DEVICE_REACTOR *reactor)
{
    ov_uninit_task_lock(&reactor->lock);
    list_clear(&reactor->withdrawn);
    uninit_simple_event(&reactor->room);
    notice_queue_uninit(&reactor->complete_queue);
    return notice_queue_uninit(&reactor->register_queue);
}

int check_register(const MSG *msg)
{
    return msg->state.load() == MSG_NEW && msg->refs == 0 ? 0 : REACTOR_ERR_WRONG_STATE;
}

int check_unregister(const MSG *msg)
{
    uint8_t state = msg->state.load();
    return state == MSG_REGISTERED || state == MSG_PERFORMING ? 0 : REACTOR_ERR_WRONG_STATE;
}

int register_event(DEVICE_REACTOR *reactor, MSG *msg, uintptr_t **slot)
{
    int ret = check_register(msg);
    if (ret != 0)
        return ret;
    // Set before the push, since a reactor thread may pop the message at once and a later store
    // would overwrite its MSG_PERFORMING. After a failed push both fields go back, so the message
    // can be registered again.
    msg->state.store(MSG_REGISTERED);
    msg->refs = 1;
    ret = push_notice_node(&reactor->register_queue, reinterpret_cast<uintptr_t>(msg), slot);
    if (ret != 0) {
        msg->state.store(MSG_NEW);
        msg->refs = 0;
    }
    return ret;
}

int unregister_event(DEVICE_REACTOR *reactor, MSG *msg, MSG_STATE code)
{
    int ret = check_unregister(msg);
    if (ret != 0)
        return ret;
    msg->state.store(code);
    // Usually goes from 1 to 2, as the first registration still counts. Each pop_complete_event
    // takes one off, and check_register refuses the message until none is left.
    ++msg->refs;
    ret = push_notice_node(&reactor->register_queue, reinterpret_cast<uintptr_t>(msg), nullptr);
    if (ret != 0)
        --msg->refs;
    return ret;
}

int unregister_event_immediately(DEVICE_REACTOR *reactor, MSG *msg, MSG_STATE code, uintptr_t *slot)
{
    uint8_t state = msg->state.load();
    if (state == MSG_PERFORMING) {
        msg->state.store(code); // the reactor thread finishes and hands it back
        return 0;
    }
    if (state != MSG_REGISTERED)
        return REACTOR_ERR_WRONG_STATE;
    int ret = 0;
    ov_task_lock(&reactor->lock);
    // Looked at again because a reactor thread may have taken the message before the lock was
    // held. If so, only the code is stored, as in the performing case above. Otherwise the blanked
    // slot hides it from the reactor, and the withdrawn list returns it with its single ref.
    if (msg->state.load() == MSG_REGISTERED) {
        *slot = WITHDRAWN_SLOT;
        ret = list_push(&reactor->withdrawn, reinterpret_cast<uintptr_t>(msg));
    }
    msg->state.store(code);
    ov_task_unlock(&reactor->lock);
    return ret;
}

int pop_register_event(DEVICE_REACTOR *reactor, MSG **msg)
{
    uintptr_t value = 0;
    int ret = pop_notice_node_without_dealloc(&reactor->register_queue, &value);
    *msg = reinterpret_cast<MSG *>(value);
    return ret;
}

int pop_register_event_with_lock(DEVICE_REACTOR *reactor, MSG **msg)
{
    uintptr_t value = 0;
    int ret = 0;
    // Popping and marking share one lock, so a withdrawal cannot slip in between and blank a slot
    // that has just been read.
    ov_task_lock(&reactor->lock);
    do {
        ret = pop_notice_node_without_dealloc(&reactor->register_queue, &value);
    } while (ret == 0 && value == WITHDRAWN_SLOT);
    *msg = reinterpret_cast<MSG *>(value);
    if (*msg) {
        // An exchange instead of a store, so that a cancel or timeout code written earlier is
        // kept.
        uint8_t expected = MSG_REGISTERED;
        (*msg)->state.compare_exchange_strong(expected, MSG_PERFORMING);
    }
    ov_task_unlock(&reactor->lock);
    return ret;
}

int notice_complete_event(DEVICE_REACTOR *reactor, int32_t result, MSG *msg)
{
    // Narrowed to 16 bits: results must lie between -32768 and 32767 to arrive unchanged.
    msg->result = static_cast<int16_t>(result);
    for (;;) {
        int ret = push_notice_node_without_alloc(&reactor->complete_queue,
                                                 reinterpret_cast<uintptr_t>(msg));
        if (ret != OV_ERR_QUEUE_FULL)
            return ret;
        // One pending signal at most: try again after every wake-up.
        ret = wait_sevent_handle(&reactor->room);
        if (ret != 0)
            return ret;
    }
}

int pop_complete_event(DEVICE_REACTOR *reactor, MSG **msg)
{
    uintptr_t value = 0;
    ov_task_lock(&reactor->lock);
    int ret = list_pop(&reactor->withdrawn, &value);
    ov_task_unlock(&reactor->lock);
    // The completion queue is tried only when the withdrawn list gave nothing.
    if (ret == 0 && value == 0)
        ret = pop_notice_node(&reactor->complete_queue, &value);
    *msg = reinterpret_cast<MSG *>(value);
    if (ret != 0 || !*msg)
        return ret;
    --(*msg)->refs;
    // Also signalled for a withdrawn message, which frees no completion node; a waiting reactor
    // thread then finds the queue still full and waits again.
    return signal_sevent_handle(&reactor->room);
}

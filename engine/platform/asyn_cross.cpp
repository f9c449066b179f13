#include "asyn_cross.h"

#include "ov_notice.h"

namespace
{

void return_slot(CROSS_THREAD *cross, CROSS_SLOT *slot)
{
    ov_task_lock(&cross->slot_lock);
    slot->next_free = cross->free_list;
    cross->free_list = slot;
    ov_task_cond_signal(&cross->slot_cond);
    ov_task_unlock(&cross->slot_lock);
}

CROSS_SLOT *take_slot(CROSS_THREAD *cross)
{
    ov_task_lock(&cross->slot_lock);
    while (!cross->free_list)
        ov_task_cond_wait(&cross->slot_cond, &cross->slot_lock);
    CROSS_SLOT *slot = cross->free_list;
    cross->free_list = slot->next_free;
    ov_task_unlock(&cross->slot_lock);
    return slot;
}

// The next entry, or null.
CROSS_SLOT *pop_entry(CROSS_THREAD *cross)
{
    uintptr_t value = 0;
    ov_task_lock(&cross->queue_lock);
    queue_pop_without_dealloc(&cross->queue, &value);
    if (queue_size(&cross->queue) == 0)
        notice_lower(&cross->wake);
    ov_task_unlock(&cross->queue_lock);
    if (value)
        signal_sevent_handle(&cross->room);
    return reinterpret_cast<CROSS_SLOT *>(value);
}

} // namespace

int cross_thread_open(CROSS_THREAD *cross, int32_t wake_write_fd, int32_t wake_read_fd,
                      cross_run_fn run)
{
    int ret = queue_init(&cross->queue, CROSS_SLOT_COUNT);
    if (ret == 0)
        ret = queue_reserved(&cross->queue, CROSS_SLOT_COUNT);
    if (ret == 0)
        ret = init_simple_event(&cross->room);
    if (ret != 0) {
        queue_uninit(&cross->queue);
        return ret;
    }
    ov_task_lock(&cross->slot_lock);
    cross->free_list = nullptr;
    for (CROSS_SLOT &slot : cross->slots) {
        slot.next_free = cross->free_list;
        cross->free_list = &slot;
    }
    ov_task_unlock(&cross->slot_lock);
    ov_task_lock(&cross->queue_lock);
    cross->wake = NOTICE_SIGNAL{wake_write_fd, wake_read_fd, false};
    cross->run = run;
    cross->ready = true;
    ov_task_unlock(&cross->queue_lock);
    return 0;
}

void cross_thread_close(CROSS_THREAD *cross)
{
    ov_task_lock(&cross->queue_lock);
    cross->ready = false;
    ov_task_unlock(&cross->queue_lock);
    // Functions not run yet are dropped; their slots go back so that
    // waiting posters move on and find the loop gone.
    while (CROSS_SLOT *slot = pop_entry(cross))
        return_slot(cross, slot);
    queue_uninit(&cross->queue);
    uninit_simple_event(&cross->room);
}

int cross_thread_run(CROSS_THREAD *cross, uint32_t max, uint32_t *handled)
{
    for (uint32_t i = 0; i < max; ++i) {
        CROSS_SLOT *slot = pop_entry(cross);
        if (!slot)
            return 0;
        ++*handled;
        // The slot stays taken while its function runs.
        int ret = cross->run(slot->fn, slot->arg);
        return_slot(cross, slot);
        if (ret != 0)
            return ret;
    }
    return 0;
}

void cross_thread_wake(CROSS_THREAD *cross)
{
    ov_task_lock(&cross->queue_lock);
    if (cross->ready)
        notice_raise(&cross->wake); // lowered by the next turn's empty pop
    ov_task_unlock(&cross->queue_lock);
}

int cross_thread_post(CROSS_THREAD *cross, cross_thread_fn fn, void *arg)
{
    if (!fn)
        return ASYN_ERR_NULL_HANDLER;
    ov_task_lock(&cross->queue_lock);
    bool ready = cross->ready;
    ov_task_unlock(&cross->queue_lock);
    if (!ready)
        return OV_ERR_GENERIC; // no loop thread to run it
    CROSS_SLOT *slot = take_slot(cross);
    slot->fn = fn;
    slot->arg = arg;
    for (;;) {
        ov_task_lock(&cross->queue_lock);
        if (!cross->ready) {
            ov_task_unlock(&cross->queue_lock);
            return_slot(cross, slot);
            return OV_ERR_GENERIC;
        }
        int ret = queue_push_without_alloc(&cross->queue, reinterpret_cast<uintptr_t>(slot));
        if (ret == 0) {
            // Woken under the lock: once a stop cleared `ready`, the descriptor may be gone.
            ret = notice_raise(&cross->wake);
            ov_task_unlock(&cross->queue_lock);
            return ret;
        }
        ov_task_unlock(&cross->queue_lock);
        if (ret != OV_ERR_QUEUE_FULL) {
            return_slot(cross, slot);
            return ret;
        }
        // Cannot happen while the reserve holds all 16 slots; wait for room
        // without the lock all the same.
        wait_sevent_handle(&cross->room);
    }
}

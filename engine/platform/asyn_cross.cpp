// Functions handed to the engine thread by other threads: 16 slots on a
// free list, and a queue that always has room for all 16, so that a poster
// never waits while holding the lock that the engine thread takes them with.
#include "asyn_frame.h"
#include "asyn_internal.h"
#include "ov_notice.h"
#include "ov_queue.h"
#include "ov_sevent.h"

namespace
{

enum : uint32_t { CROSS_SLOT_COUNT = 16 };

struct CROSS_SLOT {
    cross_thread_fn fn;
    void *arg;
    CROSS_SLOT *next_free;
};

struct CROSS_THREAD {
    CROSS_SLOT slots[CROSS_SLOT_COUNT];
    CROSS_SLOT *free_list;
    // Both locks live as long as the process, so that a poster racing with
    // a stop finds them usable and learns that the engine is gone.
    TASK_LOCK slot_lock = PTHREAD_MUTEX_INITIALIZER;
    TASK_COND slot_cond = PTHREAD_COND_INITIALIZER;
    TASK_LOCK queue_lock = PTHREAD_MUTEX_INITIALIZER;
    QUEUE queue;        // under queue_lock
    SEVENT_HANDLE room; // signalled after each entry taken
    int32_t wake_fd;
    bool ready; // under queue_lock
};

CROSS_THREAD g_cross;

void return_slot(CROSS_SLOT *slot)
{
    ov_task_lock(&g_cross.slot_lock);
    slot->next_free = g_cross.free_list;
    g_cross.free_list = slot;
    ov_task_cond_signal(&g_cross.slot_cond);
    ov_task_unlock(&g_cross.slot_lock);
}

CROSS_SLOT *take_slot(void)
{
    ov_task_lock(&g_cross.slot_lock);
    while (!g_cross.free_list)
        ov_task_cond_wait(&g_cross.slot_cond, &g_cross.slot_lock);
    CROSS_SLOT *slot = g_cross.free_list;
    g_cross.free_list = slot->next_free;
    ov_task_unlock(&g_cross.slot_lock);
    return slot;
}

// The next entry, or null.
CROSS_SLOT *pop_entry(void)
{
    uintptr_t value = 0;
    ov_task_lock(&g_cross.queue_lock);
    queue_pop_without_dealloc(&g_cross.queue, &value);
    ov_task_unlock(&g_cross.queue_lock);
    if (value)
        signal_sevent_handle(&g_cross.room);
    return reinterpret_cast<CROSS_SLOT *>(value);
}

} // namespace

int cross_thread_init(int32_t posted_wake_fd)
{
    int ret = queue_init(&g_cross.queue, CROSS_SLOT_COUNT);
    if (ret == 0)
        ret = queue_reserved(&g_cross.queue, CROSS_SLOT_COUNT);
    if (ret == 0)
        ret = init_simple_event(&g_cross.room);
    if (ret != 0) {
        queue_uninit(&g_cross.queue);
        return ret;
    }
    ov_task_lock(&g_cross.slot_lock);
    g_cross.free_list = nullptr;
    for (CROSS_SLOT &slot : g_cross.slots) {
        slot.next_free = g_cross.free_list;
        g_cross.free_list = &slot;
    }
    ov_task_unlock(&g_cross.slot_lock);
    ov_task_lock(&g_cross.queue_lock);
    g_cross.wake_fd = posted_wake_fd;
    g_cross.ready = true;
    ov_task_unlock(&g_cross.queue_lock);
    return 0;
}

void cross_thread_uninit(void)
{
    ov_task_lock(&g_cross.queue_lock);
    g_cross.ready = false;
    ov_task_unlock(&g_cross.queue_lock);
    // Functions not run yet are dropped; their slots go back so that
    // waiting posters move on and find the engine gone.
    while (CROSS_SLOT *slot = pop_entry())
        return_slot(slot);
    queue_uninit(&g_cross.queue);
    uninit_simple_event(&g_cross.room);
}

int run_cross_thread_functions(uint32_t max, uint32_t *handled)
{
    for (uint32_t i = 0; i < max; ++i) {
        CROSS_SLOT *slot = pop_entry();
        if (!slot)
            return 0;
        ++*handled;
        slot->fn(slot->arg);
        return_slot(slot);
        int ret = process_new_messages();
        if (ret != 0)
            return ret;
    }
    return 0;
}

int post_message_from_other_thread(cross_thread_fn fn, void *arg)
{
    if (!fn)
        return ASYN_ERR_NULL_HANDLER;
    ov_task_lock(&g_cross.queue_lock);
    bool ready = g_cross.ready;
    ov_task_unlock(&g_cross.queue_lock);
    if (!ready)
        return OV_ERR_GENERIC; // no engine thread to run it
    CROSS_SLOT *slot = take_slot();
    slot->fn = fn;
    slot->arg = arg;
    for (;;) {
        ov_task_lock(&g_cross.queue_lock);
        if (!g_cross.ready) {
            ov_task_unlock(&g_cross.queue_lock);
            return_slot(slot);
            return OV_ERR_GENERIC;
        }
        int ret = queue_push_without_alloc(&g_cross.queue, reinterpret_cast<uintptr_t>(slot));
        if (ret == 0) {
            // Woken under the lock: once a stop cleared `ready`, the descriptor may be gone.
            ret = notice_impl(g_cross.wake_fd);
            ov_task_unlock(&g_cross.queue_lock);
            return ret;
        }
        ov_task_unlock(&g_cross.queue_lock);
        if (ret != OV_ERR_QUEUE_FULL) {
            return_slot(slot);
            return ret;
        }
        // Cannot happen while the reserve holds all 16 slots; wait for room
        // without the lock all the same.
        wait_sevent_handle(&g_cross.room);
    }
}

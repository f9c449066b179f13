#include "ov_sevent.h"

#include <cerrno>

#include "ov_thread.h"

static TASK_LOCK g_event_lock;
static bool g_event_lock_ready;
static uint32_t g_next_sequence;

int init_event_module(void)
{
    if (g_event_lock_ready)
        return 0;
    int ret = ov_init_task_lock(&g_event_lock);
    if (ret == 0)
        g_event_lock_ready = true;
    return ret;
}

int uninit_event_module(void)
{
    if (!g_event_lock_ready)
        return 0;
    g_event_lock_ready = false;
    return ov_uninit_task_lock(&g_event_lock);
}

int init_simple_event(SEVENT_HANDLE *event)
{
    // Events made before gq_os_init (tests of single modules) still get
    // distinct numbers; the lock only matters once threads exist.
    if (g_event_lock_ready)
        ov_task_lock(&g_event_lock);
    event->sequence = g_next_sequence++;
    if (g_event_lock_ready)
        ov_task_unlock(&g_event_lock);
    if (sem_init(&event->sem, 0, 0) != 0)
        return errno;
    event->pending.store(0);
    return 0;
}

int uninit_simple_event(SEVENT_HANDLE *event)
{
    return sem_destroy(&event->sem) == 0 ? 0 : errno;
}

int wait_sevent_handle(SEVENT_HANDLE *event)
{
    while (sem_wait(&event->sem) != 0) {
        if (errno != EINTR)
            return errno;
    }
    // A signal given between the wake-up and this store is dropped; callers
    // look at their condition again after every wake-up, which covers it.
    event->pending.store(0);
    return 0;
}

int signal_sevent_handle(SEVENT_HANDLE *event)
{
    int32_t expected = 0;
    if (!event->pending.compare_exchange_strong(expected, 1))
        return 0;
    if (sem_post(&event->sem) != 0) {
        int err = errno;
        event->pending.store(0);
        return err;
    }
    return 0;
}

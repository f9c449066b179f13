#include "ov_thread.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <unistd.h>

int ov_create_task(ov_task_entry entry, uint32_t stack_size, void *arg, TASK_HANDLE *handle)
{
    pthread_attr_t attr;
    int ret = pthread_attr_init(&attr);
    if (ret != 0)
        return ret;
    size_t wanted = stack_size ? stack_size : OV_DEFAULT_STACK_SIZE;
    // The requested size is a floor: keep the platform default when it is
    // larger, since instrumented builds need the room.
    size_t current = 0;
    pthread_attr_getstacksize(&attr, &current);
    pthread_attr_setstacksize(&attr, std::max(wanted, current));
    pthread_t tid;
    ret = pthread_create(&tid, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    if (ret == 0 && handle)
        *handle = tid;
    return ret;
}

int ov_finish_task(TASK_HANDLE handle)
{
    return pthread_join(handle, nullptr);
}

TASK_HANDLE ov_get_self_taskid(void)
{
    return pthread_self();
}

int ov_pthread_detach(void)
{
    return pthread_detach(pthread_self());
}

int ov_ignore_signal(void)
{
    return signal(SIGPIPE, SIG_IGN) == SIG_ERR ? errno : 0;
}

int ov_init_task_lock(TASK_LOCK *lock)
{
    return pthread_mutex_init(lock, nullptr);
}

int ov_uninit_task_lock(TASK_LOCK *lock)
{
    return pthread_mutex_destroy(lock);
}

int ov_task_lock(TASK_LOCK *lock)
{
    return pthread_mutex_lock(lock);
}

int ov_task_unlock(TASK_LOCK *lock)
{
    return pthread_mutex_unlock(lock);
}

int ov_init_task_cond(TASK_COND *cond)
{
    return pthread_cond_init(cond, nullptr);
}

int ov_uninit_task_cond(TASK_COND *cond)
{
    return pthread_cond_destroy(cond);
}

int ov_task_cond_signal(TASK_COND *cond)
{
    return pthread_cond_signal(cond);
}

int ov_task_cond_wait(TASK_COND *cond, TASK_LOCK *lock)
{
    return pthread_cond_wait(cond, lock);
}

int ov_sleep(uint32_t ms)
{
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return 0;
}

int finished_thread(THREAD_STATE_WORD *state)
{
    state->store(THREAD_FINISHED);
    return 0;
}

enum : int { WAIT_ROUND_MS = 20 };
enum : long { START_LOOK_NS = 50000 };

void wait_thread_started(const THREAD_STATE_WORD *state)
{
    // A new thread reaches its loop within a few tens of microseconds; a
    // millisecond's sleep per look cost each start a whole millisecond.
    const struct timespec look = {0, START_LOOK_NS};
    while (state->load() == THREAD_STARTING)
        nanosleep(&look, nullptr);
}

int wait_thread(THREAD_STATE_WORD *state, int wake_fd)
{
    // Rounds of 20 ms, each writing its wake byte, but looked at every
    // millisecond: a stopping thread usually ends within a few, and a stop of
    // several threads must not add up to a visible pause.
    for (int ms = 0; ms < 500 * WAIT_ROUND_MS; ++ms) {
        int32_t now = state->load();
        if (now == THREAD_FINISHED)
            break;
        if (ms % WAIT_ROUND_MS == 0 && now == THREAD_STOP_ASKED && wake_fd != 0) {
            const char wake = 1;
            ssize_t n;
            do {
                n = write(wake_fd, &wake, 1);
            } while (n < 0 && errno == EINTR);
        }
        ov_sleep(1);
    }
    return 0;
}

/*
 * Wraps pthread threads, locks and conditions, and tracks a thread's life in one atomic word that
 * doubles as a futex. begin_thread moves the word from THREAD_STARTING to THREAD_RUNNING unless
 * ask_thread_stop got there first, and finished_thread records the end. The waiting functions
 * sleep on that word and read it again after each wake-up. They pass the kernel the value they
 * last saw, so a change made just before the sleep is not missed. Deadlines are absolute times on
 * the monotonic clock, so setting the wall clock does not move them.
 */
#include "ov_thread.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>

namespace
{

// The monotonic clock's reading ms milliseconds after from.
struct timespec after_ms(const struct timespec &from, long ms)
{
    struct timespec at = from;
    at.tv_sec += ms / 1000;
    at.tv_nsec += (ms % 1000) * 1000000L;
    // One carry is enough because both parts are below a second: 5.7 s plus 1500 ms is first 6 s
    // and 1.2e9 ns, then 7.2 s. The kernel rejects a nanosecond field of 1e9 or more.
    if (at.tv_nsec >= 1000000000L) {
        at.tv_nsec -= 1000000000L;
        ++at.tv_sec;
    }
    return at;
}

} // namespace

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
    // If the query fails, current stays 0 and the wanted size is used. A size that the attribute
    // refuses leaves the default in place.
    pthread_attr_getstacksize(&attr, &current);
    pthread_attr_setstacksize(&attr, std::max(wanted, current));
    pthread_t tid;
    ret = pthread_create(&tid, &attr, entry, arg);
    pthread_attr_destroy(&attr);
    // The new thread may already be running before this store, so it must not count on finding its
    // handle there. Without a handle the creator cannot join it, and its resources are freed at
    // its end only if it is detached.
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
    // This applies to the whole process: a plain write to a closed pipe or socket then fails with
    // EPIPE instead of ending the program.
    return signal(SIGPIPE, SIG_IGN) == SIG_ERR ? errno : 0;
}

int ov_init_task_lock(TASK_LOCK *lock)
{
    // Default attributes make the mutex non-recursive: a thread that locks it twice blocks on
    // itself.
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
    // The caller must hold the lock and holds it again on return. Wake-ups can be spurious, so the
    // condition has to be tested in a loop.
    return pthread_cond_wait(cond, lock);
}

int ov_task_cond_wait_ms(TASK_COND *cond, TASK_LOCK *lock, uint32_t ms)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const struct timespec deadline = after_ms(now, ms);
    // The clock named here must be the one the deadline was built from. When the time runs out the
    // result is ETIMEDOUT, and the lock is held again in that case too.
    return pthread_cond_clockwait(cond, lock, CLOCK_MONOTONIC, &deadline);
}

int ov_sleep(uint32_t ms)
{
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in ts, so the repeat sleeps only for the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return 0;
}

namespace
{

static_assert(sizeof(THREAD_STATE_WORD) == sizeof(int32_t) &&
                  THREAD_STATE_WORD::is_always_lock_free,
              "a state word is waited on as the futex it is");

// Together the rounds limit wait_thread to 500 * 20 ms = 10 seconds.
enum : int { WAIT_ROUNDS = 500, WAIT_ROUND_MS = 20 };

int32_t *futex_of(const THREAD_STATE_WORD *state)
{
    return reinterpret_cast<int32_t *>(const_cast<THREAD_STATE_WORD *>(state));
}

// Sleeps while the word reads seen, until a wake-up or the deadline on the
// monotonic clock (none: no limit). A wake-up may be spurious: the caller
// looks again.
void sleep_on(const THREAD_STATE_WORD *state, int32_t seen, const struct timespec *deadline)
{
    // The bitset form takes an absolute deadline, so sleeping again after a spurious wake-up does
    // not lengthen the wait. The kernel returns at once if the word no longer equals seen. The
    // result can be ignored because the callers reload the word anyway.
    syscall(SYS_futex, futex_of(state), FUTEX_WAIT_BITSET_PRIVATE, seen, deadline, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

bool passed(const struct timespec &deadline)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec ||
           (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// Sleeps until the word reads other than seen, or the deadline passed; the
// word's last reading.
int32_t wait_change_until(const THREAD_STATE_WORD *state, int32_t seen,
                          const struct timespec &deadline)
{
    int32_t now = state->load();
    while (now == seen && !passed(deadline)) {
        sleep_on(state, seen, &deadline);
        now = state->load();
    }
    return now;
}

void wake_waiters(THREAD_STATE_WORD *state)
{
    // Wakes every sleeper, since several threads may be waiting on the same word for different
    // changes.
    syscall(SYS_futex, futex_of(state), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

void write_wake_byte(int wake_fd)
{
    const char wake = 1;
    ssize_t n;
    do {
        n = write(wake_fd, &wake, 1);
    } while (n < 0 && errno == EINTR);
}

} // namespace

void set_thread_state(THREAD_STATE_WORD *state, int32_t value)
{
    // The store has to come first: a waiter woken before it would read the old value and go back
    // to sleep.
    state->store(value);
    wake_waiters(state);
}

int finished_thread(THREAD_STATE_WORD *state)
{
    set_thread_state(state, THREAD_FINISHED);
    return 0;
}

void wait_thread_started(const THREAD_STATE_WORD *state)
{
    while (state->load() == THREAD_STARTING)
        sleep_on(state, THREAD_STARTING, nullptr);
}

bool begin_thread(THREAD_STATE_WORD *state)
{
    int32_t starting = THREAD_STARTING;
    // Succeeds only from THREAD_STARTING. A stop asked for before the start therefore stays in the
    // word, and the false result tells the caller so.
    bool begun = state->compare_exchange_strong(starting, THREAD_RUNNING);
    if (begun)
        wake_waiters(state);
    return begun;
}

void ask_thread_stop(THREAD_STATE_WORD *state)
{
    int32_t now = state->load();
    // A failed exchange reloads now, and the loop tests it again, so a thread that finishes
    // meanwhile keeps THREAD_FINISHED.
    while ((now == THREAD_STARTING || now == THREAD_RUNNING) &&
           !state->compare_exchange_weak(now, THREAD_STOP_ASKED)) {
    }
}

int32_t wait_thread_change(const THREAD_STATE_WORD *state, int32_t seen, uint32_t ms)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A result equal to seen means that the time ran out without a change being observed.
    return wait_change_until(state, seen, after_ms(now, ms));
}

int wait_thread(THREAD_STATE_WORD *state, int wake_fd)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int round = 0; round < WAIT_ROUNDS; ++round) {
        int32_t now = state->load();
        if (now == THREAD_FINISHED)
            return 0;
        // The byte is written again in each round while the stop is pending, so a thread that
        // consumed an earlier one and blocked again gets another. A wake_fd of 0 means there is
        // none.
        if (now == THREAD_STOP_ASKED && wake_fd != 0)
            write_wake_byte(wake_fd);
        // Round ends are counted from the common start, so delays do not add up: round 0 ends at
        // 20 ms and round 499 at 10000 ms.
        const struct timespec round_end = after_ms(start, (round + 1L) * WAIT_ROUND_MS);
        // A change to anything but THREAD_FINISHED keeps waiting until the round ends, so state
        // changes do not use up the rounds early.
        while (now != THREAD_FINISHED && !passed(round_end))
            now = wait_change_until(state, now, round_end);
        if (now == THREAD_FINISHED)
            return 0;
    }
    // Running out of rounds also gives 0, so the result alone does not tell whether the thread has
    // finished.
    return 0;
}

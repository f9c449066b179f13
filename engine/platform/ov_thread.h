// Threads, task locks, task conditions and sleeping.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

typedef pthread_t TASK_HANDLE;
typedef pthread_mutex_t TASK_LOCK;
typedef pthread_cond_t TASK_COND;

// State word published by engine-owned threads.
enum THREAD_STATE : int32_t {
    THREAD_STARTING = 0,
    THREAD_RUNNING = 1,
    THREAD_STOP_ASKED = 2,
    THREAD_EXITING = 3,
    THREAD_FINISHED = 4,
};
typedef std::atomic<int32_t> THREAD_STATE_WORD;

enum : uint32_t { OV_DEFAULT_STACK_SIZE = 65536 };

typedef void *(*ov_task_entry)(void *arg);

// Starts entry(arg) on a new thread. A stack size of 0 means 65,536 bytes; the
// size is a minimum: sanitizers and the platform may need more.
int ov_create_task(ov_task_entry entry, uint32_t stack_size, void *arg, TASK_HANDLE *handle);
int ov_finish_task(TASK_HANDLE handle);
TASK_HANDLE ov_get_self_taskid(void);
int ov_pthread_detach(void);
int ov_ignore_signal(void);

int ov_init_task_lock(TASK_LOCK *lock);
int ov_uninit_task_lock(TASK_LOCK *lock);
int ov_task_lock(TASK_LOCK *lock);
int ov_task_unlock(TASK_LOCK *lock);
int ov_init_task_cond(TASK_COND *cond);
int ov_uninit_task_cond(TASK_COND *cond);
int ov_task_cond_signal(TASK_COND *cond);
int ov_task_cond_wait(TASK_COND *cond, TASK_LOCK *lock);
// As ov_task_cond_wait, for at most ms milliseconds of the monotonic clock
// (ETIMEDOUT then).
int ov_task_cond_wait_ms(TASK_COND *cond, TASK_LOCK *lock, uint32_t ms);

int ov_sleep(uint32_t ms);

// A state word is also what its waiters sleep on: every change made with
// set_thread_state wakes them at once, so that a start or a stop waits for
// the thread's word itself, never for a polling interval.
// Stores value in the word and wakes whoever waits on it.
void set_thread_state(THREAD_STATE_WORD *state, int32_t value);
// Stores THREAD_FINISHED in the word (and wakes its waiters).
int finished_thread(THREAD_STATE_WORD *state);
// Waits up to 500 rounds of 20 ms until the word reads THREAD_FINISHED. In a
// round that starts with the word at THREAD_STOP_ASKED and a non-zero
// wake_fd, first writes one wake byte to wake_fd. Returns 0, also when the
// time runs out.
int wait_thread(THREAD_STATE_WORD *state, int wake_fd);
// Returns once a thread just created has moved its word on from
// THREAD_STARTING.
void wait_thread_started(const THREAD_STATE_WORD *state);
// A new thread's first step: its word from THREAD_STARTING to
// THREAD_RUNNING. False when a stop was asked first: the thread then ends
// without running. Its starter need not wait for the step.
bool begin_thread(THREAD_STATE_WORD *state);
// Asks a thread that starts or runs to stop (THREAD_STOP_ASKED).
void ask_thread_stop(THREAD_STATE_WORD *state);
// Waits until the word reads other than seen, at most ms milliseconds; its
// last reading.
int32_t wait_thread_change(const THREAD_STATE_WORD *state, int32_t seen, uint32_t ms);

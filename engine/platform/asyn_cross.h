// Functions handed to a loop thread by other threads: 16 slots on a free
// list, and a queue that always has room for all 16, so that a poster never
// waits while holding the lock that the loop thread takes them with. The
// engine thread and the manager thread each own one instance.
#pragma once

#include <cstdint>

#include "asyn_frame.h"
#include "ov_notice.h"
#include "ov_queue.h"
#include "ov_sevent.h"
#include "ov_thread.h"

enum : uint32_t { CROSS_SLOT_COUNT = 16 };

struct CROSS_SLOT {
    cross_thread_fn fn;
    void *arg;
    CROSS_SLOT *next_free;
};

// Runs one posted function on the loop thread, then whatever the loop does
// after each one; a non-zero result ends the loop's round with that code.
typedef int (*cross_run_fn)(cross_thread_fn fn, void *arg);

struct CROSS_THREAD {
    CROSS_SLOT slots[CROSS_SLOT_COUNT];
    CROSS_SLOT *free_list;
    // Both locks live as long as the instance (a static one: the process), so
    // that a poster racing with a stop finds them usable and learns that the
    // loop is gone.
    TASK_LOCK slot_lock = PTHREAD_MUTEX_INITIALIZER;
    TASK_COND slot_cond = PTHREAD_COND_INITIALIZER;
    TASK_LOCK queue_lock = PTHREAD_MUTEX_INITIALIZER;
    QUEUE queue;        // under queue_lock
    SEVENT_HANDLE room; // signalled after each entry taken
    NOTICE_SIGNAL wake; // under queue_lock: raised while the queue holds entries
    bool ready;         // under queue_lock
    cross_run_fn run;
};

// Loop thread: opens the instance; posters wake the loop through the pipe
// of wake_write_fd and wake_read_fd (shared with the loop's posted queue).
int cross_thread_open(CROSS_THREAD *cross, int32_t wake_write_fd, int32_t wake_read_fd,
                      cross_run_fn run);
// Loop thread: functions not run yet are dropped.
void cross_thread_close(CROSS_THREAD *cross);
// Loop thread: runs up to `max` functions through the instance's run hook.
int cross_thread_run(CROSS_THREAD *cross, uint32_t max, uint32_t *handled);
// Any other thread: ASYN_ERR_NULL_HANDLER for a null function, OV_ERR_GENERIC
// when the loop does not take functions.
// Any thread: wakes the loop thread without handing it anything, so that it
// looks at its state (a stop) at once rather than when its wait ends.
void cross_thread_wake(CROSS_THREAD *cross);
int cross_thread_post(CROSS_THREAD *cross, cross_thread_fn fn, void *arg);

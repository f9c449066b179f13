// Whether a thread of this process is asleep in the kernel: how a test learns
// that a thread it started has reached a wait (a full queue, a lock held by
// the test), so that it can check what must not happen while the thread
// waits without guessing how long the thread takes to get there.
#pragma once

#include <sys/types.h>

// The calling thread's kernel id, for thread_is_asleep.
pid_t current_thread_id(void);

// True while the thread is in an interruptible sleep (a futex, a poll). A
// thread that sleeps for another reason on its way there may make it true
// early; a test uses it only to wait before checking that something has not
// happened, so an early answer weakens the check and never fails it.
bool thread_is_asleep(pid_t tid);

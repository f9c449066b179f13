// Simple events: a counting semaphore that holds at most one pending signal.
// Every blocking cross-thread call of the engine waits on one of these.
#pragma once

#include <atomic>
#include <cstdint>
#include <semaphore.h>

struct SEVENT_HANDLE {
    uint32_t sequence; // process-wide creation number, for telling events apart
    sem_t sem;         // in-process semaphore: nothing outlives the process
    // 0 or 1; read and changed by the signalling and the waiting thread.
    std::atomic<int32_t> pending;
};

// The lock that serialises event creation (taken by gq_os_init / gq_os_uninit).
int init_event_module(void);
int uninit_event_module(void);

int init_simple_event(SEVENT_HANDLE *event);
int uninit_simple_event(SEVENT_HANDLE *event);
int wait_sevent_handle(SEVENT_HANDLE *event);
// Does nothing while a signal is pending, so several signals before one wait
// wake the waiter once.
int signal_sevent_handle(SEVENT_HANDLE *event);

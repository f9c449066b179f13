// The record through which the engine thread hands messages to a reactor
// thread (register queue) and takes them back (completion queue).
#pragma once

#include <cstdint>

#include "asyn_msg.h"
#include "ov_list.h"
#include "ov_notice.h"
#include "ov_sevent.h"

enum : int {
    REACTOR_ERR_WRONG_STATE = 2148, // registered or withdrawn in the wrong state
};

// Register-queue slot of a message withdrawn before its reactor took it.
constexpr uintptr_t WITHDRAWN_SLOT = ~static_cast<uintptr_t>(0);

struct DEVICE_REACTOR {
    NOTICE_QUEUE register_queue; // engine thread → reactor thread
    NOTICE_QUEUE complete_queue; // reactor thread → engine thread, reserved nodes only
    SEVENT_HANDLE room;          // signalled after each completion taken
    LIST withdrawn;              // withdrawn before a reactor thread took them
    TASK_LOCK lock;              // guards `withdrawn` and register slots
};

int device_reactor_init(DEVICE_REACTOR *reactor);
int device_reactor_uninit(DEVICE_REACTOR *reactor);

int check_register(const MSG *msg);
int check_unregister(const MSG *msg);
// Engine thread. `slot` (may be null) receives the register-queue word.
int register_event(DEVICE_REACTOR *reactor, MSG *msg, uintptr_t **slot);
// Pushes the message once more so that the reactor thread sees the withdrawal.
int unregister_event(DEVICE_REACTOR *reactor, MSG *msg, MSG_STATE code);
// For reactors whose threads do not look for withdrawals.
int unregister_event_immediately(DEVICE_REACTOR *reactor, MSG *msg, MSG_STATE code,
                                 uintptr_t *slot);

// Reactor threads. *msg is null when the queue is empty.
int pop_register_event(DEVICE_REACTOR *reactor, MSG **msg);
// Skips withdrawn slots and marks the message as being performed.
int pop_register_event_with_lock(DEVICE_REACTOR *reactor, MSG **msg);
// Waits while the completion queue is full.
int notice_complete_event(DEVICE_REACTOR *reactor, int32_t result, MSG *msg);

// Engine thread: withdrawn messages first, then completed ones.
int pop_complete_event(DEVICE_REACTOR *reactor, MSG **msg);

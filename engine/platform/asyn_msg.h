// The message record of the event framework and its allocator. Internal to
// the engine thread and the reactors.
#pragma once

#include <atomic>
#include <cstdint>

#include "asyn_frame.h"

enum MSG_STATE : uint8_t {
    MSG_NEW = 0,
    MSG_REGISTERED = 1, // handed to its reactor
    MSG_PERFORMING = 2, // taken by a reactor thread
    MSG_CANCELLED = 3,
    MSG_TIMED_OUT = 4, // timed out, or due at once
};

enum MSG_REQUEST : uint8_t {
    MSG_REQUEST_NONE = 0,
    MSG_REQUEST_CANCEL_ID,     // info.user_data holds the id
    MSG_REQUEST_CANCEL_DEVICE, // info.device_id and device_type name the socket
};

struct MSG {
    MSG_CALLBACK handler;
    MSG_REQUEST request;
    MSG_INFO info;
    uint32_t id;
    uint32_t timeout;
    int16_t repeat;     // calls still to come; -1 endless
    int16_t timer_slot; // wheel slot, -1 for the no-timeout list
    uint8_t refs;       // reactor queues holding the message; engine thread only
    // Readiness a waiting socket operation needs (SELECTOR_WANT_*); 0 for
    // that of its queue. TLS can make a read wait to write and the reverse.
    // Socket reactor thread only.
    uint8_t wait_for;
    // Written by the engine thread and by reactor threads.
    std::atomic<uint8_t> state;
    bool late_cancel; // cancelled after it expired in this turn
    bool in_wheel;
    bool in_transit; // out of the wheel while a reactor still holds it
    int16_t result;  // written by the reactor before it hands the message back
    void *node;      // socket node, or register-queue slot
    MSG *next_op;    // next operation in a socket queue
    uint32_t posted_at;
    MSG *live_prev; // every message not yet freed, so that a stop frees them all
    MSG *live_next;
};

// The id of a new message from a loop's counter: counter + 1, never 0
// (0xFFFFFFFF occurs once per wrap).
uint32_t asyn_next_msgid(std::atomic<uint32_t> *counter);

// Pools of messages and of the seven kinds of parameter record. Messages
// still alive at uninit (in the wheel, the lists or a reactor's queues when
// the engine stopped) are freed without callback.
int msg_alloc_init(void);
void msg_alloc_uninit(void);
// Checks info, copies it and its parameter record (with the name or path
// block) into a new message. Pending count starts at 0.
int msg_create(const MSG_INFO *info, MSG **out);
int msg_create_request(MSG_REQUEST request, MSG **out);
void msg_free(MSG *msg);

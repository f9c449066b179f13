// Carrying API calls to the core engine thread: a call record built on the
// caller's stack is posted there and the caller sleeps until the handler
// answers. One blocking call is in flight at a time.
#pragma once

#include <cstdint>

#include "ov_sevent.h"

struct TM_CALL;
typedef void (*tm_call_handler)(TM_CALL *call);

// Head of every posted-call record; the call's arguments follow it.
struct TM_CALL {
    SEVENT_HANDLE event; // the caller's wake-up (blocking calls only)
    int32_t result;
    tm_call_handler handler;
};

// Caller's thread. Posts the handler with the record and waits for its
// answer; the result is the handler's, with 0x0FFFFFFF as -1. Refused at once
// with -1 (or the recorded critical error) when the engine thread does not
// take calls, and with TM_ERR_ON_ENGINE_THREAD on the engine thread itself.
int tm_post_function(TM_CALL *call);
// Posts without waiting: the record must outlive the call (a static one).
int tm_post_function_nowait(TM_CALL *call);

// Engine thread: writes the answer into the blocking call's record and wakes
// its caller. A record that is not the call in flight (a no-wait record, or a
// call already answered at shutdown) is left alone.
void tm_finish_call(TM_CALL *call, int32_t result);

// Engine thread: from now on calls are taken, and calls made on this thread
// are refused.
void tm_post_open(void);
// Engine thread, when the loop ends: later calls are refused at once, and the
// call in flight (whose handler will never run) is answered with -1 or the
// recorded critical error.
void tm_post_close(void);
// True on the core engine thread while it takes calls.
bool tm_on_engine_thread(void);

// The answer an API caller sees for an internal code: 0x0FFFFFFF becomes -1.
int tm_public_code(int code);
// -1 or the critical error, for a call that found the engine gone.
int tm_engine_gone_code(void);

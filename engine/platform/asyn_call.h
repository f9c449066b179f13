// A blocking call carried to a loop thread: the caller posts its record to
// the loop and sleeps on the record's own simple event until the loop answers
// it, or until the loop's stop answers it for the loop. One call is in flight
// at a time. The locks live as long as the instance (a static one: the
// process), so a caller racing with a start or a stop never meets a lock being
// created or destroyed; the record is reached from the loop only while it is
// the call in flight, so a call answered early is never touched again once
// its caller returned. The core engine and the manager each own one instance.
#pragma once

#include <cstdint>

#include "asyn_frame.h"
#include "ov_sevent.h"
#include "ov_thread.h"

struct BLOCKING_POST {
    int (*post)(cross_thread_fn fn, void *arg);       // hands a function to the loop
    int (*gone_code)(void);                           // the answer when the loop takes no calls
    TASK_LOCK api_lock = PTHREAD_MUTEX_INITIALIZER;   // one blocking call at a time
    TASK_LOCK state_lock = PTHREAD_MUTEX_INITIALIZER; // guards the fields below
    bool open = false;
    TASK_HANDLE loop_thread{};
    const void *record = nullptr;   // the call in flight
    SEVENT_HANDLE *event = nullptr; // its caller's wake-up
    int32_t *result = nullptr;      // where its answer goes
};

// One call as its caller describes it: the record handed to run on the loop,
// and the record's wake-up and answer.
struct BLOCKING_CALL {
    void *record;
    SEVENT_HANDLE *event;
    int32_t *result;
    cross_thread_fn run;
};

// Caller's thread: posts the call and waits for its answer; the answer, or
// the code that kept the call from being posted or waited for.
int blocking_post_call(BLOCKING_POST *post, const BLOCKING_CALL *call);
// 0 while calls are taken from this thread; else the gone code, or
// on_loop_code on the loop thread itself.
int blocking_post_refusal(BLOCKING_POST *post, int on_loop_code);
// True on the loop thread while it takes calls.
bool blocking_post_on_loop_thread(BLOCKING_POST *post);
// True while the record is the call in flight.
bool blocking_post_in_flight(BLOCKING_POST *post, const void *record);

// Loop thread: answers the record when it is the call in flight (with a null
// record: whichever call is in flight) and wakes its caller.
void blocking_post_answer(BLOCKING_POST *post, const void *record, int32_t result);
// Loop thread: from now on calls are taken.
void blocking_post_open(BLOCKING_POST *post);
// Loop thread, when it stops: later calls are refused at once, and the call in
// flight (whose handler will never run) is answered with the gone code.
void blocking_post_close(BLOCKING_POST *post);

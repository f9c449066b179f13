// The thread of an event loop and the pieces every loop runs alike: the
// caller's start and stop, the set-up steps run on the thread (unwound
// backwards at the stop), the posted-message queue with its cross-thread
// slots, the timer wheel, the waitable container of the wake handles and the
// lists of a turn. The engine thread and the
// manager thread each own one instance and bring their own steps, turn and
// message handling through its hooks.
#pragma once

#include <atomic>
#include <cstdint>

#include "asyn_cross.h"
#include "asyn_msg.h"
#include "ov_list.h"
#include "ov_notice.h"
#include "ov_thread.h"
#include "timer_wheel.h"

struct LOOP_STEP {
    int (*init)(void);
    int (*uninit)(void);
};

struct LOOP_HOOKS {
    uint32_t stack_size;
    // In start order; then the wheel and the container, which a stop takes
    // down first before it runs the uninit functions backwards.
    const LOOP_STEP *steps;
    int step_count;
    const int32_t *wake_fds; // read ends that wake the loop, set by the steps
    int wake_count;
    int (*turn)(void);                 // one round; non-zero ends the loop with that code
    int (*record_error)(int32_t code); // the loop's critical error
    int (*handle)(MSG *msg);           // a newly posted message
    void (*free_msg)(MSG *msg);
    int (*call_back)(MSG *msg, int32_t result, uint32_t elapsed);
    uint32_t (*elapsed)(const MSG *msg); // since the message was armed
    void (*opened)(void);                // optional: after the init hook, before the first turn
    void (*closing)(void);               // optional: after the uninit hook, before the unwinding
};

struct ASYN_LOOP {
    const LOOP_HOOKS *hooks;
    THREAD_STATE_WORD word{THREAD_STARTING};
    bool joinable; // caller's side only
    TASK_HANDLE thread;
    std::atomic<int32_t> start_result;
    asyn_init_fn init;
    void *init_arg;
    asyn_init_fn uninit;
    void *uninit_arg;
    std::atomic<uint32_t> msgid_counter;

    // Loop thread only, between its steps' init and uninit.
    NOTICE_QUEUE posted;
    CROSS_THREAD cross;
    TIMER_WHEEL wheel;
    LIST expired;   // expired in this turn, awaiting their callback
    LIST immediate; // to be called back without waiting
    WAITABLE_CONTAINER *container;
};

// Caller's side. Starts the thread and waits until it runs or gave up: 3672
// while it runs; otherwise the first failing step's or the init hook's code.
int asyn_loop_start(ASYN_LOOP *loop, const LOOP_HOOKS *hooks, asyn_init_fn init, void *init_arg,
                    asyn_init_fn uninit, void *uninit_arg);
int asyn_loop_is_running(const ASYN_LOOP *loop);
// Asks the thread to end after its turn and waits for it.
int asyn_loop_stop(ASYN_LOOP *loop);

// Loop thread: the posted queue and the cross-thread slots that wake the loop
// through it.
int asyn_loop_open_queues(ASYN_LOOP *loop, cross_run_fn run);
// Messages still posted are dropped without callback.
int asyn_loop_close_queues(ASYN_LOOP *loop);

// Loop thread: refreshes the wheel, then pops and handles every newly posted
// message.
int asyn_loop_take_posted(ASYN_LOOP *loop);
// Calls back up to a batch of messages due at once; counts them in handled.
int asyn_loop_drain_immediate(ASYN_LOOP *loop, uint32_t *handled);
// Waits up to the turn's wait time for a wake-up; the wake bytes stay for
// the pops that empty their queues.
int asyn_loop_wait(ASYN_LOOP *loop);
// The message of a list with the id, or null.
MSG *asyn_loop_find(LIST *list, uint32_t id);

// Loop thread, for a message made by the loop's owner: gives it its handler,
// repeat, timeout and a new id, and posts it; freed when the post fails.
int asyn_loop_post_new(ASYN_LOOP *loop, MSG *msg, MSG_CALLBACK handler, int16_t repeat,
                       uint32_t timeout_ms, uint32_t *msg_id);
// Loop thread: posts a message as it is (the loop takes it before it next
// waits, so no wake byte goes with it); freed when the post fails.
int asyn_loop_post(ASYN_LOOP *loop, MSG *msg);
// The description of a timer.
MSG_INFO asyn_timer_info(int32_t tag, uintptr_t user_data);

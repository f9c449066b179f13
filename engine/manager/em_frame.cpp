// The manager's loop uses the event framework's pieces (message record,
// timer wheel, posted-message queue, cross-thread slots, waitable
// container) in instances of its own. Its differences: no reactors, so every
// message is a timer or due at once; the critical error is its own word and
// never replaces a callback's result; a cross-thread post whose function or
// parameter is a small integer answers the pending blocking call instead of
// running.
#include "em_frame.h"

#include <new>

#include "asyn_loop.h"
#include "em_post_internal.h"
#include "ov_critical.h"
#include "ov_urgent.h"

namespace
{

enum : uint32_t {
    MANAGER_STACK_SIZE = 0x40000,
    MSG_BLOCK = 64,
    CROSS_THREAD_BATCH = 10,
    SMALLEST_ADDRESS = 1000,
};

// What the manager thread has besides the loop's common pieces.
struct FRAME {
    SLAB *msg_pool;
    // The list has no lock: new_msg and free_msg change it directly, so messages are made and
    // freed on the manager thread. Other threads use em_post_message_from_other_thread.
    MSG *live; // every message not yet freed, so that a stop frees them all
};

ASYN_LOOP g_loop;
FRAME g_frame;
std::atomic<int32_t> g_critical;
// Each thread has its own copy, and init_pool sets only that of the thread it runs on.
thread_local bool t_on_manager_thread;

// ---- messages --------------------------------------------------------------------

int new_msg(MSG **out)
{
    void *mem = nullptr;
    int ret = mpool_get_slip(g_frame.msg_pool, &mem);
    if (ret != 0)
        return ret;
    MSG *msg = new (mem) MSG();
    msg->timer_slot = WHEEL_NO_TIMEOUT_SLOT;
    msg->live_next = g_frame.live;
    if (g_frame.live)
        g_frame.live->live_prev = msg;
    g_frame.live = msg;
    *out = msg;
    return 0;
}

// The wheel and the lists hold bare pointers, so a message must be out of them before it comes
// here.
void free_msg(MSG *msg)
{
    if (msg->live_prev)
        msg->live_prev->live_next = msg->live_next;
    else
        g_frame.live = msg->live_next;
    if (msg->live_next)
        msg->live_next->live_prev = msg->live_prev;
    msg->~MSG();
    mpool_free_slip(g_frame.msg_pool, msg);
}

int process_new_messages(void);
int handle_new_message(MSG *msg);

int call_back(MSG *msg, int32_t result, uint32_t elapsed)
{
    msg->handler(&msg->info, result, msg->repeat, elapsed, msg->id);
    // A repeating message is armed again before the posted ones are taken. A timer that cancels
    // itself in its handler is then back in the wheel when its cancel is processed; the other way
    // round the cancel would find nothing and the timer would go on.
    int ret = msg->repeat != 0 ? handle_new_message(msg) : (free_msg(msg), 0);
    return ret != 0 ? ret : process_new_messages();
}

// Looks in the wheel, then among the expired, then among the immediate messages. An id found
// nowhere gives 0, so cancelling a timer that already ended is no error.
int cancel_by_id(uint32_t id)
{
    MSG *msg = nullptr;
    int ret = timer_wheel_remove(&g_loop.wheel, id, WHEEL_ANY_SLOT, &msg);
    if (ret != 0)
        return ret;
    if (msg) {
        // Moved to the immediate list rather than freed here; with repeat at 0, call_back frees it
        // after its handler has run.
        msg->repeat = 0;
        msg->state.store(MSG_CANCELLED);
        return list_push(&g_loop.immediate, reinterpret_cast<uintptr_t>(msg));
    }
    if ((msg = asyn_loop_find(&g_loop.expired, id)) != nullptr) {
        // Already expired, it still gets its one callback: expire_timers lowers the 1 to 0,
        // reports MSG_RESULT_CANCELLED, and call_back frees it, even if it was set to repeat
        // forever.
        msg->repeat = 1;
        msg->late_cancel = true;
    } else if ((msg = asyn_loop_find(&g_loop.immediate, id)) != nullptr) {
        msg->state.store(MSG_CANCELLED);
    }
    return 0;
}

int arm(MSG *msg)
{
    msg->state.store(MSG_NEW);
    msg->posted_at = g_loop.wheel.last_reading;
    if (msg->timeout == 0) {
        // Even a repeat of -1 fires once when the timeout is 0, since re-arming it at once would
        // keep the loop busy for good.
        msg->repeat = 0; // due once, at once
        msg->state.store(MSG_TIMED_OUT);
        return list_push(&g_loop.immediate, reinterpret_cast<uintptr_t>(msg));
    }
    return timer_wheel_insert(&g_loop.wheel, msg);
}

// Takes over the message: it is armed or freed here. A cancel request carries the target id in
// user_data. A repeat of 0, or a negative one other than -1, is dropped without a callback.
int handle_new_message(MSG *msg)
{
    if (msg->request == MSG_REQUEST_CANCEL_ID) {
        int ret = cancel_by_id(static_cast<uint32_t>(msg->info.user_data));
        free_msg(msg);
        return ret;
    }
    if (msg->repeat <= 0 && msg->repeat != -1) {
        free_msg(msg);
        return 0;
    }
    return arm(msg);
}

int process_new_messages(void)
{
    return asyn_loop_take_posted(&g_loop);
}

int expire_timers(void)
{
    int ret = timer_wheel_expire(&g_loop.wheel, &g_loop.expired);
    uintptr_t value = 0;
    while (ret == 0 && list_pop(&g_loop.expired, &value) == 0 && value) {
        MSG *msg = reinterpret_cast<MSG *>(value);
        if (msg->state.load() == MSG_CANCELLED)
            continue;
        // A repeat of 3 reaches the handler as 2, 1 and 0, three calls in all, and is then freed.
        // -1 is not lowered and goes on until cancelled.
        if (msg->repeat > 0)
            --msg->repeat;
        // The elapsed time given is the timeout asked for, not a measured one.
        ret = call_back(msg, msg->late_cancel ? MSG_RESULT_CANCELLED : MSG_RESULT_TIMEOUT,
                        msg->timeout);
    }
    return ret;
}

uint32_t elapsed_since(const MSG *msg)
{
    // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 gives 32.
    return g_loop.wheel.last_reading - msg->posted_at;
}

int run_posted_function(cross_thread_fn fn, void *arg)
{
    // Either value below 1000 makes the post an answer. A null argument counts as well, so a
    // function posted with one is not run.
    if (reinterpret_cast<uintptr_t>(fn) < SMALLEST_ADDRESS ||
        reinterpret_cast<uintptr_t>(arg) < SMALLEST_ADDRESS)
        em_force_signal_sevent();
    else
        fn(arg);
    return process_new_messages();
}

int run_turn(void)
{
    int ret = process_new_messages();
    if (ret == 0)
        ret = expire_timers();
    // Starts at 1 to enter the loop once. The turn goes on to wait only after a pass in which
    // neither the immediate list nor the cross-thread slots had work; the batch limit lets timers
    // run between cross-thread calls.
    uint32_t handled = 1;
    while (ret == 0 && handled != 0) {
        handled = 0;
        ret = asyn_loop_drain_immediate(&g_loop, &handled);
        if (ret == 0)
            ret = cross_thread_run(&g_loop.cross, CROSS_THREAD_BATCH, &handled);
        if (ret == 0)
            ret = expire_timers();
    }
    if (ret != 0)
        return ret;
    ret = asyn_loop_wait(&g_loop);
    // A handler that recorded a critical error ends the thread.
    return ret != 0 ? ret : g_critical.load();
}

// ---- start and stop ------------------------------------------------------------------

// Messages still posted were dropped with the queues; those left in the
// wheel and the lists are freed without callback.
void drop_all_messages(void)
{
    // The lists point at the messages, so they are emptied before those are freed. Each free_msg
    // moves live on, which ends the loop.
    list_clear(&g_loop.expired);
    list_clear(&g_loop.immediate);
    while (g_frame.live)
        free_msg(g_frame.live);
}

// Steps in start order; a stop runs the uninit functions backwards.
int init_pool(void)
{
    t_on_manager_thread = true;
    g_frame.live = nullptr;
    list_init(&g_loop.expired);
    list_init(&g_loop.immediate);
    return mpool_create_slab(sizeof(MSG), MSG_BLOCK, 0, &g_frame.msg_pool);
}

int uninit_pool(void)
{
    // The messages live in the slab and must be gone before it is destroyed.
    drop_all_messages();
    mpool_destory_slab(g_frame.msg_pool);
    g_frame.msg_pool = nullptr;
    return 0;
}

int init_queues(void)
{
    return asyn_loop_open_queues(&g_loop, run_posted_function);
}

int uninit_queues(void)
{
    return asyn_loop_close_queues(&g_loop);
}

// The pool comes first, so at a stop the queues are closed before the messages and their pool go
// away.
const LOOP_STEP k_steps[] = {
    {init_pool, uninit_pool},
    {init_queues, uninit_queues},
};

// The values are matched by position and must keep the field order of LOOP_HOOKS.
const LOOP_HOOKS k_hooks = {
    MANAGER_STACK_SIZE,
    k_steps,
    sizeof(k_steps) / sizeof(k_steps[0]),
    &g_loop.posted.read_fd,
    1,
    run_turn,
    em_set_critical_error,
    handle_new_message,
    free_msg,
    call_back,
    elapsed_since,
    em_post_open,
    em_post_close,
};

} // namespace

int em_start_asyn_frame(asyn_init_fn init, void *init_arg, asyn_init_fn uninit, void *uninit_arg)
{
    return asyn_loop_start(&g_loop, &k_hooks, init, init_arg, uninit, uninit_arg);
}

int em_stop_asyn_frame(void)
{
    return asyn_loop_stop(&g_loop);
}

int em_is_asyn_frame_running(void)
{
    return asyn_loop_is_running(&g_loop);
}

bool em_on_manager_thread(void)
{
    return t_on_manager_thread;
}

int em_post_message(const MSG_INFO *info, MSG_CALLBACK handler, int16_t repeat,
                    uint32_t interval_ms, uint32_t *msg_id)
{
    if (!handler)
        return ASYN_ERR_NULL_HANDLER;
    // With both masks set they must share a bit: device 1 with operation 2 is refused, device 3
    // with operation 2 passes. A zero on either side skips the test.
    if (info->device_type != 0 && info->operation_type != 0 &&
        !(info->device_type & info->operation_type))
        return ASYN_ERR_BAD_OPERATION;
    MSG *msg = nullptr;
    int ret = new_msg(&msg);
    if (ret != 0)
        return ret;
    // Copied, so the caller's record may be a local one, as in em_start_timer.
    msg->info = *info;
    return asyn_loop_post_new(&g_loop, msg, handler, repeat, interval_ms, msg_id);
}

int em_start_timer(MSG_CALLBACK handler, int16_t repeat, uint32_t interval_ms, int32_t tag,
                   uintptr_t user_data, uint32_t *msg_id)
{
    MSG_INFO info = asyn_timer_info(tag, user_data);
    return em_post_message(&info, handler, repeat, interval_ms, msg_id);
}

// The cancel is itself a posted message and takes effect when the loop takes it. A 0 means it was
// queued, not that the id existed.
int em_cancel_message_by_msgid(uint32_t msg_id)
{
    MSG *msg = nullptr;
    int ret = new_msg(&msg);
    if (ret != 0)
        return ret;
    msg->request = MSG_REQUEST_CANCEL_ID;
    msg->info.user_data = msg_id;
    return asyn_loop_post(&g_loop, msg);
}

int em_cancel_timer(uint32_t msg_id)
{
    return em_cancel_message_by_msgid(msg_id);
}

uint32_t em_get_current_timestamp(void)
{
    // The wheel's last reading, not a fresh one, so it stands still until the wheel reads the
    // clock again.
    return g_loop.wheel.last_reading;
}

int em_post_message_from_other_thread(cross_thread_fn fn, void *arg)
{
    return cross_thread_post(&g_loop.cross, fn, arg);
}

int em_set_critical_error(int32_t code)
{
    // run_turn looks at the code only at the end of a turn, so callbacks still due in that turn
    // run first. Setting 0 clears it without writing a trace.
    g_critical.store(code);
    if (code != 0)
        print_strace_to_file();
    return 0;
}

int32_t em_get_critical_error(void)
{
    return g_critical.load();
}

int em_gone_code(void)
{
    int32_t critical = g_critical.load();
    // Never 0, so a caller told that the manager is gone always gets a failure.
    return critical == 0 || critical == OV_ERR_INTERNAL ? OV_ERR_GENERIC : critical;
}

void em_asyn_frame_set_msgid_counter(uint32_t value)
{
    g_loop.msgid_counter.store(value);
}

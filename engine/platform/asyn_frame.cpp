#include "asyn_frame.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "asyn_cross.h"
#include "asyn_internal.h"
#include "asyn_loop.h"
#include "dns_reactor.h"
#include "fs_reactor.h"
#include "ov_critical.h"
#include "ov_set.h"
#include "ov_time.h"
#include "socket_reactor.h"

namespace
{

enum : uint32_t {
    ENGINE_STACK_SIZE = 262144,
    // Completions drained per round, so that no source starves the others.
    // A receive that completes on the engine thread costs a block's worth of
    // hashing: a few of them per round let file completions (which free the
    // buffers the next receives need) in every millisecond or so, where 100
    // held them back 30-50 ms and parked the pipes on a full buffer pool.
    SOCKET_BATCH = 4,
    FILE_BATCH = 10,
    DNS_BATCH = 100,
    CROSS_THREAD_BATCH = 10,
};

enum WAKE_HANDLE : int {
    WAKE_POSTED,
    WAKE_SOCKET,
    WAKE_FILE,
    WAKE_SIZED_OPEN,
    WAKE_DNS,
    WAKE_COUNT
};

// What the engine thread has besides the loop's common pieces.
struct ENGINE {
    // Ids cancelled while their message was in transit (out of the wheel,
    // still held by a reactor); each leaves when its message comes back.
    LIST cancelled_ids;
    SET in_transit; // those messages, by id
    int32_t handles[WAKE_COUNT];
};

ASYN_LOOP g_loop;
ENGINE g_engine;

// Other threads waiting for what only the engine's turns change (a stop
// waiting for sockets that close on the loop): told after every turn while
// any waits, and when the loop ends.
struct TURN_WATCH {
    std::mutex lock;
    std::condition_variable turned;
    std::atomic<uint32_t> waiters{0};
};

TURN_WATCH g_turns;

void tell_turn_waiters(void)
{
    if (g_turns.waiters.load() == 0)
        return;
    // Taken and left, so that a waiter between its look and its sleep is
    // asleep before the word goes.
    {
        std::lock_guard<std::mutex> hold(g_turns.lock);
    }
    g_turns.turned.notify_all();
}

// Each cross-thread function is followed by the messages it posted.
int run_cross_function(cross_thread_fn fn, void *arg)
{
    fn(arg);
    return process_new_messages();
}

int32_t compare_msg_ids(uintptr_t a, uintptr_t b)
{
    uint32_t x = reinterpret_cast<const MSG *>(a)->id;
    uint32_t y = reinterpret_cast<const MSG *>(b)->id;
    return x < y ? -1 : x > y ? 1 : 0;
}

// ---- reactors by device ----------------------------------------------------

bool is_socket(uint16_t device_type)
{
    return device_type == DEVICE_TCP || device_type == DEVICE_UDP;
}

int register_with_reactor(MSG *msg)
{
    if (msg->info.device_type == DEVICE_FILE)
        return register_fs_event(msg);
    if (is_socket(msg->info.device_type))
        return register_socket_event(msg);
    if (msg->info.device_type == DEVICE_NONE && msg->info.operation_type == OP_DNS)
        return register_dns_event(msg);
    return 0; // timers wait for their timeout only
}

int withdraw(MSG *msg, MSG_STATE code)
{
    if (msg->info.device_type == DEVICE_FILE)
        return unregister_fs(msg, code);
    if (is_socket(msg->info.device_type))
        return unregister_socket(msg, code);
    return unregister_dns(msg, code);
}

bool is_registered(const MSG *msg)
{
    uint8_t state = msg->state.load();
    return state == MSG_REGISTERED || state == MSG_PERFORMING;
}

// ---- messages in transit -----------------------------------------------------

int enter_transit(MSG *msg)
{
    if (msg->in_transit)
        return 0;
    msg->in_transit = true;
    return set_insert_node(&g_engine.in_transit, reinterpret_cast<uintptr_t>(msg));
}

// True when a cancel request for the message arrived while it was in transit.
bool leave_transit(MSG *msg)
{
    if (!msg->in_transit)
        return false;
    msg->in_transit = false;
    set_erase_node(&g_engine.in_transit, reinterpret_cast<uintptr_t>(msg));
    LIST *ids = &g_engine.cancelled_ids;
    for (LIST_ITERATOR it = list_begin(ids); it != list_end(ids); it = list_next(it)) {
        if (static_cast<uint32_t>(it->data) == msg->id) {
            list_erase(ids, it);
            return true;
        }
    }
    return false;
}

bool is_in_transit(uint32_t id)
{
    MSG probe{};
    probe.id = id;
    uintptr_t found = 0;
    set_find_node(&g_engine.in_transit, reinterpret_cast<uintptr_t>(&probe), &found);
    return found != 0;
}

// ---- calling back --------------------------------------------------------------

int handle_new_message(MSG *msg);

int call_back(MSG *msg, int32_t result, uint32_t elapsed)
{
    int32_t critical = get_critical_error();
    if (critical != 0 && result == MSG_RESULT_TIMEOUT)
        result = critical;
    if (msg->handler)
        msg->handler(&msg->info, result, msg->repeat, elapsed, msg->id);
    else
        set_critical_error(ASYN_ERR_NO_HANDLER);
    int ret = 0;
    if (msg->repeat != 0)
        ret = handle_new_message(msg); // armed again with the same timeout and parameters
    else if (msg->refs == 0)
        msg_free(msg);
    return ret != 0 ? ret : process_new_messages();
}

uint32_t elapsed_since(const MSG *msg)
{
    uint32_t now = 0;
    ov_time_ms(&now);
    int32_t elapsed = static_cast<int32_t>(now - msg->posted_at);
    return elapsed < 0 ? 0 : static_cast<uint32_t>(elapsed);
}

void count_down(MSG *msg)
{
    if (msg->repeat != -1)
        --msg->repeat;
}

// ---- new messages ----------------------------------------------------------------

int cancel_by_id(uint32_t id)
{
    MSG *msg = nullptr;
    int ret = timer_wheel_remove(&g_loop.wheel, id, WHEEL_ANY_SLOT, &msg);
    if (ret != 0)
        return ret;
    if (msg) {
        if (is_registered(msg)) {
            ret = withdraw(msg, MSG_CANCELLED);
        } else if (msg->refs == 0) {
            msg->repeat = 0;
            msg->state.store(MSG_CANCELLED);
            return list_push(&g_loop.immediate, reinterpret_cast<uintptr_t>(msg));
        }
        return ret != 0 ? ret : enter_transit(msg);
    }
    if ((msg = asyn_loop_find(&g_loop.expired, id)) != nullptr) {
        msg->repeat = 1;
        msg->late_cancel = true;
        return 0;
    }
    if ((msg = asyn_loop_find(&g_loop.immediate, id)) != nullptr) {
        msg->state.store(MSG_CANCELLED);
        return 0;
    }
    // Only a message still on its way back can use the id later; ids of
    // messages that are gone are not kept.
    if (is_in_transit(id))
        return list_push(&g_engine.cancelled_ids, id);
    return 0;
}

int arm(MSG *msg)
{
    msg->state.store(MSG_NEW);
    msg->refs = 0;
    msg->result = 0;
    if (msg->timeout == 0) {
        msg->repeat = 0;
        msg->state.store(MSG_TIMED_OUT);
        return list_push(&g_loop.immediate, reinterpret_cast<uintptr_t>(msg));
    }
    msg->posted_at = g_loop.wheel.last_reading;
    int ret = timer_wheel_insert(&g_loop.wheel, msg);
    return ret != 0 ? ret : register_with_reactor(msg);
}

int handle_new_message(MSG *msg)
{
    int ret = 0;
    switch (msg->request) {
    case MSG_REQUEST_CANCEL_DEVICE:
        ret = cancel_socket(msg->info.device_id);
        msg_free(msg);
        return ret;
    case MSG_REQUEST_CANCEL_ID:
        ret = cancel_by_id(static_cast<uint32_t>(msg->info.user_data));
        msg_free(msg);
        return ret;
    case MSG_REQUEST_NONE:
        break;
    }
    if (msg->repeat <= 0 && msg->repeat != -1) {
        msg_free(msg);
        return 0;
    }
    return arm(msg);
}

// ---- expiry and completions ----------------------------------------------------------

int expire_timers(void)
{
    int ret = timer_wheel_expire(&g_loop.wheel, &g_loop.expired);
    uintptr_t value = 0;
    while (ret == 0 && list_pop(&g_loop.expired, &value) == 0 && value) {
        MSG *msg = reinterpret_cast<MSG *>(value);
        if (is_registered(msg)) {
            // It comes back through its reactor's completion queue.
            ret = withdraw(msg, MSG_TIMED_OUT);
            if (ret == 0)
                ret = enter_transit(msg);
        } else if (msg->refs != 0) {
            ret = enter_transit(msg);
        } else {
            if (msg->repeat > 0)
                --msg->repeat;
            ret = call_back(msg, msg->late_cancel ? MSG_RESULT_CANCELLED : MSG_RESULT_TIMEOUT,
                            msg->timeout);
        }
    }
    return ret;
}

int complete(MSG *msg)
{
    if (msg->refs != 0)
        return 0; // the last hand-back brings it again
    if (msg->in_wheel) {
        MSG *found = nullptr;
        timer_wheel_remove(&g_loop.wheel, msg->id, msg->timer_slot, &found);
    }
    bool cancelled_in_transit = leave_transit(msg);
    int32_t result = 0;
    switch (msg->state.load()) {
    case MSG_CANCELLED:
        msg->repeat = 0;
        result = MSG_RESULT_CANCELLED;
        break;
    case MSG_REGISTERED:
    case MSG_PERFORMING:
        count_down(msg);
        result = msg->result;
        break;
    case MSG_TIMED_OUT:
        count_down(msg);
        result =
            cancelled_in_transit || msg->late_cancel ? MSG_RESULT_CANCELLED : MSG_RESULT_TIMEOUT;
        break;
    default:
        msg->repeat = 0;
        break;
    }
    msg->state.store(MSG_NEW);
    return call_back(msg, result, elapsed_since(msg));
}

typedef int (*get_complete_fn)(MSG **msg);

int drain(get_complete_fn get, uint32_t max, uint32_t *handled)
{
    for (uint32_t i = 0; i < max; ++i) {
        MSG *msg = nullptr;
        int ret = get(&msg);
        if (ret != 0 || !msg)
            return ret;
        ++*handled;
        ret = complete(msg);
        if (ret != 0)
            return ret;
    }
    return 0;
}

int drain_completions(void)
{
    uint32_t handled;
    do {
        handled = 0;
        int ret = drain(get_complete_socket_msg, SOCKET_BATCH, &handled);
        if (ret == 0)
            ret = drain(get_complete_fs_msg, FILE_BATCH, &handled);
        if (ret == 0)
            ret = drain(get_complete_dns_msg, DNS_BATCH, &handled);
        if (ret == 0)
            ret = asyn_loop_drain_immediate(&g_loop, &handled);
        if (ret == 0)
            ret = cross_thread_run(&g_loop.cross, CROSS_THREAD_BATCH, &handled);
        if (ret == 0)
            ret = expire_timers();
        if (ret != 0)
            return ret;
    } while (handled != 0);
    return 0;
}

int run_turn(void)
{
    int ret = process_new_messages();
    if (ret == 0)
        ret = expire_timers();
    if (ret == 0)
        ret = drain_completions();
    if (ret != 0)
        return ret;
    tell_turn_waiters();
    if (socket_has_finished_here())
        return 0;
    return asyn_loop_wait(&g_loop);
}

// ---- start and stop ------------------------------------------------------------------

int init_queues(void)
{
    int ret = asyn_loop_open_queues(&g_loop, run_cross_function);
    g_engine.handles[WAKE_POSTED] = g_loop.posted.read_fd;
    return ret;
}

int uninit_queues(void)
{
    return asyn_loop_close_queues(&g_loop);
}

int init_allocator(void)
{
    return msg_alloc_init();
}

int uninit_allocator(void)
{
    msg_alloc_uninit();
    return 0;
}

int init_socket(void)
{
    return init_socket_reactor(&g_engine.handles[WAKE_SOCKET]);
}

int init_fs(void)
{
    return init_fs_reactor(&g_engine.handles[WAKE_FILE], &g_engine.handles[WAKE_SIZED_OPEN]);
}

int init_dns(void)
{
    return init_dns_reactor(&g_engine.handles[WAKE_DNS]);
}

// Messages in the lists are dropped without callback, as those in the wheel;
// the lists go last at a stop.
int init_lists(void)
{
    list_init(&g_loop.expired);
    list_init(&g_loop.immediate);
    list_init(&g_engine.cancelled_ids);
    set_init(&g_engine.in_transit, compare_msg_ids);
    return 0;
}

int clear_lists(void)
{
    list_clear(&g_loop.expired);
    list_clear(&g_loop.immediate);
    list_clear(&g_engine.cancelled_ids);
    set_clear(&g_engine.in_transit);
    return 0;
}

// In start order; stopping runs the uninit functions backwards.
const LOOP_STEP k_steps[] = {
    {init_lists, clear_lists},    {init_allocator, uninit_allocator},
    {init_queues, uninit_queues}, {init_socket, uninit_socket_reactor},
    {init_fs, uninit_fs_reactor}, {init_dns, uninit_dns_reactor},
};

const LOOP_HOOKS k_hooks = {
    ENGINE_STACK_SIZE,
    k_steps,
    sizeof(k_steps) / sizeof(k_steps[0]),
    g_engine.handles,
    WAKE_COUNT,
    run_turn,
    set_critical_error,
    handle_new_message,
    msg_free,
    call_back,
    elapsed_since,
    nullptr,
    tell_turn_waiters, // the loop has ended: nothing more changes
};

} // namespace

int post_message_from_other_thread(cross_thread_fn fn, void *arg)
{
    return cross_thread_post(&g_loop.cross, fn, arg);
}

int process_new_messages(void)
{
    return asyn_loop_take_posted(&g_loop);
}

int cancel_registered_message(MSG *msg)
{
    if (!is_registered(msg)) {
        msg->state.store(MSG_CANCELLED);
        return 0;
    }
    if (msg->in_wheel) {
        MSG *found = nullptr;
        timer_wheel_remove(&g_loop.wheel, msg->id, msg->timer_slot, &found);
    }
    int ret = withdraw(msg, MSG_CANCELLED);
    return ret != 0 ? ret : enter_transit(msg);
}

int start_asyn_frame(asyn_init_fn init, void *init_arg, asyn_init_fn uninit, void *uninit_arg)
{
    return asyn_loop_start(&g_loop, &k_hooks, init, init_arg, uninit, uninit_arg);
}

int is_asyn_frame_running(void)
{
    return asyn_loop_is_running(&g_loop);
}

bool wait_asyn_frame_drained(uint32_t (*count)(void), uint32_t limit_ms)
{
    ++g_turns.waiters;
    std::unique_lock<std::mutex> hold(g_turns.lock);
    bool drained = g_turns.turned.wait_for(hold, std::chrono::milliseconds(limit_ms), [count] {
        return count() == 0 || !is_asyn_frame_running();
    });
    hold.unlock();
    --g_turns.waiters;
    return drained && count() == 0;
}

int stop_asyn_frame(void)
{
    return asyn_loop_stop(&g_loop);
}

int post_message(const MSG_INFO *info, MSG_CALLBACK handler, int16_t repeat, uint32_t timeout_ms,
                 uint32_t *msg_id)
{
    if (!handler)
        return ASYN_ERR_NULL_HANDLER;
    MSG *msg = nullptr;
    int ret = msg_create(info, &msg);
    if (ret != 0)
        return ret;
    return asyn_loop_post_new(&g_loop, msg, handler, repeat, timeout_ms, msg_id);
}

int start_timer(MSG_CALLBACK handler, int16_t repeat, uint32_t interval_ms, int32_t tag,
                uintptr_t user_data, uint32_t *msg_id)
{
    MSG_INFO info = asyn_timer_info(tag, user_data);
    return post_message(&info, handler, repeat, interval_ms, msg_id);
}

static int post_request(MSG_REQUEST request, int32_t device_id, uint16_t device_type,
                        uintptr_t target)
{
    MSG *msg = nullptr;
    int ret = msg_create_request(request, &msg);
    if (ret != 0)
        return ret;
    msg->info.device_id = device_id;
    msg->info.device_type = device_type;
    msg->info.user_data = target;
    return asyn_loop_post(&g_loop, msg);
}

int cancel_message_by_msgid(uint32_t msg_id)
{
    return post_request(MSG_REQUEST_CANCEL_ID, 0, 0, msg_id);
}

int cancel_timer(uint32_t msg_id)
{
    return cancel_message_by_msgid(msg_id);
}

int cancel_message_by_device_id(int32_t device_id, uint16_t device_type)
{
    // Refused here rather than ending the engine thread when handled.
    if (!is_socket(device_type))
        return OV_ERR_NOT_SUPPORTED;
    return post_request(MSG_REQUEST_CANCEL_DEVICE, device_id, device_type, 0);
}

int peek_operation_count_by_device_id(int32_t device_id, uint16_t device_type, uint32_t *count)
{
    if (!is_socket(device_type))
        return OV_ERR_NOT_SUPPORTED;
    int ret = process_new_messages();
    return ret != 0 ? ret : peek_op_count(device_id, count);
}

void asyn_frame_set_msgid_counter(uint32_t value)
{
    g_loop.msgid_counter.store(value);
}

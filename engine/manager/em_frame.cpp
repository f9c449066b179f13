// The manager's loop uses the event framework's pieces (message record,
// timer wheel, posted-message queue, cross-thread slots, waitable
// container) in instances of its own. Its differences: no reactors, so every
// message is a timer or due at once; the critical error is its own word and
// never replaces a callback's result; a cross-thread post whose function or
// parameter is a small integer answers the pending blocking call instead of
// running.
#include "em_frame.h"

#include <new>

#include "asyn_cross.h"
#include "asyn_msg.h"
#include "em_post_internal.h"
#include "ov_critical.h"
#include "ov_notice.h"
#include "ov_thread.h"
#include "ov_urgent.h"
#include "timer_wheel.h"

namespace
{

enum : uint32_t {
    MANAGER_STACK_SIZE = 0x40000,
    POSTED_QUEUE_CAPACITY = 16,
    MSG_BLOCK = 64,
    WAIT_MS = 10,
    START_POLL_MS = 20,
    IMMEDIATE_BATCH = 10,
    CROSS_THREAD_BATCH = 10,
    SMALLEST_ADDRESS = 1000,
};

struct FRAME {
    THREAD_STATE_WORD word{THREAD_STARTING};
    bool joinable; // caller's side only
    TASK_HANDLE thread;
    std::atomic<int32_t> start_result;
    asyn_init_fn init;
    void *init_arg;
    asyn_init_fn uninit;
    void *uninit_arg;

    SLAB *msg_pool;
    MSG *live; // every message not yet freed, so that a stop frees them all
    NOTICE_QUEUE posted;
    TIMER_WHEEL wheel;
    LIST expired;
    LIST immediate;
    WAITABLE_CONTAINER *container;
};

FRAME g_frame;
CROSS_THREAD g_cross;
std::atomic<uint32_t> g_msgid_counter;
std::atomic<int32_t> g_critical;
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

MSG *find_in_list(LIST *list, uint32_t id)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
        MSG *msg = reinterpret_cast<MSG *>(it->data);
        if (msg->id == id)
            return msg;
    }
    return nullptr;
}

int process_new_messages(void);
int handle_new_message(MSG *msg);

int call_back(MSG *msg, int32_t result, uint32_t elapsed)
{
    msg->handler(&msg->info, result, msg->repeat, elapsed, msg->id);
    int ret = msg->repeat != 0 ? handle_new_message(msg) : (free_msg(msg), 0);
    return ret != 0 ? ret : process_new_messages();
}

int cancel_by_id(uint32_t id)
{
    MSG *msg = nullptr;
    int ret = timer_wheel_remove(&g_frame.wheel, id, WHEEL_ANY_SLOT, &msg);
    if (ret != 0)
        return ret;
    if (msg) {
        msg->repeat = 0;
        msg->state.store(MSG_CANCELLED);
        return list_push(&g_frame.immediate, reinterpret_cast<uintptr_t>(msg));
    }
    if ((msg = find_in_list(&g_frame.expired, id)) != nullptr) {
        msg->repeat = 1;
        msg->late_cancel = true;
    } else if ((msg = find_in_list(&g_frame.immediate, id)) != nullptr) {
        msg->state.store(MSG_CANCELLED);
    }
    return 0;
}

int arm(MSG *msg)
{
    msg->state.store(MSG_NEW);
    msg->posted_at = g_frame.wheel.last_reading;
    if (msg->timeout == 0) {
        msg->repeat = 0; // due once, at once
        msg->state.store(MSG_TIMED_OUT);
        return list_push(&g_frame.immediate, reinterpret_cast<uintptr_t>(msg));
    }
    return timer_wheel_insert(&g_frame.wheel, msg);
}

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
    timer_wheel_refresh(&g_frame.wheel);
    for (;;) {
        uintptr_t value = 0;
        int ret = pop_notice_node(&g_frame.posted, &value);
        if (ret != 0 || !value)
            return ret;
        ret = handle_new_message(reinterpret_cast<MSG *>(value));
        if (ret != 0)
            return ret;
    }
}

int expire_timers(void)
{
    int ret = timer_wheel_expire(&g_frame.wheel, &g_frame.expired);
    uintptr_t value = 0;
    while (ret == 0 && list_pop(&g_frame.expired, &value) == 0 && value) {
        MSG *msg = reinterpret_cast<MSG *>(value);
        if (msg->state.load() == MSG_CANCELLED)
            continue;
        if (msg->repeat > 0)
            --msg->repeat;
        ret = call_back(msg, msg->late_cancel ? MSG_RESULT_CANCELLED : MSG_RESULT_TIMEOUT,
                        msg->timeout);
    }
    return ret;
}

int drain_immediate(uint32_t *handled)
{
    for (uint32_t i = 0; i < IMMEDIATE_BATCH; ++i) {
        uintptr_t value = 0;
        list_pop(&g_frame.immediate, &value);
        MSG *msg = reinterpret_cast<MSG *>(value);
        if (!msg)
            return 0;
        ++*handled;
        int ret = ASYN_ERR_UNEXPECTED;
        uint8_t state = msg->state.load();
        if (state == MSG_TIMED_OUT)
            ret = call_back(msg, MSG_RESULT_TIMEOUT, 0);
        else if (state == MSG_CANCELLED)
            ret = call_back(msg, MSG_RESULT_CANCELLED, g_frame.wheel.last_reading - msg->posted_at);
        if (ret != 0)
            return ret;
    }
    return 0;
}

int run_posted_function(cross_thread_fn fn, void *arg)
{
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
    uint32_t handled = 1;
    while (ret == 0 && handled != 0) {
        handled = 0;
        ret = drain_immediate(&handled);
        if (ret == 0)
            ret = cross_thread_run(&g_cross, CROSS_THREAD_BATCH, &handled);
        if (ret == 0)
            ret = expire_timers();
    }
    if (ret != 0)
        return ret;
    int32_t ready[1];
    int32_t count = 0;
    ret = wait_for_notice(g_frame.container, 1, ready, &count, WAIT_MS);
    reset_notice(g_frame.posted.read_fd);
    // A handler that recorded a critical error ends the thread.
    return ret != 0 ? ret : g_critical.load();
}

// ---- start and stop ------------------------------------------------------------------

// Messages still posted were dropped with the queues; those left in the
// wheel and the lists are freed without callback.
void drop_all_messages(void)
{
    list_clear(&g_frame.expired);
    list_clear(&g_frame.immediate);
    while (g_frame.live)
        free_msg(g_frame.live);
}

// Steps in start order; a stop runs the uninit functions backwards.
int init_pool(void)
{
    g_frame.live = nullptr;
    list_init(&g_frame.expired);
    list_init(&g_frame.immediate);
    return mpool_create_slab(sizeof(MSG), MSG_BLOCK, 0, &g_frame.msg_pool);
}

int uninit_pool(void)
{
    drop_all_messages();
    mpool_destory_slab(g_frame.msg_pool);
    g_frame.msg_pool = nullptr;
    return 0;
}

int init_queues(void)
{
    int ret = notice_queue_init(&g_frame.posted, POSTED_QUEUE_CAPACITY);
    if (ret != 0)
        return ret;
    ret = cross_thread_open(&g_cross, g_frame.posted.write_fd, run_posted_function);
    if (ret != 0)
        notice_queue_uninit(&g_frame.posted);
    return ret;
}

int uninit_queues(void)
{
    uintptr_t value = 0;
    while (pop_notice_node(&g_frame.posted, &value) == 0 && value)
        free_msg(reinterpret_cast<MSG *>(value));
    cross_thread_close(&g_cross);
    return notice_queue_uninit(&g_frame.posted);
}

int init_wheel(void)
{
    return timer_wheel_init(&g_frame.wheel);
}

int uninit_wheel(void)
{
    timer_wheel_uninit(&g_frame.wheel);
    return 0;
}

int init_container(void)
{
    int ret = create_waitable_container(&g_frame.container);
    return ret != 0 ? ret : add_notice_handle(g_frame.container, g_frame.posted.read_fd);
}

int uninit_container(void)
{
    return destory_waitable_container(g_frame.container);
}

struct START_STEP {
    int (*init)(void);
    int (*uninit)(void);
};

const START_STEP k_steps[] = {
    {init_pool, uninit_pool},
    {init_queues, uninit_queues},
    {init_wheel, uninit_wheel},
    {init_container, uninit_container},
};
constexpr int k_step_count = sizeof(k_steps) / sizeof(k_steps[0]);

void unwind(int steps_done)
{
    for (int i = steps_done - 1; i >= 0; --i)
        k_steps[i].uninit();
}

void fail(int code)
{
    g_frame.start_result.store(code);
    em_set_critical_error(code);
}

int start_frame(void)
{
    ov_ignore_signal();
    for (int i = 0; i < k_step_count; ++i) {
        int ret = k_steps[i].init();
        if (ret != 0) {
            unwind(i);
            return ret;
        }
    }
    int ret = g_frame.init ? g_frame.init(g_frame.init_arg) : 0;
    if (ret != 0) {
        unwind(k_step_count);
        return ret;
    }
    list_clear(&g_frame.expired);
    list_clear(&g_frame.immediate);
    timer_wheel_refresh(&g_frame.wheel);
    return 0;
}

void *manager_thread(void *)
{
    t_on_manager_thread = true;
    int ret = start_frame();
    if (ret != 0) {
        fail(ret);
        finished_thread(&g_frame.word);
        return nullptr;
    }
    em_post_open();
    g_frame.word.store(THREAD_RUNNING);
    while (ret == 0 && g_frame.word.load() == THREAD_RUNNING)
        ret = run_turn();
    if (ret != 0)
        fail(ret);
    g_frame.word.store(THREAD_EXITING);
    if (g_frame.uninit)
        g_frame.uninit(g_frame.uninit_arg);
    em_post_close();
    unwind(k_step_count);
    finished_thread(&g_frame.word);
    return nullptr;
}

int post_msg(MSG *msg)
{
    int ret = push_notice_node(&g_frame.posted, reinterpret_cast<uintptr_t>(msg), nullptr);
    if (ret != 0)
        free_msg(msg);
    return ret;
}

} // namespace

int em_start_asyn_frame(asyn_init_fn init, void *init_arg, asyn_init_fn uninit, void *uninit_arg)
{
    int32_t word = g_frame.word.load();
    if (word != THREAD_STARTING && word != THREAD_FINISHED)
        return ASYN_ERR_ALREADY_RUNNING;
    if (g_frame.joinable) {
        ov_finish_task(g_frame.thread); // a run that ended by itself
        g_frame.joinable = false;
    }
    g_frame.init = init;
    g_frame.init_arg = init_arg;
    g_frame.uninit = uninit;
    g_frame.uninit_arg = uninit_arg;
    g_frame.start_result.store(0);
    g_frame.word.store(THREAD_STARTING);
    int ret = ov_create_task(manager_thread, MANAGER_STACK_SIZE, nullptr, &g_frame.thread);
    if (ret != 0)
        return ret;
    g_frame.joinable = true;
    while (g_frame.word.load() == THREAD_STARTING)
        ov_sleep(START_POLL_MS);
    return g_frame.start_result.load();
}

int em_stop_asyn_frame(void)
{
    if (!g_frame.joinable)
        return 0;
    int32_t running = THREAD_RUNNING;
    g_frame.word.compare_exchange_strong(running, THREAD_STOP_ASKED);
    while (g_frame.word.load() != THREAD_FINISHED)
        ov_sleep(START_POLL_MS);
    ov_finish_task(g_frame.thread);
    g_frame.joinable = false;
    return 0;
}

int em_is_asyn_frame_running(void)
{
    return g_frame.word.load() == THREAD_RUNNING ? 1 : 0;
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
    if (info->device_type != 0 && info->operation_type != 0 &&
        !(info->device_type & info->operation_type))
        return ASYN_ERR_BAD_OPERATION;
    MSG *msg = nullptr;
    int ret = new_msg(&msg);
    if (ret != 0)
        return ret;
    msg->info = *info;
    msg->handler = handler;
    msg->repeat = repeat;
    msg->timeout = interval_ms;
    msg->id = asyn_next_msgid(&g_msgid_counter);
    if (msg_id)
        *msg_id = msg->id;
    return post_msg(msg);
}

int em_start_timer(MSG_CALLBACK handler, int16_t repeat, uint32_t interval_ms, int32_t tag,
                   uintptr_t user_data, uint32_t *msg_id)
{
    MSG_INFO info = {};
    info.device_id = tag;
    info.kind = 2;
    info.user_data = user_data;
    return em_post_message(&info, handler, repeat, interval_ms, msg_id);
}

int em_cancel_message_by_msgid(uint32_t msg_id)
{
    MSG *msg = nullptr;
    int ret = new_msg(&msg);
    if (ret != 0)
        return ret;
    msg->request = MSG_REQUEST_CANCEL_ID;
    msg->info.user_data = msg_id;
    return post_msg(msg);
}

int em_cancel_timer(uint32_t msg_id)
{
    return em_cancel_message_by_msgid(msg_id);
}

uint32_t em_get_current_timestamp(void)
{
    return g_frame.wheel.last_reading;
}

int em_post_message_from_other_thread(cross_thread_fn fn, void *arg)
{
    return cross_thread_post(&g_cross, fn, arg);
}

int em_set_critical_error(int32_t code)
{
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
    return critical == 0 || critical == OV_ERR_INTERNAL ? OV_ERR_GENERIC : critical;
}

void em_asyn_frame_set_msgid_counter(uint32_t value)
{
    g_msgid_counter.store(value);
}

#include "asyn_loop.h"

#include "asyn_frame.h"
#include "ov_notice.h"
#include "ov_time.h"

namespace
{

enum : uint32_t {
    POSTED_QUEUE_CAPACITY = 16,
    // The longest sleep: a loop with no timer due still looks around once a
    // second. Under a replaced clock, whose time moves without a wake-up,
    // the loop turns every tick instead.
    MAX_WAIT_MS = 1000,
    IMMEDIATE_BATCH = 10,
};

int close_wait(ASYN_LOOP *loop)
{
    int ret = 0;
    if (loop->container)
        ret = destory_waitable_container(loop->container);
    loop->container = nullptr;
    timer_wheel_uninit(&loop->wheel);
    return ret;
}

int open_wait(ASYN_LOOP *loop)
{
    int ret = timer_wheel_init(&loop->wheel);
    if (ret != 0)
        return ret;
    ret = create_waitable_container(&loop->container);
    for (int i = 0; ret == 0 && i < loop->hooks->wake_count; ++i)
        ret = add_notice_handle(loop->container, loop->hooks->wake_fds[i]);
    if (ret != 0)
        close_wait(loop);
    return ret;
}

void unwind(ASYN_LOOP *loop, int steps_done)
{
    for (int i = steps_done - 1; i >= 0; --i)
        loop->hooks->steps[i].uninit();
}

// The whole set-up: the owner's steps, then the wheel and the container.
void unwind_all(ASYN_LOOP *loop)
{
    close_wait(loop);
    unwind(loop, loop->hooks->step_count);
}

// A failed turn records its code as the loop's critical error.
void fail(ASYN_LOOP *loop, int code)
{
    loop->start_result.store(code);
    loop->hooks->record_error(code);
}

int start_on_thread(ASYN_LOOP *loop)
{
    ov_ignore_signal();
    const LOOP_HOOKS *hooks = loop->hooks;
    for (int i = 0; i < hooks->step_count; ++i) {
        int ret = hooks->steps[i].init();
        if (ret != 0) {
            unwind(loop, i);
            return ret;
        }
    }
    int ret = open_wait(loop);
    if (ret != 0) {
        unwind(loop, hooks->step_count);
        return ret;
    }
    ret = loop->init ? loop->init(loop->init_arg) : 0;
    if (ret != 0) {
        unwind_all(loop);
        return ret;
    }
    timer_wheel_refresh(&loop->wheel);
    return 0;
}

void *loop_thread(void *arg)
{
    ASYN_LOOP *loop = static_cast<ASYN_LOOP *>(arg);
    const LOOP_HOOKS *hooks = loop->hooks;
    int ret = start_on_thread(loop);
    if (ret != 0) {
        // The start returns the code to its caller, who tells it: a start
        // refused (a data folder in use, a missing folder) is no emergency
        // and leaves no trace in the urgent file.
        loop->start_result.store(ret);
        finished_thread(&loop->word);
        return nullptr;
    }
    if (hooks->opened)
        hooks->opened();
    set_thread_state(&loop->word, THREAD_RUNNING);
    while (ret == 0 && loop->word.load() == THREAD_RUNNING)
        ret = hooks->turn();
    if (ret != 0)
        fail(loop, ret);
    // Also after a failed turn: nothing the steps started may outlive the loop.
    set_thread_state(&loop->word, THREAD_EXITING);
    if (loop->uninit)
        loop->uninit(loop->uninit_arg);
    if (hooks->closing)
        hooks->closing();
    unwind_all(loop);
    finished_thread(&loop->word);
    return nullptr;
}

} // namespace

int asyn_loop_start(ASYN_LOOP *loop, const LOOP_HOOKS *hooks, asyn_init_fn init, void *init_arg,
                    asyn_init_fn uninit, void *uninit_arg)
{
    int32_t word = loop->word.load();
    if (word != THREAD_STARTING && word != THREAD_FINISHED)
        return ASYN_ERR_ALREADY_RUNNING;
    if (loop->joinable) {
        ov_finish_task(loop->thread); // a run that ended by itself
        loop->joinable = false;
    }
    loop->hooks = hooks;
    loop->init = init;
    loop->init_arg = init_arg;
    loop->uninit = uninit;
    loop->uninit_arg = uninit_arg;
    loop->start_result.store(0);
    loop->word.store(THREAD_STARTING);
    int ret = ov_create_task(loop_thread, hooks->stack_size, loop, &loop->thread);
    if (ret != 0)
        return ret;
    loop->joinable = true;
    wait_thread_started(&loop->word);
    return loop->start_result.load();
}

int asyn_loop_is_running(const ASYN_LOOP *loop)
{
    return loop->word.load() == THREAD_RUNNING ? 1 : 0;
}

int asyn_loop_stop(ASYN_LOOP *loop)
{
    if (!loop->joinable)
        return 0;
    int32_t running = THREAD_RUNNING;
    if (loop->word.compare_exchange_strong(running, THREAD_STOP_ASKED))
        cross_thread_wake(&loop->cross); // the loop may sleep for up to a second
    wait_thread(&loop->word, 0);
    ov_finish_task(loop->thread);
    loop->joinable = false;
    return 0;
}

int asyn_loop_open_queues(ASYN_LOOP *loop, cross_run_fn run)
{
    int ret = notice_queue_init(&loop->posted, POSTED_QUEUE_CAPACITY);
    if (ret != 0)
        return ret;
    ret = cross_thread_open(&loop->cross, loop->posted.write_fd, loop->posted.read_fd, run);
    if (ret != 0)
        notice_queue_uninit(&loop->posted);
    return ret;
}

int asyn_loop_close_queues(ASYN_LOOP *loop)
{
    uintptr_t value = 0;
    while (pop_notice_node(&loop->posted, &value) == 0 && value)
        loop->hooks->free_msg(reinterpret_cast<MSG *>(value));
    cross_thread_close(&loop->cross);
    return notice_queue_uninit(&loop->posted);
}

int asyn_loop_take_posted(ASYN_LOOP *loop)
{
    timer_wheel_refresh(&loop->wheel);
    for (;;) {
        uintptr_t value = 0;
        int ret = pop_notice_node(&loop->posted, &value);
        if (ret != 0 || !value)
            return ret;
        ret = loop->hooks->handle(reinterpret_cast<MSG *>(value));
        if (ret != 0)
            return ret;
    }
}

int asyn_loop_drain_immediate(ASYN_LOOP *loop, uint32_t *handled)
{
    for (uint32_t i = 0; i < IMMEDIATE_BATCH; ++i) {
        uintptr_t value = 0;
        list_pop(&loop->immediate, &value);
        MSG *msg = reinterpret_cast<MSG *>(value);
        if (!msg)
            return 0;
        ++*handled;
        int ret = OV_ERR_NOT_SUPPORTED;
        uint8_t state = msg->state.load();
        if (state == MSG_TIMED_OUT)
            ret = loop->hooks->call_back(msg, MSG_RESULT_TIMEOUT, 0);
        else if (state == MSG_CANCELLED)
            ret = loop->hooks->call_back(msg, MSG_RESULT_CANCELLED, loop->hooks->elapsed(msg));
        if (ret != 0)
            return ret;
    }
    return 0;
}

int asyn_loop_wait(ASYN_LOOP *loop)
{
    int32_t ready[1];
    int32_t count = 0;
    // Nothing is read here: a wake byte stays in its pipe while its queue
    // holds anything and is taken by the pop that empties the queue, so the
    // wait returns at once when a turn left work behind. Messages the loop
    // posted to itself bring no byte: they are looked at instead. Otherwise
    // the wait lasts until the earliest timer is due.
    // A stop asked during this turn may have had its wake byte taken by the
    // turn already: then the loop does not wait at all.
    uint32_t ms = 0;
    if (queue_size(&loop->posted.queue) == 0 && loop->word.load() == THREAD_RUNNING) {
        ms = ov_clock_is_replaced() ? static_cast<uint32_t>(WHEEL_TICK_MS)
                                    : timer_wheel_next_due_ms(&loop->wheel);
        if (ms > MAX_WAIT_MS)
            ms = MAX_WAIT_MS;
    }
    return wait_for_notice(loop->container, 1, ready, &count, static_cast<int32_t>(ms));
}

MSG *asyn_loop_find(LIST *list, uint32_t id)
{
    for (LIST_ITERATOR it = list_begin(list); it != list_end(list); it = list_next(it)) {
        MSG *msg = reinterpret_cast<MSG *>(it->data);
        if (msg->id == id)
            return msg;
    }
    return nullptr;
}

int asyn_loop_post_new(ASYN_LOOP *loop, MSG *msg, MSG_CALLBACK handler, int16_t repeat,
                       uint32_t timeout_ms, uint32_t *msg_id)
{
    msg->handler = handler;
    msg->repeat = repeat;
    msg->timeout = timeout_ms;
    msg->id = asyn_next_msgid(&loop->msgid_counter);
    if (msg_id)
        *msg_id = msg->id;
    return asyn_loop_post(loop, msg);
}

int asyn_loop_post(ASYN_LOOP *loop, MSG *msg)
{
    // Posted on the loop thread itself, which takes them before it waits.
    int ret = push_notice_node_no_wake(&loop->posted, reinterpret_cast<uintptr_t>(msg));
    if (ret != 0)
        loop->hooks->free_msg(msg);
    return ret;
}

MSG_INFO asyn_timer_info(int32_t tag, uintptr_t user_data)
{
    MSG_INFO info = {};
    info.device_id = tag;
    info.kind = 2;
    info.user_data = user_data;
    return info;
}

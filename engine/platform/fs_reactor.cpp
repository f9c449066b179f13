/*
 * Performs file messages on four threads over two reactors: three threads share one, and the
 * fourth serves the sized opens. Each thread waits on its own container, drains its register queue
 * in serve, steps each message through handle_msg in perform, and posts the result to the complete
 * queue of the same reactor. Registering and unregistering both choose the reactor with
 * is_sized_open, so a message's operation type and target size must stay unchanged in between. The
 * shared threads take and complete messages under shared_lock but perform them outside it.
 */
#include "fs_reactor.h"

#include "asyn_params.h"
#include "device_reactor.h"
#include "reactor_ops.h"

namespace
{

enum : uint32_t {
    SHARED_THREADS = 3,
    FS_STACK_SIZE = 32768,
};

struct FS_THREAD {
    WAITABLE_CONTAINER *container; // its own, on the reactor's register handle
    THREAD_STATE_WORD *word;
    DEVICE_REACTOR *reactor;
    bool sized; // the sized-open thread
};

// One index serves threads, words and handles alike: 0 to 2 are the shared threads and 3
// (SHARED_THREADS) is the sized-open thread.
struct FS_REACTORS {
    DEVICE_REACTOR shared;
    DEVICE_REACTOR sized;
    TASK_LOCK shared_lock; // the three shared threads take messages under it
    FS_THREAD threads[SHARED_THREADS + 1];
    THREAD_STATE_WORD words[SHARED_THREADS + 1];
    TASK_HANDLE handles[SHARED_THREADS + 1];
};

FS_REACTORS g_fs;

bool is_sized_open(const MSG *msg)
{
    // The type is tested first because params may be read as an OPEN_PARAM only for an open.
    return msg->info.operation_type == OP_OPEN &&
           static_cast<const OPEN_PARAM *>(msg->info.params)->target_size != 0;
}

// Runs the operation to its end, unless it is withdrawn or the thread stops
// between steps.
int32_t perform(MSG *msg, THREAD_STATE_WORD *word)
{
    // Goes in as 1; as long as handle_msg leaves it at 0 there are more steps to run. An operation
    // that leaves it non-zero is over after one call.
    int32_t first = 1;
    int32_t result = handle_msg(msg, &first);
    while (!first) {
        uint8_t state = msg->state.load();
        // unregister_fs only changes the state, so this test is where a withdrawal takes effect.
        // The result of the last step run is what gets reported.
        if ((state != MSG_REGISTERED && state != MSG_PERFORMING) || word->load() != THREAD_RUNNING)
            break;
        result = handle_msg(msg, &first);
    }
    return result;
}

// Takes and performs messages until the register queue is empty.
int serve(FS_THREAD *t)
{
    // The sized reactor has a single serving thread, so it needs no shared_lock and uses the pop
    // that locks for itself.
    if (t->sized) {
        for (;;) {
            MSG *msg = nullptr;
            int ret = pop_register_event_with_lock(t->reactor, &msg);
            if (ret != 0 || !msg)
                return ret;
            ret = notice_complete_event(t->reactor, perform(msg, t->word), msg);
            if (ret != 0)
                return ret;
        }
    }
    ov_task_lock(&g_fs.shared_lock);
    for (;;) {
        MSG *msg = nullptr;
        int ret = pop_register_event(t->reactor, &msg);
        // Released before the operation runs, so a slow file does not keep the other two threads
        // from taking messages. It also covers the return below, which must leave without the
        // lock.
        ov_task_unlock(&g_fs.shared_lock);
        if (ret != 0 || !msg)
            return ret;
        int32_t result = perform(msg, t->word);
        // Held while waiting for room, and on to the next take.
        ov_task_lock(&g_fs.shared_lock);
        // On success the lock stays held into the next pop, which expects it; on failure it is
        // released here, so each way out unlocks exactly once.
        ret = notice_complete_event(t->reactor, result, msg);
        if (ret != 0) {
            ov_task_unlock(&g_fs.shared_lock);
            return ret;
        }
    }
}

void *fs_thread(void *arg)
{
    FS_THREAD *t = static_cast<FS_THREAD *>(arg);
    ov_ignore_signal();
    begin_thread(t->word); // a stop asked first leaves the loop out
    int ret = 0;
    while (ret == 0 && t->word->load() == THREAD_RUNNING) {
        int32_t fd = 0, count = 0;
        // Pops take the wake bytes (see the register queues' set-up).
        ret = wait_for_notice(t->container, 1, &fd, &count, -1);
        if (ret == 0)
            ret = serve(t);
    }
    reactor_thread_end(t->word, ret);
    return nullptr;
}

// Fills slot i and its container. On failure no container is left behind, so the caller cleans up
// only the slots before i.
int init_thread_record(uint32_t i)
{
    FS_THREAD *t = &g_fs.threads[i];
    t->sized = i == SHARED_THREADS;
    t->reactor = t->sized ? &g_fs.sized : &g_fs.shared;
    t->word = &g_fs.words[i];
    int ret = create_waitable_container(&t->container);
    // The three shared threads wait on one handle: one of them wakes per node.
    if (ret == 0 &&
        (ret = add_shared_notice_handle(t->container, t->reactor->register_queue.read_fd)) != 0)
        destory_waitable_container(t->container);
    return ret;
}

// The count is the number of complete records, from slot 0 up.
void uninit_thread_records(uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
        destory_waitable_container(g_fs.threads[i].container);
}

void uninit_records(void)
{
    ov_uninit_task_lock(&g_fs.shared_lock);
    device_reactor_uninit(&g_fs.sized);
    device_reactor_uninit(&g_fs.shared);
}

} // namespace

int init_fs_reactor(int32_t *shared_complete_fd, int32_t *sized_complete_fd)
{
    int ret = device_reactor_init(&g_fs.shared);
    if (ret != 0)
        return ret;
    // Three threads share the register handle: each node wakes one of them.
    notice_queue_wake_per_node(&g_fs.shared.register_queue);
    ret = device_reactor_init(&g_fs.sized);
    if (ret != 0) {
        device_reactor_uninit(&g_fs.shared);
        return ret;
    }
    ov_init_task_lock(&g_fs.shared_lock);
    uint32_t made = 0;
    // Makes slots 0 to 3 and counts only the complete ones. If slot 2 fails, made stays 2 and the
    // clean-up below destroys containers 0 and 1; when all succeed, made is 4.
    while (ret == 0 && made <= SHARED_THREADS && (ret = init_thread_record(made)) == 0)
        ++made;
    void *args[SHARED_THREADS + 1];
    // The threads receive pointers into g_fs, not into this frame, so they stay valid after init
    // returns; only the args array itself is local.
    for (uint32_t i = 0; i <= SHARED_THREADS; ++i)
        args[i] = &g_fs.threads[i];
    if (ret == 0)
        ret = start_reactor_threads(&g_fs.shared, fs_thread, FS_STACK_SIZE, SHARED_THREADS,
                                    g_fs.words, g_fs.handles, args);
    if (ret == 0) {
        ret = start_reactor_threads(&g_fs.sized, fs_thread, FS_STACK_SIZE, 1,
                                    &g_fs.words[SHARED_THREADS], &g_fs.handles[SHARED_THREADS],
                                    &args[SHARED_THREADS]);
        // The shared threads are already running here and must stop before their containers and
        // queues are torn down.
        if (ret != 0)
            stop_reactor_threads(&g_fs.shared, SHARED_THREADS, g_fs.words, g_fs.handles);
    }
    if (ret != 0) {
        uninit_thread_records(made);
        uninit_records();
        return ret;
    }
    *shared_complete_fd = g_fs.shared.complete_queue.read_fd;
    *sized_complete_fd = g_fs.sized.complete_queue.read_fd;
    return 0;
}

int uninit_fs_reactor(void)
{
    // Both groups of threads stop before any container, queue or lock they use is released.
    stop_reactor_threads(&g_fs.sized, 1, &g_fs.words[SHARED_THREADS],
                         &g_fs.handles[SHARED_THREADS]);
    stop_reactor_threads(&g_fs.shared, SHARED_THREADS, g_fs.words, g_fs.handles);
    uninit_thread_records(SHARED_THREADS + 1);
    uninit_records();
    return 0;
}

int register_fs_event(MSG *msg)
{
    if (is_sized_open(msg))
        return register_event(&g_fs.sized, msg, reinterpret_cast<uintptr_t **>(&msg->node));
    // No node is kept for a shared message, so unregister_fs cannot take it out of the queue and
    // marks its state instead.
    return register_event(&g_fs.shared, msg, nullptr);
}

int unregister_fs(MSG *msg, MSG_STATE code)
{
    if (is_sized_open(msg))
        return unregister_event_immediately(&g_fs.sized, msg, code,
                                            static_cast<uintptr_t *>(msg->node));
    int ret = check_unregister(msg);
    if (ret == 0)
        msg->state.store(code); // the thread finishes its step and hands it back
    return ret;
}

int get_complete_fs_msg(MSG **msg)
{
    int ret = pop_complete_event(&g_fs.sized, msg);
    // The shared reactor is asked only if the first pop succeeded without a message; an error from
    // the sized reactor is returned as it is.
    if (ret == 0 && !*msg)
        ret = pop_complete_event(&g_fs.shared, msg);
    return ret;
}

/*
 * Wakes waiting threads through pipes and ties those wake-ups to a locked queue. A push stores its
 * node and then writes a wake byte; a waiter sleeping in wait_for_notice gets the ready read
 * descriptors and pops, and the pop takes the byte back when it is due. Push, pop and the matching
 * pipe work happen under the queue's one lock, so flag, pipe and queue change together. Functions
 * that return int give 0 for success and a positive errno or engine code otherwise.
 */
#include "ov_notice.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "ov_errors.h"

int create_notice_handle(int32_t *write_fd, int32_t *read_fd)
{
    if (!write_fd || !read_fd)
        return OV_ERR_INVALID_ARGUMENT;
    int fds[2];
    // Both ends must be non-blocking: notice_impl depends on EAGAIN from a full pipe, and
    // reset_notice would hang on an empty one, with the queue's lock held when called from a pop.
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return errno;
    *read_fd = fds[0];
    *write_fd = fds[1];
    return 0;
}

int notice_impl(int32_t write_fd)
{
    const char wake = '0';
    for (;;) {
        if (write(write_fd, &wake, 1) == 1)
            return 0;
        if (errno == EAGAIN)
            return 0; // the pipe is full of wake bytes: the reader will wake
        if (errno != EINTR)
            return errno;
    }
}

int reset_notice(int32_t read_fd)
{
    char byte;
    ssize_t n;
    do {
        n = read(read_fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    return 0;
}

int destory_notice_handle(int32_t write_fd, int32_t read_fd)
{
    close(write_fd);
    close(read_fd);
    return 0;
}

int notice_raise(NOTICE_SIGNAL *signal)
{
    if (signal->raised)
        return 0;
    // The flag goes up only after the byte was written, so after a failed write the next raise
    // tries again.
    int ret = notice_impl(signal->write_fd);
    if (ret == 0)
        signal->raised = true;
    return ret;
}

void notice_lower(NOTICE_SIGNAL *signal)
{
    if (!signal->raised)
        return;
    signal->raised = false;
    reset_notice(signal->read_fd);
}

int create_waitable_container(WAITABLE_CONTAINER **out)
{
    return create_selector(64, out);
}

int add_notice_handle(WAITABLE_CONTAINER *container, int32_t read_fd)
{
    // The descriptor doubles as the channel's data, which is how wait_for_notice can report
    // descriptors without a table of its own.
    return add_a_channel(container, read_fd, SELECTOR_WANT_READ, static_cast<uintptr_t>(read_fd));
}

int add_shared_notice_handle(WAITABLE_CONTAINER *container, int32_t read_fd)
{
    return add_a_channel(container, read_fd, SELECTOR_WANT_READ | SELECTOR_WAKE_ONE,
                         static_cast<uintptr_t>(read_fd));
}

int destory_waitable_container(WAITABLE_CONTAINER *container)
{
    return destory_selector(container);
}

int wait_for_notice(WAITABLE_CONTAINER *container, int32_t maximum, int32_t *fds, int32_t *count,
                    int32_t ms)
{
    *count = 0;
    int n = selector_wait(container, ms);
    // selector_wait reports errors as negative numbers; the sign is turned so that callers see a
    // positive code.
    if (n < 0)
        return -n;
    int32_t index = -1;
    // Ready channels beyond maximum are not reported by this call.
    while (*count < maximum && get_next_channel(container, &index) == 0)
        fds[(*count)++] = static_cast<int32_t>(get_channel_data(container, index));
    return 0;
}

int notice_queue_init(NOTICE_QUEUE *queue, uint32_t capacity)
{
    int ret = create_notice_handle(&queue->write_fd, &queue->read_fd);
    if (ret != 0)
        return ret;
    // The signal keeps its own copies of the descriptors, so they must stay the same for the
    // queue's lifetime.
    queue->signal = NOTICE_SIGNAL{queue->write_fd, queue->read_fd, false};
    queue->per_node = false;
    ret = ov_init_task_lock(&queue->lock);
    if (ret == 0)
        ret = queue_init(&queue->queue, capacity);
    if (ret != 0)
        destory_notice_handle(queue->write_fd, queue->read_fd);
    return ret;
}

void notice_queue_wake_per_node(NOTICE_QUEUE *queue)
{
    // Written without the lock, while pushes and pops read it under the lock. Call it after
    // notice_queue_init, which clears the flag, and before other threads use the queue.
    queue->per_node = true;
}

int notice_queue_uninit(NOTICE_QUEUE *queue)
{
    queue_uninit(&queue->queue);
    ov_uninit_task_lock(&queue->lock);
    return destory_notice_handle(queue->write_fd, queue->read_fd);
}

namespace
{

// Under the queue's lock, after a successful push.
int announce_push(NOTICE_QUEUE *queue)
{
    return queue->per_node ? notice_impl(queue->write_fd) : notice_raise(&queue->signal);
}

// Under the queue's lock, after a pop.
void settle_pop(NOTICE_QUEUE *queue, uintptr_t popped)
{
    if (queue->per_node) {
        // A popped 0 means the queue was empty, so no byte is read. Values pushed in this mode
        // must therefore not be 0, or their byte would stay in the pipe.
        if (popped != 0)
            reset_notice(queue->read_fd);
    } else if (queue_size(&queue->queue) == 0) {
        notice_lower(&queue->signal);
    }
}

int push_owned(NOTICE_QUEUE *queue, uintptr_t value, uintptr_t **slot, bool wake)
{
    ov_task_lock(&queue->lock);
    int ret = queue_push(&queue->queue, value);
    if (ret == 0) {
        QUEUE_NODE *node = nullptr;
        // The lock is still held, so the tail is the node just pushed and not one from another
        // thread.
        queue_get_tail_ptr(&queue->queue, &node);
        if (slot)
            *slot = &node->data;
        queue_check_empty(&queue->queue);
        // The node is queued before the byte goes out, so a woken consumer finds it as soon as it
        // gets the lock.
        if (wake)
            ret = announce_push(queue);
    }
    ov_task_unlock(&queue->lock);
    return ret;
}

} // namespace

int push_notice_node(NOTICE_QUEUE *queue, uintptr_t value, uintptr_t **slot)
{
    return push_owned(queue, value, slot, true);
}

int push_notice_node_no_wake(NOTICE_QUEUE *queue, uintptr_t value)
{
    // The signal's flag stays as it was, so a later push that does wake still writes its byte.
    return push_owned(queue, value, nullptr, false);
}

int pop_notice_node(NOTICE_QUEUE *queue, uintptr_t *value)
{
    ov_task_lock(&queue->lock);
    int ret = queue_pop(&queue->queue, value);
    if (ret == 0)
        ret = queue_check_full(&queue->queue);
    // Runs after a failed pop too: in the one-byte mode a pop that finds the queue empty also
    // lowers a raised signal.
    settle_pop(queue, *value);
    ov_task_unlock(&queue->lock);
    return ret;
}

int push_notice_node_without_alloc(NOTICE_QUEUE *queue, uintptr_t value)
{
    ov_task_lock(&queue->lock);
    // Skips queue_check_empty, which push_owned calls to adjust the reserve; that work belongs to
    // the owner's side.
    int ret = queue_push_without_alloc(&queue->queue, value);
    if (ret == 0)
        ret = announce_push(queue);
    ov_task_unlock(&queue->lock);
    return ret;
}

int pop_notice_node_without_dealloc(NOTICE_QUEUE *queue, uintptr_t *value)
{
    ov_task_lock(&queue->lock);
    int ret = queue_pop_without_dealloc(&queue->queue, value);
    settle_pop(queue, *value);
    ov_task_unlock(&queue->lock);
    return ret;
}

int notice_queue_reserve(NOTICE_QUEUE *queue, uint32_t count)
{
    ov_task_lock(&queue->lock);
    int ret = queue_reserved(&queue->queue, count);
    ov_task_unlock(&queue->lock);
    return ret;
}

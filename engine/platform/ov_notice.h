// Notice handles (a pipe that carries one wake byte per event), notifying
// queues (a QUEUE with a notice handle) and waitable containers (a selector
// that waits on the read ends of notice handles).
#pragma once

#include <cstdint>

#include "ov_queue.h"
#include "ov_selector.h"
#include "ov_thread.h"

int create_notice_handle(int32_t *write_fd, int32_t *read_fd);
// A full pipe already holds a wake byte: that counts as signalled.
int notice_impl(int32_t write_fd);
// Reads one byte; an empty pipe is no error.
int reset_notice(int32_t read_fd);
int destory_notice_handle(int32_t write_fd, int32_t read_fd);

typedef SELECTOR WAITABLE_CONTAINER;
int create_waitable_container(WAITABLE_CONTAINER **out);
int add_notice_handle(WAITABLE_CONTAINER *container, int32_t read_fd);
// For threads that share one notice handle, each with a container of its
// own: a signal wakes one of them, not all.
int add_shared_notice_handle(WAITABLE_CONTAINER *container, int32_t read_fd);
int destory_waitable_container(WAITABLE_CONTAINER *container);
// Waits once (negative ms: no limit) and stores up to `maximum` ready
// descriptors; *count is 0 on timeout.
int wait_for_notice(WAITABLE_CONTAINER *container, int32_t maximum, int32_t *fds, int32_t *count,
                    int32_t ms);

// Wake bytes that stand for "something is waiting", not one per event: the
// flag says whether this signaller's byte is in the pipe. Raising writes the
// byte only when the flag was down; lowering reads it back only when the flag
// was up. Both run under the lock that guards what the byte announces, so the
// byte is in the pipe exactly while there is something to take, and a waiter
// that lowers the flag when it takes the last item never misses a later one.
// Several signallers may share one pipe, each with its own flag.
struct NOTICE_SIGNAL {
    int32_t write_fd;
    int32_t read_fd;
    bool raised;
};

int notice_raise(NOTICE_SIGNAL *signal);
void notice_lower(NOTICE_SIGNAL *signal);

// The pipe holds one byte while the queue holds any node. The queue's two
// sides may be different threads; the lock keeps each queue operation whole,
// together with the wake byte that goes with it.
struct NOTICE_QUEUE {
    QUEUE queue;
    int32_t write_fd;
    int32_t read_fd;
    TASK_LOCK lock;
    NOTICE_SIGNAL signal; // under lock
    // One byte per node instead (see notice_queue_wake_per_node).
    bool per_node;
};

int notice_queue_init(NOTICE_QUEUE *queue, uint32_t capacity);
int notice_queue_uninit(NOTICE_QUEUE *queue);
// For a queue that several consumer threads wait on, each woken alone
// (add_shared_notice_handle): every push writes a byte, which wakes one idle
// consumer, and every pop that yields a node reads one, so that nodes pushed
// while one consumer is busy wake another.
void notice_queue_wake_per_node(NOTICE_QUEUE *queue);
// Owner-side push: may allocate, then lets the queue shrink its reserve.
// `slot`, when given, receives the node word that holds the value.
int push_notice_node(NOTICE_QUEUE *queue, uintptr_t value, uintptr_t **slot);
// Owner-side push by the consumer itself (a loop posting to its own queue):
// no wake byte, since the consumer is awake and looks at the queue before it
// waits.
int push_notice_node_no_wake(NOTICE_QUEUE *queue, uintptr_t value);
// Owner-side pop: lets the queue grow or shrink its reserve. *value is 0
// when the queue is empty. The pop that leaves the queue empty takes the wake
// byte, so a consumer pops until it gets 0 (or comes back while the byte
// still wakes it).
int pop_notice_node(NOTICE_QUEUE *queue, uintptr_t *value);
// The other side: reserved nodes only (OV_ERR_QUEUE_FULL when none is free).
int push_notice_node_without_alloc(NOTICE_QUEUE *queue, uintptr_t value);
int pop_notice_node_without_dealloc(NOTICE_QUEUE *queue, uintptr_t *value);
int notice_queue_reserve(NOTICE_QUEUE *queue, uint32_t count);

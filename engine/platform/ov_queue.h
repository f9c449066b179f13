// QUEUE: a first-in first-out ring of nodes, also used between two threads.
//
// The ring holds, in order: the read anchor, the last consumed node, the
// elements, then the free nodes, which lead back to the read anchor. All
// counters are 32-bit and compared only through their differences, so they
// may wrap: size = pushed - popped, spare capacity = added - removed (the ring
// has 2 + spare nodes), limit = limit_top - limit_base.
//
// No lock. Two threads may share a queue in one of two shapes:
// - the owner pushes with queue_push and runs queue_check_empty; the other
//   thread only pops with queue_pop_without_dealloc; or
// - the other thread only pushes with queue_push_without_alloc; the owner pops
//   with queue_pop and runs queue_check_full.
// The other thread then writes only its own counter and node pointer; every
// allocation, free and limit change is the owner's. Counters are published
// with release stores and read with acquire loads. Any other sharing needs
// the owner's lock.
#pragma once

#include <atomic>
#include <cstdint>

struct QUEUE_NODE {
    uintptr_t data;
    QUEUE_NODE *next;
};

struct QUEUE {
    QUEUE_NODE *read_anchor;  // two places before the first element
    QUEUE_NODE *last_written; // the newest element, or the last consumed node
    std::atomic<uint32_t> pushed;
    std::atomic<uint32_t> popped;
    std::atomic<uint32_t> nodes_added;
    std::atomic<uint32_t> nodes_removed;
    uint32_t limit_top;
    uint32_t limit_base;
    uint32_t low_use_streak;
    uint32_t high_use_streak;
};

// The node pool shared by every queue; created by gq_os_init.
int queue_alloctor_init(void);
void queue_alloctor_uninit(void);

// Limit = max(capacity, 2); the ring starts with its two fixed nodes.
int queue_init(QUEUE *queue, uint32_t capacity);
int queue_uninit(QUEUE *queue);
uint32_t queue_size(const QUEUE *queue);
int queue_push(QUEUE *queue, uintptr_t value);
// OV_ERR_QUEUE_FULL instead of allocating when no free node is left.
int queue_push_without_alloc(QUEUE *queue, uintptr_t value);
// The node holding the element just pushed.
int queue_get_tail_ptr(QUEUE *queue, QUEUE_NODE **node);
// 0 and success on an empty queue. Frees a node while the ring is above its limit.
int queue_pop(QUEUE *queue, uintptr_t *value);
int queue_pop_without_dealloc(QUEUE *queue, uintptr_t *value);
int queue_reserved(QUEUE *queue, uint32_t count);
int queue_recycle(QUEUE *queue);
// Resizing checks with hysteresis: the consumer-owner runs queue_check_full
// after each pop, the producer-owner queue_check_empty after each push.
int queue_check_full(QUEUE *queue);
int queue_check_empty(QUEUE *queue);

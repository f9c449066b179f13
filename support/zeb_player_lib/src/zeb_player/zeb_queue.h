// Fixed-capacity rings of pointers between exactly one producing and one
// consuming thread, without a lock. The producer alone moves the write
// index and the consumer alone the read index; each publishes its index with
// a release store after touching the slot and reads the other's with an
// acquire load, so a pointer is visible before the index that covers it.
#pragma once

#include <atomic>
#include <cstdint>

enum : uint32_t {
    ZEB_QUEUE_DEFAULT_CAPACITY = 50,
};

// A ring of capacity + 1 slots: one slot stays free to tell full from empty.
struct zeb_queue {
    void **slots;
    std::atomic<uint32_t> read;
    std::atomic<uint32_t> write;
    uint32_t slot_count;
};

// A new queue of the default capacity, without its slot array yet.
zeb_queue *zeb_queue_create(void);
// Capacity 0 means the default. Takes effect at the next zeb_queue_alloc.
void zeb_queue_set_max_size(zeb_queue *queue, uint32_t capacity);
int zeb_queue_alloc(zeb_queue *queue);
// -1 when the queue holds its capacity.
int zeb_queue_push(zeb_queue *queue, void *item);
// The oldest pointer (removed), or null when empty.
void *zeb_queue_pop(zeb_queue *queue);
// The oldest pointer, left in place, or null when empty.
void *zeb_queue_pre_pop(zeb_queue *queue);
uint32_t zeb_queue_get_len(zeb_queue *queue);
int zeb_queue_is_full(zeb_queue *queue);
int zeb_queue_is_empty(zeb_queue *queue);
// Forgets every pointer (what they point to is not freed) and releases the
// slot array; zeb_queue_alloc makes the queue usable again.
void zeb_queue_clean(zeb_queue *queue);
void zeb_queue_destroy(zeb_queue *queue);

// The queue the player uses: the base queue ready for use, every call safe
// on a missing queue.
struct queue_new {
    zeb_queue *base;
};

queue_new *queue_create_new(uint32_t capacity);
void queue_destory_new(queue_new *queue);
// 0, or -1 when full or missing.
int queue_push_new(queue_new *queue, void *item);
void *queue_pop_new(queue_new *queue);
void *queue_pre_pop_new(queue_new *queue);
uint32_t queue_get_len_new(queue_new *queue);
int queue_is_full_new(queue_new *queue);
int queue_is_empty_new(queue_new *queue);

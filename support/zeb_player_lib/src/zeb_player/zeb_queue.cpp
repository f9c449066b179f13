/*
 * A ring buffer of pointers that one producer thread and one consumer thread can use without a
 * lock: the producer alone moves write, the consumer alone moves read, and equal indices mean
 * empty. Capacity is set first, then the slots are allocated, and only then can pushes succeed.
 * The queue_new functions bundle these steps and accept a null queue, which reads as empty. Items
 * stay the callers' to free; the queue frees only its slots.
 */
#include "zeb_queue.h"

#include <cstdlib>
#include <new>

namespace
{

uint32_t next_index(const zeb_queue *queue, uint32_t index)
{
    return index + 1 == queue->slot_count ? 0 : index + 1;
}

} // namespace

zeb_queue *zeb_queue_create(void)
{
    zeb_queue *queue = new (std::nothrow) zeb_queue;
    if (queue == nullptr)
        return nullptr;
    queue->slots = nullptr;
    queue->read.store(0, std::memory_order_relaxed);
    queue->write.store(0, std::memory_order_relaxed);
    queue->slot_count = ZEB_QUEUE_DEFAULT_CAPACITY + 1;
    return queue;
}

void zeb_queue_set_max_size(zeb_queue *queue, uint32_t capacity)
{
    if (capacity == 0 || capacity == UINT32_MAX)
        capacity = ZEB_QUEUE_DEFAULT_CAPACITY;
    // One slot stays unused so that a full ring differs from an empty one. zeb_queue_alloc must
    // follow, since the index wrap uses this count; UINT32_MAX would wrap it to 0, hence the
    // default above.
    queue->slot_count = capacity + 1;
}

int zeb_queue_alloc(zeb_queue *queue)
{
    free(queue->slots);
    queue->slots = static_cast<void **>(calloc(queue->slot_count, sizeof(void *)));
    queue->read.store(0, std::memory_order_relaxed);
    queue->write.store(0, std::memory_order_relaxed);
    return queue->slots != nullptr ? 0 : -1;
}

int zeb_queue_push(zeb_queue *queue, void *item)
{
    if (queue->slots == nullptr)
        return -1;
    uint32_t write = queue->write.load(std::memory_order_relaxed);
    uint32_t next = next_index(queue, write);
    // Acquire pairs with the release in zeb_queue_pop: a slot is reused only after the consumer
    // has read it.
    if (next == queue->read.load(std::memory_order_acquire))
        return -1;
    queue->slots[write] = item;
    // Stored after the slot, with release, so a consumer that sees the new index also sees the
    // item.
    queue->write.store(next, std::memory_order_release);
    return 0;
}

// The consumer's read index when the queue holds a pointer.
static bool zeb_queue_oldest(zeb_queue *queue, uint32_t *read)
{
    if (queue->slots == nullptr)
        return false;
    *read = queue->read.load(std::memory_order_relaxed);
    return *read != queue->write.load(std::memory_order_acquire);
}

void *zeb_queue_pre_pop(zeb_queue *queue)
{
    uint32_t read;
    return zeb_queue_oldest(queue, &read) ? queue->slots[read] : nullptr;
}

void *zeb_queue_pop(zeb_queue *queue)
{
    uint32_t read;
    if (!zeb_queue_oldest(queue, &read))
        return nullptr;
    void *item = queue->slots[read];
    queue->read.store(next_index(queue, read), std::memory_order_release);
    return item;
}

uint32_t zeb_queue_get_len(zeb_queue *queue)
{
    if (queue->slots == nullptr)
        return 0;
    uint32_t read = queue->read.load(std::memory_order_acquire);
    uint32_t write = queue->write.load(std::memory_order_acquire);
    // Once write has wrapped, say 4 slots, read 3 and write 1, this gives 4 - 3 + 1 = 2. The other
    // thread may move on meanwhile, so the length is a snapshot.
    return write >= read ? write - read : queue->slot_count - read + write;
}

int zeb_queue_is_full(zeb_queue *queue)
{
    return queue->slots != nullptr && zeb_queue_get_len(queue) + 1 == queue->slot_count;
}

int zeb_queue_is_empty(zeb_queue *queue)
{
    return zeb_queue_get_len(queue) == 0;
}

void zeb_queue_clean(zeb_queue *queue)
{
    // Pointers still queued are dropped, not freed. slot_count stays, so zeb_queue_alloc can
    // revive the queue at the same capacity.
    free(queue->slots);
    queue->slots = nullptr;
    queue->read.store(0, std::memory_order_relaxed);
    queue->write.store(0, std::memory_order_relaxed);
}

void zeb_queue_destroy(zeb_queue *queue)
{
    if (queue == nullptr)
        return;
    zeb_queue_clean(queue);
    delete queue;
}

queue_new *queue_create_new(uint32_t capacity)
{
    queue_new *queue = static_cast<queue_new *>(calloc(1, sizeof(queue_new)));
    if (queue == nullptr)
        return nullptr;
    queue->base = zeb_queue_create();
    if (queue->base != nullptr) {
        zeb_queue_set_max_size(queue->base, capacity);
        if (zeb_queue_alloc(queue->base) == 0)
            return queue;
    }
    // base may be null here; zeb_queue_destroy accepts that.
    queue_destory_new(queue);
    return nullptr;
}

void queue_destory_new(queue_new *queue)
{
    if (queue == nullptr)
        return;
    zeb_queue_destroy(queue->base);
    free(queue);
}

int queue_push_new(queue_new *queue, void *item)
{
    return queue != nullptr ? zeb_queue_push(queue->base, item) : -1;
}

void *queue_pop_new(queue_new *queue)
{
    return queue != nullptr ? zeb_queue_pop(queue->base) : nullptr;
}

void *queue_pre_pop_new(queue_new *queue)
{
    return queue != nullptr ? zeb_queue_pre_pop(queue->base) : nullptr;
}

uint32_t queue_get_len_new(queue_new *queue)
{
    return queue != nullptr ? zeb_queue_get_len(queue->base) : 0;
}

int queue_is_full_new(queue_new *queue)
{
    return queue != nullptr ? zeb_queue_is_full(queue->base) : 0;
}

int queue_is_empty_new(queue_new *queue)
{
    return queue != nullptr ? zeb_queue_is_empty(queue->base) : 1;
}

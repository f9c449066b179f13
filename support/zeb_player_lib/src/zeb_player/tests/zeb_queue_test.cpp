/*
 * Tests two pointer queues: queue_new, which is ready once created, and zeb_queue, which needs a
 * maximum size and an allocation before it takes items. The single-threaded tests cover order,
 * limits, null queues and cleaning. The last test passes pointers from a producer to a consumer
 * through a ring much smaller than the item count, so both full and empty queues have to be
 * retried.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "zeb_queue.h"

// Makes a recognisable pointer from a number; it is only compared, not followed. The number must
// not be 0, because a null from pop means the queue is empty.
static void *item(uintptr_t n)
{
    return reinterpret_cast<void *>(n);
}

TEST(ZebQueue, CapacityThreeKeepsPushOrder)
{
    queue_new *q = queue_create_new(3);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(queue_is_empty_new(q), 1);
    EXPECT_EQ(queue_pop_new(q), nullptr);
    for (uintptr_t n = 1; n <= 3; ++n)
        EXPECT_EQ(queue_push_new(q, item(n)), 0);
    EXPECT_EQ(queue_is_full_new(q), 1);
    // All three slots are usable, and a push to a full queue fails without displacing anything.
    EXPECT_EQ(queue_push_new(q, item(4)), -1);
    EXPECT_EQ(queue_get_len_new(q), 3u);
    // Looks at the oldest item without removing it, so the length stays 3.
    EXPECT_EQ(queue_pre_pop_new(q), item(1));
    EXPECT_EQ(queue_get_len_new(q), 3u);
    for (uintptr_t n = 1; n <= 3; ++n)
        EXPECT_EQ(queue_pop_new(q), item(n));
    EXPECT_EQ(queue_is_empty_new(q), 1);
    // The ring wraps: push and pop across the end of the slot array.
    for (uintptr_t n = 10; n < 20; ++n) {
        EXPECT_EQ(queue_push_new(q, item(n)), 0);
        EXPECT_EQ(queue_push_new(q, item(n + 100)), 0);
        EXPECT_EQ(queue_get_len_new(q), 2u);
        EXPECT_EQ(queue_pop_new(q), item(n));
        EXPECT_EQ(queue_pop_new(q), item(n + 100));
    }
    queue_destory_new(q);
}

TEST(ZebQueue, DefaultCapacityAndMissingQueue)
{
    for (uint32_t capacity : {0u, 50u}) {
        queue_new *q = queue_create_new(capacity);
        ASSERT_NE(q, nullptr);
        int pushed = 0;
        // Counts pushes until one is refused; a capacity of 0 and one of 50 must both end at 50.
        while (queue_push_new(q, item(1)) == 0)
            ++pushed;
        EXPECT_EQ(pushed, 50);
        queue_destory_new(q);
    }
    // A missing queue counts as empty and not full, yet pushing to it fails.
    EXPECT_EQ(queue_push_new(nullptr, item(1)), -1);
    EXPECT_EQ(queue_pop_new(nullptr), nullptr);
    EXPECT_EQ(queue_pre_pop_new(nullptr), nullptr);
    EXPECT_EQ(queue_get_len_new(nullptr), 0u);
    EXPECT_EQ(queue_is_full_new(nullptr), 0);
    EXPECT_EQ(queue_is_empty_new(nullptr), 1);
    queue_destory_new(nullptr);
}

TEST(ZebQueue, CleanForgetsEverythingUntilAllocatedAgain)
{
    zeb_queue *q = zeb_queue_create();
    ASSERT_NE(q, nullptr);
    zeb_queue_set_max_size(q, 2);
    ASSERT_EQ(zeb_queue_alloc(q), 0);
    EXPECT_EQ(zeb_queue_push(q, item(7)), 0);
    // Cleaning drops the items and the storage: item 7 is gone, and pushes fail until the queue is
    // allocated again.
    zeb_queue_clean(q);
    EXPECT_EQ(zeb_queue_get_len(q), 0u);
    EXPECT_EQ(zeb_queue_push(q, item(8)), -1);
    EXPECT_EQ(zeb_queue_pop(q), nullptr);
    ASSERT_EQ(zeb_queue_alloc(q), 0);
    EXPECT_EQ(zeb_queue_push(q, item(8)), 0);
    EXPECT_EQ(zeb_queue_pop(q), item(8));
    zeb_queue_destroy(q);
}

// One producer and one consumer on a small ring: every pointer arrives once,
// in order, and the slot it names was written before it became visible.
TEST(ZebQueue, OneProducerOneConsumerAcrossThreads)
{
    constexpr uintptr_t kCount = 200000;
    queue_new *q = queue_create_new(4);
    ASSERT_NE(q, nullptr);
    // Static because 200000 entries take 1.6 MB with 8-byte pointers, a lot for a stack.
    static uintptr_t payload[kCount];
    std::thread producer([q] {
        for (uintptr_t n = 0; n < kCount; ++n) {
            payload[n] = n * 3 + 1; // written before the push publishes it
            while (queue_push_new(q, &payload[n]) != 0)
                std::this_thread::yield();
        }
    });
    uintptr_t expected = 0;
    uintptr_t wrong = 0; // counted, not asserted, so the producer is always drained
    while (expected < kCount) {
        void *p = queue_pop_new(q);
        if (p == nullptr) {
            std::this_thread::yield();
            continue;
        }
        // The pointer is compared first, so the value is read only through the expected address.
        // Entry 2 must hold 7.
        if (p != &payload[expected] || *static_cast<uintptr_t *>(p) != expected * 3 + 1)
            ++wrong;
        // Advances after a mismatch too, so the loop still takes as many items as the producer
        // pushes.
        ++expected;
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(queue_is_empty_new(q), 1);
    queue_destory_new(q);
}

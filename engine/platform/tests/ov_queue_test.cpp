#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "ov_errors.h"
#include "ov_queue.h"

class QueueTest : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_EQ(queue_alloctor_init(), 0); }
    void TearDown() override { queue_uninit(&q); }
    QUEUE q{};
};

static uint32_t spare(const QUEUE *q)
{
    return q->nodes_added - q->nodes_removed;
}

static uint32_t limit(const QUEUE *q)
{
    return q->limit_top - q->limit_base;
}

// The ring holds 2 + spare nodes: read anchor, last consumed node, the
// elements in order, then free nodes; the last written node holds the newest.
static void expect_ring(QUEUE *q, const std::deque<uintptr_t> &model)
{
    ASSERT_EQ(queue_size(q), model.size());
    ASSERT_LE(model.size(), spare(q));
    uint32_t nodes = 1;
    for (QUEUE_NODE *n = q->read_anchor->next; n != q->read_anchor; n = n->next)
        ++nodes;
    ASSERT_EQ(nodes, 2 + spare(q));
    QUEUE_NODE *n = q->read_anchor->next;
    for (uintptr_t v : model) {
        n = n->next;
        ASSERT_EQ(n->data, v);
    }
    EXPECT_EQ(n, q->last_written);
}

TEST_F(QueueTest, RandomOperationsMatchStdDeque)
{
    std::mt19937 rng(99);
    std::deque<uintptr_t> model;
    ASSERT_EQ(queue_init(&q, 4), 0);
    for (int step = 0; step < 200000; ++step) {
        uintptr_t v = rng() | 1;
        uintptr_t got = 7;
        // Bias towards pushing or popping in long phases so that both
        // growth and shrinking checks fire.
        bool fill_phase = (step / 5000) % 2 == 0;
        switch (rng() % 10) {
        case 0:
        case 1:
        case 2:
            ASSERT_EQ(queue_push(&q, v), 0);
            model.push_back(v);
            queue_check_empty(&q);
            break;
        case 3: {
            int ret = queue_push_without_alloc(&q, v);
            bool room = model.size() < spare(&q);
            ASSERT_EQ(ret, room ? 0 : OV_ERR_QUEUE_FULL);
            if (room)
                model.push_back(v);
            break;
        }
        case 4:
        case 5:
        case 6:
            if (fill_phase)
                break;
            ASSERT_EQ(rng() & 1 ? queue_pop(&q, &got) : queue_pop_without_dealloc(&q, &got), 0);
            ASSERT_EQ(got, model.empty() ? 0 : model.front());
            if (!model.empty())
                model.pop_front();
            queue_check_full(&q);
            break;
        case 7:
            ASSERT_EQ(queue_reserved(&q, rng() % 40), 0);
            break;
        case 8:
            ASSERT_EQ(queue_recycle(&q), 0);
            ASSERT_LE(spare(&q), std::max<uint32_t>(limit(&q), model.size()));
            break;
        default:
            queue_check_full(&q);
            break;
        }
        if (step % 503 == 0)
            expect_ring(&q, model);
    }
    expect_ring(&q, model);
}

TEST_F(QueueTest, SmallCapacityAndReservedNodes)
{
    for (uint32_t cap : {0u, 1u}) {
        ASSERT_EQ(queue_init(&q, cap), 0);
        EXPECT_EQ(limit(&q), 2u);
        EXPECT_EQ(queue_push_without_alloc(&q, 1), OV_ERR_QUEUE_FULL);
        ASSERT_EQ(queue_reserved(&q, 5), 0);
        for (uintptr_t v = 1; v <= 5; ++v)
            EXPECT_EQ(queue_push_without_alloc(&q, v), 0);
        EXPECT_EQ(queue_push_without_alloc(&q, 6), OV_ERR_QUEUE_FULL);
        QUEUE_NODE *tail;
        queue_get_tail_ptr(&q, &tail);
        EXPECT_EQ(tail->data, 5u);
        expect_ring(&q, {1, 2, 3, 4, 5});
        queue_uninit(&q);
    }
    ASSERT_EQ(queue_init(&q, 2), 0);
    uintptr_t got = 3;
    EXPECT_EQ(queue_pop(&q, &got), 0);
    EXPECT_EQ(got, 0u);
}

// Counters that pass their 32-bit range keep the size right.
TEST_F(QueueTest, CountersWrap)
{
    ASSERT_EQ(queue_init(&q, 8), 0);
    q.pushed = q.popped = 0xFFFFFFF0u;
    std::deque<uintptr_t> model;
    for (uintptr_t v = 1; v <= 40; ++v) {
        ASSERT_EQ(queue_push(&q, v), 0);
        model.push_back(v);
        if (v % 3 == 0) {
            uintptr_t got;
            queue_pop(&q, &got);
            ASSERT_EQ(got, model.front());
            model.pop_front();
        }
    }
    EXPECT_LT(q.pushed, 0xFFFFFFF0u);
    expect_ring(&q, model);
}

// A full queue grows only on the twelfth busy check in a row, to the larger
// of 3S/2 and S + 1; a lightly used one gives its nodes back only after twelve
// quiet checks.
TEST_F(QueueTest, ResizingIsHysteretic)
{
    ASSERT_EQ(queue_init(&q, 2), 0);
    ASSERT_EQ(queue_reserved(&q, 10), 0);
    for (uintptr_t v = 1; v <= 10; ++v)
        queue_push_without_alloc(&q, v);
    for (int i = 0; i < 11; ++i)
        queue_check_full(&q);
    EXPECT_EQ(spare(&q), 10u);
    queue_check_full(&q);
    EXPECT_EQ(spare(&q), 15u);
    EXPECT_EQ(limit(&q), 15u);

    uintptr_t got;
    for (int i = 0; i < 9; ++i)
        queue_pop_without_dealloc(&q, &got); // size 1 of 15
    for (int i = 0; i < 11; ++i)
        queue_check_empty(&q);
    EXPECT_EQ(spare(&q), 15u);
    queue_check_empty(&q);
    EXPECT_EQ(limit(&q), 7u);
    EXPECT_EQ(spare(&q), 7u);
    expect_ring(&q, {10});

    // Consumer-side shrinking: the limit drops after twelve quiet checks, and
    // popping then frees one node per pop down to the limit.
    ASSERT_EQ(queue_reserved(&q, 20), 0);
    for (int i = 0; i < 11; ++i)
        queue_check_full(&q);
    EXPECT_EQ(limit(&q), 20u);
    queue_check_full(&q);
    EXPECT_EQ(limit(&q), 10u);
    for (uintptr_t v = 11; v <= 13; ++v)
        queue_push(&q, v);
    for (int i = 0; i < 4; ++i)
        queue_pop(&q, &got);
    EXPECT_EQ(spare(&q), 16u);
    expect_ring(&q, {});
}

// The two shapes in which two threads share a queue without a lock.
TEST_F(QueueTest, ProducerAndConsumerThreads)
{
    constexpr uintptr_t kCount = 200000;
    // Shape 1: the owner pushes and shrinks; the other thread pops without freeing.
    ASSERT_EQ(queue_init(&q, 16), 0);
    std::thread consumer([this] {
        uintptr_t expected = 1;
        while (expected <= kCount) {
            uintptr_t v = 0;
            queue_pop_without_dealloc(&q, &v);
            if (v == 0) {
                std::this_thread::yield();
                continue;
            }
            ASSERT_EQ(v, expected);
            ++expected;
        }
    });
    for (uintptr_t v = 1; v <= kCount; ++v) {
        ASSERT_EQ(queue_push(&q, v), 0);
        queue_check_empty(&q);
    }
    consumer.join();
    queue_uninit(&q);

    // Shape 2: the other thread pushes without allocating; the owner pops and grows.
    ASSERT_EQ(queue_init(&q, 2), 0);
    ASSERT_EQ(queue_reserved(&q, 4), 0);
    std::thread producer([this] {
        for (uintptr_t v = 1; v <= kCount;) {
            if (queue_push_without_alloc(&q, v) == 0)
                ++v;
            else
                std::this_thread::yield();
        }
    });
    for (uintptr_t expected = 1; expected <= kCount;) {
        uintptr_t v = 0;
        queue_pop(&q, &v);
        queue_check_full(&q);
        if (v == 0) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(v, expected);
        ++expected;
    }
    producer.join();
}

/*
 * Holds the list functions to the behaviour of std::list. One test drives two lists through a long
 * seeded run of random operations and mirrors each change in a model; the other pins the results
 * on empty lists. The fixture runs the allocator setup before it initialises the two lists the
 * tests share, and clears both after each test. Comparison goes through a helper that walks the
 * links, so damage that leaves the size right is still seen.
 */
#include <gtest/gtest.h>

#include <list>
#include <random>
#include <vector>

#include "ov_errors.h"
#include "ov_list.h"

class ListTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(list_alloctor_init(), 0);
        list_init(&a);
        list_init(&b);
    }
    void TearDown() override
    {
        list_clear(&a);
        list_clear(&b);
    }
    LIST a, b;
};

// Walks both directions so that a broken back link shows up too.
static void expect_same(LIST *l, const std::list<uintptr_t> &model)
{
    // A fatal assertion returns only from the function it stands in, so a size mismatch skips the
    // walks here while the calling test carries on.
    ASSERT_EQ(list_size(l), model.size());
    std::vector<uintptr_t> forward, backward;
    for (LIST_ITERATOR it = list_begin(l); it != list_end(l); it = list_next(it))
        forward.push_back(it->data);
    // Treats the list as a ring: one step back from the end position is the last element, and one
    // step back from the first is the end again.
    for (LIST_ITERATOR it = list_prev(list_end(l)); it != list_end(l); it = list_prev(it))
        backward.insert(backward.begin(), it->data);
    std::vector<uintptr_t> want(model.begin(), model.end());
    EXPECT_EQ(forward, want);
    EXPECT_EQ(backward, want);
}

// Passing n equal to the size gives the end position, which the insert step uses to append.
// Nothing checks a larger n, so callers must keep it in range.
static LIST_ITERATOR nth(LIST *l, size_t n)
{
    LIST_ITERATOR it = list_begin(l);
    while (n--)
        it = list_next(it);
    return it;
}

TEST_F(ListTest, RandomOperationsMatchStdList)
{
    std::mt19937 rng(777);
    std::list<uintptr_t> ma, mb;
    for (int step = 0; step < 100000; ++step) {
        uintptr_t v = rng();
        // Ranges over 0 to size inclusive: with 3 elements it can be 3, the end position.
        size_t pos = ma.empty() ? 0 : rng() % (ma.size() + 1);
        switch (rng() % 8) {
        case 0:
        case 1:
            ASSERT_EQ(list_push(&a, v), 0);
            ma.push_back(v);
            break;
        case 2:
            ASSERT_EQ(list_insert(&a, v, nth(&a, pos)), 0);
            ma.insert(std::next(ma.begin(), pos), v);
            break;
        case 3: {
            // Starts at 1 so that a pop from an empty list has to write the 0 expected below.
            uintptr_t got = 1;
            ASSERT_EQ(list_pop(&a, &got), 0);
            ASSERT_EQ(got, ma.empty() ? 0 : ma.front());
            if (!ma.empty())
                ma.pop_front();
            break;
        }
        case 4:
            // The end position cannot be erased, so a pos equal to the size is skipped.
            if (pos < ma.size()) {
                ASSERT_EQ(list_erase(&a, nth(&a, pos)), 0);
                ma.erase(std::next(ma.begin(), pos));
            }
            break;
        case 5:
            ASSERT_EQ(list_push(&b, v), 0);
            mb.push_back(v);
            break;
        case 6:
            ASSERT_EQ(list_swap(&a, &b), 0);
            std::swap(ma, mb);
            break;
        default:
            // Drawn again so that the splice, which empties b, happens in about 1 of 64 steps and
            // b has time to grow.
            if (rng() % 8 == 0) {
                ASSERT_EQ(list_cat_and_clear(&a, &b), 0);
                ma.splice(ma.end(), mb);
            }
            break;
        }
        if (step % 499 == 0) {
            expect_same(&a, ma);
            expect_same(&b, mb);
        }
        // Keeps the linear walks in nth short, and makes the list prove usable again after a
        // clear.
        if (ma.size() > 400) {
            list_clear(&a);
            ma.clear();
        }
    }
    expect_same(&a, ma);
    expect_same(&b, mb);
}

TEST_F(ListTest, EmptyEdges)
{
    uintptr_t got = 5;
    EXPECT_EQ(list_pop(&a, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(list_erase(&a, list_end(&a)), OV_ERR_END_POSITION);
    EXPECT_EQ(list_size(nullptr), 0u);

    list_push(&a, 1);
    list_push(&a, 2);
    EXPECT_EQ(list_cat_and_clear(&a, &b), 0); // empty source: nothing happens
    expect_same(&a, {1, 2});
    expect_same(&b, {});

    // Swapping with an empty list leaves both with consistent links, which
    // the later pushes and splices would otherwise corrupt.
    EXPECT_EQ(list_swap(&a, &b), 0);
    expect_same(&a, {});
    expect_same(&b, {1, 2});
    list_push(&a, 9);
    list_push(&b, 3);
    EXPECT_EQ(list_cat_and_clear(&a, &b), 0);
    expect_same(&a, {9, 1, 2, 3});
    expect_same(&b, {});
    EXPECT_EQ(list_swap(&b, &a), 0);
    expect_same(&a, {});
    expect_same(&b, {9, 1, 2, 3});
}

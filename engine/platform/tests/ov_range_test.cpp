/*
 * Checks ranges of 16384-byte units, given as a start index and a count, and the ordered list that
 * holds them. Conversions between bytes and units come first, then add, delete, intersect and
 * query calls on small lists with known results; ranges that touch or overlap merge into one node.
 * The fixture starts the module before the list and clears the list before stopping the module.
 * The last tests install the model's allocator, once with a budget that makes allocations fail,
 * and once to compare random operations with the model.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ov_host_ops.h"
#include "ov_range.h"
#include "range_model.h"

namespace
{

class RangeList : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(init_range_module(), 0);
        range_list_init(&list);
    }
    void TearDown() override
    {
        range_list_clear(&list);
        uninit_range_module();
        ov_host_reset();
    }
    void add(uint32_t index, uint32_t num)
    {
        RANGE r{index, num};
        ASSERT_EQ(range_list_add_range(&list, &r, nullptr, nullptr), 0);
    }
    std::vector<std::pair<uint32_t, uint32_t>> nodes(const RANGE_LIST &l)
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (RANGE_LIST_NODE *n = l.head; n; n = n->next)
            out.emplace_back(n->range.index, n->range.num);
        return out;
    }
    using nodes_t = std::vector<std::pair<uint32_t, uint32_t>>;
    RANGE_LIST list;
};

// Random source handed to the model's driver. next yields 0 to bound - 1, and 0 for a bound of 0,
// where the remainder would divide by zero; done never reports an end.
struct mt_source {
    std::mt19937 rng;
    uint32_t next(uint32_t bound) { return bound ? rng() % bound : 0; }
    bool done() const { return false; }
};

} // namespace

TEST(Range, Conversions)
{
    ASSERT_EQ(init_range_module(), 0);
    EXPECT_EQ(get_data_unit_size(), 16384u);
    EXPECT_EQ(compute_unit_num(0), 0u);
    EXPECT_EQ(compute_unit_num(16384), 1u);
    EXPECT_EQ(compute_unit_num(16385), 2u);
    EXPECT_EQ(get_data_pos_from_index(3), 49152u);
    struct {
        RANGE range;
        uint64_t file_size;
        // The last unit is cut at the end of the file: unit 2 starts at 32768, which leaves 40000
        // - 32768 = 7232. A file size of 0 turns the cut off.
        uint64_t length;
    } lengths[] = {
        {{2, 1}, 40000, 7232},  {{2, 1}, 0, 16384}, {{0, 3}, 40000, 40000},
        {{1, 1}, 40000, 16384}, {{5, 1}, 40000, 0}, // past the end of the file
        {{3, 0}, 40000, 0},
    };
    for (const auto &c : lengths)
        EXPECT_EQ(range_to_length(&c.range, c.file_size), c.length) << c.range.index;

    struct {
        uint64_t position, length, file_size;
        // touched counts units that the span reaches even in part, whole only those it covers.
        // Bytes 1 to 40000 touch units 0 to 2; in a file of 40001 bytes unit 2 ends there and
        // counts as whole, but not in one of 1000000.
        RANGE touched, whole;
    } spans[] = {
        {16384, 0, 100000, {1, 0}, {1, 0}},
        {16385, 0, 100000, {1, 1}, {2, 0}},
        {200000, 5, 100000, {0, 0}, {0, 0}},
        {0, 0, 100000, {0, 0}, {0, 0}},
        {0, 10, 0, {0, 0}, {0, 0}},
        {1, 40000, 40001, {0, 3}, {1, 2}},
        {1, 40000, 1000000, {0, 3}, {1, 1}},
        {16384, UINT64_MAX, 50000, {1, 3}, {1, 3}}, // length past the end is cut
    };
    for (const auto &c : spans) {
        RANGE r;
        pos_length_to_range(&r, c.position, c.length, c.file_size);
        EXPECT_EQ(r.index, c.touched.index) << c.position << "+" << c.length;
        EXPECT_EQ(r.num, c.touched.num) << c.position << "+" << c.length;
        pos_length_to_range2(&r, c.position, c.length, c.file_size);
        EXPECT_EQ(r.index, c.whole.index) << c.position << "+" << c.length;
        EXPECT_EQ(r.num, c.whole.num) << c.position << "+" << c.length;
    }
    RANGE a{10, 10}, b{15, 10}, c{20, 5}, empty{12, 0}, out;
    // Ranges end before index + num: a covers 10 to 19, so it shares units with b but only borders
    // on c.
    EXPECT_EQ(range_is_overlap(&a, &b), 1);
    EXPECT_EQ(range_is_overlap(&a, &c), 0);
    EXPECT_EQ(range_is_overlap(&a, &empty), 0);
    relevant_range(&out, &a, &b);
    EXPECT_EQ(out.index, 15u);
    EXPECT_EQ(out.num, 5u);
    relevant_range(&out, &a, &c);
    EXPECT_EQ(out.num, 0u);
    uninit_range_module();
}

TEST_F(RangeList, AddAndDelete)
{
    add(0, 4);
    add(4, 4);
    EXPECT_EQ(nodes(list), (nodes_t{{0, 8}}));
    add(9, 4);
    EXPECT_EQ(nodes(list), (nodes_t{{0, 8}, {9, 4}}));
    add(8, 1); // fills the gap: all three merge
    EXPECT_EQ(nodes(list), (nodes_t{{0, 13}}));
    RANGE r{2, 2};
    RANGE_LIST_NODE *at = nullptr;
    ASSERT_EQ(range_list_delete_range(&list, &r, nullptr, &at), 0);
    EXPECT_EQ(nodes(list), (nodes_t{{0, 2}, {4, 9}}));
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->range.index, 4u); // a later deletion may start here
    r = RANGE{0, 13};
    ASSERT_EQ(range_list_delete_range(&list, &r, nullptr, nullptr), 0);
    EXPECT_EQ(list.node_count, 0u);
    EXPECT_EQ(list.head, nullptr);
    // In 32 bits the end of this range would wrap to 3, below its start.
    r = RANGE{UINT32_MAX - 1, 5}; // reaches past the 32-bit unit space
    EXPECT_EQ(range_list_add_range(&list, &r, nullptr, nullptr), OV_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(range_list_add_range(&list, nullptr, nullptr, nullptr), 0);
}

TEST_F(RangeList, AdjustAndOverlap)
{
    add(0, 100);
    RANGE_LIST mask;
    range_list_init(&mask);
    // A strict intersection with an empty mask would leave nothing; this call keeps the list
    // instead.
    ASSERT_EQ(range_list_adjust(&list, &mask), 0); // an empty mask changes nothing
    EXPECT_EQ(nodes(list), (nodes_t{{0, 100}}));
    RANGE m1{10, 5}, m2{20, 5};
    range_list_add_range(&mask, &m1, nullptr, nullptr);
    range_list_add_range(&mask, &m2, nullptr, nullptr);
    RANGE_LIST both;
    range_list_init(&both);
    ASSERT_EQ(get_range_list_overlap_list(&list, &mask, &both), 0);
    EXPECT_EQ(nodes(both), (nodes_t{{10, 5}, {20, 5}}));
    EXPECT_EQ(get_range_list_overlap_list(&list, nullptr, &both), -1);
    ASSERT_EQ(range_list_adjust(&list, &mask), 0);
    EXPECT_EQ(nodes(list), (nodes_t{{10, 5}, {20, 5}}));
    // The fixture clears only its own list, so these two must be emptied before the teardown stops
    // the module.
    range_list_clear(&mask);
    range_list_clear(&both);
}

TEST_F(RangeList, Queries)
{
    add(5, 10);
    RANGE r{10, 10}, out;
    range_list_get_first_overlap_range(&out, &list, &r);
    EXPECT_EQ(out.index, 10u);
    EXPECT_EQ(out.num, 5u);
    range_list_clear(&list);
    add(12, 3);
    range_list_get_first_overlap_range(&out, &list, &r);
    EXPECT_EQ(out.index, 12u);
    EXPECT_EQ(out.num, 3u);
    range_list_clear(&list);
    add(0, 10);
    // The node covers 0 to 9: h1 starts in it and runs past its end, h2 lies wholly inside, h3
    // starts outside.
    RANGE h1{5, 10}, h2{5, 2}, h3{12, 2};
    EXPECT_EQ(range_list_is_head_relevant(&list, &h1), 1);
    EXPECT_EQ(range_list_is_head_relevant(&list, &h2), 0);
    EXPECT_EQ(range_list_is_head_relevant(&list, &h3), 2);
    add(20, 30);
    RANGE_LIST_NODE *node = nullptr;
    EXPECT_EQ(range_list_get_max_node(&list, &node), 30u);
    EXPECT_EQ(node, list.tail);
    EXPECT_GT(range_list_get_rand_node(&list, &node), 0u);
    EXPECT_NE(node, nullptr);
}

// A single-range operation that cannot have its node returns the out-of-memory
// code and leaves the list as it was; so does a list-wide one that cannot have
// all its nodes.
TEST_F(RangeList, AllocationFailureLeavesListsAlone)
{
    add(0, 10);
    add(20, 10);
    range_model::install_allocator();
    range_model::g_alloc_budget = 0;
    // inside would split a node and apart needs a new one; merging, 8 to 21, bridges the gap, so
    // existing nodes are enough.
    RANGE inside{3, 2}, apart{40, 2}, merging{8, 14};
    EXPECT_EQ(range_list_delete_range(&list, &inside, nullptr, nullptr), OV_ERR_NO_MEMORY);
    EXPECT_EQ(range_list_add_range(&list, &apart, nullptr, nullptr), OV_ERR_NO_MEMORY);
    EXPECT_EQ(nodes(list), (nodes_t{{0, 10}, {20, 10}}));
    EXPECT_EQ(range_list_add_range(&list, &merging, nullptr, nullptr), 0); // needs no node
    EXPECT_EQ(nodes(list), (nodes_t{{0, 30}}));

    range_model::g_alloc_budget = -1;
    RANGE_LIST holes;
    range_list_init(&holes);
    for (uint32_t i = 0; i < 5; ++i) {
        // Holes at 2, 7, 12, 17 and 22 all lie inside 0 to 29, so each splits a node and the list
        // grows from 1 to 6.
        RANGE hole{2 + 5 * i, 1};
        range_list_add_range(&holes, &hole, nullptr, nullptr);
    }
    // With three of five nodes available, a call that cut as it went would leave some holes
    // behind.
    range_model::g_alloc_budget = 3; // five splits are needed
    EXPECT_EQ(range_list_delete_range_list(&list, &holes), OV_ERR_NO_MEMORY);
    EXPECT_EQ(nodes(list), (nodes_t{{0, 30}}));
    range_model::g_alloc_budget = 5;
    EXPECT_EQ(range_list_delete_range_list(&list, &holes), 0);
    EXPECT_EQ(list.node_count, 6u);
    range_model::g_alloc_budget = -1;
    range_list_clear(&holes);
}

TEST_F(RangeList, RandomSequencesMatchTheModel)
{
    range_model::install_allocator();
    // Fixed seeds make each run repeatable, and the seed in the message names the one to replay.
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        mt_source src{std::mt19937(seed)};
        range_model::driver<mt_source> d(src);
        std::string err = d.run(5000);
        ASSERT_EQ(err, "") << "seed " << seed;
    }
}

/*
 * Drives a SET through insert, erase, find and iteration, and compares it with a std::set given
 * the same keys. The helpers look past the public calls into the nodes and the header, so a tree
 * that returns right answers but has broken colours, parent links or extremes still fails. The end
 * position is both the stop of a walk and the leaf under the lowest nodes. Separate tests cover
 * random work, sorted runs, positions held across erases, and refused calls.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "ov_errors.h"
#include "ov_set.h"

static int32_t compare_keys(uintptr_t a, uintptr_t b)
{
    // Compares instead of subtracting: the difference of two uintptr_t keys need not fit the
    // int32_t result and could come out with the wrong sign.
    return a < b ? -1 : (a > b ? 1 : 0);
}

class SetTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Runs before each test, so the call must also return 0 when it is repeated in one
        // process.
        ASSERT_EQ(set_alloctor_init(), 0);
        set_init(&set, compare_keys);
    }
    void TearDown() override { set_clear(&set); }
    SET set;
};

// Checks the red-black rules, the parent links and the header's extremes;
// returns the subtree's black height.
static int check_subtree(SET *s, SET_NODE *n, SET_NODE *parent, std::vector<uintptr_t> &out)
{
    // The end position stands in for a leaf and counts as one black level, so a single black node
    // returns 1 + 1 = 2.
    if (n == set_end(s))
        return 1;
    EXPECT_EQ(n->parent, parent);
    if (n->color == SET_RED) {
        EXPECT_TRUE(n->left == set_end(s) || n->left->color == SET_BLACK);
        EXPECT_TRUE(n->right == set_end(s) || n->right->color == SET_BLACK);
    }
    int lh = check_subtree(s, n->left, n, out);
    // Storing the key between the two recursive calls makes out the in-order sequence, which must
    // equal the model's sorted keys.
    out.push_back(n->data);
    int rh = check_subtree(s, n->right, n, out);
    EXPECT_EQ(lh, rh);
    return lh + (n->color == SET_BLACK ? 1 : 0);
}

static void expect_same(SET *s, const std::set<uintptr_t> &model)
{
    ASSERT_EQ(set_size(s), model.size());
    std::vector<uintptr_t> in_order;
    SET_NODE *root = s->header.parent;
    if (root != set_end(s)) {
        EXPECT_EQ(root->color, SET_BLACK);
    }
    // Passing the end position as parent also checks that the root's parent link leads back to the
    // header.
    check_subtree(s, root, set_end(s), in_order);
    EXPECT_EQ(in_order, std::vector<uintptr_t>(model.begin(), model.end()));
    std::vector<uintptr_t> walked;
    for (SET_ITERATOR it = set_begin(s); it != set_end(s); it = successor(s, it))
        walked.push_back(it->data);
    EXPECT_EQ(walked, in_order);
    // An empty set has no first or last node, so both extremes must point at the end position
    // itself.
    if (model.empty()) {
        EXPECT_EQ(s->header.left, set_end(s));
        EXPECT_EQ(s->header.right, set_end(s));
    } else {
        EXPECT_EQ(s->header.left->data, *model.begin());
        EXPECT_EQ(s->header.right->data, *model.rbegin());
    }
}

TEST_F(SetTest, RandomOperationsMatchStdSet)
{
    std::mt19937 rng(12345);
    std::set<uintptr_t> model;
    for (int step = 0; step < 200000; ++step) {
        // With 600 possible keys over 200000 steps, inserts often meet duplicates and erases often
        // meet present keys, so both outcomes get tested.
        uintptr_t v = rng() % 600;
        switch (rng() % 5) {
        case 0:
        case 1: {
            int ret = set_insert_node(&set, v);
            bool fresh = model.insert(v).second;
            ASSERT_EQ(ret, fresh ? 0 : OV_ERR_DUPLICATE);
            break;
        }
        case 2: {
            int ret = set_erase_node(&set, v);
            ASSERT_EQ(ret, model.erase(v) ? 0 : OV_ERR_NOT_FOUND);
            break;
        }
        case 3: {
            SET_ITERATOR it;
            set_find_iterator(&set, v, &it);
            if (model.count(v)) {
                ASSERT_EQ(it->data, v);
                ASSERT_EQ(set_erase_iterator(&set, it), 0);
                model.erase(v);
            } else {
                ASSERT_EQ(it, set_end(&set));
                ASSERT_EQ(set_erase_iterator(&set, it), OV_ERR_END_POSITION);
            }
            break;
        }
        default: {
            // Starts at 1 so that a miss must actually write 0. Key 0 reads as 0 whether present
            // or not, so this branch cannot tell the two apart.
            uintptr_t found = 1;
            ASSERT_EQ(set_find_node(&set, v, &found), 0);
            ASSERT_EQ(found, model.count(v) ? v : 0);
            break;
        }
        }
        // The full comparison visits every node, so it runs on one step in 997.
        if (step % 997 == 0)
            expect_same(&set, model);
        // Clears at steps 49999, 99999, 149999 and 199999. The set is then reused without another
        // set_init, and since 199999 is the last step, the final comparison checks an empty set.
        if (step % 50000 == 49999) {
            set_clear(&set);
            model.clear();
        }
    }
    expect_same(&set, model);
}

TEST_F(SetTest, AscendingAndDescendingRunsStayBalanced)
{
    std::set<uintptr_t> model;
    for (uintptr_t v = 1; v <= 3000; ++v) {
        ASSERT_EQ(set_insert_node(&set, v), 0);
        // The runs close in from both ends: 1, 99999, 2, 99998 and so on, up to 3000 and 97000,
        // which gives 6000 keys.
        ASSERT_EQ(set_insert_node(&set, 100000 - v), 0);
        model.insert(v);
        model.insert(100000 - v);
    }
    expect_same(&set, model);
    // Each value after the largest: the insert that skips the walk down.
    for (uintptr_t v = 100001; v <= 103000; ++v) {
        ASSERT_EQ(set_insert_node(&set, v), 0);
        model.insert(v);
    }
    // Equal to the current largest key, so the shortcut for larger keys must not take it as new.
    ASSERT_EQ(set_insert_node(&set, 103000), OV_ERR_DUPLICATE);
    expect_same(&set, model);
    for (uintptr_t v = 1; v <= 3000; v += 2) {
        ASSERT_EQ(set_erase_node(&set, v), 0);
        model.erase(v);
    }
    expect_same(&set, model);
}

TEST_F(SetTest, PositionsSurviveErasingOtherElements)
{
    for (uintptr_t v = 1; v <= 64; ++v)
        ASSERT_EQ(set_insert_node(&set, v), 0);
    SET_ITERATOR held;
    set_find_iterator(&set, 20, &held);
    // Both positions are kept over the erases, so removing a two-child node must relink nodes;
    // copying a key into another node would change what a held position shows.
    SET_ITERATOR next = successor(&set, held);
    // Erase the held element's neighbours and elements deep in the tree,
    // including two-child nodes whose removal moves a successor into place.
    for (uintptr_t v : {19u, 32u, 16u, 48u, 8u, 24u})
        ASSERT_EQ(set_erase_node(&set, v), 0);
    EXPECT_EQ(held->data, 20u);
    EXPECT_EQ(next->data, 21u);
    EXPECT_EQ(successor(&set, next)->data, 22u);
    // Walking on from a position taken before the erases skips them.
    std::vector<uintptr_t> rest;
    for (SET_ITERATOR it = held; it != set_end(&set); it = successor(&set, it))
        rest.push_back(it->data);
    // 20 to 64 is 45 values; less three gives 42. The erased 8, 16 and 19 lie before the held
    // position and do not count.
    EXPECT_EQ(rest.size(), 64u - 20u + 1u - 3u); // 24, 32 and 48 are gone
}

TEST_F(SetTest, DuplicatesAndEndPositionAreRefused)
{
    ASSERT_EQ(set_insert_node(&set, 7), 0);
    EXPECT_EQ(set_insert_node(&set, 7), OV_ERR_DUPLICATE);
    EXPECT_EQ(set_size(&set), 1u);
    EXPECT_EQ(set_erase_node(&set, 8), OV_ERR_NOT_FOUND);
    EXPECT_EQ(set_erase_iterator(&set, set_end(&set)), OV_ERR_END_POSITION);
    EXPECT_EQ(successor(&set, set_begin(&set)), set_end(&set));
    EXPECT_EQ(set_size(nullptr), 0u);
}

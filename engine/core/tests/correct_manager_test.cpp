/*
 * These tests feed failed and passed block checks to a correct manager and look at whom it blames,
 * when it gives a resource up and which error blocks it keeps. There are two ways in: a failed
 * block with its suppliers, which moves that block through its states, and a plain count of passed
 * and failed checks per supplier. The fixture owns the resources and the supplier list and lends
 * them by pointer. The core modules must be up before the manager is initialised and stay up until
 * it is released.
 */
#include <gtest/gtest.h>

#include "core_engine_helper.h"
#include "correct_manager.h"
#include "resource.h"

namespace
{

class CorrectManager : public CoreTest
{
  protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        init_correct_manager(&cm);
        init_resource_info(&peer, RESOURCE_KIND_P2P);
        init_resource_info(&server, RESOURCE_KIND_HTTP);
        // An ordinary HTTP resource until a test hands it to correct_manager_set_origin_res.
        init_resource_info(&origin, RESOURCE_KIND_HTTP);
        list_init(&suppliers);
    }
    void TearDown() override
    {
        list_clear(&suppliers);
        unit_correct_manager(&cm);
        CoreTest::TearDown();
    }
    // Reports one failed check of the block. The supplier list is rebuilt on each call, so an
    // empty list stands for an unknown supplier.
    int fail(RANGE block, std::initializer_list<RESOURCE *> from)
    {
        list_clear(&suppliers);
        for (RESOURCE *r : from)
            list_push(&suppliers, reinterpret_cast<uintptr_t>(r));
        return correct_manager_add_error_block(&cm, &block, &suppliers);
    }
    std::vector<uint32_t> block_starts()
    {
        std::vector<uint32_t> out;
        for (LIST_ITERATOR it = list_begin(&cm.error_blocks); it != list_end(&cm.error_blocks);
             it = list_next(it))
            out.push_back(reinterpret_cast<ERROR_BLOCK *>(it->data)->range.index);
        return out;
    }
    // The blocks are kept in range order, so this is the one with the lowest start. The list must
    // not be empty.
    ERROR_BLOCK *first_block()
    {
        return reinterpret_cast<ERROR_BLOCK *>(list_begin(&cm.error_blocks)->data);
    }
    CORRECT_MANAGER cm;
    RESOURCE peer, server, origin;
    LIST suppliers;
};

// One block is failed six times. The first four blame the peer, and the fourth also moves the
// block to the origin state. The fifth blames the origin although the peer is named again, and the
// sixth gives up and removes the block.
TEST_F(CorrectManager, OnePeerKeepsFailingABlockUntilItIsTracedToTheOriginThenGivenUp)
{
    correct_manager_set_origin_res(&cm, &origin);
    const RANGE block{16, 16};
    EXPECT_EQ(fail(block, {&peer}), CORRECT_SUPPLIER_BLAMED);
    EXPECT_EQ(peer.error_times, 1u);
    EXPECT_EQ(first_block()->state, ERROR_BLOCK_STATE_SINGLE);
    EXPECT_EQ(fail(block, {&peer}), CORRECT_SUPPLIER_BLAMED);
    EXPECT_EQ(fail(block, {&peer}), CORRECT_SUPPLIER_BLAMED);
    EXPECT_EQ(first_block()->state, ERROR_BLOCK_STATE_SINGLE);
    EXPECT_EQ(fail(block, {&peer}), CORRECT_SUPPLIER_BLAMED); // fourth
    EXPECT_EQ(first_block()->state, ERROR_BLOCK_STATE_ORIGIN);
    EXPECT_EQ(peer.state, RESOURCE_STATE_ABANDONED); // four blames for a peer
    EXPECT_EQ(list_size(&first_block()->suppliers), 1u);
    EXPECT_EQ(fail(block, {&peer}), CORRECT_ORIGIN_BLAMED); // fifth
    EXPECT_EQ(fail(block, {&peer}), CORRECT_GIVE_UP);       // sixth
    EXPECT_EQ(list_size(&cm.error_blocks), 0u);
}

TEST_F(CorrectManager, WithoutAUsableOriginTheBlockStaysBlamedOnItsSupplier)
{
    correct_manager_set_origin_res(&cm, &origin);
    // With the origin abandoned, the block has nowhere to move after its fourth failure, so the
    // fifth blames the server as well.
    set_resource_state(&origin, RESOURCE_STATE_ABANDONED);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fail({0, 16}, {&server}), CORRECT_SUPPLIER_BLAMED);
    EXPECT_EQ(server.error_times, 5u);
    EXPECT_EQ(server.state, RESOURCE_STATE_ABANDONED); // five blames for a server
}

TEST_F(CorrectManager, SeveralSuppliersBlameNobodyAndTheOriginIsNeverBlamed)
{
    correct_manager_set_origin_res(&cm, &origin);
    EXPECT_EQ(fail({0, 16}, {&peer, &server}), CORRECT_NOBODY_BLAMED);
    EXPECT_EQ(first_block()->state, ERROR_BLOCK_STATE_SEVERAL);
    // With several suppliers, none can be singled out, so the block keeps no names and no error
    // count rises.
    EXPECT_EQ(list_size(&first_block()->suppliers), 0u);
    EXPECT_EQ(peer.error_times + server.error_times, 0u);
    EXPECT_EQ(fail({0, 16}, {}), CORRECT_SUPPLIER_BLAMED); // unknown supplier
    EXPECT_EQ(first_block()->state, ERROR_BLOCK_STATE_SINGLE);

    EXPECT_EQ(fail({32, 16}, {&origin}), CORRECT_ORIGIN_BLAMED);
    EXPECT_EQ(origin.error_times, 0u);
    EXPECT_EQ(fail({32, 16}, {&origin}), CORRECT_ORIGIN_BLAMED);
    EXPECT_EQ(origin.error_times, 0u);
}

// Suppliers that share every failed check are never blamed alone, but each
// counts its checks: one whose parts fail as often as a lone supplier may be
// blamed, and more often than they pass, is given up; one whose parts
// mostly pass is kept, and the origin always is.
TEST_F(CorrectManager, ASupplierWhoseSharedChecksKeepFailingIsGivenUp)
{
    correct_manager_set_origin_res(&cm, &origin);
    // Counts one check for each supplier without naming a block, so error_times stays untouched.
    auto count = [&](std::initializer_list<RESOURCE *> from, bool passed) {
        list_clear(&suppliers);
        for (RESOURCE *r : from)
            list_push(&suppliers, reinterpret_cast<uintptr_t>(r));
        EXPECT_EQ(correct_manager_count_check(&cm, &suppliers, passed), 0);
    };
    for (int i = 0; i < 10; ++i)
        count({&server}, true);
    // The peer (given up after 4 blames) fails with the server each time.
    for (uint32_t i = 1; i <= 4; ++i) {
        // Read before the count, so in the last round the peer has three failures and is still
        // kept. The fourth failure, with no pass against it, gives it up.
        EXPECT_EQ(get_resource_state(&peer), 0u) << i;
        count({&peer, &server, &origin}, false);
    }
    EXPECT_EQ(get_resource_state(&peer), RESOURCE_STATE_ABANDONED);
    EXPECT_EQ(get_resource_state(&server), 0u); // 4 failed, 10 passed
    EXPECT_EQ(get_resource_state(&origin), 0u);
    EXPECT_EQ(peer.error_times + server.error_times, 0u); // no blame of its own

    // Passes count against failures: 6 failed and 11 passed keep the server.
    count({&server}, false);
    count({&server}, true);
    count({&server}, false);
    EXPECT_EQ(get_resource_state(&server), 0u);
    // A resource the task forgets starts its counts again.
    correct_manager_erase_abandon_res(&cm, &server);
    // Starting from zero, four failures are still below the server's limit and the fifth reaches
    // it. Had the old counts stayed, it would now stand at 11 failed and 11 passed, which is not
    // more failures than passes, and the server would be kept.
    for (int i = 0; i < 4; ++i)
        count({&server}, false);
    EXPECT_EQ(get_resource_state(&server), 0u);
    count({&server}, false);
    EXPECT_EQ(get_resource_state(&server), RESOURCE_STATE_ABANDONED);
}

// A failed check shared with a supplier already blamed alone is that
// supplier's doing: an honest peer whose every early piece met the liar's
// blocks is kept, and the liar is given up.
TEST_F(CorrectManager, ASharedFailureWithAKnownLiarCountsOnlyAgainstIt)
{
    correct_manager_set_origin_res(&cm, &origin);
    EXPECT_EQ(fail({0, 16}, {&server}), CORRECT_SUPPLIER_BLAMED);
    list_clear(&suppliers);
    list_push(&suppliers, reinterpret_cast<uintptr_t>(&peer));
    list_push(&suppliers, reinterpret_cast<uintptr_t>(&server));
    // Eight shared failures are twice what would give the peer up on its own, yet only the server,
    // blamed alone above, pays for them.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(correct_manager_count_check(&cm, &suppliers, false), 0);
    EXPECT_EQ(get_resource_state(&peer), 0u);
    EXPECT_EQ(get_resource_state(&server), RESOURCE_STATE_ABANDONED);
}

TEST_F(CorrectManager, BlocksStayInOrderAndAreFoundByRange)
{
    // Added out of order on purpose, so that the sorted starts below come from the manager.
    fail({48, 16}, {&peer});
    fail({0, 16}, {&server});
    fail({16, 16}, {&peer, &server});
    EXPECT_EQ(block_starts(), (std::vector<uint32_t>{0, 16, 48}));

    RANGE probe{20, 1};
    EXPECT_EQ(correct_manager_is_relate_error_block(&cm, &probe), 1);
    // Units 32 to 47 touch the blocks on both sides without sharing a unit with either.
    probe = {32, 16};
    EXPECT_EQ(correct_manager_is_relate_error_block(&cm, &probe), 0);

    RANGE_LIST ranges;
    range_list_init(&ranges);
    ASSERT_EQ(get_error_block_range_list(&cm, &ranges), 0);
    EXPECT_EQ(range_list_size(&ranges), 2u); // 0-31 merged, 48-63
    range_list_clear(&ranges);

    RANGE exact{16, 16};
    correct_manager_erase_error_block(&cm, &exact);
    EXPECT_EQ(block_starts(), (std::vector<uint32_t>{0, 48}));

    // The peer was the only supplier of the block at 48. Forgetting it empties that block's list
    // but leaves the block in place.
    correct_manager_erase_abandon_res(&cm, &peer);
    ERROR_BLOCK *last =
        reinterpret_cast<ERROR_BLOCK *>(list_prev(list_end(&cm.error_blocks))->data);
    EXPECT_EQ(list_size(&last->suppliers), 0u);
}

TEST_F(CorrectManager, GivingUpMarksOnlyBlocksWithinTheRange)
{
    fail({0, 16}, {&peer});
    fail({16, 16}, {&peer});
    fail({40, 16}, {&peer});
    RANGE range{8, 40}; // 8..47: holds only the block at 16
    // The block at 0 starts before the range and the one at 40 ends after it, so both keep their
    // single failure. The block at 16 is set to 6 failures, the count at which a block is given
    // up, and its next failure answers so.
    set_cannot_correct_error_block(&cm, &range);
    std::vector<uint32_t> failures;
    for (LIST_ITERATOR it = list_begin(&cm.error_blocks); it != list_end(&cm.error_blocks);
         it = list_next(it))
        failures.push_back(reinterpret_cast<ERROR_BLOCK *>(it->data)->failures);
    EXPECT_EQ(failures, (std::vector<uint32_t>{1, 6, 1}));
    EXPECT_EQ(fail({16, 16}, {&peer}), CORRECT_GIVE_UP);
}

TEST_F(CorrectManager, PriorityRangesAndResourceLists)
{
    RANGE a{0, 4};
    correct_manager_add_prority_range(&cm, &a);
    RANGE_LIST del;
    range_list_init(&del);
    RANGE cut{1, 2};
    range_list_add_range(&del, &cut, nullptr, nullptr);
    correct_manager_del_prority_range_list(&cm, &del);
    // Cutting units 1 and 2 out of 0 to 3 leaves units 0 and 3.
    EXPECT_EQ(range_list_get_total_num(&cm.priority_ranges), 2u);
    range_list_clear(&del);

    LIST more;
    list_init(&more);
    list_push(&more, reinterpret_cast<uintptr_t>(&peer));
    list_push(&more, reinterpret_cast<uintptr_t>(&server));
    list_push(&suppliers, reinterpret_cast<uintptr_t>(&peer));
    // The peer is in both lists and is not added twice, so only the server joins.
    correct_manager_add_res_list(&suppliers, &more);
    EXPECT_EQ(list_size(&suppliers), 2u);
    list_clear(&more);
}

} // namespace

// The range dispatcher over scripted pipes of a connect manager: a scripted
// owner says what is needed, and each pipe takes every range it is offered
// (fetching it one unit at a time, as the HTTP pipe does).
#include <map>
#include <random>

#include "connect_manager_fixture_helper.h"
#include "correct_manager.h"
#include "ov_net.h"
#include "ov_number.h"
#include "ov_settings.h"
#include "range_dispatcher.h"

namespace
{

struct SCRIPTED_OWNER {
    uint64_t size = 0;
    uint32_t only_origin = 0;
    RESOURCE *origin = nullptr;
    uint32_t play = 0;
    uint32_t block_units = 0;
    RANGE_LIST received{};
    RANGE_LIST priority{};
    CORRECT_MANAGER errors{};
};

SCRIPTED_OWNER *owner_of(void *user)
{
    return static_cast<SCRIPTED_OWNER *>(user);
}

uint32_t units_of(uint64_t size)
{
    return static_cast<uint32_t>(compute_unit_num(size));
}

// The missing part of list (whole file when null) into out.
int32_t missing(SCRIPTED_OWNER *o, const RANGE_LIST *list, RANGE_LIST *out)
{
    range_list_clear(out);
    if (list)
        range_list_cp_range_list(list, out);
    else if (o->size != 0) {
        RANGE all = {0, units_of(o->size)};
        range_list_add_range(out, &all, nullptr, nullptr);
    }
    range_list_delete_range_list(out, &o->received);
    return 0;
}

const DS_DATA_INFO k_owner_ops = {
    [](void *u) { return owner_of(u)->size; },
    [](void *u) { return owner_of(u)->only_origin; },
    [](void *u, RESOURCE *r) { return r == owner_of(u)->origin ? 1u : 0u; },
    [](void *u, RANGE_LIST *out) { return missing(owner_of(u), &owner_of(u)->priority, out); },
    [](void *u, RANGE_LIST *out) { return missing(owner_of(u), nullptr, out); },
    [](void *u) -> CORRECT_MANAGER * {
        CORRECT_MANAGER *c = &owner_of(u)->errors;
        return list_size(&c->error_blocks) ? c : nullptr;
    },
    [](void *u) { return owner_of(u)->play; },
    [](void *u) { return owner_of(u)->block_units; },
    nullptr,
};

// Every offer a pipe took, in order.
std::vector<std::pair<DATA_PIPE *, RANGE>> g_offers;

// The offers that do not go on from the unit the pipe is fetching.
std::vector<RANGE> g_jumps;

// A pipe that keeps what its running request asked for, as an HTTP pipe
// does: a shorter range from its head leaves its range as it was.
DATA_PIPE *g_keeper;

int scripted_change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t)
{
    RANGE head = {0, 0};
    if (pipe == g_keeper && dp_get_uncomplete_ranges_head_range(pipe, &head) == 0 &&
        range->index == head.index && range->num < head.num)
        return 0;
    g_offers.push_back({pipe, *range});
    if (range->index != pipe->dispatch_range.index + pipe->dispatch_range.num)
        g_jumps.push_back(*range);
    dp_clear_uncomplete_ranges_list(pipe);
    if (range->num == 0) {
        pipe->dispatch_range = RANGE{0, 0};
        return 0;
    }
    range_list_add_range(&pipe->uncomplete_ranges, range, nullptr, nullptr);
    if (pipe->dispatch_range.num == 0)
        pipe->dispatch_range = RANGE{range->index, 1};
    return 0;
}

class DispatcherTest : public ConnectManagerTest
{
  protected:
    void SetUp() override
    {
        ConnectManagerTest::SetUp();
        g_offers.clear();
        g_jumps.clear();
        g_keeper = nullptr;
        ASSERT_EQ(init_dispatcher_module(), 0);
        start_module(OV_NET_TYPE_WIFI);
        table.change_range = scripted_change_range;
        cm.pipe_interface.table = &table;
        range_list_init(&owner.received);
        range_list_init(&owner.priority);
        init_correct_manager(&owner.errors);
        DS_DATA_INFO info = k_owner_ops;
        info.user = &owner;
        ds_init_dispatcher(&ds, &info, &cm);
    }
    void TearDown() override
    {
        ds_unit_dispatcher(&ds);
        unit_correct_manager(&owner.errors);
        range_list_clear(&owner.received);
        range_list_clear(&owner.priority);
        stop_module();
        uninit_dispatcher_module();
        ConnectManagerTest::TearDown();
    }

    // n server pipes downloading, each able to fetch the whole file.
    void open_pipes(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(add_server(&cm, "f" + std::to_string(i)), 0);
        cm_set_task_max_pipe(n);
        while (list_size(&cm.connecting_server_pipes) + list_size(&cm.working_server_pipes) <
               static_cast<uint32_t>(n)) {
            uint32_t before = g_pipes_opened;
            step();
            set_all(&cm.connecting_server_pipes, PIPE_STATE_DOWNLOADING, 100000);
            if (g_pipes_opened == before)
                break;
        }
        step();
        for (DATA_PIPE *p : pipes()) {
            const RANGE all = {0, 0xFFFFFFFFu};
            dp_add_can_download_ranges(p, &all);
            p->activity_time = 0;
        }
    }

    std::vector<DATA_PIPE *> pipes(void)
    {
        std::vector<DATA_PIPE *> out;
        for (LIST *l : {&cm.working_server_pipes, &cm.connecting_server_pipes})
            for (SCRIPTED_PIPE *p : pipes_of(l))
                out.push_back(&p->head);
        return out;
    }

    // How many pipes hold each unit (unfinished list or current unit).
    std::map<uint32_t, int> holders(void)
    {
        std::map<uint32_t, int> count;
        for (DATA_PIPE *p : pipes()) {
            RANGE_LIST all;
            range_list_init(&all);
            range_list_cp_range_list(&p->uncomplete_ranges, &all);
            range_list_add_range(&all, &p->dispatch_range, nullptr, nullptr);
            for (RANGE_LIST_NODE *n = all.head; n; n = n->next)
                for (uint32_t u = n->range.index; u < n->range.index + n->range.num; ++u)
                    ++count[u];
            range_list_clear(&all);
        }
        return count;
    }

    // One tick of downloading: every pipe delivers its current unit; a pipe
    // that finished its range asks for a new one.
    void deliver(void)
    {
        for (DATA_PIPE *p : pipes()) {
            if (p->dispatch_range.num == 0 || p->state != PIPE_STATE_DOWNLOADING)
                continue;
            range_list_add_range(&owner.received, &p->dispatch_range, nullptr, nullptr);
            dp_delete_uncomplete_ranges(p, &p->dispatch_range);
            RANGE next = {0, 0};
            dp_get_uncomplete_ranges_head_range(p, &next);
            p->dispatch_range = RANGE{next.index, next.num ? 1u : 0u};
            if (next.num == 0)
                ds_dispatch_at_pipe(&ds, p);
        }
    }

    bool complete(void)
    {
        RANGE all = {0, units_of(owner.size)};
        return range_list_is_include(&owner.received, &all);
    }

    PIPE_FUNCTION_TABLE table{};
    SCRIPTED_OWNER owner;
    DISPATCHER ds{};
};

TEST_F(DispatcherTest, EveryUnitIsHandedOutOnceAcrossIdlePipes)
{
    struct CASE {
        int pipes;
        uint32_t units;
        uint32_t block;
    } cases[] = {{4, 100, 25}, {2, 64, 32}, {5, 10, 2}};
    for (const CASE &c : cases) {
        SCOPED_TRACE(c.pipes);
        TearDown();
        SetUp();
        owner.size = static_cast<uint64_t>(c.units) * 16384;
        open_pipes(c.pipes);
        ASSERT_EQ(pipes().size(), static_cast<size_t>(c.pipes));
        ASSERT_EQ(ds_do_dispatch(&ds), 0);
        std::map<uint32_t, int> count = holders();
        ASSERT_EQ(count.size(), c.units);
        for (auto [unit, n] : count)
            EXPECT_EQ(n, 1) << unit;
        EXPECT_EQ(g_offers.front().second.num, c.block);
        // Everything being assigned, the idle pipes get nothing twice.
        for (auto &offer : g_offers)
            EXPECT_LE(offer.second.num, c.block);
    }
}

// With more pipes than work, the spare pipes are given nothing that another
// pipe holds: a range of one unit cannot be split, so each unit is fetched by
// exactly one pipe and the spare pipes wait.
TEST_F(DispatcherTest, SparePipesNeverFetchWhatAnotherPipeHolds)
{
    const struct {
        uint32_t units;
        int pipes;
    } cases[] = {{5, 8}, {3, 6}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.units);
        TearDown();
        SetUp();
        owner.size = static_cast<uint64_t>(c.units) * 16384;
        open_pipes(c.pipes);
        ds_do_dispatch(&ds);
        ds_do_dispatch(&ds); // a second pass finds the spare pipes idle again
        std::map<uint32_t, int> count = holders();
        EXPECT_EQ(count.size(), c.units);
        for (auto [unit, n] : count)
            EXPECT_EQ(n, 1) << unit;
    }
}

// With hash blocks, every range that a pipe jumps to and that spans a block
// boundary starts on one, from the first pass to the end game where finished
// pipes split the ranges of busy ones: each block then comes from one pipe
// in order and is hashed as it arrives. Ranges inside one block (the last
// splits) may start anywhere.
TEST_F(DispatcherTest, RangesAcrossBlocksStartOnABlockBoundary)
{
    const struct {
        uint32_t units;
        int pipes;
        uint32_t block_units;
    } cases[] = {{1000, 3, 64}, {1000, 6, 16}, {4099, 4, 128}, {300, 5, 64}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.units);
        TearDown();
        SetUp();
        owner.size = static_cast<uint64_t>(c.units) * 16384 - 100;
        owner.block_units = c.block_units;
        open_pipes(c.pipes);
        ds_do_dispatch(&ds);
        for (int tick = 0; tick < 10000 && !complete(); ++tick) {
            deliver();
            if (tick % 50 == 0)
                ds_do_dispatch(&ds);
        }
        ASSERT_TRUE(complete());
        ASSERT_GT(g_jumps.size(), static_cast<size_t>(c.pipes));
        for (const RANGE &r : g_jumps) {
            uint64_t first_block = r.index / c.block_units;
            uint64_t last_block = (uint64_t{r.index} + r.num - 1) / c.block_units;
            if (last_block != first_block) {
                EXPECT_EQ(r.index % c.block_units, 0u) << r.index << "+" << r.num;
            }
        }
    }
}

// A pipe that finished its range while the longest missing part is all on
// its way to another pipe takes another part nobody fetches instead of
// waiting idle for the next pass.
TEST_F(DispatcherTest, FinishedPipeTakesAFreePartWhenTheLongestIsOnItsWay)
{
    owner.size = 100 * 16384;
    const RANGE received = {60, 20};
    range_list_add_range(&owner.received, &received, nullptr, nullptr);
    open_pipes(2);
    DATA_PIPE *busy = pipes()[0];
    DATA_PIPE *idle = pipes()[1];
    const RANGE asked = {0, 60};
    ASSERT_TRUE(ds_assigned_range_to_pipe(busy, &asked));
    g_keeper = busy;
    g_offers.clear();
    ds_dispatch_at_pipe(&ds, idle);
    ASSERT_EQ(g_offers.size(), 1u);
    EXPECT_EQ(g_offers[0].first, idle);
    EXPECT_EQ(g_offers[0].second.index, 80u);
    EXPECT_EQ(g_offers[0].second.num, 20u);
    RANGE head = {0, 0};
    dp_get_uncomplete_ranges_head_range(busy, &head);
    EXPECT_EQ(head.num, 60u); // the busy pipe keeps its running request
}

TEST_F(DispatcherTest, BusyPipesContinueWithoutOverlap)
{
    owner.size = 64 * 16384;
    open_pipes(4);
    ds_do_dispatch(&ds);
    deliver();
    ds_do_dispatch(&ds);
    std::map<uint32_t, int> count = holders();
    EXPECT_EQ(count.size(), 60u);
    for (auto [unit, n] : count)
        EXPECT_EQ(n, 1) << unit;
}

TEST_F(DispatcherTest, UnknownSizeUsesOnePipeFromTheStart)
{
    open_pipes(3);
    ds_do_dispatch(&ds);
    ASSERT_EQ(g_offers.size(), 1u);
    EXPECT_EQ(g_offers[0].second.index, 0u);
    EXPECT_EQ(g_offers[0].second.num, 0xFFFFFFFFu);
    ds_do_dispatch(&ds); // that pipe still has its range: nobody else gets one
    EXPECT_EQ(g_offers.size(), 1u);
}

// A server without ranges sends from the file's start: its pipe is given the
// whole file once and, while it reads through units the task holds, is left
// reading (another whole-file offer would send it back to unit 0).
TEST_F(DispatcherTest, PipeWithoutRangesReadsOnThroughHeldUnits)
{
    owner.size = 64 * 16384;
    const RANGE held = {0, 40};
    range_list_add_range(&owner.received, &held, nullptr, nullptr);
    open_pipes(1);
    pipes()[0]->supports_ranges = 0;
    ds_do_dispatch(&ds);
    ASSERT_EQ(g_offers.size(), 1u);
    EXPECT_EQ(g_offers[0].second.index, 0u);
    EXPECT_EQ(g_offers[0].second.num, 64u);
    for (int tick = 0; tick < 64 && !complete(); ++tick) {
        deliver();
        ds_do_dispatch(&ds);
    }
    EXPECT_TRUE(complete());
    EXPECT_EQ(g_offers.size(), 1u);
}

TEST_F(DispatcherTest, OriginOnlyUsesOnlyOriginPipes)
{
    owner.size = 40 * 16384;
    open_pipes(3);
    ds_do_dispatch(&ds);
    deliver();
    owner.origin = pipes()[1]->resource;
    owner.only_origin = 1;
    g_offers.clear();
    ds_do_dispatch(&ds);
    ASSERT_FALSE(g_offers.empty());
    for (auto &offer : g_offers)
        EXPECT_EQ(offer.first->resource, owner.origin);
}

TEST_F(DispatcherTest, ErrorBlockGoesToAnotherResource)
{
    owner.size = 64 * 16384;
    open_pipes(3);
    RESOURCE *bad = pipes()[0]->resource;
    LIST suppliers;
    list_init(&suppliers);
    list_push(&suppliers, reinterpret_cast<uintptr_t>(bad));
    const RANGE block = {16, 16};
    correct_manager_add_error_block(&owner.errors, &block, &suppliers);
    list_clear(&suppliers);
    ds_do_dispatch(&ds);
    int placed = 0;
    for (DATA_PIPE *p : pipes()) {
        if (p->correction_range.num == 0)
            continue;
        ++placed;
        EXPECT_NE(p->resource, bad);
        EXPECT_EQ(p->correction_range.index, 16u);
    }
    EXPECT_EQ(placed, 1);
    // Nobody else is sent to the block under correction.
    EXPECT_EQ(holders()[20], 1);
}

TEST_F(DispatcherTest, PlayModeServesTheHeadFirstWithinEachPipesAllowance)
{
    owner.size = 1000 * 16384;
    owner.play = 1;
    open_pipes(2);
    for (SCRIPTED_PIPE *p : pipes_of(&cm.working_server_pipes))
        p->next_speed = p->head.speed = 16384; // 10 units per allowance
    ds_do_dispatch(&ds);
    ASSERT_FALSE(g_offers.empty());
    EXPECT_EQ(g_offers[0].second.index, 0u);
    for (auto &offer : g_offers)
        EXPECT_LE(offer.second.num, 10u);
    // The per-pipe step gives the first needed unit to a fast pipe.
    DATA_PIPE *p = pipes()[0];
    dp_clear_uncomplete_ranges_list(p);
    p->dispatch_range = RANGE{0, 0};
    range_list_clear(&owner.received);
    ds.first_unit = DS_NONE;
    g_offers.clear();
    ds_dispatch_at_pipe(&ds, p);
    ASSERT_EQ(g_offers.size(), 1u);
    EXPECT_EQ(g_offers[0].second.index, 0u);
}

TEST_F(DispatcherTest, AllowanceOfFastPipesDoesNotOverflow)
{
    DATA_PIPE pipe{};
    pipe.speed = 500u << 20; // 10 s x 500 MiB/s does not fit in 32 bits
    EXPECT_EQ(ds_pipe_allowance(&pipe), 10ull * (500u << 20) / 16384);
}

// Long random scenarios: pipes come and go in speed, data arrive, passes and
// per-pipe steps alternate; after every pass no needed unit waits while a
// usable pipe idles, every range lies inside the file, and the file completes.
TEST_F(DispatcherTest, RandomScenariosKeepTheInvariants)
{
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        TearDown();
        SetUp();
        std::mt19937 rng(seed);
        ov_srand(seed);
        owner.size = (50 + rng() % 400) * 16384ull - rng() % 16384;
        owner.play = seed % 2;
        open_pipes(2 + rng() % 6);
        uint32_t units = units_of(owner.size);
        for (SCRIPTED_PIPE *p : pipes_of(&cm.working_server_pipes))
            p->next_speed = p->head.speed = 1 + rng() % 200000;
        int ticks = 0;
        for (; ticks < 5000 && !complete(); ++ticks) {
            if (rng() % 4 == 0) {
                ASSERT_EQ(ds_do_dispatch(&ds), 0);
                RANGE_LIST missing_units;
                range_list_init(&missing_units);
                missing(&owner, nullptr, &missing_units);
                std::map<uint32_t, int> count = holders();
                bool uncovered = false;
                for (RANGE_LIST_NODE *n = missing_units.head; n; n = n->next)
                    for (uint32_t u = n->range.index; u < n->range.index + n->range.num; ++u)
                        uncovered = uncovered || count.count(u) == 0;
                range_list_clear(&missing_units);
                for (DATA_PIPE *p : pipes()) {
                    if (p->uncomplete_ranges.tail) {
                        EXPECT_LE(p->uncomplete_ranges.tail->range.index +
                                      p->uncomplete_ranges.tail->range.num,
                                  units);
                    }
                    bool idle =
                        p->dispatch_range.num == 0 && range_list_size(&p->uncomplete_ranges) == 0;
                    if (!owner.play && p->state == PIPE_STATE_DOWNLOADING) {
                        EXPECT_FALSE(uncovered && idle) << "tick " << ticks;
                    }
                }
                // Crowded units are started units (in play mode, of the map walk).
                const RANGE_LIST *starts = owner.play ? &ds.play_started_units : &ds.started_units;
                EXPECT_TRUE(range_list_is_contained(starts, &ds.crowded_units));
            }
            deliver();
        }
        EXPECT_TRUE(complete()) << "after " << ticks << " ticks";
    }
}

} // namespace

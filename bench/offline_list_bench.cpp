// The offline list's own costs: building the task records of a list from
// the engine's cached tasks (100, 1500 and 5000 tasks), and the name filter
// (case and diacritics folded) over 10,000 names.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "NBLogicVaveri.h"
#include "NBLogicVaveriShared.h"

// Times two operations on made-up tasks: turning them into shared records, and searching their
// names. Both take their input from task(), whose result depends on the index alone, and build it
// before the timed loop, so its cost stays out of the figures.
static NBVaveriTaskInfo task(int i)
{
    NBVaveriTaskInfo t;
    t.taskId = 1000 + static_cast<uint64_t>(i);
    t.taskType = 1;
    t.state = 8;
    t.name = "Épisode " + std::to_string(i) + " 高清.mkv";
    t.size = 1u << 20;
    t.url = "http://files.test/" + std::to_string(i);
    t.originUrl = "http://src.test/" + std::to_string(i);
    return t;
}

static void BM_ListRebuild(benchmark::State &state)
{
    std::vector<NBVaveriTaskInfo> tasks;
    for (int i = 0; i < state.range(0); i++)
        tasks.push_back(task(i));
    for (auto _ : state) {
        // Declared inside the loop, so each pass also pays for allocating the list and releasing
        // it.
        std::vector<std::shared_ptr<NBVaveriCellData>> list;
        list.reserve(tasks.size());
        for (const NBVaveriTaskInfo &t : tasks)
            list.push_back(vaveri_cell_from_task(t));
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListRebuild)->Arg(100)->Arg(1500)->Arg(5000);

static void BM_NameFilter(benchmark::State &state)
{
    std::vector<std::string> names;
    for (int i = 0; i < 10000; i++)
        names.push_back(task(i).name);
    for (auto _ : state) {
        size_t hits = 0;
        // With case and accents folded, a substring match finds the indexes that begin with 99:
        // 99, 990 to 999 and 9900 to 9999, so 111 hits a pass.
        for (const std::string &name : names)
            hits += NBVaveriNameContains(name, "EPISODE 99");
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_NameFilter);

BENCHMARK_MAIN();

// Load and save of task stores of 1,000 to 65,535 tasks: the whole-file walk
// at start (records, order list, consistency check) and a save pass that
// writes every task's info in place, with the store size as a counter. At the
// end the time per pass of the largest store against the smallest is printed
// beside the ratio of their task counts: linear work keeps the two close.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "dt_running_table.h"
#include "dt_scheduler.h"
#include "dt_task_index.h"
#include "dt_task_store.h"
#include "ov_os.h"
#include "ov_path.h"

namespace
{

std::string make_folder()
{
    char tmpl[] = "/tmp/task_store_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        abort();
    return tmpl;
}

void start_list(const std::string &folder)
{
    dt_init_slabs();
    dt_init_task_list_state(DT_DEFAULT_MAX_CACHE);
    dt_set_task_store_options(folder.c_str(), 0);
}

void stop_list()
{
    dt_close_task_file(1);
    dt_uninit_task_list_state();
    dt_uninit_slabs();
}

// A store of n URL tasks with typical names and URLs, and its order list.
void build_store(const std::string &folder, uint32_t n)
{
    start_list(folder);
    ov_delete_file(dt_get_task_store_file_path());
    dt_create_task_file();
    for (uint32_t id = 1; id <= n; id++) {
        std::string name = "some downloaded file " + std::to_string(id) + ".mp4";
        std::string url =
            "http://downloads.example.invalid/files/2024/" + std::to_string(id) + "/" + name;
        DT_P2SP_TASK_INFO *r = nullptr;
        if (dt_p2sp_task_malloc(&r) != 0)
            abort();
        r->info.task_id = id;
        r->info.flags = DT_FLAG_FULL | DT_FLAG_NAME_FIXED;
        r->info.path_length = 20;
        r->info.name_length = (uint8_t)name.size();
        r->info.url_length = (uint16_t)url.size();
        r->info.file_size = 700u << 20;
        r->info.file_name_eigenvalue = id;
        memcpy(r->info.eigenvalue, &id, sizeof(id));
        dt_copy_string("/media/user/download", 20, &r->path);
        dt_copy_string(name.data(), (uint32_t)name.size(), &r->name);
        dt_copy_string(url.data(), (uint32_t)url.size(), &r->url);
        DT_TASK *task = nullptr;
        dt_init_task(&r->info, &task);
        if (dt_add_task_to_file(task) != 0 || dt_add_task_to_map(task) != 0 ||
            dt_add_task_eigenvalue(DT_TYPE_URL, task->info->eigenvalue, id) != 0 ||
            dt_add_task_to_order_list(task) != 0)
            abort();
    }
    uint32_t *ids = new uint32_t[n];
    for (uint32_t i = 0; i < n; i++)
        ids[i] = i + 1;
    dt_save_order_list_to_file(n, ids);
    delete[] ids;
    stop_list();
}

void load(const std::string &folder)
{
    start_list(folder);
    dt_create_task_file();
    g_task_locked = 1;
    if (dt_load_tasks_from_file() != 0 || dt_load_order_list() != 0)
        abort();
    g_task_locked = 0;
}

double seconds_between(const timespec &a, const timespec &b)
{
    return (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) * 1e-9;
}

// One load with its consistency check in this process; its wall and CPU
// seconds go to out. The process is fresh: run by load_in_child.
int load_once(const char *folder, uint32_t n, int out)
{
    gq_os_init(nullptr);
    timespec w0, c0, w1, c1;
    clock_gettime(CLOCK_MONOTONIC, &w0);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    load(folder);
    bool ok = dt_get_task_num_in_map() == n && dt_check_task_file(n) == 0;
    clock_gettime(CLOCK_MONOTONIC, &w1);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    double times[2] = {seconds_between(w0, w1), seconds_between(c0, c1)};
    return ok && write(out, times, sizeof(times)) == (ssize_t)sizeof(times) ? 0 : 1;
}

// Wall and CPU seconds of one load, made by this program started again: a
// load happens once at a start, on a fresh heap, not on one that the loads
// before it left full of freed blocks (nor on pages shared with a parent).
bool load_in_child(const std::string &folder, uint32_t n, double *wall, double *cpu)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string count = std::to_string(n), fd = std::to_string(fds[1]);
        execl("/proc/self/exe", "task_store_bench", "--load-once", folder.c_str(), count.c_str(),
              fd.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    double times[2] = {};
    bool ok = pid > 0 && read(fds[0], times, sizeof(times)) == (ssize_t)sizeof(times);
    close(fds[0]);
    int status = 0;
    ok = pid > 0 && waitpid(pid, &status, 0) == pid && ok && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
    *wall = times[0];
    *cpu = times[1];
    return ok;
}

void BM_Load(benchmark::State &state)
{
    uint32_t n = (uint32_t)state.range(0);
    std::string folder = make_folder();
    gq_os_init(nullptr);
    build_store(folder, n);
    double cpu_total = 0;
    for (auto _ : state) {
        double wall = 0, cpu = 0;
        if (!load_in_child(folder, n, &wall, &cpu))
            abort();
        state.SetIterationTime(wall);
        cpu_total += cpu;
    }
    state.counters["cpu_ms"] =
        benchmark::Counter(cpu_total * 1e3, benchmark::Counter::kAvgIterations);
    uint64_t size = 0;
    ov_get_file_size_and_modified_time(dt_get_task_store_file_path(), &size, nullptr);
    state.counters["store_bytes"] = (double)size;
    ov_delete_dir(folder.c_str());
}

// One save pass: the consistency check, then every task's info in place.
void BM_Save(benchmark::State &state)
{
    uint32_t n = (uint32_t)state.range(0);
    std::string folder = make_folder();
    gq_os_init(nullptr);
    build_store(folder, n);
    load(folder);
    MAP *map = dt_get_task_map();
    for (auto _ : state) {
        if (dt_check_task_file(n) != 0)
            abort();
        for (MAP_ITERATOR it = map_begin(map); it != map_end(map); it = map_next(map, it)) {
            DT_TASK *task = reinterpret_cast<DT_TASK *>(map_pair(it)->value);
            dt_set_task_downloaded_size(task, task->info->downloaded_size + 1, 1);
            dt_save_task_to_file(task);
        }
    }
    stop_list();
    ov_delete_dir(folder.c_str());
}

// A running torrent task with a compact record (as after a restart) and n
// selected files: one progress refresh of its files, the manager's work for
// them every second. The core engine is not started, so its file reports
// answer at once with a failure: what is measured is the manager's own work.
void BM_BtRefresh(benchmark::State &state)
{
    uint32_t n = (uint32_t)state.range(0);
    std::string folder = make_folder();
    gq_os_init(nullptr);
    start_list(folder);
    ov_delete_file(dt_get_task_store_file_path());
    dt_create_task_file();
    DT_BT_TASK_INFO *r = nullptr;
    if (dt_bt_task_malloc(&r) != 0)
        abort();
    r->info.task_id = 1;
    r->info.flags = DT_FLAG_FULL | DT_FLAG_NAME_FIXED | DT_TYPE_BT | (DT_STATE_RUNNING << 4);
    r->info.path_length = 20;
    r->info.name_length = 7;
    r->info.url_length = (uint16_t)n;
    r->info.referrer_length = 20;
    dt_copy_string("/media/user/download", 20, &r->path);
    dt_copy_string("torrent", 7, &r->name);
    dt_copy_string("/media/user/t.torrnt", 20, &r->seed_path);
    r->file_indexes = static_cast<uint16_t *>(calloc(n, sizeof(uint16_t)));
    r->sub_files = static_cast<DT_BT_SUB_FILE *>(calloc(n, sizeof(DT_BT_SUB_FILE)));
    for (uint32_t i = 0; i < n; i++) {
        r->file_indexes[i] = (uint16_t)(2 * i);
        r->sub_files[i].file_index = (uint16_t)(2 * i);
        r->sub_files[i].file_size = 1u << 20;
    }
    DT_TASK *task = nullptr;
    dt_init_task(&r->info, &task);
    if (dt_add_task_to_file(task) != 0 || dt_add_task_to_map(task) != 0)
        abort();
    // The compact form a loaded task has.
    DT_TASK_INFO *compact = nullptr;
    dt_task_info_malloc(&compact);
    *compact = r->info;
    compact->flags &= (uint16_t)~DT_FLAG_FULL;
    task->info = compact;
    free(r->file_indexes);
    free(r->sub_files);
    r->file_indexes = nullptr;
    r->sub_files = nullptr;
    dt_uninit_task_info(&r->info);
    task->core_task = 1;
    for (auto _ : state)
        dt_update_bt_sub_file_info(task);
    dt_bt_running_file_safe_delete(task);
    stop_list();
    ov_delete_dir(folder.c_str());
}

} // namespace

// Medians of five: one run of the large store takes long enough for the
// machine's other work to move it.
BENCHMARK(BM_BtRefresh)
    ->Arg(5)
    ->Arg(300)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Load)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Save)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(65535)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

namespace
{

// The console's report, and each run's time per iteration kept by name.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;
            double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            // A load's CPU time is its child's, counted apart.
            auto child_cpu = run.counters.find("cpu_ms");
            double cpu = child_cpu != run.counters.end() ? child_cpu->second.value * 1e-3
                                                         : run.GetAdjustedCPUTime() / unit;
            seconds_[run.run_name.function_name + "/" + run.run_name.args] = {
                run.GetAdjustedRealTime() / unit, cpu};
        }
    }
    void print_ratio(const char *name, uint32_t small, uint32_t large) const
    {
        auto a = seconds_.find(std::string(name) + "/" + std::to_string(small));
        auto b = seconds_.find(std::string(name) + "/" + std::to_string(large));
        if (a == seconds_.end() || b == seconds_.end() || a->second.first <= 0 ||
            a->second.second <= 0)
            return;
        // CPU time beside wall time: on a loaded machine the wall time of
        // the large run holds waits for a processor that the small one
        // mostly escapes.
        std::printf("%s: %u -> %u (%.1fx): wall %.4g ms -> %.4g ms, ratio %.1fx; "
                    "CPU %.4g ms -> %.4g ms, ratio %.1fx\n",
                    name, small, large, (double)large / small, a->second.first * 1e3,
                    b->second.first * 1e3, b->second.first / a->second.first,
                    a->second.second * 1e3, b->second.second * 1e3,
                    b->second.second / a->second.second);
    }

  private:
    // Median wall and CPU seconds per iteration, by run name.
    std::map<std::string, std::pair<double, double>> seconds_;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--load-once") == 0)
        return load_once(argv[2], (uint32_t)std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        std::printf("machine load: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    reporter.print_ratio("BM_Load", 1000, 65535);
    reporter.print_ratio("BM_Save", 1000, 65535);
    reporter.print_ratio("BM_BtRefresh", 5, 300);
    return 0;
}

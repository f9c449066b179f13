// Load and save of task stores of 10,000 and 65,535 tasks: the whole-file
// walk at start (records, order list, consistency check) and a save pass that
// writes every task's info in place, with the store size as a counter.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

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

void BM_Load(benchmark::State &state)
{
    uint32_t n = (uint32_t)state.range(0);
    std::string folder = make_folder();
    gq_os_init(nullptr);
    build_store(folder, n);
    for (auto _ : state) {
        load(folder);
        if (dt_get_task_num_in_map() != n || dt_check_task_file(n) != 0)
            abort();
        state.PauseTiming();
        stop_list();
        state.ResumeTiming();
    }
    uint64_t size = 0;
    ov_get_file_size_and_modified_time(dt_get_task_store_file_path(), &size, nullptr);
    state.counters["store_bytes"] = (double)size;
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
}

} // namespace

BENCHMARK(BM_Load)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(10000)->Arg(65535)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

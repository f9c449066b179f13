// Downloads one URL with the engine's HTTP pipe (plain or TLS) behind an
// owner that drops the data, and prints the bytes and the seconds of the
// fastest of a few rounds. The bench/http_throughput script runs it beside
// curl on the same file.
//   http_throughput_bench URL [EXTRA_CA_FILE|-] [ROUNDS]
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "asyn_frame.h"
#include "data_buffer.h"
#include "http_pipe.h"
#include "http_resource.h"
#include "ov_os.h"
#include "ov_range.h"
#include "ov_settings.h"
#include "pipe_interface.h"
#include "socket_proxy.h"

namespace
{

// What one download left behind. The pipe finds it through its interface,
// the first member: the pipe has no owner, as the mini HTTP client's has
// none, so that the engine looks for no task behind it.
struct ROUND {
    PIPE_INTERFACE interface;
    PIPE_FUNCTION_TABLE table;
    HTTP_SERVER_RESOURCE *resource;
    HTTP_DATA_PIPE *pipe;
    uint64_t file_size;
    uint64_t bytes;
    std::atomic<int> result{1}; // 1 running, else the end's code
    sem_t done;
};

// A standard-layout record and its first member share their address.
static_assert(std::is_standard_layout_v<ROUND> && offsetof(ROUND, interface) == 0);

ROUND *round_of(DATA_PIPE *pipe)
{
    return reinterpret_cast<ROUND *>(pipe->interface);
}

void finish(ROUND *r, int result)
{
    int running = 1;
    if (r->result.compare_exchange_strong(running, result))
        sem_post(&r->done);
}

int change_range(DATA_PIPE *pipe, const RANGE *range, uint32_t)
{
    return http_pipe_change_ranges(pipe, range);
}

uint64_t get_file_size(DATA_PIPE *pipe)
{
    return round_of(pipe)->file_size;
}

int set_file_size(DATA_PIPE *pipe, uint64_t size)
{
    round_of(pipe)->file_size = size;
    return 0;
}

int get_buffer(DATA_PIPE *, char **buffer, uint32_t *length)
{
    return dm_get_buffer_from_data_buffer(length, buffer);
}

int free_buffer(DATA_PIPE *, char **buffer, uint32_t length)
{
    return dm_free_buffer_to_data_buffer(length, buffer);
}

int put_data(DATA_PIPE *pipe, const RANGE *, char **buffer, uint32_t data_length,
             uint32_t buffer_length, RESOURCE *)
{
    round_of(pipe)->bytes += data_length;
    return dm_free_buffer_to_data_buffer(buffer_length, buffer);
}

// The pipe asks for a file of unknown size a piece at a time and hands the
// rest back: like the dispatcher, the round gives it what is still missing
// (the pipe delivers in order, so that is everything past the bytes so far).
int dispatch_finish(DATA_PIPE *pipe)
{
    ROUND *r = round_of(pipe);
    uint64_t unit = get_data_unit_size();
    if (r->file_size == 0 || r->bytes >= r->file_size || r->bytes % unit != 0) {
        finish(r, 0);
        return 0;
    }
    const RANGE rest = {static_cast<uint32_t>(r->bytes / unit),
                        static_cast<uint32_t>((r->file_size - r->bytes + unit - 1) / unit)};
    int ret = pi_pipe_change_range(pipe, &rest, 0);
    if (ret != 0)
        finish(r, ret);
    return 0;
}

uint32_t file_type(DATA_PIPE *)
{
    return 1; // binary
}

// Engine thread: a failed pipe ends the round with its code.
int32_t watch(const MSG_INFO *info, int32_t, int32_t, uint32_t, uint32_t)
{
    ROUND *r = reinterpret_cast<ROUND *>(info->user_data);
    if (r->pipe && r->pipe->head.state == PIPE_STATE_FAILED)
        finish(r, static_cast<int>(r->pipe->last_error));
    return 0;
}

struct START {
    ROUND *r;
    const std::string *url;
    uint32_t watch_timer;
    sem_t started;
};

void start_round(void *arg)
{
    START *s = static_cast<START *>(arg);
    ROUND *r = s->r;
    const RANGE all = {0, 0xFFFFFFFFu};
    int ret = http_resource_create(s->url->c_str(), static_cast<uint32_t>(s->url->size()), nullptr,
                                   0, 1, &r->resource);
    if (ret == 0)
        ret = http_pipe_create(nullptr, r->resource, &r->pipe);
    if (ret == 0) {
        dp_set_pipe_interface(&r->pipe->head, &r->interface);
        ret = pi_pipe_change_range(&r->pipe->head, &all, 0);
    }
    if (ret == 0)
        ret = start_timer(watch, -1, 100, 0, reinterpret_cast<uintptr_t>(r), &s->watch_timer);
    if (ret != 0)
        finish(r, ret);
    sem_post(&s->started);
}

void end_round(void *arg)
{
    START *s = static_cast<START *>(arg);
    if (s->watch_timer)
        cancel_timer(s->watch_timer);
    if (s->r->pipe)
        http_pipe_close(s->r->pipe);
    sem_post(&s->started);
}

// Once the pipe record is gone (its connection closed), the resource goes.
void drop_resource(void *arg)
{
    START *s = static_cast<START *>(arg);
    if (s->r->resource)
        http_resource_destroy(&s->r->resource);
    sem_post(&s->started);
}

void on_engine(void (*fn)(void *), START *s)
{
    post_message_from_other_thread(fn, s);
    while (sem_wait(&s->started) != 0) {
    }
}

// Seconds of one download, or -1 with the code printed.
double one_round(const std::string &url, uint64_t *bytes)
{
    ROUND r{};
    sem_init(&r.done, 0, 0);
    PIPE_FUNCTION_TABLE *t = &r.table;
    pft_register_change_range_handler(t, change_range);
    pft_register_get_file_size_handler(t, get_file_size);
    pft_register_set_file_size_handler(t, set_file_size);
    pft_register_get_data_buffer_handler(t, get_buffer);
    pft_register_free_data_buffer_handler(t, free_buffer);
    pft_register_put_data_handler(t, put_data);
    pft_register_notify_dispatch_data_finish_handler(t, dispatch_finish);
    pft_register_get_file_type_handler(t, file_type);
    pi_init_pipe_interface(&r.interface, PIPE_INTERFACE_BT_SUB_FILE, 0, nullptr, t);

    START s{&r, &url, 0, {}};
    sem_init(&s.started, 0, 0);
    auto begin = std::chrono::steady_clock::now();
    on_engine(start_round, &s);
    while (sem_wait(&r.done) != 0) {
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    on_engine(end_round, &s);
    usleep(100000);
    on_engine(drop_resource, &s);
    sem_destroy(&s.started);
    sem_destroy(&r.done);
    *bytes = r.bytes;
    if (r.result.load() != 0) {
        std::fprintf(stderr, "http_throughput_bench: %s failed with %d\n", url.c_str(),
                     r.result.load());
        return -1;
    }
    return seconds;
}

int32_t start_modules(void *)
{
    int ret = init_socket_proxy_module();
    return ret != 0 ? ret : init_http_pipe_module();
}

int32_t stop_modules(void *)
{
    uninit_http_pipe_module();
    return uninit_socket_proxy_module();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: http_throughput_bench URL [EXTRA_CA_FILE|-] [ROUNDS]\n");
        return 2;
    }
    std::string url = argv[1];
    const char *ca = argc > 2 && std::strcmp(argv[2], "-") != 0 ? argv[2] : nullptr;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    if (gq_os_init("./") != 0 || settings_initialize() != 0 || init_range_module() != 0 ||
        dm_data_buffer_init() != 0)
        return 1;
    if (ca)
        settings_set_str_item("tls.extra_ca_file", ca);
    if (start_asyn_frame(start_modules, nullptr, stop_modules, nullptr) != 0) {
        std::fprintf(stderr, "http_throughput_bench: the engine did not start\n");
        return 1;
    }
    double best = -1;
    uint64_t bytes = 0;
    for (int i = 0; i < rounds; ++i) {
        double seconds = one_round(url, &bytes);
        if (seconds < 0) {
            best = -1;
            break;
        }
        if (best < 0 || seconds < best)
            best = seconds;
    }
    stop_asyn_frame();
    dm_data_buffer_unint();
    uninit_range_module();
    settings_uninitialize();
    gq_os_uninit();
    if (best < 0)
        return 1;
    std::printf("%llu %.6f\n", static_cast<unsigned long long>(bytes), best);
    return 0;
}

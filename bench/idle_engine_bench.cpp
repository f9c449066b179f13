// Starts the engine thread with nothing to do, lets it idle for a few
// seconds and prints the CPU time that its threads used meanwhile and how
// often they woke (voluntary context switches of every thread but this one,
// which only sleeps). An idle loop sleeps until its next timer is due, at
// most a second: about one wake-up a second. Then the same for the whole
// engine as a program has it: the manager on a fresh data folder with the
// network up (and so the core started), with no task.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>
#include <sys/syscall.h>
#include <unistd.h>

#include "asyn_frame.h"
#include "gqm_api.h"
#include "ov_net.h"
#include "ov_os.h"

static double process_cpu_seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Voluntary context switches of the process's threads other than the caller.
static long other_threads_wakeups(void)
{
    long total = 0;
    std::string self = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return 0;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == self)
            continue;
        std::ifstream status("/proc/self/task/" + name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    closedir(dir);
    return total;
}

// Lets the started threads idle for the given seconds after a settling
// second; prints what they used under the label. Besides the mean, the
// median of the seconds' wake-ups: a one-time burst inside the window (the
// manager starts the core at its first need, a few seconds after the
// network) moves the mean but not what an idle second costs.
static void measure_idle(const char *label, unsigned seconds)
{
    sleep(1); // start-up settles
    double before = process_cpu_seconds();
    long first = other_threads_wakeups();
    std::vector<long> per_second;
    long last = first;
    for (unsigned i = 0; i < seconds; ++i) {
        sleep(1);
        long now = other_threads_wakeups();
        per_second.push_back(now - last);
        last = now;
    }
    double used = process_cpu_seconds() - before;
    std::sort(per_second.begin(), per_second.end());
    long median = per_second.empty() ? 0 : per_second[(per_second.size() - 1) / 2];
    std::printf("%s: %.3f s CPU in %u s (%.2f %% of one core), %.1f wake-ups a second "
                "(median second %ld)\n",
                label, used, seconds, 100.0 * used / seconds,
                static_cast<double>(last - first) / seconds, median);
    std::fflush(stdout);
}

// The manager and the core with the network up and no task, on a fresh
// data folder that is removed afterwards.
static int idle_manager(unsigned seconds)
{
    char folder[] = "/tmp/idle_engine_XXXXXX";
    if (!mkdtemp(folder)) {
        std::fprintf(stderr, "idle_engine: no temporary folder\n");
        return 1;
    }
    int ret = gqm_init(folder, static_cast<uint32_t>(std::strlen(folder)));
    if (ret == 0)
        ret = gqm_init_network(0);
    for (int i = 0; ret == 0 && i < 500 && gqm_get_network_status() != OV_NET_STATUS_CONNECTED; ++i)
        usleep(10 * 1000);
    if (ret != 0 || gqm_get_network_status() != OV_NET_STATUS_CONNECTED) {
        std::fprintf(stderr, "idle_engine: the manager did not start (%d)\n", ret);
        gqm_uninit();
        return 1;
    }
    measure_idle("idle manager and core, network up, no task", seconds);
    gqm_uninit();
    ov_uninit_network();
    std::string remove = std::string("rm -rf ") + folder;
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 5;
    if (gq_os_init("./") != 0 || start_asyn_frame(nullptr, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "idle_engine: the engine did not start\n");
        return 1;
    }
    measure_idle("idle engine", seconds);
    stop_asyn_frame();
    gq_os_uninit();
    return idle_manager(seconds);
}

// Starts the engine thread with nothing to do, lets it idle for a few
// seconds and prints the CPU time that its threads used meanwhile and how
// often they woke (voluntary context switches of every thread but this one,
// which only sleeps). An idle loop sleeps until its next timer is due, at
// most a second: about one wake-up a second.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "asyn_frame.h"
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

int main(int argc, char **argv)
{
    unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 5;
    if (gq_os_init("./") != 0 || start_asyn_frame(nullptr, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "idle_engine: the engine did not start\n");
        return 1;
    }
    sleep(1); // start-up settles
    double before = process_cpu_seconds();
    long woken = other_threads_wakeups();
    sleep(seconds);
    double used = process_cpu_seconds() - before;
    woken = other_threads_wakeups() - woken;
    stop_asyn_frame();
    gq_os_uninit();
    std::printf("idle engine: %.3f s CPU in %u s (%.2f %% of one core), %.1f wake-ups a second\n",
                used, seconds, 100.0 * used / seconds, static_cast<double>(woken) / seconds);
    return 0;
}

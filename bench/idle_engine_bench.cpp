// Starts the engine thread with nothing to do, lets it idle for a few
// seconds and prints the CPU time that its threads used meanwhile. An idle
// loop waits 10 ms per turn, so the figure should stay far below 1 %.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

#include "asyn_frame.h"
#include "ov_os.h"

static double process_cpu_seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int main(int argc, char **argv)
{
    unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 5;
    if (gq_os_init("./") != 0 || start_asyn_frame(nullptr, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "idle_engine: the engine did not start\n");
        return 1;
    }
    double before = process_cpu_seconds();
    sleep(seconds);
    double used = process_cpu_seconds() - before;
    stop_asyn_frame();
    gq_os_uninit();
    std::printf("idle engine: %.3f s CPU in %u s (%.2f %% of one core)\n", used, seconds,
                100.0 * used / seconds);
    return 0;
}

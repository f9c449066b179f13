// Decodes a file's pictures with the player's FFmpeg back end for at most the
// given seconds, handing each on as the player's planar picture (converted,
// or the decoder's own held where it is laid out as that picture), and
// prints "pictures_per_second <n>" and "cpu_seconds <s>": the user and system
// time of that test, which other work on the machine does not stretch as it
// does the wall clock. `ffmpeg -benchmark` starts its figures once it has
// opened and analysed the input, when its libraries' one-time set-up (tables,
// first allocations, symbol binding: about 0.1 s) is behind it; so two tests
// of zero seconds run first, uncounted, and the figures are those of a third.
// Used by bench/player_decode.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "zeb_decoder.h"

namespace
{

double cpu_seconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The CPU seconds of one speed test, or a negative value when it fails.
double timed_test(const char *name, int seconds, int *rate)
{
    double before = cpu_seconds();
    if (dec_do_test(name, seconds, 1, rate) != 1)
        return -1;
    return cpu_seconds() - before;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s FILE SECONDS\n", argv[0]);
        return 2;
    }
    if (dec_init(nullptr) != 1)
        return 1;
    int rate = 0;
    double cpu = -1;
    if (timed_test(argv[1], 0, &rate) >= 0 && timed_test(argv[1], 0, &rate) >= 0)
        cpu = timed_test(argv[1], atoi(argv[2]), &rate);
    dec_uninit();
    if (cpu < 0) {
        fprintf(stderr, "%s: cannot decode %s\n", argv[0], argv[1]);
        return 1;
    }
    printf("pictures_per_second %d\ncpu_seconds %.3f\n", rate, cpu);
    return 0;
}

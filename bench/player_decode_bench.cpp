// Decodes a file's pictures with the player's FFmpeg back end for at most the
// given seconds, converting each to the player's planar picture type, and
// prints "pictures_per_second <n>" and "cpu_seconds <s>" (user and system
// time of the whole test, which other work on the machine does not stretch
// as it does the wall clock). Used by bench/player_decode.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "zeb_decoder.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s FILE SECONDS\n", argv[0]);
        return 2;
    }
    if (dec_init(nullptr) != 1)
        return 1;
    int rate = 0;
    rusage before = {};
    getrusage(RUSAGE_SELF, &before);
    if (dec_do_test(argv[1], atoi(argv[2]), 1, &rate) != 1) {
        fprintf(stderr, "%s: cannot decode %s\n", argv[0], argv[1]);
        return 1;
    }
    rusage after = {};
    getrusage(RUSAGE_SELF, &after);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                 seconds(before.ru_stime);
    dec_uninit();
    printf("pictures_per_second %d\ncpu_seconds %.3f\n", rate, cpu);
    return 0;
}

// Decodes a file's pictures with the player's FFmpeg back end for at most the
// given seconds, converting each to the player's planar picture type, and
// prints "pictures_per_second <n>". Used by bench/player_decode.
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
    if (dec_do_test(argv[1], atoi(argv[2]), 1, &rate) != 1) {
        fprintf(stderr, "%s: cannot decode %s\n", argv[0], argv[1]);
        return 1;
    }
    dec_uninit();
    printf("pictures_per_second %d\n", rate);
    return 0;
}

// nimbra: the host program that launches the engine on Linux.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("nimbra\n");
        return 0;
    }
    std::fprintf(stderr, "usage: nimbra --version\n");
    return 2;
}

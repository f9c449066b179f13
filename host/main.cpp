// nimbra: the host program that launches the engine on Linux.
#include <cstdio>
#include <cstring>

#include "get_command.h"
#include "ov_device.h"
#include "ov_os.h"
#include "ov_peer.h"

// Prints the engine version and this peer's id.
static int print_version(void)
{
    int ret = gq_os_init(nullptr);
    if (ret != 0) {
        std::fprintf(stderr, "nimbra: engine start failed (%d)\n", ret);
        return 1;
    }
    char version[64];
    get_version(version, sizeof version);
    std::printf("nimbra %s\n", version);
    char id[OV_PEERID_LEN + 1];
    ret = get_peerid(id, sizeof id);
    if (ret == 0)
        std::printf("peer id %s\n", id);
    else
        std::printf("peer id unavailable (%d)\n", ret);
    gq_os_uninit();
    return 0;
}

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0)
        return print_version();
    if (argc > 1 && std::strcmp(argv[1], "get") == 0)
        return get_command(argc, argv);
    std::fprintf(stderr, "usage: nimbra --version\n       nimbra get [-d DIR] URL\n");
    return 2;
}

// nimbra: the host program that launches the engine on Linux.
#include <cstdio>
#include <cstring>

#include "data_folder.h"
#include "ov_device.h"
#include "ov_os.h"
#include "ov_peer.h"
#include "task_commands.h"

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
    int first = 1;
    const char *data = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "--data") == 0) {
        data = argv[2];
        first = 3;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: nimbra --version\n"
                             "       nimbra [--data DIR] get|list|pause|resume|remove ...\n");
        return 2;
    }
    std::string folder = data_folder(data);
    if (folder.empty())
        return 1;
    return task_command(folder, argc - first, argv + first);
}

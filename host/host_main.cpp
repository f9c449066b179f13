// The command line that both host programs share.
#include "host_main.h"

#include <cstdio>
#include <cstring>

#include "data_folder.h"
#include "error_words.h"
#include "ov_device.h"
#include "ov_number.h"
#include "ov_os.h"
#include "ov_peer.h"
#include "ov_socket.h"
#include "task_commands.h"

// Prints the application's version beside the engine's, and this peer's id.
static int print_version(void)
{
    int ret = gq_os_init(nullptr);
    if (ret != 0) {
        std::fprintf(stderr, "nimbra: the engine did not start: %s\n", error_text(ret).c_str());
        return 1;
    }
    char version[64];
    get_version(version, sizeof version);
    std::printf("nimbra %s (engine %s)\n", NIMBRA_APP_VERSION, version);
    char id[OV_PEERID_LEN + 1];
    ret = get_peerid(id, sizeof id);
    if (ret == 0)
        std::printf("peer id %s\n", id);
    else
        std::printf("peer id unavailable (%d)\n", ret);
    gq_os_uninit();
    return 0;
}

int host_main(int argc, char **argv, app_runner run_app)
{
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0)
        return print_version();
    int first = 1;
    const char *data = nullptr;
    for (; first + 1 < argc; first += 2) {
        if (std::strcmp(argv[first], "--data") == 0) {
            data = argv[first + 1];
        } else if (std::strcmp(argv[first], "--setting") == 0) {
            // An engine setting for this run, such as a DHT bootstrap node.
            if (!add_engine_setting(argv[first + 1])) {
                std::fprintf(stderr, "nimbra: --setting needs KEY=VALUE\n");
                return 2;
            }
        } else if (std::strcmp(argv[first], "--bind") == 0) {
            // Where the engine's listening sockets bind (every interface by default).
            uint32_t ip = 0;
            if (ov_inet_aton(argv[first + 1], &ip) != 0) {
                std::fprintf(stderr, "nimbra: --bind needs an IPv4 address\n");
                return 2;
            }
            ov_set_default_bind_ip(ip);
        } else {
            break;
        }
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: nimbra --version\n"
                             "       nimbra app [--home DIR] [--system-version V] [--headless] "
                             "[--screenshots DIR] [--script FILE] [nimbra:URL]\n"
                             "       nimbra [--data DIR] [--bind ADDRESS] [--setting KEY=VALUE]... "
                             "get|list|pause|resume|remove|torrent ...\n");
        return 2;
    }
    // The application keeps its engine data under its own home.
    if (std::strcmp(argv[first], "app") == 0)
        return run_app(argc, argv, first);
    std::string folder = data_folder(data);
    if (folder.empty())
        return 1;
    return task_command(folder, argc - first, argv + first);
}

// One file from several mirrors through the manager API, as the application
// does it: a URL task on the first URL, the other URLs added to it with
// gqm_add_server_resource, then a wait for the task's end. Prints the
// seconds from the creation to the end. bench/mirrors runs it beside
// aria2c with the same URLs and reads nginx's log for the bytes each sent.
//   mirrors_bench [--no-net-type] DATA_FOLDER DOWNLOAD_FOLDER URL [URL...]
// --no-net-type: the network type is never given, as by a program that
// does not tell the engine what network it is on.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "gqm_api.h"
#include "ov_net.h"

namespace
{

enum : int { POLL_MS = 20, NETWORK_POLLS = 500 };

// The application gives the engine its network type as the platform
// reports it; this machine's is a fast one (its connection profile and the
// use of further servers depend on it).
bool network_up(bool give_type)
{
    if (give_type)
        gqm_set_net_type(OV_NET_TYPE_WIFI);
    if (gqm_init_network(0) != 0)
        return false;
    for (int i = 0; i < NETWORK_POLLS; ++i) {
        if (gqm_get_network_status() == OV_NET_STATUS_CONNECTED)
            return true;
        usleep(POLL_MS * 1000);
    }
    return false;
}

// Calls fn until it is no longer refused because the manager is busy (its
// task list is still loading).
template <typename Fn> int when_free(Fn fn)
{
    int ret;
    while ((ret = fn()) == GQM_ERR_BUSY)
        usleep(POLL_MS * 1000);
    return ret;
}

int create_task(const char *url, const std::string &folder, uint32_t *id)
{
    GQM_CREATE_TASK create = {};
    create.create_type = GQM_CREATE_URL;
    create.url = url;
    create.url_length = static_cast<uint32_t>(std::strlen(url));
    create.folder_path = folder.c_str();
    create.folder_path_length = static_cast<uint32_t>(folder.size());
    return when_free([&] { return gqm_create_task(&create, id); });
}

int add_mirror(uint32_t id, const char *url)
{
    GQM_SERVER_RESOURCE mirror = {};
    mirror.url = url;
    mirror.url_length = static_cast<uint32_t>(std::strlen(url));
    return when_free([&] { return gqm_add_server_resource(id, &mirror); });
}

// The task's final state (success or failure) with its failure code.
GQM_TASK_INFO wait_end(uint32_t id)
{
    GQM_TASK_INFO info = {};
    for (;;) {
        if (gqm_get_task_info(id, &info) == 0 &&
            (info.state == GQM_TASK_SUCCESS || info.state == GQM_TASK_FAILED))
            return info;
        usleep(POLL_MS * 1000);
    }
}

int run(const std::string &folder, int count, char **urls)
{
    auto start = std::chrono::steady_clock::now();
    uint32_t id = 0;
    int ret = create_task(urls[0], folder, &id);
    if (ret != 0) {
        std::fprintf(stderr, "mirrors: the task was not created (%d)\n", ret);
        return 1;
    }
    for (int i = 1; i < count; ++i) {
        ret = add_mirror(id, urls[i]);
        if (ret != 0) {
            std::fprintf(stderr, "mirrors: %s was not added (%d)\n", urls[i], ret);
            return 1;
        }
    }
    GQM_TASK_INFO info = wait_end(id);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (info.state != GQM_TASK_SUCCESS) {
        std::fprintf(stderr, "mirrors: the task failed (%u)\n", info.failure_code);
        return 1;
    }
    std::printf("%.4f\n", seconds);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    bool give_type = !(argc > 1 && std::strcmp(argv[1], "--no-net-type") == 0);
    if (!give_type) {
        --argc;
        ++argv;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: mirrors_bench [--no-net-type] DATA_FOLDER DOWNLOAD_FOLDER "
                             "URL [URL...]\n");
        return 2;
    }
    std::string data = argv[1];
    if (gqm_init(data.c_str(), static_cast<uint32_t>(data.size())) != 0) {
        std::fprintf(stderr, "mirrors: the manager did not start on %s\n", data.c_str());
        return 1;
    }
    int ret = 1;
    if (network_up(give_type))
        ret = run(argv[2], argc - 3, argv + 3);
    else
        std::fprintf(stderr, "mirrors: the network did not come up\n");
    gqm_uninit();
    ov_uninit_network();
    return ret;
}

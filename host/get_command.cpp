/*
 * Downloads one URL straight through the core engine and blocks until it ends. The arguments
 * become a folder and a URL, the engine is started, and a task is created, started, polled for
 * progress, stopped and deleted before the engine shuts down. Signal handlers share a single flag
 * with the polling loop, so an interrupt still passes through the same orderly teardown.
 */
#include "get_command.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "gq_api.h"
#include "p2sp_task.h"
#include "progress_line.h"

namespace
{

// File scope because a signal handler takes no context argument; nothing resets it, so one signal
// ends the whole command.
std::atomic<bool> g_interrupted{false};

struct GET_ARGS {
    std::string folder = ".";
    std::string url;
};

int usage(void)
{
    std::fprintf(stderr, "usage: nimbra get [-d DIR] URL\n");
    return 2;
}

// A trailing "-d" with no value falls through to the second branch and is refused as an unknown
// option, as is a second URL.
bool parse(int argc, char **argv, GET_ARGS *args)
{
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc)
            args->folder = argv[++i];
        else if (argv[i][0] == '-' || !args->url.empty())
            return false;
        else
            args->url = argv[i];
    }
    return !args->url.empty();
}

// Continues the partial files of the same download in the folder, or starts
// a new one.
int create(const GET_ARGS &args, uint32_t *id, bool *continued)
{
    // Filled by the lookup when a partial pair exists, then passed on as the name the continued
    // task must use.
    char name[512] = "";
    const std::string &url = args.url;
    const std::string &folder = args.folder;
    *continued = pt_find_temporary_pair_by_url(folder.c_str(), url.c_str(), name, sizeof(name));
    if (*continued)
        return gq_create_continue_task_by_url(url.c_str(), url.size(), nullptr, 0, nullptr, 0,
                                              folder.c_str(), folder.size(), name,
                                              std::strlen(name), id);
    return gq_create_new_task_by_url(url.c_str(), url.size(), nullptr, 0, nullptr, 0,
                                     folder.c_str(), folder.size(), nullptr, 0, id);
}

// Polls the snapshot until the task ends or the user interrupts.
GQ_TASK_INFO follow(uint32_t id)
{
    bool terminal = isatty(STDERR_FILENO) != 0;
    ProgressLine line(terminal);
    GQ_TASK_INFO info = {};
    int polls = 0;
    while (!g_interrupted) {
        if (gq_get_task_info(id, &info) == 0) {
            if (info.state != GQ_STATE_RUNNING && info.state != GQ_STATE_IDLE)
                break;
            // A terminal is redrawn at each poll; other output gets every fifth, about one line a
            // second at 200 ms a poll.
            if (terminal || polls % 5 == 0)
                line.show(progress_text(info));
        }
        ++polls;
        usleep(200 * 1000);
    }
    line.finish();
    return info;
}

std::string final_path(const GET_ARGS &args, uint32_t id)
{
    char name[512] = "";
    uint32_t length = sizeof(name);
    if (gq_get_task_file_name(id, name, &length) != 0)
        return "";
    std::string folder = args.folder;
    // "/data" and "/data/" both give "/data/name".
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + name;
}

int run(const GET_ARGS &args)
{
    uint32_t id = 0;
    bool continued = false;
    int ret = create(args, &id, &continued);
    if (ret != 0) {
        std::fprintf(stderr, "nimbra: cannot create the download: %s\n",
                     failure_text(static_cast<uint32_t>(ret)).c_str());
        return 1;
    }
    if (continued)
        std::fprintf(stderr, "continuing the partial download in %s\n", args.folder.c_str());
    ret = gq_start_task(id);
    if (ret != 0) {
        std::fprintf(stderr, "nimbra: cannot start the download: error %d\n", ret);
        // The task exists once created, so it is deleted here even though it never ran.
        gq_delete_task(id);
        return 1;
    }
    GQ_TASK_INFO info = follow(id);
    // Asked for while the task still exists, since its id is of no use after the delete below.
    std::string path = final_path(args, id);
    gq_stop_task(id);
    gq_delete_task(id);
    // Tested before the state, because an interrupted poll leaves a snapshot that may still say
    // running, which is no failure.
    if (g_interrupted) {
        std::fprintf(stderr, "nimbra: interrupted; run the same command to continue\n");
        return 130;
    }
    if (info.state != GQ_STATE_SUCCESS) {
        std::fprintf(stderr, "nimbra: download failed: %s\n",
                     failure_text(info.failure_code).c_str());
        return 1;
    }
    // The path alone goes to stdout and messages go to stderr, so a script can capture it.
    std::printf("%s\n", path.c_str());
    return 0;
}

} // namespace

int get_command(int argc, char **argv)
{
    GET_ARGS args;
    if (!parse(argc, argv, &args))
        return usage();
    // Installed before the engine starts: a signal during startup stays recorded, and the polling
    // loop then ends without a single look.
    std::signal(SIGINT, [](int) { g_interrupted = true; });
    std::signal(SIGTERM, [](int) { g_interrupted = true; });
    int ret = gq_init(nullptr);
    if (ret != 0) {
        std::fprintf(stderr, "nimbra: engine start failed (%d)\n", ret);
        return 1;
    }
    ret = run(args);
    gq_uninit();
    return ret;
}

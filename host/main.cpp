// nimbra: the host program that launches the engine on Linux.
//
// The task commands need the engine alone; the application needs the UI
// kit, the browser engine and the media libraries besides, hundreds of
// shared libraries whose loading alone costs a short download several times
// over. So `nimbra app` runs nimbra-app, built beside this program, with
// the same command line.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host_main.h"

static int exec_app(int, char **argv, int)
{
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        std::fprintf(stderr, "nimbra: cannot find this program's folder: %s\n", std::strerror(errno));
        return 1;
    }
    self[length] = '\0';
    std::string app = self;
    app = app.substr(0, app.rfind('/') + 1) + "nimbra-app";
    execv(app.c_str(), argv);
    std::fprintf(stderr, "nimbra: cannot run %s: %s\n", app.c_str(), std::strerror(errno));
    return 1;
}

int main(int argc, char **argv)
{
    return host_main(argc, argv, exec_app);
}

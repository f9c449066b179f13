// nimbra-app: the host program with the whole application linked in, which
// `nimbra app` runs. Its command line is nimbra's.
#include <unistd.h>

#include "app_command.h"
#include "fnd_dispatch.h"
#include "host_main.h"

namespace
{

enum : int { DRAIN_LOOKS = 500, DRAIN_LOOK_US = 10000 };

// Work the application put on the global queue (saves of the user's data
// among it) ends before the program's statics, the user defaults among
// them, are destroyed under it; bounded, so that a stuck worker cannot keep
// the program from ending.
void drain_global_queue(void)
{
    for (int i = 0; i < DRAIN_LOOKS && fnd::dispatchGlobalBusy() != 0; ++i)
        usleep(DRAIN_LOOK_US);
}

int run_app(int argc, char **argv, int first)
{
    int status = app_command(argc - first, argv + first);
    drain_global_queue();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    return host_main(argc, argv, run_app);
}

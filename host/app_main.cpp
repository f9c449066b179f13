// nimbra-app: the host program with the whole application linked in, which
// `nimbra app` runs. Its command line is nimbra's.
#include "app_command.h"
#include "host_main.h"

static int run_app(int argc, char **argv, int first)
{
    return app_command(argc - first, argv + first);
}

int main(int argc, char **argv)
{
    return host_main(argc, argv, run_app);
}

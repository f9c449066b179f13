// The command line that both host programs share: the options before the
// command, --version, and the task commands; `app` goes to the runner the
// program brings.
#pragma once

// Runs `nimbra app`: argv[first] is "app", the options before it are
// already applied to this process.
using app_runner = int (*)(int argc, char **argv, int first);

int host_main(int argc, char **argv, app_runner run_app);

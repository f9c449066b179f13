// `nimbra app`: the whole application on its home, in a window or headless.
#pragma once

// argv[0] is "app". Answers the process's exit status.
int app_command(int argc, char **argv);

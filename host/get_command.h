// `nimbra get [-d DIR] URL`: one download through the core engine API.
#pragma once

// Exit status: 0 when the file is complete, 1 when the engine failed it,
// 2 for bad usage, 130 when interrupted (the partial files stay to continue).
int get_command(int argc, char **argv);

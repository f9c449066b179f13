// Files the peer networks keep between runs (the Kad and DHT tables, the
// eD2k server list) live in the engine's data folder ("system.system_path"),
// not in whatever folder the process happens to run in.
#pragma once

#include <cstdint>

// name as a path: itself when absolute or when no data folder is set, else
// inside the data folder (a leading "./" dropped).
void dk_data_file_path(const char *name, char *out, uint32_t size);

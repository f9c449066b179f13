// The engine's data folder (task list, settings): --data DIR, else
// $XDG_DATA_HOME/nimbra, else ~/.local/share/nimbra; made when missing.
#pragma once

#include <string>

// The folder, or an empty string (with the reason on stderr) when it can
// be neither found nor made.
std::string data_folder(const char *option);

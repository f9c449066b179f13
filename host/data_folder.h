// The engine's data folder (task list, settings): --data DIR, else
// $XDG_DATA_HOME/nimbra, else ~/.local/share/nimbra; made when missing.
#pragma once

#include <string>

// The folder, or an empty string (with the reason on stderr) when it can
// be neither found nor made.
std::string data_folder(const char *option);

// mkdir -p with mode for each folder it makes (the umask applies); false
// with errno set when path cannot be made or is not a folder.
bool make_folders(const std::string &path, unsigned mode);

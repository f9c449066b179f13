/*
 * Settles one path from an option and the environment, strips its trailing slashes, then makes
 * each missing folder along it and checks that the result is a folder. A failure travels back
 * through errno into a line on stderr, and the caller gets an empty string.
 */
#include "data_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error_words.h"

bool make_folders(const std::string &path, unsigned mode)
{
    // Starting at 1 skips the root slash: /a/b tries /a, then /a/b.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also comes from a plain file, so the finished path is checked to be a folder.
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

std::string data_folder(const char *option)
{
    std::string path;
    const char *xdg = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    if (option != nullptr)
        path = option;
    else if (xdg != nullptr && xdg[0] == '/')
        path = std::string(xdg) + "/nimbra";
    else if (home != nullptr && home[0] == '/')
        path = std::string(home) + "/.local/share/nimbra";
    if (path.empty()) {
        std::fprintf(stderr, "nimbra: no data folder: set HOME or give --data DIR\n");
        return "";
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // Private to the user: the task list holds cookies.
    if (!make_folders(path, 0700)) {
        std::fprintf(stderr, "nimbra: cannot make the data folder %s: %s\n", path.c_str(),
                     error_text(errno, {path, ""}).c_str());
        return "";
    }
    return path;
}

// Scratch space for fuzz targets whose parsers read files: one folder per
// process, made on first use and removed with everything in it at exit, so
// neither the replay tests nor long fuzz runs leave files behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ov_path.h"

inline const char *fuzz_scratch_dir(void)
{
    // A plain array: it outlives the exit handler that removes the folder.
    static char dir[] = "/tmp/nimbra_fuzz.XXXXXX";
    static const bool made = [] {
        if (mkdtemp(dir) == nullptr)
            abort();
        std::atexit([] { ov_recursive_rmdir(dir); });
        return true;
    }();
    (void)made;
    return dir;
}

// Writes data to the file name in the scratch folder; returns its path.
inline std::string fuzz_write_file(const char *name, const uint8_t *data, size_t size)
{
    std::string path = std::string(fuzz_scratch_dir()) + "/" + name;
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size)
        abort();
    std::fclose(file);
    return path;
}

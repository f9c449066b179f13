/*
 * Gives a test a uniquely named folder that lives as long as its TempDir, plus free functions that
 * read and write whole files and run shell commands. File errors are not thrown: reads give an
 * empty or shorter string, and writes report through the stream state.
 */
#include "temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ovtest.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable string. path_ is set only
    // on success and is otherwise empty.
    if (mkdtemp(pattern.data()))
        path_ = pattern;
}

TempDir::~TempDir()
{
    // Passing an error_code keeps file system errors from being thrown out of the destructor.
    std::error_code ignored;
    // Restore write access first so that tests which made a folder read-only
    // still leave nothing behind.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string &name) const
{
    return path_ + "/" + name;
}

std::string TempDir::write(const std::string &name, const std::string &data) const
{
    std::string path = file(name);
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    write_whole_file(path, data);
    return path;
}

std::string read_whole_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string read_file_part(const std::string &path, uint64_t offset, uint64_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string part(length, '\0');
    in.read(part.data(), static_cast<std::streamsize>(length));
    // Cut to what was really read: offset 8 and length 5 in a 10-byte file give 2 bytes, and an
    // unreadable file gives none.
    part.resize(static_cast<size_t>(in.gcount()));
    return part;
}

bool write_whole_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so a write that fails only then still shows in good().
    out.close();
    return out.good();
}

int run_command(const std::string &command, std::string *out)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char piece[4096];
    size_t n;
    // The output is drained even when out is null, so that the command cannot block on a full
    // pipe.
    while ((n = fread(piece, 1, sizeof piece, pipe)) > 0) {
        if (out)
            out->append(piece, n);
    }
    int status = pclose(pipe);
    // -1 stands both for a shell that could not be started and for one ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

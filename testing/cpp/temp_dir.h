// A scratch folder for a test, removed with everything in it at the end.
#pragma once

#include <cstdint>
#include <string>

class TempDir
{
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string &name) const;
    // Writes data to file(name), making the folders on the way; gives the path.
    std::string write(const std::string &name, const std::string &data) const;

  private:
    std::string path_;
};

// Whole content of a file ("" when it cannot be read) and a file write.
std::string read_whole_file(const std::string &path);
// length bytes from offset (fewer where the file ends first).
std::string read_file_part(const std::string &path, uint64_t offset, uint64_t length);
bool write_whole_file(const std::string &path, const std::string &data);
// Runs a shell command, returning its exit status and (optionally) stdout.
int run_command(const std::string &command, std::string *out = nullptr);

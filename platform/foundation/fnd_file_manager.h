// Files and folders of the application: its home folder with the Documents,
// Library and Library/Caches folders, and the file operations the
// application layer needs. Paths are plain texts; nothing here throws.
#pragma once

#include <cstdint>
#include <string>

namespace fnd
{

// The application's home folder: set by the host (or a test); by default
// $HOME/.local/share/nimbra.
void setHomeDirectory(const std::string &path);
std::string homeDirectory();
std::string documentsDirectory(); // home/Documents
std::string libraryDirectory();   // home/Library
std::string cachesDirectory();    // home/Library/Caches

// path + "/" + name, without doubling a "/".
std::string appendPathComponent(const std::string &path, const std::string &name);
// The text before the last "/" ("" when there is none).
std::string deletingLastPathComponent(const std::string &path);

bool fileExists(const std::string &path, bool *is_directory = nullptr);
// Size of a regular file; -1 when absent.
int64_t fileSize(const std::string &path);
// Every missing folder of path (mode 0755); true when it exists afterwards.
bool createDirectories(const std::string &path);
// Creates (or truncates) a file with contents; false on failure.
bool createFile(const std::string &path, const std::string &contents, unsigned mode = 0644);
// How far an atomic write is carried before it returns.
enum class WriteDurability {
    // Forced to storage with its folder: it survives a power loss.
    Stored,
    // Left to the page cache: a crash of the process still leaves the old
    // or the new file whole, but a power loss may bring the old one back.
    Replaced,
};
// Writes a temporary file beside path with the given mode and renames it
// over path: readers see the old or the new file, never a part.
bool writeFileAtomically(const std::string &path, const std::string &contents,
                         unsigned mode = 0600,
                         WriteDurability durability = WriteDurability::Stored);
bool readWholeFile(const std::string &path, std::string *out);
bool appendToFile(const std::string &path, const char *data, size_t len);
// Renames from over to (replacing a file there); falls back to copy and
// delete across file systems.
bool moveItem(const std::string &from, const std::string &to);
// Removes a file, or a folder with everything in it; true when it is gone.
bool removeItem(const std::string &path);

} // namespace fnd

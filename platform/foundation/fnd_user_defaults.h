// User defaults: the application's small persisted settings, one key per
// item, kept in one archive file that is rewritten atomically with mode
// 0600 on every change (it may hold account details). A change is in the
// file at once, whole even if the process crashes next; it is forced to
// storage only by synchronize(), which the application calls when it goes
// to the background or ends: a start that changes a dozen keys would
// otherwise wait for a dozen disk flushes before its first screen.
#pragma once

#include <mutex>
#include <string>

#include "fnd_file_manager.h"
#include "fnd_value.h"

namespace fnd
{

class UserDefaults
{
  public:
    // Loads path when it exists; a damaged file counts as empty (it is
    // replaced on the next change).
    explicit UserDefaults(std::string path);

    // The application's defaults, in the Library/Preferences folder of the
    // home folder unless setStandardPath chose another file first.
    static UserDefaults &standard();
    // Drops the current standard defaults: no thread may still use them.
    static void setStandardPath(const std::string &path);

    Value objectForKey(const std::string &key) const;
    // False when the value cannot be stored (an object) or the file cannot
    // be written; the value is kept in memory either way unless it is an object.
    bool setObject(const std::string &key, const Value &value);
    bool removeObjectForKey(const std::string &key);

    std::string stringForKey(const std::string &key) const;
    int64_t integerForKey(const std::string &key) const;
    bool boolForKey(const std::string &key) const;
    double doubleForKey(const std::string &key) const;

    // Reads the file again (changes of another process).
    void reload();
    // Writes the file now and forces it to storage.
    bool synchronize();
    const std::string &path() const { return path_; }

  private:
    bool save(WriteDurability durability);

    mutable std::mutex mutex_;
    std::string path_;
    Value values_;
};

} // namespace fnd

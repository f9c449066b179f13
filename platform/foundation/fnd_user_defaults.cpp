/*
 * Keeps a dictionary of settings in memory and writes the whole of it to one archive file after
 * each key is set or removed. The typed getters convert what objectForKey answers. Each instance
 * guards its values with its own mutex, while a separate one guards the shared instance and its
 * path.
 */
#include "fnd_user_defaults.h"

#include "fnd_archive.h"
#include "fnd_file_manager.h"

namespace fnd
{

static std::mutex g_standard_mutex;
static std::string g_standard_path;
// Never destroyed at exit: the global queue's workers may still be writing
// through it while the process ends.
static UserDefaults *g_standard;

UserDefaults::UserDefaults(std::string path) : path_(std::move(path))
{
    reload();
}

UserDefaults &UserDefaults::standard()
{
    std::lock_guard<std::mutex> lock(g_standard_mutex);
    if (!g_standard) {
        std::string path = g_standard_path;
        if (path.empty()) {
            std::string dir = appendPathComponent(libraryDirectory(), "Preferences");
            createDirectories(dir);
            path = appendPathComponent(dir, "defaults.archive");
        }
        g_standard = new UserDefaults(path);
    }
    return *g_standard;
}

void UserDefaults::setStandardPath(const std::string &path)
{
    std::lock_guard<std::mutex> lock(g_standard_mutex);
    g_standard_path = path;
    delete g_standard;
    g_standard = nullptr;
}

// A readable archive whose top value is not a dictionary also counts as empty, so values_ holds a
// dictionary from the constructor on.
void UserDefaults::reload()
{
    Value loaded;
    if (!archiveReadFile(path_, &loaded) || !loaded.isDictionary())
        loaded = Value(Dictionary());
    std::lock_guard<std::mutex> lock(mutex_);
    values_ = std::move(loaded);
}

// Answers a copy, since a reference into values_ would be used after the lock is gone.
Value UserDefaults::objectForKey(const std::string &key) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return values_[key];
}

bool UserDefaults::setObject(const std::string &key, const Value &value)
{
    if (value.isNull())
        return removeObjectForKey(key);
    // The encoded text is thrown away; it only shows whether the value can be stored. An
    // unstorable one must stay out of values_, because save writes the whole dictionary.
    std::string probe;
    if (!archiveEncode(value, &probe))
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    values_.set(key, value);
    return save(WriteDurability::Replaced);
}

bool UserDefaults::removeObjectForKey(const std::string &key)
{
    std::lock_guard<std::mutex> lock(mutex_);
    values_.remove(key);
    return save(WriteDurability::Replaced);
}

std::string UserDefaults::stringForKey(const std::string &key) const
{
    return objectForKey(key).asString();
}
int64_t UserDefaults::integerForKey(const std::string &key) const
{
    return objectForKey(key).asInt();
}
bool UserDefaults::boolForKey(const std::string &key) const
{
    return objectForKey(key).asBool();
}
double UserDefaults::doubleForKey(const std::string &key) const
{
    return objectForKey(key).asDouble();
}

bool UserDefaults::synchronize()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return save(WriteDurability::Stored);
}

// The caller must hold mutex_; locking it again here would deadlock, as std::mutex is not
// recursive.
bool UserDefaults::save(WriteDurability durability)
{
    return archiveWriteFile(values_, path_, 0600, durability);
}

} // namespace fnd

/*
 * Finds resource files under a bundle's folder and reads values from its Info.json. One
 * replaceable main bundle serves the whole process, and nested bundles are found through the same
 * resource lookup.
 */
#include "ui_bundle.h"

#include "fnd_file_manager.h"
#include "fnd_json.h"

namespace ui
{

namespace
{

std::unique_ptr<Bundle> &mainSlot()
{
    static std::unique_ptr<Bundle> bundle = std::make_unique<Bundle>(".");
    return bundle;
}

bool isSafeName(const std::string &name)
{
    // A resource name never leaves the bundle's folder.
    return !name.empty() && name.find("..") == std::string::npos && name[0] != '/';
}

} // namespace

Bundle::Bundle(std::string path) : path_(std::move(path)) {}

Bundle &Bundle::main()
{
    return *mainSlot();
}

// Replacing the slot destroys the previous bundle, so a reference obtained earlier from main()
// must not be used afterwards.
void Bundle::setMainPath(const std::string &path)
{
    mainSlot() = std::make_unique<Bundle>(path);
}

std::string Bundle::pathForResource(const std::string &name, const std::string &type,
                                    const std::string &subdirectory) const
{
    // Joined before the check so that the type is examined too: "photo." with type "png" becomes
    // "photo..png" and is refused.
    std::string file = type.empty() ? name : name + "." + type;
    if (!isSafeName(file) || (!subdirectory.empty() && !isSafeName(subdirectory)))
        return "";
    std::string folder =
        subdirectory.empty() ? path_ : fnd::appendPathComponent(path_, subdirectory);
    std::string path = fnd::appendPathComponent(folder, file);
    // Required by the call but not examined: a folder counts as found, which nestedBundle depends
    // on.
    bool is_directory = false;
    if (!fnd::fileExists(path, &is_directory))
        return "";
    return path;
}

fnd::Value Bundle::infoValue(const std::string &key) const
{
    if (!info_loaded_) {
        // Set before reading, so a missing or unreadable file is tried once and not on every
        // lookup.
        info_loaded_ = true;
        std::string text;
        if (fnd::readWholeFile(fnd::appendPathComponent(path_, "Info.json"), &text))
            fnd::jsonParse(text, &info_);
    }
    return info_[key];
}

std::shared_ptr<Bundle> Bundle::nestedBundle(const std::string &name) const
{
    std::string path = pathForResource(name, "bundle");
    bool is_directory = false;
    // A plain file with the bundle's name also passes the lookup, hence the folder test.
    if (path.empty() || !fnd::fileExists(path, &is_directory) || !is_directory)
        return nullptr;
    return std::make_shared<Bundle>(path);
}

} // namespace ui

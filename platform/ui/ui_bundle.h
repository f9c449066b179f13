// A bundle is a resources folder: the main bundle stands for the
// application's package. Resources are found by name and type (and an
// optional sub folder); its Info values come from "Info.json" in the folder;
// a nested bundle is a sub folder named "NAME.bundle".
#pragma once

#include <memory>
#include <string>

#include "fnd_value.h"

namespace ui
{

class Bundle
{
  public:
    explicit Bundle(std::string path);

    // The main bundle; its folder is set by the host (or a test).
    static Bundle &main();
    static void setMainPath(const std::string &path);

    const std::string &path() const { return path_; }
    // The resource's path when such a file exists, else "". The type may be
    // empty when the name carries its extension.
    std::string pathForResource(const std::string &name, const std::string &type,
                                const std::string &subdirectory = "") const;
    // A value of Info.json's top-level dictionary; null when absent.
    fnd::Value infoValue(const std::string &key) const;
    // The nested bundle "name.bundle"; null when there is no such folder.
    std::shared_ptr<Bundle> nestedBundle(const std::string &name) const;

  private:
    std::string path_;
    mutable bool info_loaded_ = false;
    mutable fnd::Value info_;
};

} // namespace ui

// Small path texts that the kit's file screens share.
#pragma once

#include <algorithm>
#include <string>

namespace ui
{

// The name after the last "/", trailing slashes aside.
inline std::string lastPathComponent(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The last component's extension, lower-cased ("" when it has none).
inline std::string lowercasePathExtension(const std::string &path)
{
    std::string name = lastPathComponent(path);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return "";
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

} // namespace ui

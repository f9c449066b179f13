/*
 * Presents a folder of pictures as albums and gives each picture a reference URL that can be
 * turned back into a file path. Albums are the folder itself and its direct subfolders, and their
 * names are paths relative to the folder, the form the URLs carry. Turning a URL back accepts just
 * what an album listing could contain. The asset lookup builds on this and posts its answer to the
 * main run loop. The chosen folder is shared state behind a mutex, and the set of picture
 * extensions is built once from gdk-pixbuf.
 */
#include "ui_photo_library.h"

#include <dirent.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

#include "fnd_file_manager.h"
#include "fnd_run_loop.h"
#include "ui_path.h"

namespace ui
{

namespace
{

constexpr const char *kUrlPrefix = "assets-library://asset/asset.";

std::mutex g_folder_mutex;
std::string g_folder; // guarded by g_folder_mutex; empty: the default

// The extensions of every picture format gdk-pixbuf reads here.
const std::set<std::string> &pictureExtensions()
{
    // Filled on the first call; the language makes that initialisation run once even with several
    // threads.
    static const std::set<std::string> extensions = [] {
        std::set<std::string> out;
        GSList *formats = gdk_pixbuf_get_formats();
        for (GSList *f = formats; f; f = f->next) {
            gchar **list =
                gdk_pixbuf_format_get_extensions(static_cast<GdkPixbufFormat *>(f->data));
            for (gchar **e = list; e && *e; e++)
                out.insert(lowercasePathExtension(std::string(".") + *e));
            g_strfreev(list);
        }
        // Frees just the list nodes; the formats belong to gdk-pixbuf.
        g_slist_free(formats);
        return out;
    }();
    return extensions;
}

// A folder's entries that are regular files (pictures) or folders, without
// hidden ones or links, by name. False when it cannot be read.
bool listFolder(const std::string &path, std::vector<std::string> *pictures,
                std::vector<std::string> *folders)
{
    // A null folders means that only pictures are wanted.
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return false;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        struct stat st;
        // lstat does not follow links, so a link counts as neither file nor folder and drops out
        // below. An entry that vanished since readdir is skipped too.
        if (lstat(fnd::appendPathComponent(path, name).c_str(), &st) != 0)
            continue;
        if (S_ISREG(st.st_mode) && PhotoLibrary::isPictureFileName(name))
            pictures->push_back(name);
        else if (S_ISDIR(st.st_mode) && folders)
            folders->push_back(name);
    }
    closedir(dir);
    // readdir promises no order. The sort goes by bytes, so "Z.png" comes before "a.png".
    std::sort(pictures->begin(), pictures->end());
    if (folders)
        std::sort(folders->begin(), folders->end());
    return true;
}

// Returns the first match still escaped, or "" when the key is missing. For "id=a&ext=PNG" and
// "ext", the first pair ends at 4, the next starts at 5 and yields "PNG".
std::string queryValue(const std::string &query, const std::string &key)
{
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string pair = query.substr(start, end - start);
        // The "=" is part of the comparison, so that "id" does not match "idx=1".
        if (pair.compare(0, key.size() + 1, key + "=") == 0)
            return pair.substr(key.size() + 1);
        // After the last pair this is one past the size, which ends the loop.
        start = end + 1;
    }
    return "";
}

// Folder names and a file name: no empty, "." or ".." component.
bool safeRelativePath(const std::string &path, std::vector<std::string> *components)
{
    // A NUL is refused because C file calls would see only the text before it.
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    while (true) {
        size_t end = path.find('/', start);
        // "a/b.png" gives "a" and "b.png"; "a//b.png" and "a/" each have an empty part and fail.
        // On failure components may already hold earlier parts.
        std::string part = path.substr(start, end == std::string::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        components->push_back(part);
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

} // namespace

std::string PhotoLibrary::folder()
{
    {
        // The lock covers the copy into the return value, so a setFolder on another thread cannot
        // change the string midway.
        std::lock_guard<std::mutex> lock(g_folder_mutex);
        if (!g_folder.empty())
            return g_folder;
    }
    // Null when the user has no pictures directory configured; "Pictures" under the home folder
    // then stands in.
    if (const char *pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES))
        return pictures;
    const char *home = getenv("HOME");
    return fnd::appendPathComponent(home ? home : "/", "Pictures");
}

void PhotoLibrary::setFolder(std::string path)
{
    std::lock_guard<std::mutex> lock(g_folder_mutex);
    // An empty path brings the default back.
    g_folder = std::move(path);
}

bool PhotoLibrary::isAvailable()
{
    DIR *dir = opendir(folder().c_str());
    if (!dir)
        return false;
    closedir(dir);
    return true;
}

bool PhotoLibrary::albums(std::vector<PhotoAlbum> *out)
{
    out->clear();
    std::string root = folder();
    std::vector<std::string> pictures, folders;
    if (!listFolder(root, &pictures, &folders))
        return false;
    // The root's own pictures form an album with an empty relative path, so their names need no
    // prefix.
    if (!pictures.empty())
        out->push_back({lastPathComponent(root), "", pictures});
    for (const std::string &sub : folders) {
        std::vector<std::string> inside;
        // The null keeps the listing one level deep. A subfolder that cannot be read or has no
        // pictures is left out without failing the whole call.
        if (!listFolder(fnd::appendPathComponent(root, sub), &inside, nullptr) || inside.empty())
            continue;
        for (std::string &name : inside)
            name = sub + "/" + name;
        out->push_back({sub, sub, std::move(inside)});
    }
    return true;
}

std::string PhotoLibrary::referenceURL(const std::string &relativePath)
{
    std::string ext = lowercasePathExtension(relativePath);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // Escaping covers "/", "&" and spaces, so the id cannot be cut short at an "&" when read back:
    // "Trip/a b.jpg" becomes "Trip%2Fa%20b.jpg", with "JPG" as its extension.
    gchar *escaped = g_uri_escape_string(relativePath.c_str(), nullptr, FALSE);
    std::string url = std::string(kUrlPrefix) + ext + "?id=" + escaped + "&ext=" + ext;
    g_free(escaped);
    return url;
}

// Returns "" for whatever does not lead to a listed kind of file. The extension in the URL is not
// compared; the one in the id decides.
std::string PhotoLibrary::pathForReferenceURL(const std::string &url)
{
    std::string prefix = kUrlPrefix;
    size_t question = url.find('?');
    if (url.compare(0, prefix.size(), prefix) != 0 || question == std::string::npos)
        return "";
    std::string id = queryValue(url.substr(question + 1), "id");
    gchar *unescaped = g_uri_unescape_string(id.c_str(), nullptr);
    // Null means a malformed escape, such as "%zz".
    if (!unescaped)
        return "";
    std::string relative = unescaped;
    g_free(unescaped);
    // Only what an album can hold: a picture, alone or in one subfolder.
    std::vector<std::string> components;
    if (!safeRelativePath(relative, &components) || components.size() > 2 ||
        components.back()[0] == '.' || !PhotoLibrary::isPictureFileName(components.back()))
        return "";
    std::string path = folder();
    for (size_t i = 0; i < components.size(); i++) {
        path = fnd::appendPathComponent(path, components[i]);
        struct stat st;
        bool last = i + 1 == components.size();
        // Checked at each step without following links, as in listFolder: the last component must
        // be a regular file, the one before it a real folder.
        if (lstat(path.c_str(), &st) != 0 || (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)))
            return "";
    }
    return path;
}

bool PhotoLibrary::isPictureFileName(const std::string &name)
{
    // Goes by the name alone; the file is not opened.
    return pictureExtensions().count(lowercasePathExtension(name)) != 0;
}

ImagePtr PhotoLibrary::thumbnail(const std::string &path, Size box)
{
    GError *error = nullptr;
    // TRUE keeps the proportions: a 400 by 200 picture in a 100 by 100 box becomes 100 by 50. A
    // box side below 1 is raised to 1.
    GdkPixbuf *scaled =
        gdk_pixbuf_new_from_file_at_scale(path.c_str(), std::max(1, static_cast<int>(box.width)),
                                          std::max(1, static_cast<int>(box.height)), TRUE, &error);
    if (!scaled) {
        g_clear_error(&error);
        return nullptr;
    }
    // Both branches yield a reference of their own, so scaled can be released right after. Added
    // alpha is opaque, as FALSE turns no colour transparent.
    GdkPixbuf *rgba = gdk_pixbuf_get_has_alpha(scaled)
                          ? g_object_ref(scaled)
                          : gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
    g_object_unref(scaled);
    if (!rgba)
        return nullptr;
    int width = gdk_pixbuf_get_width(rgba), height = gdk_pixbuf_get_height(rgba);
    int stride = gdk_pixbuf_get_rowstride(rgba);
    const guint8 *pixels = gdk_pixbuf_read_pixels(rgba);
    std::vector<uint8_t> packed(static_cast<size_t>(width) * height * 4);
    // Source rows may be padded, so they are copied one by one: at width 50, row y starts at y *
    // stride in the source and at y * 200 in packed.
    for (int y = 0; y < height; y++)
        std::copy_n(pixels + static_cast<size_t>(y) * stride, static_cast<size_t>(width) * 4,
                    packed.begin() + static_cast<ptrdiff_t>(y) * width * 4);
    g_object_unref(rgba);
    return Image::fromRgba(packed.data(), packed.size(), width, height);
}

std::string AssetRepresentation::filename() const
{
    return lastPathComponent(path_);
}

int64_t AssetRepresentation::size() const
{
    return fnd::fileSize(path_);
}

fnd::Data AssetRepresentation::data() const
{
    std::string bytes;
    // An unreadable file gives the same empty data as an empty one.
    if (!fnd::readWholeFile(path_, &bytes))
        return {};
    return fnd::Data(bytes.begin(), bytes.end());
}

void AssetsLibrary::assetForURL(const std::string &url,
                                std::function<void(std::shared_ptr<Asset>)> result,
                                std::function<void(const fnd::Error &)> failure)
{
    // Checked first, because an unreadable library and an unknown URL would both give an empty
    // path below. The first goes to failure, the second to result with a null asset.
    if (!PhotoLibrary::isAvailable()) {
        fnd::Error error{kAssetsLibraryErrorDomain, kAssetsLibraryAccessDeniedError,
                         "the photo library cannot be read"};
        fnd::RunLoop::main().post([failure = std::move(failure), error] {
            if (failure)
                failure(error);
        });
        return;
    }
    std::string path = PhotoLibrary::pathForReferenceURL(url);
    auto asset = path.empty() ? nullptr : std::make_shared<Asset>(url, path);
    fnd::RunLoop::main().post([result = std::move(result), asset] {
        if (result)
            result(asset);
    });
}

} // namespace ui

// The device's photo library, kept as a folder of pictures: the folder's
// own pictures form its first album, each subfolder that holds pictures
// another. The folder is a setting (the user's Pictures folder unless the
// host chose another). Photos are named by reference URLs that the assets
// library resolves back to the file's name and bytes; a URL never reaches
// outside the folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd_value.h"
#include "ui_image.h"

namespace ui
{

struct PhotoAlbum {
    std::string name;
    std::string folder;              // relative to the library, "" for its own pictures
    std::vector<std::string> photos; // relative to the library, by name
};

class PhotoLibrary
{
  public:
    // The XDG pictures folder (~/Pictures when none is set) until set.
    static std::string folder();
    static void setFolder(std::string path);
    // The folder can be read.
    static bool isAvailable();
    // The albums, the folder's own first, then the subfolders by name;
    // hidden entries and symbolic links are left out. False when the
    // folder cannot be read.
    static bool albums(std::vector<PhotoAlbum> *out);

    // "assets-library://asset/asset.JPG?id=<escaped relative path>&ext=JPG"
    static std::string referenceURL(const std::string &relativePath);
    // The picture file a reference URL names inside the folder; empty when
    // it names none (another URL, a path leaving the folder, a link, a file
    // gone or not a picture).
    static std::string pathForReferenceURL(const std::string &url);

    // The name ends in an extension of a picture format that can be read.
    static bool isPictureFileName(const std::string &name);

    // A picture decoded at no more than `box` (aspect kept); null when the
    // file is no picture.
    static ImagePtr thumbnail(const std::string &path, Size box);
};

// One photo's file, as the assets library hands it out.
class AssetRepresentation
{
  public:
    explicit AssetRepresentation(std::string path) : path_(std::move(path)) {}
    // The file's name in the library.
    std::string filename() const;
    int64_t size() const;
    // The file's bytes; empty when it cannot be read any more.
    fnd::Data data() const;
    ImagePtr fullResolutionImage() const { return Image::fromFile(path_); }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

class Asset
{
  public:
    Asset(std::string url, std::string path) : url_(std::move(url)), path_(std::move(path)) {}
    const std::string &url() const { return url_; }
    std::shared_ptr<AssetRepresentation> defaultRepresentation() const
    {
        return std::make_shared<AssetRepresentation>(path_);
    }

  private:
    std::string url_;
    std::string path_;
};

inline constexpr const char *kAssetsLibraryErrorDomain = "ALAssetsLibraryErrorDomain";
// The library cannot be reached (the folder cannot be read).
inline constexpr int kAssetsLibraryAccessDeniedError = -3311;

class AssetsLibrary
{
  public:
    // Answers on the main run loop, later: the asset, or null when the URL
    // names no photo of the library; failure when the folder cannot be read.
    void assetForURL(const std::string &url, std::function<void(std::shared_ptr<Asset>)> result,
                     std::function<void(const fnd::Error &)> failure);
};

} // namespace ui

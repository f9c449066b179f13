// The photo picker over the photo library: a navigation controller whose
// root lists the albums and whose second level is an album's photo grid
// (a view whose first subview is the grid's scroll view). A tap on a photo
// answers the full-size picture and its reference URL.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui_navigation_controller.h"
#include "ui_photo_library.h"
#include "ui_scroll_view.h"
#include "ui_table_view_controller.h"

namespace ui
{

class ImagePickerController;

enum class ImagePickerSourceType { PhotoLibrary, Camera, SavedPhotosAlbum };

inline constexpr const char *kMediaTypeImage = "public.image";

// What a pick answers: the media type, the full-size picture and the
// reference URL that the assets library resolves.
struct ImagePickerInfo {
    std::string mediaType;
    ImagePtr originalImage;
    std::string referenceURL;
};

// Every call optional; the navigation calls come as for any navigation
// controller.
class ImagePickerControllerDelegate : public NavigationControllerDelegate
{
  public:
    virtual void imagePickerDidFinishPicking(ImagePickerController &, const ImagePickerInfo &) {}
};

class ImagePickerController : public NavigationController
{
  public:
    ImagePickerController();
    const char *className() const override { return "UIImagePickerController"; }

    // The library and the saved-photos album are the photo folder; there is
    // no camera.
    static bool isSourceTypeAvailable(ImagePickerSourceType type);
    ImagePickerSourceType sourceType() const { return source_type_; }
    void setSourceType(ImagePickerSourceType type) { source_type_ = type; }

    void setPickerDelegate(const std::shared_ptr<ImagePickerControllerDelegate> &delegate);
    std::shared_ptr<ImagePickerControllerDelegate> pickerDelegate() const
    {
        return picker_delegate_.lock();
    }

    // What a tap on a photo of the grid does.
    void pick(const std::string &relativePath);

  private:
    ImagePickerSourceType source_type_ = ImagePickerSourceType::PhotoLibrary;
    std::weak_ptr<ImagePickerControllerDelegate> picker_delegate_;
};

// The root of the picker: one row per album with its first photo and its
// photo count; a tap shows the album's grid.
class PhotoAlbumListController : public TableViewController
{
  public:
    const char *className() const override { return "PLAlbumListController"; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    const std::vector<PhotoAlbum> &albums() const { return albums_; }

    int numberOfRowsInSection(TableView &, int) override;
    TableViewCellPtr cellForRowAtIndexPath(TableView &table, const IndexPath &path) override;
    double heightForRowAtIndexPath(TableView &, const IndexPath &) override { return kRowHeight; }
    void didSelectRowAtIndexPath(TableView &table, const IndexPath &path) override;

    static constexpr double kRowHeight = 57;

  private:
    std::vector<PhotoAlbum> albums_;
};

// An album's photos as square thumbnails in rows; thumbnails are decoded
// as they come into sight.
class PhotoGridController : public ViewController, public ScrollViewDelegate
{
  public:
    explicit PhotoGridController(PhotoAlbum album) : album_(std::move(album)) {}
    const char *className() const override { return "PLPhotoGridController"; }
    void loadView() override;
    void viewWillAppear(bool animated) override;
    const PhotoAlbum &album() const { return album_; }
    const std::shared_ptr<ScrollView> &gridView() const { return grid_; }
    // The thumbnail button of photo index, or null.
    ViewPtr cellAt(size_t index) const;

    void scrollViewDidScroll(ScrollView &) override { loadVisibleThumbnails(); }

    static constexpr double kCell = 75;
    static constexpr double kGap = 4;

  private:
    void layoutGrid();
    void loadVisibleThumbnails();

    PhotoAlbum album_;
    std::shared_ptr<ScrollView> grid_;
    std::vector<ViewPtr> cells_;
    std::vector<bool> loaded_;
};

} // namespace ui

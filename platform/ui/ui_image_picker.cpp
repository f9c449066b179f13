/*
 * Leads the user from the album list to one album's grid to a picked photo. A row tap pushes a
 * PhotoGridController; a thumbnail tap finds the picker through the navigation controller and
 * calls pick, which loads the full picture and tells the delegate. Photos travel as paths relative
 * to PhotoLibrary::folder(). Grid thumbnails are made on appearing and on scrolling, just for the
 * cells in sight.
 */
#include "ui_image_picker.h"

#include <algorithm>
#include <cmath>

#include "fnd_file_manager.h"
#include "ui_button.h"
#include "ui_table_view_cell.h"

namespace ui
{

namespace
{

const Color kGridBackground = Color::rgba(1, 1, 1);

// The grid's scroll view: places its thumbnails in as many columns as its
// width holds, whenever it is laid out.
class PhotoGridView : public ScrollView
{
  public:
    explicit PhotoGridView(const Rect &frame) : ScrollView(frame) {}
    const char *className() const override { return "PLPhotoGridView"; }

    // Call it before the first layout, as loadView does: layoutSubviews places cells only when the
    // width differs from the last one.
    void setCells(std::vector<ViewPtr> cells)
    {
        cells_ = std::move(cells);
        for (const ViewPtr &cell : cells_)
            addSubview(cell);
        setNeedsLayout();
    }

    void layoutSubviews() override
    {
        const double step = PhotoGridController::kCell + PhotoGridController::kGap;
        const double width = bounds().width();
        if (width == laid_out_width_)
            return;
        laid_out_width_ = width;
        // At width 320 the step is 79 and (320 - 4) / 79 gives 4 columns, at x 4, 83, 162 and 241.
        // Nine photos then take (9 + 3) / 4 = 3 rows, a height of 4 + 3 * 79 = 241. At least one
        // column is kept, as the code below divides by it.
        size_t columns = std::max<size_t>(
            1, static_cast<size_t>(std::floor((width - PhotoGridController::kGap) / step)));
        for (size_t i = 0; i < cells_.size(); i++)
            cells_[i]->setFrame(
                {PhotoGridController::kGap + static_cast<double>(i % columns) * step,
                 PhotoGridController::kGap + static_cast<double>(i / columns) * step,
                 PhotoGridController::kCell, PhotoGridController::kCell});
        size_t rows = (cells_.size() + columns - 1) / columns;
        setContentSize({width, PhotoGridController::kGap + static_cast<double>(rows) * step});
    }

  private:
    std::vector<ViewPtr> cells_;
    // Matches no real width, so the first layout runs.
    double laid_out_width_ = -1;
};

} // namespace

ImagePickerController::ImagePickerController()
    : NavigationController(std::make_shared<PhotoAlbumListController>())
{
}

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType type)
{
    return type != ImagePickerSourceType::Camera && PhotoLibrary::isAvailable();
}

// One object serves both roles: setDelegate passes it the navigation calls, picker_delegate_ the
// pick. The latter is weak, so the caller keeps the delegate alive.
void ImagePickerController::setPickerDelegate(
    const std::shared_ptr<ImagePickerControllerDelegate> &delegate)
{
    picker_delegate_ = delegate;
    setDelegate(delegate);
}

// A file that cannot be read still reaches the delegate, with a null originalImage. The picker
// does not close itself.
void ImagePickerController::pick(const std::string &relativePath)
{
    ImagePickerInfo info;
    info.mediaType = kMediaTypeImage;
    info.referenceURL = PhotoLibrary::referenceURL(relativePath);
    info.originalImage =
        Image::fromFile(fnd::appendPathComponent(PhotoLibrary::folder(), relativePath));
    if (auto delegate = pickerDelegate())
        delegate->imagePickerDidFinishPicking(*this, info);
}

void PhotoAlbumListController::viewDidLoad()
{
    TableViewController::viewDidLoad();
    setTitle("Photos");
}

void PhotoAlbumListController::viewWillAppear(bool animated)
{
    // The folder may have changed while the picker was away.
    PhotoLibrary::albums(&albums_);
    // Rows index albums_ unchecked, so the table must be reloaded whenever the list is refreshed.
    if (auto table = tableView())
        table->reloadData();
    TableViewController::viewWillAppear(animated);
}

int PhotoAlbumListController::numberOfRowsInSection(TableView &, int)
{
    return static_cast<int>(albums_.size());
}

TableViewCellPtr PhotoAlbumListController::cellForRowAtIndexPath(TableView &table,
                                                                 const IndexPath &path)
{
    static const std::string kIdentifier = "PLAlbumCell";
    TableViewCellPtr cell = table.dequeueReusableCellWithIdentifier(kIdentifier);
    if (!cell)
        cell = std::make_shared<TableViewCell>(TableViewCellStyle::Subtitle, kIdentifier);
    // Text, count, picture and accessory are all set again, since a reused cell still shows
    // another album. front() relies on an album having at least one photo.
    const PhotoAlbum &album = albums_[static_cast<size_t>(path.row)];
    cell->textLabel()->setText(album.name);
    cell->detailTextLabel()->setText(std::to_string(album.photos.size()));
    cell->imageView()->setImage(PhotoLibrary::thumbnail(
        fnd::appendPathComponent(PhotoLibrary::folder(), album.photos.front()),
        {kRowHeight - 2, kRowHeight - 2}));
    cell->setAccessoryType(TableViewCellAccessory::DisclosureIndicator);
    return cell;
}

// The grid controller gets its own copy of the album, so refreshing albums_ later does not disturb
// it.
void PhotoAlbumListController::didSelectRowAtIndexPath(TableView &table, const IndexPath &path)
{
    table.deselectRowAtIndexPath(path, true);
    if (auto nav = navigationController())
        nav->pushViewController(
            std::make_shared<PhotoGridController>(albums_[static_cast<size_t>(path.row)]), true);
}

void PhotoGridController::loadView()
{
    auto root = std::make_shared<View>(Rect(0, 0, 320, 436));
    root->setBackgroundColor(kGridBackground);
    auto grid = std::make_shared<PhotoGridView>(root->bounds());
    grid->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    grid->setAlwaysBounceVertical(true);
    std::weak_ptr<ViewController> self = sharedController();
    std::vector<ViewPtr> cells;
    for (size_t i = 0; i < album_.photos.size(); i++) {
        auto button = std::make_shared<Button>(ButtonType::Custom);
        button->setClipsToBounds(true);
        std::string photo = album_.photos[i];
        // The handler holds the controller weakly, because the controller owns the buttons and a
        // strong capture would close a cycle. Under a navigation controller that is no picker, a
        // tap does nothing.
        button->addHandler(
            [self, photo](Control &) {
                auto me = self.lock();
                if (auto picker = std::dynamic_pointer_cast<ImagePickerController>(
                        me ? me->navigationController() : nullptr))
                    picker->pick(photo);
            },
            ControlEventTouchUpInside);
        cells.push_back(button);
    }
    // Copied before the move below; cells_, loaded_ and album_.photos share one index.
    cells_ = cells;
    loaded_.assign(cells_.size(), false);
    grid->setCells(std::move(cells));
    root->addSubview(grid);
    grid_ = grid;
    setView(root);
    setTitle(album_.name);
}

void PhotoGridController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    if (grid_)
        grid_->setDelegate(std::dynamic_pointer_cast<ScrollViewDelegate>(sharedController()));
    // No scroll has happened yet, so the first thumbnails must be asked for here.
    loadVisibleThumbnails();
}

ViewPtr PhotoGridController::cellAt(size_t index) const
{
    return index < cells_.size() ? cells_[index] : nullptr;
}

void PhotoGridController::loadVisibleThumbnails()
{
    if (!grid_)
        return;
    // Cells get their frames in the grid's layout, so it must run before they are tested against
    // the visible bounds.
    grid_->layoutIfNeeded();
    Rect sight = grid_->bounds();
    for (size_t i = 0; i < cells_.size(); i++) {
        if (loaded_[i] || !cells_[i]->frame().intersects(sight))
            continue;
        // Marked before loading, so a photo without a thumbnail is not tried again at each scroll.
        loaded_[i] = true;
        auto button = std::static_pointer_cast<Button>(cells_[i]);
        button->setImage(PhotoLibrary::thumbnail(
            fnd::appendPathComponent(PhotoLibrary::folder(), album_.photos[i]), {kCell, kCell}));
    }
}

} // namespace ui

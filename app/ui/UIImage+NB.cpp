/*
 * Makes thumbnails, solid and square images and pictures of views by drawing into image contexts,
 * and writes images to disk in the background. The thumbnail functions meet in one path that picks
 * a part and a scale, then draws and cuts in a single pass. Unusable input mostly ends in a null
 * image, so callers must check the result.
 */
#include "UIImage+NB.h"

#include <algorithm>
#include <cmath>

#include "fnd_dispatch.h"
#include "fnd_file_manager.h"
#include "ui_graphics.h"
#include "ui_renderer.h"
#include "ui_view.h"

namespace NBImage
{

namespace
{

// The part rect of image at scale f, drawn whole into a picture of its
// scaled size and cut to the target's centre (clipped to the drawing).
ui::ImagePtr scaleAndCut(const ui::Image &image, const ui::Rect &part, double f, ui::Size target)
{
    double sw = part.size.width * f, sh = part.size.height * f;
    // An 80 by 50 image covering 100 by 100 at scale 2 becomes 160 by 100, so x is 30 and y is 0.
    // A side shorter than the target gets offset 0 and is clipped by the cut below.
    double x = std::max(0.0, (sw - target.width) / 2);
    double y = std::max(0.0, (sh - target.height) / 2);
    ui::Size cut{std::min(target.width, sw - x), std::min(target.height, sh - y)};
    if (cut.width <= 0 || cut.height <= 0)
        return nullptr;
    ui::ImageContext context(cut);
    // The negative origin pushes the left and top overhang out of the context, leaving the centre.
    context.context().drawImagePart(image, part, ui::Rect(-x, -y, sw, sh));
    return context.image();
}

} // namespace

ui::ImagePtr thumbnailOfImage(const ui::ImagePtr &image, ui::Size size)
{
    if (!image)
        return nullptr;
    const double w = image->size().width, h = image->size().height;
    const double W = size.width, H = size.height;
    // Tested before the zero check, and returns the same object, not a copy.
    if (std::fabs(w - W) < 5 && std::fabs(h - H) < 5)
        return image;
    if (w <= 0 || h <= 0 || W <= 0 || H <= 0)
        return nullptr;
    ui::Rect part(0, 0, w, h);
    if (w < W || h < H) {
        // The larger ratio covers the target: 80 by 50 into 100 by 100 gives max(1.25, 2) = 2,
        // which is still drawn; 40 by 40 gives 2.5 and is not.
        double f = std::max(W / w, H / h);
        if (f > 2)
            return image->resizable({-H, -W, H, W});
        return scaleAndCut(*image, part, f, size);
    }
    // A 100 by 1000 image for a 100 by 100 target has aspect 0.1, so only its top 100 by 100 is
    // used.
    const double aspect = w / h;
    if (aspect < 0.25)
        part.size.height = w * H / W;
    else if (aspect > 4)
        part.size.width = h * W / H;
    // Both sides reach the target here, so the scale is at most 1.
    double f = std::min(W / part.size.width, H / part.size.height);
    return scaleAndCut(*image, part, f, size);
}

ui::ImagePtr thumbnailOfImagePath(const std::string &path, ui::Size size)
{
    if (path.empty())
        return nullptr;
    return thumbnailOfImage(ui::Image::fromFile(path), size);
}

void writeToPath(const ui::ImagePtr &image, const std::string &path,
                 std::function<void(bool done, bool written)> completion)
{
    // The image and path are captured by value to outlive the caller. The completion runs for a
    // null image too, with written false.
    fnd::dispatchGlobalAsync([image, path, completion = std::move(completion)] {
        bool written = false;
        if (image) {
            fnd::Data bytes = image->pngData();
            if (bytes.empty())
                bytes = image->jpegData(0.5);
            written = !bytes.empty() &&
                      fnd::writeFileAtomically(path, std::string(bytes.begin(), bytes.end()), 0644);
        }
        fnd::dispatchMainAsync([completion, written] {
            if (completion)
                completion(true, written);
        });
    });
}

ui::ImagePtr imageWithColor(const ui::Color &color, ui::Size size)
{
    return ui::Image::withColor(color, size);
}

ui::ImagePtr squareImageWithSide(const ui::ImagePtr &image, double side)
{
    if (!image || side <= 0)
        return nullptr;
    // The proportions are not kept: a 200 by 100 image is squeezed to fit.
    ui::ImageContext context({side, side});
    context.context().drawImage(*image, ui::Rect(0, 0, side, side));
    return context.image();
}

ui::ImagePtr imageFromView(ui::View &view)
{
    return ui::renderView(view);
}

ui::ImagePtr imageFromView(ui::View &view, const ui::Rect &rect)
{
    ui::ImagePtr whole = ui::renderView(view);
    if (!whole || rect.size.width <= 0 || rect.size.height <= 0)
        return nullptr;
    ui::ImageContext context(rect.size);
    // Shifts the whole picture so that the rectangle's origin falls on the context's 0, 0.
    context.context().drawImage(*whole, ui::Rect(-rect.origin.x, -rect.origin.y,
                                                 whole->size().width, whole->size().height));
    return context.image();
}

} // namespace NBImage

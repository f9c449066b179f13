// The application's image operations: thumbnails for lists, a background
// PNG (or JPEG) writer, plain colour and square images, and a view's
// drawing as an image. Main thread, except the writer's encoding and write,
// which run on a global queue.
#pragma once

#include <functional>
#include <string>

#include "ui_geometry.h"
#include "ui_image.h"

namespace ui
{
class View;
}

namespace NBImage
{

// A thumbnail of target size (points, scale 1): the image itself when it is
// within 5 points of the target both ways; an image far smaller than the
// target (it would need more than twice its size) stretched by its cap
// insets without drawing; otherwise the image scaled to cover the target
// (when smaller) or to fit it (when larger, a very tall or wide image first
// cut from its top left corner) and the centre of the target size cut out,
// clipped to the drawing. Null for null.
ui::ImagePtr thumbnailOfImage(const ui::ImagePtr &image, ui::Size size);
// The same of the image file at path; null for an empty path or a file
// that is no image.
ui::ImagePtr thumbnailOfImagePath(const std::string &path, ui::Size size);

// Writes the image's PNG data (else its JPEG data at quality 0.5)
// atomically to path in the background, then calls completion on the main
// run loop with true and whether the write succeeded.
void writeToPath(const ui::ImagePtr &image, const std::string &path,
                 std::function<void(bool done, bool written)> completion);

ui::ImagePtr imageWithColor(const ui::Color &color, ui::Size size);
// The image drawn into a square of that side.
ui::ImagePtr squareImageWithSide(const ui::ImagePtr &image, double side);
// The view's layer drawn into an image of its bounds, or the rectangle of
// it (in the view's coordinates).
ui::ImagePtr imageFromView(ui::View &view);
ui::ImagePtr imageFromView(ui::View &view, const ui::Rect &rect);

} // namespace NBImage

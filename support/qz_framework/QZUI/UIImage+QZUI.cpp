/*
 * Loads, builds and stretches images and scrolls a view to its top, in functions that share no
 * state and can each be called alone.
 */
#include "UIImage+QZUI.h"

#include <algorithm>
#include <cmath>

#include "ui_bundle.h"
#include "ui_graphics.h"
#include "ui_scroll_view.h"

using ui::Rect;

ui::ImagePtr qz_imageNamed(const std::string &name)
{
    constexpr std::string_view kPng = ".png";
    // "hero.png" is looked up as it stands and the image is named "hero"; "hero" is looked up with
    // the extension png. A bare ".png" is not longer than the suffix and so counts as a name
    // without one.
    bool typed = name.size() > kPng.size() && name.ends_with(kPng);
    std::string path = ui::Bundle::main().pathForResource(name, typed ? "" : "png");
    if (!path.empty())
        if (auto image = ui::Image::fromFile(path)) {
            image->setName(typed ? name.substr(0, name.size() - kPng.size()) : name);
            return image;
        }
    return ui::Image::named(name);
}

ui::ImagePtr qz_createEmptyImageOfSize(ui::Size size)
{
    return ui::ImageContext(size).image();
}

ui::ImagePtr qz_stretchToImageWithCapInsets(const ui::Image &image, const ui::EdgeInsets &in,
                                            ui::Size newSize)
{
    ui::ImageContext canvas(newSize);
    ui::GraphicsContext &gc = canvas.context();
    const double W = image.size().width, H = image.size().height;
    const double NW = newSize.width, NH = newSize.height;
    const double t = in.top, l = in.left, b = in.bottom, r = in.right;
    // A piece squeezed to nothing (caps wider than the image) is left out.
    auto piece = [&](bool wanted, Rect from, Rect to) {
        if (wanted && from.width() > 0 && from.height() > 0 && to.width() > 0 && to.height() > 0)
            gc.drawImagePart(image, from, to);
    };
    // Source rectangles are measured from the old size and targets from the new one, so corners
    // are copied unscaled. With left and right insets of 10, an image 30 wide drawn 100 wide has
    // its middle 10 stretched to 80. A zero inset drops the pieces on that side, and the middle
    // reaches the edge.
    piece(l > 0 && t > 0, Rect(0, 0, l, t), Rect(0, 0, l, t));
    piece(r > 0 && t > 0, Rect(W - r, 0, r, t), Rect(NW - r, 0, r, t));
    piece(l > 0 && b > 0, Rect(0, H - b, l, b), Rect(0, NH - b, l, b));
    piece(r > 0 && b > 0, Rect(W - r, H - b, r, b), Rect(NW - r, NH - b, r, b));
    piece(t > 0, Rect(l, 0, W - l - r, t), Rect(l, 0, NW - l - r, t));
    piece(l > 0, Rect(0, t, l, H - t - b), Rect(0, t, l, NH - t - b));
    piece(r > 0, Rect(W - r, t, r, H - t - b), Rect(NW - r, t, r, NH - t - b));
    piece(b > 0, Rect(l, H - b, W - l - r, b), Rect(l, NH - b, NW - l - r, b));
    piece(true, Rect(l, t, W - l - r, H - t - b), Rect(l, t, NW - l - r, NH - t - b));
    return canvas.image();
}

void qz_scrollToTopAnimated(ui::ScrollView &scrollView, bool animated)
{
    scrollView.scrollRectToVisible(Rect(0, 0, 10, 10), animated);
}

ui::ImagePtr qz_stretchableImage(const ui::ImagePtr &image, double leftCap, double topCap)
{
    if (!image)
        return nullptr;
    const double left = std::trunc(leftCap), top = std::trunc(topCap);
    const ui::Size size = image->size();
    ui::EdgeInsets caps;
    // A width of 21 with a cap of 10.7 gives left 10 and right 10, leaving one point to stretch.
    // If the cap exceeds the width, as 10 on 8, the right cap stops at 0 instead of going
    // negative.
    if (left > 0)
        caps.left = left, caps.right = std::max(0.0, size.width - left - 1);
    if (top > 0)
        caps.top = top, caps.bottom = std::max(0.0, size.height - top - 1);
    return image->resizable(caps);
}

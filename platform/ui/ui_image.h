// Images: decoded once (PNG, JPEG, GIF's first frame and the other formats
// gdk-pixbuf reads) into a premultiplied 32-bit surface that never changes
// afterwards, so that images are shared freely. A resizable image carries
// cap insets: drawn larger, its corners keep their size, its edges stretch
// along their length and its middle both ways. Bad input gives a null
// image, never a crash.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fnd_value.h"
#include "ui_color.h"
#include "ui_geometry.h"

typedef struct _cairo_surface cairo_surface_t;

namespace ui
{

class Image
{
  public:
    // Null when the bytes are no image gdk-pixbuf can decode.
    static std::shared_ptr<Image> fromData(std::string_view bytes);
    static std::shared_ptr<Image> fromFile(const std::string &path);
    // Straight (not premultiplied) RGBA bytes, rows of width * 4 bytes;
    // null when the sizes are not positive or the buffer is short.
    static std::shared_ptr<Image> fromRgba(const uint8_t *rgba, size_t length, int width,
                                           int height);
    // A picture filled with one colour (rounded up to whole pixels).
    static std::shared_ptr<Image> withColor(const Color &color, Size size);
    // Takes over a surface of the kit's format (32-bit premultiplied).
    static std::shared_ptr<Image> adoptSurface(cairo_surface_t *surface);
    // An image from the main bundle by name ("name" looks for name.png,
    // "name.jpg" as given), through a shared cache: the same object for
    // the same name until the cache is emptied.
    static std::shared_ptr<Image> named(const std::string &name);
    static void clearNamedCache();

    ~Image();
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;

    Size size() const;
    int pixelWidth() const;
    int pixelHeight() const;
    cairo_surface_t *surface() const { return surface_; }
    // A straight-alpha colour of one pixel (clear outside the image).
    Color pixelAt(int x, int y) const;

    // The image drawn into a new one of that size (whole pixels).
    std::shared_ptr<Image> scaledTo(Size size) const;
    // The same pixels with cap insets (the insets are clamped to the size).
    std::shared_ptr<Image> resizable(const EdgeInsets &capInsets) const;
    const EdgeInsets &capInsets() const { return cap_insets_; }

    // Encodings; empty when encoding fails. quality is 0..1.
    fnd::Data pngData() const;
    fnd::Data jpegData(double quality) const;

    // The name the image was loaded under (text dumps show it); may be empty.
    const std::string &name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

  private:
    explicit Image(cairo_surface_t *surface);
    cairo_surface_t *surface_;
    EdgeInsets cap_insets_;
    std::string name_;
};

using ImagePtr = std::shared_ptr<Image>;

} // namespace ui

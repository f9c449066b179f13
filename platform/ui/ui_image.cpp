/*
 * Brings encoded bytes, files, raw pixel rows and plain colours to one form, a premultiplied cairo
 * ARGB32 surface, and gives it back as colours, scaled copies, PNG or JPEG. New surfaces pass
 * through adoptSurface, which rejects any other kind, so the pixel code can index 32-bit words
 * without asking again; resizable skips it because it shares a surface already accepted. Named
 * images go through the bundle, fromFile and fromData into a process-wide cache.
 */
#include "ui_image.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "fnd_file_manager.h"
#include "ui_bundle.h"

namespace ui
{

namespace
{

// The added 127 rounds to nearest: c 255 at a 128 gives 32767 / 255 = 128.
uint8_t premultiply(uint8_t c, uint8_t a)
{
    return static_cast<uint8_t>((c * a + 127) / 255);
}

// Eight bits lose detail: 200 at alpha 128 is stored as 100 and comes back as 25564 / 128 = 199.
// Alpha 0 would divide by zero, and the cap at 255 covers a channel larger than its alpha.
uint8_t unpremultiply(uint8_t c, uint8_t a)
{
    return a == 0 ? 0 : static_cast<uint8_t>(std::min(255, (c * 255 + a / 2) / a));
}

// Straight RGB(A) rows into a new premultiplied surface.
cairo_surface_t *surfaceFromRows(const uint8_t *pixels, int width, int height, size_t stride,
                                 int channels)
{
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    // cairo wants a flush before direct pixel access and mark_dirty after it, or it may use stale
    // contents.
    cairo_surface_flush(s);
    uint8_t *out = cairo_image_surface_get_data(s);
    int out_stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; y++) {
        // Each side steps by its own stride, since rows may be padded. The ARGB32 word is in
        // native byte order with alpha on top, hence the shifts below.
        const uint8_t *in = pixels + static_cast<size_t>(y) * stride;
        auto *row = reinterpret_cast<uint32_t *>(out + static_cast<size_t>(y) * out_stride);
        for (int x = 0; x < width; x++, in += channels) {
            uint8_t a = channels == 4 ? in[3] : 255;
            row[x] = uint32_t(a) << 24 | uint32_t(premultiply(in[0], a)) << 16 |
                     uint32_t(premultiply(in[1], a)) << 8 | premultiply(in[2], a);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

cairo_surface_t *surfaceFromPixbuf(GdkPixbuf *pixbuf)
{
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
        return nullptr;
    return surfaceFromRows(
        gdk_pixbuf_read_pixels(pixbuf), gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf),
        static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf)), gdk_pixbuf_get_n_channels(pixbuf));
}

cairo_status_t appendToData(void *closure, const unsigned char *data, unsigned int length)
{
    auto *out = static_cast<fnd::Data *>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

std::map<std::string, ImagePtr> &namedCache()
{
    static std::map<std::string, ImagePtr> cache;
    return cache;
}

} // namespace

Image::Image(cairo_surface_t *surface) : surface_(surface) {}

Image::~Image()
{
    cairo_surface_destroy(surface_);
}

// Owns surface from the call on, whatever the outcome: a rejected one is destroyed here. Null
// passes through, so the result of surfaceFromRows or surfaceFromPixbuf can be handed in
// unchecked.
ImagePtr Image::adoptSurface(cairo_surface_t *surface)
{
    if (!surface)
        return nullptr;
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return ImagePtr(new Image(surface));
}

ImagePtr Image::fromData(std::string_view bytes)
{
    if (bytes.empty())
        return nullptr;
    GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
    GError *error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar *>(bytes.data()),
                                      bytes.size(), &error);
    // Close even after a failed write, as the loader asks.
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    // After a failed write the close was given no error slot, because a GError already set must
    // not be overwritten.
    if (error)
        g_error_free(error);
    ImagePtr image;
    GdkPixbuf *pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf)
        image = adoptSurface(surfaceFromPixbuf(pixbuf));
    // The loader owns the pixbuf, so it goes only after the pixels have been copied.
    g_object_unref(loader);
    return image;
}

ImagePtr Image::fromFile(const std::string &path)
{
    std::string bytes;
    if (!fnd::readWholeFile(path, &bytes))
        return nullptr;
    return fromData(bytes);
}

ImagePtr Image::fromRgba(const uint8_t *rgba, size_t length, int width, int height)
{
    // Dividing the length avoids a product that could overflow. For 10 x 3 pixels, 119 bytes give
    // 119 / 4 / 10 = 2 rows, too few; 120 give 3.
    if (!rgba || width <= 0 || height <= 0 || length / 4 / size_t(width) < size_t(height))
        return nullptr;
    return adoptSurface(surfaceFromRows(rgba, width, height, size_t(width) * 4, 4));
}

ImagePtr Image::withColor(const Color &color, Size size)
{
    int w = static_cast<int>(std::ceil(size.width)), h = static_cast<int>(std::ceil(size.height));
    if (w <= 0 || h <= 0)
        return nullptr;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t *cr = cairo_create(s);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    // SOURCE writes the colour with its own alpha instead of blending. If the surface could not be
    // created, these calls do nothing and adoptSurface answers null.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    return adoptSurface(s);
}

ImagePtr Image::named(const std::string &name)
{
    auto &cache = namedCache();
    auto found = cache.find(name);
    if (found != cache.end())
        return found->second;
    // A dot anywhere counts as a file type. The cache key is the name as asked, so "icon" and
    // "icon.png" are separate entries; a failed load is not cached.
    bool has_type = name.find('.') != std::string::npos;
    std::string path = Bundle::main().pathForResource(name, has_type ? "" : "png");
    ImagePtr image = path.empty() ? nullptr : fromFile(path);
    if (!image)
        return nullptr;
    image->setName(name);
    cache[name] = image;
    return image;
}

void Image::clearNamedCache()
{
    namedCache().clear();
}

Size Image::size() const
{
    return {double(pixelWidth()), double(pixelHeight())};
}

int Image::pixelWidth() const
{
    return cairo_image_surface_get_width(surface_);
}

int Image::pixelHeight() const
{
    return cairo_image_surface_get_height(surface_);
}

Color Image::pixelAt(int x, int y) const
{
    if (x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight())
        return {};
    cairo_surface_flush(surface_);
    const uint8_t *row = cairo_image_surface_get_data(surface_) +
                         static_cast<size_t>(y) * cairo_image_surface_get_stride(surface_);
    uint32_t p = reinterpret_cast<const uint32_t *>(row)[x];
    uint8_t a = p >> 24;
    return {unpremultiply((p >> 16) & 0xff, a) / 255.0, unpremultiply((p >> 8) & 0xff, a) / 255.0,
            unpremultiply(p & 0xff, a) / 255.0, a / 255.0};
}

ImagePtr Image::scaledTo(Size size) const
{
    int w = static_cast<int>(std::ceil(size.width)), h = static_cast<int>(std::ceil(size.height));
    if (w <= 0 || h <= 0)
        return nullptr;
    cairo_surface_t *s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t *cr = cairo_create(s);
    // Must come before the source is set, because cairo fixes a pattern to the transformation then
    // in force. The factor uses the rounded size: 10 pixels to 14.2 make 15, so 1.5.
    cairo_scale(cr, double(w) / pixelWidth(), double(h) / pixelHeight());
    cairo_set_source_surface(cr, surface_, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // Repeats the border pixels outward, so filtering at the rim mixes in no transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_destroy(cr);
    return adoptSurface(s);
}

namespace
{

// Two caps along one side of length `size`, in proportion, made to leave at
// least one pixel between them to stretch: caps asked for a larger picture
// than this one would otherwise leave nothing to fill the middle with.
std::pair<double, double> fitCaps(double first, double second, double size)
{
    first = std::max(first, 0.0);
    second = std::max(second, 0.0);
    const double room = std::max(size - 1, 0.0);
    if (first + second <= room)
        return {first, second};
    // Caps 8 and 8 on 10 pixels: room 9, k = 9 / 16, each 4.5 floored to 4, leaving 2 to stretch.
    // The sum exceeds room here, so it is above zero and can divide.
    const double k = room / (first + second);
    return {std::floor(first * k), std::floor(second * k)};
}

} // namespace

ImagePtr Image::resizable(const EdgeInsets &capInsets) const
{
    // Takes a second reference, since each Image drops one in its destructor; no pixels are
    // copied.
    ImagePtr copy(new Image(cairo_surface_reference(surface_)));
    auto [top, bottom] = fitCaps(capInsets.top, capInsets.bottom, pixelHeight());
    auto [left, right] = fitCaps(capInsets.left, capInsets.right, pixelWidth());
    copy->cap_insets_ = {top, left, bottom, right};
    copy->name_ = name_;
    return copy;
}

fnd::Data Image::pngData() const
{
    fnd::Data out;
    // Drops the pieces already appended when a write fails midway.
    if (cairo_surface_write_to_png_stream(surface_, appendToData, &out) != CAIRO_STATUS_SUCCESS)
        out.clear();
    return out;
}

fnd::Data Image::jpegData(double quality) const
{
    int w = pixelWidth(), h = pixelHeight();
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    if (!pixbuf)
        return {};
    uint8_t *dst = gdk_pixbuf_get_pixels(pixbuf);
    int dst_stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // JPEG has no alpha: the straight colour is written, so half-transparent red comes out
            // full red and a fully clear pixel black.
            Color c = pixelAt(x, y);
            uint8_t *p = dst + static_cast<size_t>(y) * dst_stride + x * 3;
            p[0] = static_cast<uint8_t>(std::lround(c.red * 255));
            p[1] = static_cast<uint8_t>(std::lround(c.green * 255));
            p[2] = static_cast<uint8_t>(std::lround(c.blue * 255));
        }
    // gdk-pixbuf takes the quality as text: 0.85 becomes "85", 1.7 is held at "100".
    std::string q =
        std::to_string(std::clamp(static_cast<int>(std::lround(quality * 100)), 0, 100));
    gchar *buffer = nullptr;
    gsize length = 0;
    GError *error = nullptr;
    fnd::Data out;
    if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "jpeg", &error, "quality", q.c_str(),
                                  nullptr))
        out.assign(reinterpret_cast<uint8_t *>(buffer),
                   reinterpret_cast<uint8_t *>(buffer) + length);
    if (error)
        g_error_free(error);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

} // namespace ui

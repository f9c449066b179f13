/*
 * Draws shapes, gradients, pictures and text through cairo. The path methods add to cairo's
 * current path, and filling, stroking or clipping uses it up. Colours are kept in the context and
 * handed to cairo just before painting, with the context's alpha multiplied in. ImageContext pairs
 * a GraphicsContext with a bitmap of its own and hands out copies of it as images.
 */
#include "ui_graphics.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace ui
{

void GraphicsContext::save()
{
    cairo_save(cr_);
}

void GraphicsContext::restore()
{
    cairo_restore(cr_);
}

void GraphicsContext::translate(double x, double y)
{
    cairo_translate(cr_, x, y);
}

void GraphicsContext::scale(double sx, double sy)
{
    cairo_scale(cr_, sx, sy);
}

void GraphicsContext::rotate(double radians)
{
    cairo_rotate(cr_, radians);
}

void GraphicsContext::concat(const AffineTransform &t)
{
    cairo_matrix_t m;
    // The fields go over in the same order without transposing. cairo_transform puts t before the
    // current matrix, so it acts in the current coordinates.
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr_, &m);
}

void GraphicsContext::setSource(const Color &c)
{
    // Fill and stroke share cairo's single source, so it is set anew before each use. A colour
    // alpha of 0.5 under a context alpha of 0.5 paints at 0.25.
    cairo_set_source_rgba(cr_, c.red, c.green, c.blue, c.alpha * alpha_);
}

void GraphicsContext::fillRect(const Rect &rect)
{
    // Any path still being built is dropped here.
    beginPath();
    addRect(rect);
    fillPath();
}

void GraphicsContext::strokeRect(const Rect &rect)
{
    beginPath();
    addRect(rect);
    strokePath();
}

void GraphicsContext::clearRect(const Rect &rect)
{
    // Saved so that the clearing operator does not reach later drawing. It leaves the pixels
    // transparent whatever the colour or alpha.
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_rectangle(cr_, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void GraphicsContext::fillEllipse(const Rect &rect)
{
    beginPath();
    addEllipse(rect);
    fillPath();
}

void GraphicsContext::beginPath()
{
    cairo_new_path(cr_);
}

void GraphicsContext::moveTo(Point p)
{
    cairo_move_to(cr_, p.x, p.y);
}

void GraphicsContext::lineTo(Point p)
{
    cairo_line_to(cr_, p.x, p.y);
}

void GraphicsContext::curveTo(Point c1, Point c2, Point end)
{
    cairo_curve_to(cr_, c1.x, c1.y, c2.x, c2.y, end.x, end.y);
}

void GraphicsContext::addArc(Point center, double radius, double startAngle, double endAngle,
                             bool clockwise)
{
    // With y pointing down, growing angles run clockwise on screen. From 0 to pi / 2, clockwise is
    // the quarter from right to bottom, the other way the remaining three quarters.
    if (clockwise)
        cairo_arc(cr_, center.x, center.y, radius, startAngle, endAngle);
    else
        cairo_arc_negative(cr_, center.x, center.y, radius, startAngle, endAngle);
}

void GraphicsContext::addRect(const Rect &rect)
{
    cairo_rectangle(cr_, rect.minX(), rect.minY(), rect.width(), rect.height());
}

void GraphicsContext::addRoundedRect(const Rect &rect, double radius)
{
    // At most half the shorter side: radius 50 on 100 x 20 becomes 10, which gives round ends.
    double r = std::min({radius, rect.width() / 2, rect.height() / 2});
    if (r <= 0) {
        addRect(rect);
        return;
    }
    // Without a new sub-path cairo would draw a line from the current point to the first arc. The
    // arcs go clockwise from the top right corner, and cairo adds the straight sides between them.
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, rect.maxX() - r, rect.minY() + r, r, -M_PI / 2, 0);
    cairo_arc(cr_, rect.maxX() - r, rect.maxY() - r, r, 0, M_PI / 2);
    cairo_arc(cr_, rect.minX() + r, rect.maxY() - r, r, M_PI / 2, M_PI);
    cairo_arc(cr_, rect.minX() + r, rect.minY() + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr_);
}

void GraphicsContext::addEllipse(const Rect &rect)
{
    // A zero scale would put the cairo context into a lasting error state.
    if (rect.isEmpty())
        return;
    cairo_save(cr_);
    cairo_translate(cr_, rect.midX(), rect.midY());
    cairo_scale(cr_, rect.width() / 2, rect.height() / 2);
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr_);
    // The path is not part of the saved state, so the circle survives as an ellipse, while a later
    // stroke keeps an even line width.
    cairo_restore(cr_);
}

void GraphicsContext::closePath()
{
    cairo_close_path(cr_);
}

void GraphicsContext::fillPath()
{
    setSource(fill_);
    // This clears the path; to fill and stroke one shape, build it twice.
    cairo_fill(cr_);
}

void GraphicsContext::strokePath()
{
    setSource(stroke_);
    cairo_set_line_width(cr_, line_width_);
    cairo_stroke(cr_);
}

void GraphicsContext::clipToPath()
{
    // A clip can only shrink the area already allowed, so call save() before it and restore() to
    // get the old area back. The path is cleared as well.
    cairo_clip(cr_);
}

void GraphicsContext::clipToRect(const Rect &rect)
{
    beginPath();
    addRect(rect);
    clipToPath();
}

void GraphicsContext::clipToRoundedRect(const Rect &rect, double radius)
{
    beginPath();
    addRoundedRect(rect, radius);
    clipToPath();
}

namespace
{

// Takes ownership of pattern. The paint covers the whole current clip, so a caller that wants a
// shape must clip to it first.
void paintGradient(cairo_t *cr, cairo_pattern_t *pattern, const std::vector<GradientStop> &stops,
                   double alpha)
{
    for (const GradientStop &s : stops)
        cairo_pattern_add_color_stop_rgba(pattern, s.location, s.color.red, s.color.green,
                                          s.color.blue, s.color.alpha * alpha);
    // Beyond the first and last stop their colours carry on.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pattern);
    cairo_paint(cr);
    // The context holds its own reference to the pattern as its source, so ours can go.
    cairo_pattern_destroy(pattern);
}

} // namespace

void GraphicsContext::drawLinearGradient(const std::vector<GradientStop> &stops, Point start,
                                         Point end)
{
    paintGradient(cr_, cairo_pattern_create_linear(start.x, start.y, end.x, end.y), stops, alpha_);
}

void GraphicsContext::drawRadialGradient(const std::vector<GradientStop> &stops, Point center,
                                         double radius)
{
    paintGradient(cr_,
                  cairo_pattern_create_radial(center.x, center.y, 0, center.x, center.y, radius),
                  stops, alpha_);
}

void GraphicsContext::drawImagePart(const Image &image, const Rect &source, const Rect &rect)
{
    // An empty source would divide by zero in the scale below.
    if (source.isEmpty() || rect.isEmpty())
        return;
    cairo_save(cr_);
    // The clip is set in target coordinates, before the scale. It is needed because the paint
    // below has no bounds of its own and the padded edges would spread over everything.
    cairo_rectangle(cr_, rect.minX(), rect.minY(), rect.width(), rect.height());
    cairo_clip(cr_);
    cairo_translate(cr_, rect.minX(), rect.minY());
    cairo_scale(cr_, rect.width() / source.width(), rect.height() / source.height());
    // Sample only inside the piece, its edge pixels repeated outwards, so
    // that pieces of one picture meet without seams.
    cairo_surface_t *piece = cairo_surface_create_for_rectangle(
        image.surface(), source.minX(), source.minY(), source.width(), source.height());
    // Setting the source makes a new pattern, so the extend and filter must be set after it. That
    // pattern belongs to the context and is not destroyed here.
    cairo_set_source_surface(cr_, piece, 0, 0);
    cairo_surface_destroy(piece);
    cairo_pattern_t *pattern = cairo_get_source(cr_);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_paint_with_alpha(cr_, alpha_);
    cairo_restore(cr_);
}

void GraphicsContext::drawImage(const Image &image, const Rect &rect)
{
    const EdgeInsets &in = image.capInsets();
    double W = image.pixelWidth(), H = image.pixelHeight();
    // Without caps the whole picture is stretched to the rectangle.
    if (in.isZero()) {
        drawImagePart(image, Rect(0, 0, W, H), rect);
        return;
    }
    double x = rect.minX(), y = rect.minY(), NW = rect.width(), NH = rect.height();
    double t = in.top, l = in.left, b = in.bottom, r = in.right;
    // Nine pieces: corners keep their size, edges stretch along their
    // length, the middle both ways. Where the place is smaller than two
    // caps, the caps shrink in proportion and the middle is left out.
    auto shrink = [](double caps, double room) { return caps > room ? room / caps : 1.0; };
    // Caps of 10 and 10 in a room of 15 give 0.75: each is drawn 7.5 wide and the middle has no
    // width, so drawImagePart skips it.
    const double kx = shrink(l + r, NW), ky = shrink(t + b, NH);
    const double dl = l * kx, dr = r * kx, dt = t * ky, db = b * ky;
    // The pieces' edges on whole device pixels: neighbours whose clips each
    // half-cover a shared pixel leave it part-painted, a faint seam under a
    // fractional scale (a window scaled down to fit its screen).
    auto sx = [this](double v) { return snapToPixel(v, false); };
    auto sy = [this](double v) { return snapToPixel(v, true); };
    // Neighbouring pieces share one snapped edge, so rounding can leave neither gap nor overlap
    // between them.
    const double xs[4] = {sx(x), sx(x + dl), sx(x + NW - dr), sx(x + NW)};
    const double ys[4] = {sy(y), sy(y + dt), sy(y + NH - db), sy(y + NH)};
    // Start and length of each piece in picture pixels: a picture 30 wide with caps of 10 gives 0
    // and 10, 10 and 10, 20 and 10.
    const double cols[3][2] = {{0, l}, {l, W - l - r}, {W - r, r}};
    const double rows[3][2] = {{0, t}, {t, H - t - b}, {H - b, b}};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            drawImagePart(image, Rect(cols[j][0], rows[i][0], cols[j][1], rows[i][1]),
                          Rect(xs[j], ys[i], xs[j + 1] - xs[j], ys[i + 1] - ys[i]));
}

double GraphicsContext::snapToPixel(double v, bool vertical) const
{
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    const double scale = vertical ? m.yy : m.xx, offset = vertical ? m.y0 : m.x0;
    // Only where the drawing is neither rotated nor sheared.
    if (m.xy != 0 || m.yx != 0 || scale == 0)
        return v;
    // Rounds in device pixels and maps back: at scale 0.75 and offset 0, 10 lies at 7.5, goes to 8
    // and returns as about 10.67.
    return (std::round(v * scale + offset) - offset) / scale;
}

Size GraphicsContext::drawText(const std::string &text, const Rect &rect, const Font &font,
                               LineBreakMode mode, TextAlignment alignment, int maxLines)
{
    if (text.empty())
        return {};
    // Only the width limits the text, and a width of 0 means no limit; the height of rect is not
    // used.
    TextLayout layout(text, font, rect.width(), mode, maxLines, alignment);
    // The layout draws in cairo's current colour, so the fill colour must be set first.
    setSource(fill_);
    layout.draw(cr_, rect.origin);
    return layout.size();
}

void GraphicsContext::drawTextLayout(const TextLayout &layout, Point origin)
{
    setSource(fill_);
    layout.draw(cr_, origin);
}

// Part pixels round up and each side is at least 1, so an empty size still gives a 1 x 1 bitmap.
// Each member is made from the one before, so their declaration order matters.
ImageContext::ImageContext(Size size)
    : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                          std::max(1, static_cast<int>(std::ceil(size.width))),
                                          std::max(1, static_cast<int>(std::ceil(size.height))))),
      cr_(cairo_create(surface_)), context_(std::make_unique<GraphicsContext>(cr_))
{
}

ImageContext::~ImageContext()
{
    // Torn down in reverse: the context uses cr_, which draws on surface_.
    context_.reset();
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

ImagePtr ImageContext::image() const
{
    // A copy is returned, so later drawing here does not change an image already handed out.
    cairo_surface_flush(surface_);
    int w = cairo_image_surface_get_width(surface_), h = cairo_image_surface_get_height(surface_);
    cairo_surface_t *copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t *cr = cairo_create(copy);
    cairo_set_source_surface(cr, surface_, 0, 0);
    // Copies the pixels as they are, transparency included, instead of blending them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    return Image::adoptSurface(copy);
}

} // namespace ui

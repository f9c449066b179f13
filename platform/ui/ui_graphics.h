// The drawing context behind every draw hook: a thin layer over a cairo
// context with the kit's geometry, colours, images and text. Y grows
// downwards, units are points.
#pragma once

#include <string>
#include <vector>

#include "ui_color.h"
#include "ui_font.h"
#include "ui_geometry.h"
#include "ui_image.h"

typedef struct _cairo cairo_t;

namespace ui
{

struct GradientStop {
    double location; // 0..1
    Color color;
};

class GraphicsContext
{
  public:
    // Draws through cr, which the caller keeps alive.
    explicit GraphicsContext(cairo_t *cr) : cr_(cr) {}
    GraphicsContext(const GraphicsContext &) = delete;
    GraphicsContext &operator=(const GraphicsContext &) = delete;

    cairo_t *cairo() const { return cr_; }
    void save();
    void restore();

    void translate(double x, double y);
    void scale(double sx, double sy);
    void rotate(double radians);
    void concat(const AffineTransform &transform);

    void setFillColor(const Color &color) { fill_ = color; }
    void setStrokeColor(const Color &color) { stroke_ = color; }
    void setLineWidth(double width) { line_width_ = width; }
    // Multiplies every later drawing's alpha.
    void setAlpha(double alpha) { alpha_ = alpha; }

    void fillRect(const Rect &rect);
    void strokeRect(const Rect &rect);
    // Makes the rectangle fully transparent.
    void clearRect(const Rect &rect);
    void fillEllipse(const Rect &rect);

    // The current path.
    void beginPath();
    void moveTo(Point p);
    void lineTo(Point p);
    void curveTo(Point c1, Point c2, Point end);
    // Angles in radians from the x axis, growing clockwise on screen.
    void addArc(Point center, double radius, double startAngle, double endAngle,
                bool clockwise = true);
    void addRect(const Rect &rect);
    void addRoundedRect(const Rect &rect, double radius);
    void addEllipse(const Rect &rect);
    void closePath();
    void fillPath();
    void strokePath();
    // Narrows the clip to the current path (which it consumes).
    void clipToPath();
    void clipToRect(const Rect &rect);
    void clipToRoundedRect(const Rect &rect, double radius);

    void drawLinearGradient(const std::vector<GradientStop> &stops, Point start, Point end);
    void drawRadialGradient(const std::vector<GradientStop> &stops, Point center, double radius);

    // The whole image into rect; a resizable image draws its nine pieces.
    void drawImage(const Image &image, const Rect &rect);
    // One part of the image, in its pixels, scaled into rect.
    void drawImagePart(const Image &image, const Rect &source, const Rect &rect);

    // Text in the fill colour, laid out within rect's width; answers the
    // size it took.
    Size drawText(const std::string &text, const Rect &rect, const Font &font,
                  LineBreakMode mode = LineBreakMode::WordWrap,
                  TextAlignment alignment = TextAlignment::Left, int maxLines = 0);
    // A laid-out text in the fill colour, its top-left corner at origin.
    void drawTextLayout(const TextLayout &layout, Point origin);

  private:
    // A coordinate (x, or y when vertical) moved to the nearest edge of a
    // device pixel.
    double snapToPixel(double v, bool vertical) const;
    void setSource(const Color &color);

    cairo_t *cr_;
    Color fill_ = Color::black();
    Color stroke_ = Color::black();
    double line_width_ = 1;
    double alpha_ = 1;
};

// An offscreen picture to draw into, transparent at first.
class ImageContext
{
  public:
    explicit ImageContext(Size size);
    ~ImageContext();
    ImageContext(const ImageContext &) = delete;
    ImageContext &operator=(const ImageContext &) = delete;

    GraphicsContext &context() { return *context_; }
    // A picture of what is drawn so far; the context stays usable.
    ImagePtr image() const;

  private:
    cairo_surface_t *surface_;
    cairo_t *cr_;
    std::unique_ptr<GraphicsContext> context_;
};

} // namespace ui

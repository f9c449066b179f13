#include "ui_renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd_file_manager.h"

namespace ui
{

namespace
{

// Set while a window frame draws presentations: the time it shows.
std::optional<double> g_presenting;

// What is drawn of a layer: its presentation in a window frame (noted as
// shown), else its model.
LayerState look(Layer &layer)
{
    if (!g_presenting)
        return layer.modelState();
    LayerState state = layer.presentationState(*g_presenting);
    layer.notePresented(state, *g_presenting);
    return state;
}

void drawSublayer(Layer &layer, GraphicsContext &context);
void renderLayerAs(Layer &layer, const LayerState &state, GraphicsContext &context);

// Background, contents, draw hook, sublayers and border: everything but the
// layer's shadow and opacity.
void drawBody(Layer &layer, const LayerState &state, GraphicsContext &context)
{
    const Rect b = state.bounds;
    const double radius = layer.cornerRadius();
    if (!state.background.isClear()) {
        context.setFillColor(state.background);
        context.beginPath();
        context.addRoundedRect(b, radius);
        context.fillPath();
    }
    context.save();
    if (layer.masksToBounds())
        context.clipToRoundedRect(b, radius);
    if (const ImagePtr &contents = layer.contents())
        context.drawImage(*contents, contentsRect(layer.contentsGravity(), contents->size(), b));
    // A draw hook draws into a backing store the size of the bounds.
    context.save();
    context.clipToRect(b);
    layer.drawInContext(context);
    context.restore();
    layer.clearNeedsDisplay();
    for (const LayerPtr &sub : layer.sublayers())
        drawSublayer(*sub, context);
    context.restore();
    if (layer.borderWidth() > 0 && !layer.borderColor().isClear()) {
        double w = layer.borderWidth();
        context.setStrokeColor(layer.borderColor());
        context.setLineWidth(w);
        context.beginPath();
        context.addRoundedRect(b.insetBy(w / 2, w / 2), radius - w / 2);
        context.strokePath();
    }
}

void drawSublayer(Layer &layer, GraphicsContext &context)
{
    if (layer.isHidden())
        return;
    LayerState state = look(layer);
    if (state.opacity <= 0)
        return;
    context.save();
    context.concat(layer.transformToSuperlayer(state));
    renderLayerAs(layer, state, context);
    context.restore();
}

// Where a layer and its visible sublayers draw, in its bounds coordinates.
Rect drawnExtent(const Layer &layer, const LayerState &state)
{
    Rect extent = state.bounds;
    if (layer.masksToBounds())
        return extent;
    if (const ImagePtr &contents = layer.contents())
        extent =
            extent.unionWith(contentsRect(layer.contentsGravity(), contents->size(), state.bounds));
    for (const LayerPtr &sub : layer.sublayers()) {
        LayerState s = g_presenting ? sub->presentationState(*g_presenting) : sub->modelState();
        if (!sub->isHidden() && s.opacity > 0)
            extent = extent.unionWith(sub->transformToSuperlayer(s).apply(drawnExtent(*sub, s)));
    }
    return extent;
}

// One pass of a running-sum box blur over rows (step 1) or columns (step
// stride) of an 8-bit alpha plane.
void boxBlur(uint8_t *data, int count, int length, int step, int stride, int radius)
{
    std::vector<uint8_t> line(static_cast<size_t>(length));
    for (int n = 0; n < count; n++) {
        uint8_t *base = data + static_cast<size_t>(n) * stride;
        for (int i = 0; i < length; i++)
            line[i] = base[static_cast<size_t>(i) * step];
        int sum = 0, width = 2 * radius + 1;
        for (int i = -radius; i <= radius; i++)
            sum += (i >= 0 && i < length) ? line[i] : 0;
        for (int i = 0; i < length; i++) {
            base[static_cast<size_t>(i) * step] = static_cast<uint8_t>(sum / width);
            int out = i - radius, in = i + radius + 1;
            sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
        }
    }
}

struct SurfaceRelease {
    void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
using SurfaceHold = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

// A layer's blurred shadow and the shape it was blurred from. Blurring a
// panel's shadow costs more than the rest of a frame, and most frames draw
// a shadowed layer in the same shape as the last (a spinner turning inside
// an opaque panel): its shadow is blurred again only when its shape changed.
struct ShadowMask {
    std::weak_ptr<const Layer> layer;
    double radius = 0;
    SurfaceHold shape;   // the alpha of what the layer drew
    SurfaceHold blurred; // that alpha blurred by the radius
};

// The shadows of the layers drawn so far, while those layers live (the
// renderer runs on the main thread).
std::map<const Layer *, ShadowMask> g_shadows;

bool sameAlpha(cairo_surface_t *a, cairo_surface_t *b)
{
    const int width = cairo_image_surface_get_width(a), height = cairo_image_surface_get_height(a);
    const int stride = cairo_image_surface_get_stride(a);
    if (width != cairo_image_surface_get_width(b) || height != cairo_image_surface_get_height(b) ||
        stride != cairo_image_surface_get_stride(b))
        return false;
    const uint8_t *pa = cairo_image_surface_get_data(a), *pb = cairo_image_surface_get_data(b);
    for (int row = 0; row < height; row++)
        if (std::memcmp(pa + static_cast<size_t>(row) * stride,
                        pb + static_cast<size_t>(row) * stride, static_cast<size_t>(width)) != 0)
            return false;
    return true;
}

// The alpha of a group that layer drew, blurred by about radius device
// pixels; null when there is nothing to blur.
cairo_pattern_t *blurredAlpha(const Layer &layer, cairo_pattern_t *group, double radius)
{
    cairo_surface_t *source = nullptr;
    if (radius < 1 || cairo_pattern_get_surface(group, &source) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_get_type(source) != CAIRO_SURFACE_TYPE_IMAGE)
        return nullptr;
    int w = cairo_image_surface_get_width(source), h = cairo_image_surface_get_height(source);
    SurfaceHold alpha(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h));
    cairo_t *cr = cairo_create(alpha.get());
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(alpha.get());
    std::erase_if(g_shadows, [](const auto &entry) { return entry.second.layer.expired(); });
    ShadowMask &kept = g_shadows[&layer];
    if (kept.layer.lock().get() != &layer || kept.radius != radius || !kept.shape ||
        !sameAlpha(kept.shape.get(), alpha.get())) {
        SurfaceHold blurred(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h));
        cr = cairo_create(blurred.get());
        cairo_set_source_surface(cr, alpha.get(), 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_destroy(cr);
        cairo_surface_flush(blurred.get());
        uint8_t *data = cairo_image_surface_get_data(blurred.get());
        int stride = cairo_image_surface_get_stride(blurred.get());
        // Three box passes come close to a Gaussian of sigma radius / 2.
        int box = std::max(1, static_cast<int>(std::lround(radius / 2)));
        for (int pass = 0; pass < 3; pass++) {
            boxBlur(data, h, w, 1, stride, box);
            boxBlur(data, w, h, stride, 1, box);
        }
        cairo_surface_mark_dirty(blurred.get());
        kept = {layer.weak_from_this(), radius, std::move(alpha), std::move(blurred)};
    }
    cairo_pattern_t *mask = cairo_pattern_create_for_surface(kept.blurred.get());
    cairo_matrix_t matrix;
    cairo_pattern_get_matrix(group, &matrix);
    cairo_pattern_set_matrix(mask, &matrix);
    return mask;
}

} // namespace

namespace
{

void renderLayerAs(Layer &layer, const LayerState &state, GraphicsContext &context)
{
    cairo_t *cr = context.cairo();
    const double opacity = std::min(1.0, state.opacity);
    const Color shadow = layer.shadowColor();
    const bool hasShadow = layer.shadowOpacity() > 0 && !shadow.isClear();
    if (opacity >= 1 && !hasShadow) {
        drawBody(layer, state, context);
        return;
    }
    // Drawn once into a group, which then serves as the shadow's mask and
    // is painted with the layer's opacity. The group covers what the layer
    // draws and the shadow's spread, not the whole clip.
    cairo_save(cr);
    if (hasShadow) {
        double spread = 2 * layer.shadowRadius() + std::fabs(layer.shadowOffset().width) +
                        std::fabs(layer.shadowOffset().height) + 1;
        Rect area = drawnExtent(layer, state).insetBy(-spread, -spread);
        cairo_rectangle(cr, area.minX(), area.minY(), area.width(), area.height());
        cairo_clip(cr);
    }
    cairo_push_group(cr);
    drawBody(layer, state, context);
    cairo_pattern_t *body = cairo_pop_group(cr);
    if (hasShadow) {
        cairo_pattern_t *mask = blurredAlpha(layer, body, layer.shadowRadius());
        cairo_save(cr);
        cairo_translate(cr, layer.shadowOffset().width, layer.shadowOffset().height);
        cairo_set_source_rgba(cr, shadow.red, shadow.green, shadow.blue,
                              shadow.alpha * layer.shadowOpacity() * opacity);
        cairo_mask(cr, mask ? mask : body);
        cairo_restore(cr);
        if (mask)
            cairo_pattern_destroy(mask);
    }
    cairo_set_source(cr, body);
    cairo_paint_with_alpha(cr, opacity);
    cairo_pattern_destroy(body);
    cairo_restore(cr);
}

} // namespace

void renderLayer(Layer &layer, GraphicsContext &context)
{
    renderLayerAs(layer, look(layer), context);
}

void renderPresentation(Layer &layer, GraphicsContext &context, double now)
{
    std::optional<double> outer = g_presenting;
    g_presenting = now;
    renderLayer(layer, context);
    g_presenting = outer;
}

ImagePtr renderView(View &view)
{
    view.layoutIfNeeded();
    Rect b = view.bounds();
    ImageContext canvas(b.size);
    canvas.context().translate(-b.minX(), -b.minY());
    if (!view.isHidden())
        renderLayer(*view.layer(), canvas.context());
    return canvas.image();
}

bool writeViewPng(View &view, const std::string &path)
{
    ImagePtr image = renderView(view);
    fnd::Data png = image ? image->pngData() : fnd::Data{};
    if (png.empty())
        return false;
    return fnd::writeFileAtomically(path, std::string(png.begin(), png.end()), 0644);
}

} // namespace ui

#include "ui_renderer.h"

#include <cairo.h>

#include <string>

#include "fnd_file_manager.h"

namespace ui
{

namespace
{

void drawSublayer(Layer &layer, GraphicsContext &context);

// Background, contents, draw hook, sublayers and border: everything but the
// layer's shadow and opacity.
void drawBody(Layer &layer, GraphicsContext &context)
{
    const Rect b = layer.bounds();
    const double radius = layer.cornerRadius();
    if (!layer.backgroundColor().isClear()) {
        context.setFillColor(layer.backgroundColor());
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
    if (layer.isHidden() || layer.opacity() <= 0)
        return;
    context.save();
    context.concat(layer.transformToSuperlayer());
    renderLayer(layer, context);
    context.restore();
}

} // namespace

void renderLayer(Layer &layer, GraphicsContext &context)
{
    cairo_t *cr = context.cairo();
    const double opacity = std::min(1.0, layer.opacity());
    const Color shadow = layer.shadowColor();
    const bool hasShadow = layer.shadowOpacity() > 0 && !shadow.isClear();
    if (opacity >= 1 && !hasShadow) {
        drawBody(layer, context);
        return;
    }
    // Drawn once into a group, which then serves as the shadow's mask and
    // is painted with the layer's opacity.
    cairo_push_group(cr);
    drawBody(layer, context);
    cairo_pattern_t *body = cairo_pop_group(cr);
    if (hasShadow) {
        cairo_save(cr);
        cairo_translate(cr, layer.shadowOffset().width, layer.shadowOffset().height);
        cairo_set_source_rgba(cr, shadow.red, shadow.green, shadow.blue,
                              shadow.alpha * layer.shadowOpacity() * opacity);
        cairo_mask(cr, body);
        cairo_restore(cr);
    }
    cairo_set_source(cr, body);
    cairo_paint_with_alpha(cr, opacity);
    cairo_pattern_destroy(body);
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

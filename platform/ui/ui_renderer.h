// The one renderer of layer trees: headless pictures use it, and so will a
// window. It draws what the model holds now (animations change the model at
// once): backgrounds, rounded corners, borders, shadows, opacity, contents
// with gravity and cap insets, draw hooks, sublayers with their transforms
// and clipping. Hidden layers and what they hold are skipped.
#pragma once

#include <string>

#include "ui_graphics.h"
#include "ui_layer.h"
#include "ui_view.h"

namespace ui
{

// Draws layer and its sublayers in the layer's own bounds coordinates
// (the layer's position and transform are not applied).
void renderLayer(Layer &layer, GraphicsContext &context);

// Lays out view's tree and draws it into a picture of its bounds' size.
ImagePtr renderView(View &view);
// The same, written as a PNG file; false when it cannot be written.
bool writeViewPng(View &view, const std::string &path);

} // namespace ui

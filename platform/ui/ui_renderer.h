// The one renderer of layer trees, for headless pictures and windows.
// Pictures draw what the model holds now (animations change the model at
// once); a window draws the presentation of a moment, the model with its
// running animations applied. It draws backgrounds, rounded corners, borders, shadows, opacity,
// contents with gravity and cap insets, draw hooks, sublayers with their transforms and clipping.
// Hidden layers and what they hold are skipped.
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
// The same, showing the layers' presentation at now (seconds of the
// application clock).
void renderPresentation(Layer &layer, GraphicsContext &context, double now);

// Lays out view's tree and draws it into a picture of its bounds' size.
ImagePtr renderView(View &view);
// The same, written as a PNG file; false when it cannot be written.
bool writeViewPng(View &view, const std::string &path);

} // namespace ui

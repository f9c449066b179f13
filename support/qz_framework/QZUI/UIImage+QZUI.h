// Image and scroll-view extensions: the uncached bundle image loader, an
// empty image, the nine-part stretch and scroll to top. Main thread only.
#pragma once

#include <string>

#include "ui_geometry.h"
#include "ui_image.h"

namespace ui
{
class ScrollView;
}

// The main bundle's "name.png" read from its file, a new image on every
// call; without such a file the kit's cached named lookup. The name may
// carry its ".png". Null when neither knows it.
ui::ImagePtr qz_imageNamed(const std::string &name);

// A fully transparent image of that size.
ui::ImagePtr qz_createEmptyImageOfSize(ui::Size size);

// A new image of newSize: the corners keep their size, the edges stretch
// along their length, the middle both ways (insets in the image's pixels).
ui::ImagePtr qz_stretchToImageWithCapInsets(const ui::Image &image, const ui::EdgeInsets &insets,
                                            ui::Size newSize);

// Brings the rectangle (0, 0, 10, 10) into view.
void qz_scrollToTopAnimated(ui::ScrollView &scrollView, bool animated);

// The image stretchable with whole-point left and top caps (each float cut
// toward zero); the right and bottom caps are what remains beside a
// one-point middle. A cap of 0 stretches that direction whole. Null in,
// null out.
ui::ImagePtr qz_stretchableImage(const ui::ImagePtr &image, double leftCap, double topCap);

// A text dump of a view tree, one line a view, indented by depth:
//   UILabel (10,20,100,30) alpha=1 tag=3 hidden text="..." image="..."
// (hidden only when hidden, text and image only when the view shows any).
// Frames are in each superview's coordinates, or with framesInRoot in the
// root's (where a window's views are on the screen, scrolling included).
#pragma once

#include <string>

#include "ui_view.h"

namespace ui
{

std::string dumpViewTree(const View &root, bool framesInRoot = false);

} // namespace ui

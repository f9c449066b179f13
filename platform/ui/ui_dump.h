// A text dump of a view tree, one line a view, indented by depth:
//   UILabel (10,20,100,30) alpha=1 tag=3 hidden text="..." image="..."
// (hidden only when hidden, text and image only when the view shows any).
// Frames are in each superview's coordinates, or with framesInRoot in the
// root's (where a window's views are on the screen, scrolling included);
// textFit off leaves out how texts fit (measuring a long text is slow).
#pragma once

#include <string>

#include "ui_view.h"

namespace ui
{

struct DumpOptions {
    bool framesInRoot = false;
    bool textFit = true;
};

std::string dumpViewTree(const View &root, const DumpOptions &options = {});

} // namespace ui

#include "ui_dump.h"

#include <cstdio>

namespace ui
{

namespace
{

std::string number(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

void dumpInto(const View &view, int depth, std::string &out)
{
    Rect f = view.frame();
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += view.className();
    out += " (" + number(f.minX()) + "," + number(f.minY()) + "," + number(f.width()) + "," +
           number(f.height()) + ")";
    out += " alpha=" + number(view.alpha()) + " tag=" + std::to_string(view.tag());
    if (view.isHidden())
        out += " hidden";
    std::string text = view.displayedText();
    if (!text.empty())
        out += " text=\"" + text + "\"";
    std::string image = view.displayedImageName();
    if (!image.empty())
        out += " image=\"" + image + "\"";
    out += "\n";
    for (const ViewPtr &child : view.subviews())
        dumpInto(*child, depth + 1, out);
}

} // namespace

std::string dumpViewTree(const View &root)
{
    std::string out;
    dumpInto(root, 0, out);
    return out;
}

} // namespace ui

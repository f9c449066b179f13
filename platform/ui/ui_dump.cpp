/*
 * Writes the tree by recursion into one shared string: each view appends its line, then its
 * subviews follow one level deeper, so a parent comes before its children. Labels are laid out
 * again with TextLayout to tell whether their text fits.
 */
#include "ui_dump.h"

#include <cstdio>

#include "ui_label.h"

namespace ui
{

namespace
{

std::string number(double v)
{
    // %g keeps six significant digits and drops trailing zeros: 10.0 prints as 10 and 33.3333333
    // as 33.3333.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// How a label's text fits its frame: " lines=N" when it wraps, " cut" when
// some of it is not shown (an ellipsis, lines past the limit, or lines
// below the frame).
std::string textFit(const Label &label)
{
    Rect f = label.frame();
    TextLayout layout(label.text(), label.fontForDrawing(), f.width(), label.lineBreakMode(),
                      label.numberOfLines());
    std::string out;
    if (layout.lineCount() > 1)
        out += " lines=" + std::to_string(layout.lineCount());
    // The layout's height is rounded up to a whole point, so the extra 1 keeps a fitting label
    // from counting as cut: text 19.2 high reports 20, which is within 19.2 + 1.
    if (layout.isCut() || layout.size().height > f.height() + 1)
        out += " cut";
    return out;
}

void dumpInto(const View &view, const View &root, const DumpOptions &options, int depth,
              std::string &out)
{
    Rect f = options.framesInRoot ? view.convertRectToView(view.bounds(), &root) : view.frame();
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
    if (auto label = dynamic_cast<const Label *>(&view); label && !text.empty() && options.textFit)
        out += textFit(*label);
    std::string image = view.displayedImageName();
    if (!image.empty())
        out += " image=\"" + image + "\"";
    out += "\n";
    for (const ViewPtr &child : view.subviews())
        dumpInto(*child, root, options, depth + 1, out);
}

} // namespace

std::string dumpViewTree(const View &root, const DumpOptions &options)
{
    std::string out;
    dumpInto(root, root, options, 0, out);
    return out;
}

} // namespace ui

/*
 * Keeps a text with its look and draws it on demand. The setters store a value and mark the view
 * for redrawing; nothing is measured until draw() passes non-empty text to drawTextInRect(), which
 * takes the font from fontForDrawing() and lays the text out afresh. sizeThatFits() measures
 * separately, with the font as set.
 */
#include "ui_label.h"

#include <algorithm>

#include "ui_graphics.h"

namespace ui
{

Label::Label(const Rect &frame) : View(frame)
{
    setUserInteractionEnabled(false);
    setContentMode(ContentMode::Redraw);
}

void Label::setText(const std::string &text)
{
    text_ = text;
    setNeedsDisplay();
}

void Label::setFont(const Font &font)
{
    font_ = font;
    setNeedsDisplay();
}

void Label::setTextColor(const Color &color)
{
    text_color_ = color;
    setNeedsDisplay();
}

void Label::setHighlightedTextColor(const Color &color)
{
    highlighted_text_color_ = color;
    setNeedsDisplay();
}

void Label::setHighlighted(bool highlighted)
{
    highlighted_ = highlighted;
    setNeedsDisplay();
}

void Label::setEnabled(bool enabled)
{
    enabled_ = enabled;
    setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment alignment)
{
    alignment_ = alignment;
    setNeedsDisplay();
}

void Label::setLineBreakMode(LineBreakMode mode)
{
    line_break_ = mode;
    setNeedsDisplay();
}

void Label::setNumberOfLines(int lines)
{
    // A negative count becomes 0, which sets no limit.
    lines_ = std::max(0, lines);
    setNeedsDisplay();
}

void Label::setAdjustsFontSizeToFitWidth(bool shrink)
{
    shrink_ = shrink;
    setNeedsDisplay();
}

void Label::setMinimumFontSize(double size)
{
    minimum_font_size_ = size;
    setNeedsDisplay();
}

void Label::setShadowColor(const Color &color)
{
    shadow_color_ = color;
    setNeedsDisplay();
}

void Label::setShadowOffset(Size offset)
{
    shadow_offset_ = offset;
    setNeedsDisplay();
}

Font Label::fontForDrawing() const
{
    Font font = font_;
    // Shrinking applies to single-line labels; with any other line count the font is used as set.
    if (!shrink_ || lines_ != 1 || text_.empty())
        return font;
    double width = bounds().width();
    // Goes down a point at a time and lands exactly on the floor: from 12 with a minimum of 10.5
    // it tries 12, 11, 10.5. The floor is at least 1, so the loop ends even when the text never
    // fits.
    while (font.pointSize > std::max(1.0, minimum_font_size_) &&
           measureText(text_, font).width > width)
        font.pointSize = std::max(std::max(1.0, minimum_font_size_), font.pointSize - 1);
    return font;
}

void Label::drawTextInRect(GraphicsContext &context, const Rect &rect)
{
    // A clear highlighted colour counts as not set, so the normal colour stays.
    Color color =
        highlighted_ && !highlighted_text_color_.isClear() ? highlighted_text_color_ : text_color_;
    if (!enabled_)
        color = color.withAlpha(color.alpha * 0.44);
    Font font = fontForDrawing();
    TextLayout layout(text_, font, rect.width(), line_break_, lines_, alignment_);
    // Text 20 high in a rect 50 high starts 15 below its top; text taller than the rect sticks out
    // equally above and below.
    double y = rect.minY() + (rect.height() - layout.size().height) / 2;
    auto draw = [&](const Color &c, double dx, double dy) {
        context.setFillColor(c);
        context.drawText(text_, Rect(rect.minX() + dx, y + dy, rect.width(), rect.height()), font,
                         line_break_, alignment_, lines_);
    };
    // The shadow goes first so that the text covers it; it keeps its own alpha when the label is
    // disabled.
    if (!shadow_color_.isClear())
        draw(shadow_color_, shadow_offset_.width, shadow_offset_.height);
    draw(color, 0, 0);
}

Size Label::sizeThatFits(Size size) const
{
    if (text_.empty())
        return {};
    // A single line ignores the proposed width; several lines use it when it is positive.
    double width = lines_ == 1 ? 0 : (size.width > 0 ? size.width : 0);
    TextLayout layout(text_, font_, width, line_break_, lines_);
    return layout.size();
}

void Label::draw(GraphicsContext &context, const Rect &rect)
{
    if (!text_.empty())
        drawTextInRect(context, rect);
}

std::shared_ptr<Label> Label::copy() const
{
    // The fields are written directly, as a new label has nothing to redraw yet. The result is a
    // plain Label even when this is a subclass, and subviews are not copied.
    auto label = std::make_shared<Label>(frame());
    label->text_ = text_;
    label->font_ = font_;
    label->text_color_ = text_color_;
    label->highlighted_text_color_ = highlighted_text_color_;
    label->shadow_color_ = shadow_color_;
    label->shadow_offset_ = shadow_offset_;
    label->alignment_ = alignment_;
    label->line_break_ = line_break_;
    label->lines_ = lines_;
    label->highlighted_ = highlighted_;
    label->enabled_ = enabled_;
    label->shrink_ = shrink_;
    label->minimum_font_size_ = minimum_font_size_;
    label->setBackgroundColor(backgroundColor());
    label->setAlpha(alpha());
    label->setHidden(isHidden());
    label->setTag(tag());
    label->setAutoresizingMask(autoresizingMask());
    return label;
}

} // namespace ui

// A label: one or more lines of text drawn in its bounds, centred
// vertically, as many lines as numberOfLines allows (0 = any number).
#pragma once

#include <memory>
#include <string>

#include "ui_font.h"
#include "ui_view.h"

namespace ui
{

class Label : public View
{
  public:
    explicit Label(const Rect &frame = {});
    const char *className() const override { return "UILabel"; }

    const std::string &text() const { return text_; }
    void setText(const std::string &text);
    const Font &font() const { return font_; }
    void setFont(const Font &font);
    Color textColor() const { return text_color_; }
    void setTextColor(const Color &color);
    Color highlightedTextColor() const { return highlighted_text_color_; }
    void setHighlightedTextColor(const Color &color);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment);
    LineBreakMode lineBreakMode() const { return line_break_; }
    void setLineBreakMode(LineBreakMode mode);
    int numberOfLines() const { return lines_; }
    void setNumberOfLines(int lines);
    // Shrinks the font (down to minimumFontSize) until one line fits.
    bool adjustsFontSizeToFitWidth() const { return shrink_; }
    void setAdjustsFontSizeToFitWidth(bool shrink);
    double minimumFontSize() const { return minimum_font_size_; }
    void setMinimumFontSize(double size);
    Color shadowColor() const { return shadow_color_; }
    void setShadowColor(const Color &color);
    Size shadowOffset() const { return shadow_offset_; }
    void setShadowOffset(Size offset);

    // The font the text is drawn with (smaller when shrunk to fit).
    Font fontForDrawing() const;
    // Draws the text centred vertically in rect (the bounds); overridable.
    virtual void drawTextInRect(GraphicsContext &context, const Rect &rect);

    // A new label with the same text, look and frame.
    std::shared_ptr<Label> copy() const;

    Size sizeThatFits(Size size) const override;
    void draw(GraphicsContext &context, const Rect &rect) override;
    std::string displayedText() const override { return text_; }

  private:
    std::string text_;
    Font font_ = Font::systemFont(17);
    Color text_color_ = Color::black();
    Color highlighted_text_color_;
    Color shadow_color_;
    Size shadow_offset_{0, -1};
    TextAlignment alignment_ = TextAlignment::Left;
    LineBreakMode line_break_ = LineBreakMode::TruncateTail;
    int lines_ = 1;
    bool highlighted_ = false;
    bool enabled_ = true;
    bool shrink_ = false;
    double minimum_font_size_ = 0;
};

using LabelPtr = std::shared_ptr<Label>;

} // namespace ui

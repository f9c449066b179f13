// Fonts and text measuring. Every face a screen names is drawn with the one
// family pinned by the kit's own font configuration, at 72 dpi (a point is a
// pixel) and without hinting, so that measurements are equal on every
// machine. Main thread only, as all of the kit.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ui_geometry.h"

typedef struct _PangoLayout PangoLayout;
typedef struct _cairo cairo_t;

namespace ui
{

struct Font {
    std::string name = "Helvetica";
    double pointSize = 17;
    bool bold = false;

    static Font systemFont(double size) { return {"Helvetica", size, false}; }
    static Font boldSystemFont(double size) { return {"Helvetica-Bold", size, true}; }
    // A face by name; names that end in "Bold" (or hold "-Bold") are bold.
    static Font named(const std::string &name, double size);

    // From the face's metrics: ascender (above the baseline) plus descender.
    double ascender() const;
    double descender() const; // positive, below the baseline
    double lineHeight() const;
    bool operator==(const Font &) const = default;
};

// The family every font resolves to.
const char *pinnedFontFamily();

enum class LineBreakMode {
    WordWrap,
    CharacterWrap,
    Clip,
    TruncateHead,
    TruncateTail,
    TruncateMiddle
};
enum class TextAlignment { Left, Center, Right };

// One piece of text laid out in a font: within a width (wrapped as the
// mode says, 0 = one line of any length) and at most maxLines lines (0 = no
// limit; truncating modes put an ellipsis in the last line shown).
class TextLayout
{
  public:
    TextLayout(const std::string &text, const Font &font, double width = 0,
               LineBreakMode mode = LineBreakMode::WordWrap, int maxLines = 0,
               TextAlignment alignment = TextAlignment::Left);
    ~TextLayout();
    TextLayout(const TextLayout &) = delete;
    TextLayout &operator=(const TextLayout &) = delete;

    // The size taken, rounded up to whole points.
    Size size() const;
    int lineCount() const;
    // Whether some of the text is not shown: ellipsized or cut after
    // maxLines lines.
    bool isCut() const;
    // The first line's baseline, from the top.
    double baseline() const;
    // Draws with the top-left corner at origin in the current colour of cr.
    void draw(cairo_t *cr, Point origin) const;

    // The text laid out (bad UTF-8 bytes replaced).
    std::string text() const;

    // Editing geometry, in byte offsets of the text and in the layout's own
    // coordinates (its top-left corner at 0, 0).
    // The caret before offset: its x, the line's top and height.
    Rect caretRect(size_t offset) const;
    // The character boundary nearest to point.
    size_t offsetAtPoint(Point point) const;
    // What the text between two offsets covers, one rectangle per line part.
    std::vector<Rect> rangeRects(size_t begin, size_t end) const;
    // The word boundaries around offset: the start of the word before it
    // and the end of the word after it (the text's ends without one).
    size_t previousWordStart(size_t offset) const;
    size_t nextWordEnd(size_t offset) const;
    // The word that holds offset (or ends there); empty at offset between
    // words.
    std::pair<size_t, size_t> wordAt(size_t offset) const;
    // The characters the pinned font has no glyph for (drawn as boxes).
    int unknownGlyphCount() const;

  private:
    PangoLayout *layout_;
    bool cut_ = false;
};

// The size of text in font within width (0 = unlimited, one line unless the
// text holds line feeds), wrapped as mode says; an empty text is 0 x 0.
Size measureText(const std::string &text, const Font &font, double width = 0,
                 LineBreakMode mode = LineBreakMode::WordWrap);

} // namespace ui

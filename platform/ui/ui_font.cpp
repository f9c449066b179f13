/*
 * Lays out, measures and draws text with pango and cairo, using one font family whatever font name
 * is asked for. A single shared context, set up from a configuration held in memory, serves both
 * metrics and layouts, so measured and drawn text agree. Each TextLayout settles its text,
 * wrapping and cutting in the constructor, and the other methods read the result. Offsets are
 * bytes into the layout's own UTF-8 text, which can differ from the caller's string once bad bytes
 * are replaced or lines are cut.
 */
#include "ui_font.h"

#include <algorithm>
#include <cmath>

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include "ui_fonts_conf.h"

namespace ui
{

namespace
{

const char *const kFamily = "WenQuanYi Micro Hei";

// The kit's font map and measuring context, made on first use and kept for
// the life of the process (fontconfig and pango keep caches beside them).
PangoContext *sharedContext()
{
    // A static local is initialised once, even if several threads make the first call together.
    static PangoContext *context = [] {
        FcConfig *config = FcConfigCreate();
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8 *>(kUiFontsConf),
                                       FcTrue);
        // Builds the font set from the configuration, so it must come after the parsing.
        FcConfigBuildFonts(config);
        PangoFontMap *map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
        // The font map holds its own reference to the configuration by now, so only the local one
        // is dropped.
        FcConfigDestroy(config);
        // At 72 dots per inch a point equals one device unit, so font sizes and view coordinates
        // share a scale.
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72);

        PangoContext *ctx = pango_font_map_create_context(map);
        g_object_unref(map); // the context holds it
        cairo_font_options_t *options = cairo_font_options_create();
        // Without hinting, rounded metrics or rounded glyph positions, advances stay fractional
        // instead of snapping to whole pixels, and widths grow in proportion to the font size.
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(ctx, options);
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(ctx, 72);
        pango_context_set_round_glyph_positions(ctx, FALSE);
        return ctx;
    }();
    return context;
}

// Pango units are ints: far points, and the widths callers pass for "no
// limit", are brought within their range.
int pangoUnits(double points)
{
    // The largest result is 1e6 * 1024 = 1,024,000,000, which fits a 32-bit int. Converting a
    // double beyond the int's range would be undefined behaviour.
    return static_cast<int>(std::clamp(points, -1e6, 1e6) * PANGO_SCALE);
}

// The caller must free the description. The size is absolute, in device units, so the context's
// resolution does not scale it.
PangoFontDescription *describe(const Font &font)
{
    PangoFontDescription *desc = pango_font_description_new();
    pango_font_description_set_family(desc, kFamily);
    pango_font_description_set_absolute_size(desc, font.pointSize * PANGO_SCALE);
    pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    return desc;
}

struct Metrics {
    double ascent;
    double descent;
};

Metrics metricsOf(const Font &font)
{
    PangoFontDescription *desc = describe(font);
    PangoFontMetrics *m = pango_context_get_metrics(sharedContext(), desc, nullptr);
    Metrics out{pango_font_metrics_get_ascent(m) / double(PANGO_SCALE),
                pango_font_metrics_get_descent(m) / double(PANGO_SCALE)};
    pango_font_metrics_unref(m);
    pango_font_description_free(desc);
    return out;
}

} // namespace

Font Font::named(const std::string &name, double size)
{
    // Only the name decides the weight: "Helvetica-BoldOblique" matches "-Bold" anywhere, while a
    // name without the hyphen must end in "Bold".
    bool bold = name.find("-Bold") != std::string::npos ||
                (name.size() >= 4 && name.compare(name.size() - 4, 4, "Bold") == 0);
    return {name, size, bold};
}

double Font::ascender() const
{
    return metricsOf(*this).ascent;
}

double Font::descender() const
{
    return metricsOf(*this).descent;
}

double Font::lineHeight() const
{
    Metrics m = metricsOf(*this);
    return m.ascent + m.descent;
}

const char *pinnedFontFamily()
{
    return kFamily;
}

TextLayout::TextLayout(const std::string &text, const Font &font, double width, LineBreakMode mode,
                       int maxLines, TextAlignment alignment)
    : layout_(pango_layout_new(sharedContext()))
{
    PangoFontDescription *desc = describe(font);
    pango_layout_set_font_description(layout_, desc);
    pango_font_description_free(desc);
    // Text that is not UTF-8 is drawn with its bad bytes replaced.
    gchar *valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    // A replaced byte becomes a three-byte character, so offsets after it no longer match the
    // caller's string; take them from text() instead.
    pango_layout_set_text(layout_, valid, -1);
    g_free(valid);

    pango_layout_set_alignment(layout_, alignment == TextAlignment::Center  ? PANGO_ALIGN_CENTER
                                        : alignment == TextAlignment::Right ? PANGO_ALIGN_RIGHT
                                                                            : PANGO_ALIGN_LEFT);
    // A width of zero or less leaves the layout unbounded: lines break only where the text itself
    // does, and neither the ellipsis nor the line limit below applies.
    if (width > 0)
        pango_layout_set_width(layout_, pangoUnits(width));
    // Other modes break between words and split a word only when it does not fit a line by itself.
    pango_layout_set_wrap(layout_, mode == LineBreakMode::CharacterWrap ? PANGO_WRAP_CHAR
                                                                        : PANGO_WRAP_WORD_CHAR);
    PangoEllipsizeMode ellipsize = mode == LineBreakMode::TruncateHead     ? PANGO_ELLIPSIZE_START
                                   : mode == LineBreakMode::TruncateMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                   : mode == LineBreakMode::TruncateTail   ? PANGO_ELLIPSIZE_END
                                                                           : PANGO_ELLIPSIZE_NONE;
    if (width > 0 && ellipsize != PANGO_ELLIPSIZE_NONE && maxLines > 0) {
        pango_layout_set_ellipsize(layout_, ellipsize);
        // A negative height is pango's way to give a number of lines, counted per paragraph; a
        // positive one would be a height in pango units.
        pango_layout_set_height(layout_, -maxLines);
    } else if (maxLines > 0 && width > 0) {
        // Wrapped, then cut after maxLines lines.
        pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_NONE);
        int count = pango_layout_get_line_count(layout_);
        if (count > maxLines) {
            // Lines count from 0, so this is the first line to drop. With maxLines 2 and lines
            // starting at bytes 0, 12 and 25, the first 25 bytes are kept. The copy is made before
            // the text is set again, because that releases both the old text and this line.
            PangoLayoutLine *line = pango_layout_get_line_readonly(layout_, maxLines);
            std::string cut(pango_layout_get_text(layout_), static_cast<size_t>(line->start_index));
            pango_layout_set_text(layout_, cut.c_str(), -1);
            cut_ = true;
        }
    }
}

TextLayout::~TextLayout()
{
    g_object_unref(layout_);
}

Size TextLayout::size() const
{
    // Pango gives empty text the height of one line; here it takes no room.
    if (pango_layout_get_character_count(layout_) == 0)
        return {};
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    // Rounding up makes a frame of this size hold the text: a width of 33.2 gives 34.
    return {std::ceil(logical.width / double(PANGO_SCALE)),
            std::ceil(logical.height / double(PANGO_SCALE))};
}

int TextLayout::lineCount() const
{
    // Pango counts one line even for empty text, hence the separate case.
    if (pango_layout_get_character_count(layout_) == 0)
        return 0;
    return pango_layout_get_line_count(layout_);
}

bool TextLayout::isCut() const
{
    return cut_ || pango_layout_is_ellipsized(layout_);
}

double TextLayout::baseline() const
{
    return pango_layout_get_baseline(layout_) / double(PANGO_SCALE);
}

void TextLayout::draw(cairo_t *cr, Point origin) const
{
    cairo_save(cr);
    // The origin is the layout's top left corner, not the baseline of its first line. The text
    // takes the context's current source colour.
    cairo_move_to(cr, origin.x, origin.y);
    pango_cairo_show_layout(cr, layout_);
    cairo_restore(cr);
}

std::string TextLayout::text() const
{
    return pango_layout_get_text(layout_);
}

Rect TextLayout::caretRect(size_t offset) const
{
    PangoRectangle strong;
    // The offset must fall on a character boundary of text(). The strong position is where text of
    // the layout's base direction would be inserted.
    pango_layout_get_cursor_pos(layout_, static_cast<int>(offset), &strong, nullptr);
    return {strong.x / double(PANGO_SCALE), strong.y / double(PANGO_SCALE), 0,
            strong.height / double(PANGO_SCALE)};
}

size_t TextLayout::offsetAtPoint(Point point) const
{
    int index = 0, trailing = 0;
    // Index is the start of the character under the point, and trailing is above 0 on its far
    // half. For a two-byte letter at byte 3, the near half gives 3 and the far half 5. A point
    // outside the text gives the nearest position.
    pango_layout_xy_to_index(layout_, pangoUnits(point.x), pangoUnits(point.y), &index, &trailing);
    const char *text = pango_layout_get_text(layout_);
    // trailing counts the characters (or the grapheme) the point is past.
    return static_cast<size_t>(g_utf8_offset_to_pointer(text + index, trailing) - text);
}

std::vector<Rect> TextLayout::rangeRects(size_t begin, size_t end) const
{
    std::vector<Rect> out;
    if (begin >= end)
        return out;
    PangoLayoutIter *iter = pango_layout_get_iter(layout_);
    do {
        PangoLayoutLine *line = pango_layout_iter_get_line_readonly(iter);
        size_t start = static_cast<size_t>(line->start_index);
        size_t stop = start + static_cast<size_t>(line->length);
        // In a do-while loop, continue jumps to the condition, so the iterator still moves on to
        // the next line.
        if (stop < begin || start > end)
            continue;
        PangoRectangle extent;
        pango_layout_iter_get_line_extents(iter, nullptr, &extent);
        int *ranges = nullptr, count = 0;
        // Clamping to the line matters: pango stretches a range that starts before the line, or
        // ends after it, to the layout's edge. For bytes 5 to 30, a line holding 12 to 24 is asked
        // for 12 to 24 only.
        pango_layout_line_get_x_ranges(line, static_cast<int>(std::max(begin, start)),
                                       static_cast<int>(std::min(end, stop)), &ranges, &count);
        // Ranges come as pairs of left and right edges. One line can yield several when it mixes
        // writing directions, and empty ones are dropped.
        for (int i = 0; i < count; i++)
            if (ranges[2 * i + 1] > ranges[2 * i])
                out.push_back({ranges[2 * i] / double(PANGO_SCALE), extent.y / double(PANGO_SCALE),
                               (ranges[2 * i + 1] - ranges[2 * i]) / double(PANGO_SCALE),
                               extent.height / double(PANGO_SCALE)});
        g_free(ranges);
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    return out;
}

namespace
{

// The log attributes of a layout's characters (one more than there are
// characters) and the conversions between their indexes and byte offsets.
struct Characters {
    // The text and attributes belong to the layout, so this is valid only while the layout lives
    // and its text stays unchanged.
    explicit Characters(PangoLayout *layout)
        : text(pango_layout_get_text(layout)),
          attrs(pango_layout_get_log_attrs_readonly(layout, &count))
    {
    }
    int indexOf(size_t offset) const
    {
        return static_cast<int>(g_utf8_pointer_to_offset(text, text + offset));
    }
    size_t offsetOf(int index) const
    {
        return static_cast<size_t>(g_utf8_offset_to_pointer(text, index) - text);
    }
    const char *text;
    // Must stay declared before attrs: members are initialised in this order, and the call that
    // sets attrs fills in count, which a later initialiser would reset to 0.
    int count = 0;
    const PangoLogAttr *attrs;
};

} // namespace

size_t TextLayout::previousWordStart(size_t offset) const
{
    Characters c(layout_);
    // Starting one character back lets a caret already at a word start move on to the word before.
    // In "one two", offset 7 gives 4, and 4 gives 0; offset 0 stays at 0.
    int i = c.indexOf(offset) - 1;
    while (i > 0 && !c.attrs[i].is_word_start)
        i--;
    return c.offsetOf(std::max(i, 0));
}

size_t TextLayout::nextWordEnd(size_t offset) const
{
    Characters c(layout_);
    // Starting one character ahead moves a caret at a word end on to the next one. In "one two",
    // offset 0 gives 3 and 3 gives 7. The last attribute stands for the end of the text, so offset
    // 7 is held there.
    int i = c.indexOf(offset) + 1;
    while (i < c.count - 1 && !c.attrs[i].is_word_end)
        i++;
    return c.offsetOf(std::min(i, c.count - 1));
}

std::pair<size_t, size_t> TextLayout::wordAt(size_t offset) const
{
    Characters c(layout_);
    int at = c.indexOf(offset);
    // The last word start at or before the offset, if no word ended since.
    int start = -1;
    for (int i = 0; i <= at && i < c.count; i++) {
        // An end exactly at the offset does not clear the start, so a caret just after a word
        // still selects it: in "one two", offset 3 gives 0 to 3. The end is tested before the
        // start so that a position which both closes one word and opens the next keeps the new
        // start.
        if (c.attrs[i].is_word_end && i < at)
            start = -1;
        if (c.attrs[i].is_word_start)
            start = i;
    }
    // Between words the result is an empty range at the offset: in "one  two", with two spaces,
    // offset 4 gives 4 to 4.
    if (start < 0)
        return {offset, offset};
    int end = start + 1;
    while (end < c.count - 1 && !c.attrs[end].is_word_end)
        end++;
    return {c.offsetOf(start), c.offsetOf(std::min(end, c.count - 1))};
}

int TextLayout::unknownGlyphCount() const
{
    // Counts characters for which no glyph was found in the loaded fonts.
    return pango_layout_get_unknown_glyphs_count(layout_);
}

Size measureText(const std::string &text, const Font &font, double width, LineBreakMode mode)
{
    if (text.empty())
        return {};
    return TextLayout(text, font, width, mode).size();
}

} // namespace ui

// Under LeakSanitizer: the font map above lives for the process, and
// fontconfig and pango keep their caches of patterns and faces until exit
// by design, as does the web view's JavaScript engine with its virtual
// machine's. Those caches, and nothing else, are not reported.
extern "C" const char *__lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its exact name, hence the C linkage. Each line silences
    // leaks whose allocation stack matches the text after the colon.
    return "leak:libfontconfig.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libpangocairo-1.0.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n";
}

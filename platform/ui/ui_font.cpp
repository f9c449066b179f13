#include "ui_font.h"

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
    static PangoContext *context = [] {
        FcConfig *config = FcConfigCreate();
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8 *>(kUiFontsConf),
                                       FcTrue);
        FcConfigBuildFonts(config);
        PangoFontMap *map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
        FcConfigDestroy(config);
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 72);

        PangoContext *ctx = pango_font_map_create_context(map);
        g_object_unref(map); // the context holds it
        cairo_font_options_t *options = cairo_font_options_create();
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
    pango_layout_set_text(layout_, valid, -1);
    g_free(valid);

    pango_layout_set_alignment(layout_, alignment == TextAlignment::Center  ? PANGO_ALIGN_CENTER
                                        : alignment == TextAlignment::Right ? PANGO_ALIGN_RIGHT
                                                                            : PANGO_ALIGN_LEFT);
    if (width > 0)
        pango_layout_set_width(layout_, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout_, mode == LineBreakMode::CharacterWrap ? PANGO_WRAP_CHAR
                                                                        : PANGO_WRAP_WORD_CHAR);
    PangoEllipsizeMode ellipsize = mode == LineBreakMode::TruncateHead     ? PANGO_ELLIPSIZE_START
                                   : mode == LineBreakMode::TruncateMiddle ? PANGO_ELLIPSIZE_MIDDLE
                                   : mode == LineBreakMode::TruncateTail   ? PANGO_ELLIPSIZE_END
                                                                           : PANGO_ELLIPSIZE_NONE;
    if (width > 0 && ellipsize != PANGO_ELLIPSIZE_NONE && maxLines > 0) {
        pango_layout_set_ellipsize(layout_, ellipsize);
        pango_layout_set_height(layout_, -maxLines);
    } else if (maxLines > 0 && width > 0) {
        // Wrapped, then cut after maxLines lines.
        pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_NONE);
        int count = pango_layout_get_line_count(layout_);
        if (count > maxLines) {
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
    if (pango_layout_get_character_count(layout_) == 0)
        return {};
    PangoRectangle logical;
    pango_layout_get_extents(layout_, nullptr, &logical);
    return {std::ceil(logical.width / double(PANGO_SCALE)),
            std::ceil(logical.height / double(PANGO_SCALE))};
}

int TextLayout::lineCount() const
{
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
    cairo_move_to(cr, origin.x, origin.y);
    pango_cairo_show_layout(cr, layout_);
    cairo_restore(cr);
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
    return "leak:libfontconfig.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libpangocairo-1.0.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n";
}

/*
 * Names embedded subtitle streams by type letter and fills the fixed-size record that tells the
 * host what was loaded. The name found by the lookup has the form the report setter takes as its
 * codec name; a null codec name makes the setter describe an external file instead.
 */
#include "zeb_subtitle_types.h"

#include <cstdio>
#include <cstring>

namespace
{

// The codec tag "c608" as a container stores it (first letter lowest).
constexpr uint32_t kTagC608 = 'c' | ('6' << 8) | ('0' << 16) | (uint32_t('8') << 24);

struct stream_name {
    char letter;
    const char *name;
};

constexpr stream_name kStreamNames[] = {
    {ZEB_SUB_STREAM_DVD, "DVD_SUBTITLE"},
    {ZEB_SUB_STREAM_DVB, "DVB_SUBTITLE"},
    {ZEB_SUB_STREAM_TEXT, "TEXT"},
    {ZEB_SUB_STREAM_XSUB, "XSUB"},
    {ZEB_SUB_STREAM_SSA, "SSA"},
    {ZEB_SUB_STREAM_MOV_TEXT, "MOV_TEXT"},
    {ZEB_SUB_STREAM_PGS, "HDMV_PGS_SUBTITLE"},
    {ZEB_SUB_STREAM_TELETEXT, "DVB_TELETEXT"},
    {ZEB_SUB_STREAM_EIA_608, "EIA_608"},
};

} // namespace

zeb_subtitle_report g_report_subtitle_info;

const char *zeb_subtitle_stream_name(char letter, uint32_t codec_tag)
{
    // Tested before the table, which holds the same letter and would answer EIA_608.
    if (letter == ZEB_SUB_STREAM_EIA_608 && codec_tag == kTagC608)
        return "C608";
    for (const stream_name &entry : kStreamNames) {
        if (entry.letter == letter)
            return entry.name;
    }
    return nullptr;
}

void zeb_subtitle_report_set(zeb_subtitle_report *report, const char *codec_name,
                             const char *extension)
{
    // Clears reserved and any tail of an earlier, longer string.
    memset(report, 0, sizeof(*report));
    const char *source = codec_name != nullptr ? "in" : extension;
    const char *format = codec_name != nullptr ? codec_name : extension;
    // Cut to four characters plus terminator: "subrip" is kept as "subr".
    snprintf(report->source, sizeof(report->source), "%s", source != nullptr ? source : "");
    snprintf(report->format, sizeof(report->format), "%s", format != nullptr ? format : "");
}

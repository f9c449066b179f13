/*
 * Checks the names given to subtitle stream letters and the strings written into a report, with
 * one report reused so that stale bytes would show.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "zeb_subtitle_types.h"

TEST(ZebSubtitleTypes, StreamNames)
{
    // The last two rows use the same tag: it changes the name for 'c' and has no effect for 'v'.
    struct {
        char letter;
        uint32_t tag;
        const char *name;
    } cases[] = {
        {'v', 0, "DVD_SUBTITLE"},
        {'b', 0, "DVB_SUBTITLE"},
        {'t', 0, "TEXT"},
        {'x', 0, "XSUB"},
        {'a', 0, "SSA"},
        {'m', 0, "MOV_TEXT"},
        {'p', 0, "HDMV_PGS_SUBTITLE"},
        {'d', 0, "DVB_TELETEXT"},
        {'c', 0, "EIA_608"},
        {'c', 0x38303663, "C608"},
        {'v', 0x38303663, "DVD_SUBTITLE"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(zeb_subtitle_stream_name(c.letter, c.tag), c.name) << c.letter;
    EXPECT_EQ(zeb_subtitle_stream_name('z', 0), nullptr);
}

TEST(ZebSubtitleTypes, ReportForStreamAndFile)
{
    zeb_subtitle_report report;
    // A non-zero fill proves that the reserved bytes are cleared by the call itself.
    memset(&report, 0x5a, sizeof(report));
    zeb_subtitle_report_set(&report, "HDMV_PGS_SUBTITLE", nullptr);
    const uint8_t zeros[8] = {};
    EXPECT_EQ(memcmp(report.reserved, zeros, 8), 0);
    EXPECT_STREQ(report.source, "in");
    EXPECT_STREQ(report.format, "HDMV_PGS_SUBTITLE");
    // With an extension and no stream name, both strings come from the extension and replace the
    // earlier ones.
    zeb_subtitle_report_set(&report, nullptr, "srt");
    EXPECT_STREQ(report.source, "srt");
    EXPECT_STREQ(report.format, "srt");
    // A long extension is cut to the field, never past it.
    zeb_subtitle_report_set(&report, nullptr, "abcdefgh");
    EXPECT_STREQ(report.source, "abcd");
}

// The play report: one library-wide record, partly filled while a movie is
// analysed and handed to the host when the player closes.
#pragma once

#include <cstddef>
#include <cstdint>

struct zeb_play_report {
    int32_t open_started; // 1 once an open has started
    uint8_t reserved1[21];
    char picture_size[20]; // "%dx%d"
    char decoder_name[67];
    int32_t keyint; // the larger of keyint_min and refs
    char format_name[64];
    int32_t seconds_watched;
    int32_t last_video_position;
    int32_t duration;
    int32_t result;
    uint8_t reserved2[128];
};
static_assert(sizeof(zeb_play_report) == 324);
static_assert(offsetof(zeb_play_report, picture_size) == 25);
static_assert(offsetof(zeb_play_report, decoder_name) == 45);
static_assert(offsetof(zeb_play_report, keyint) == 112);
static_assert(offsetof(zeb_play_report, format_name) == 116);
static_assert(offsetof(zeb_play_report, result) == 192);

extern zeb_play_report g_zeb_play_report;

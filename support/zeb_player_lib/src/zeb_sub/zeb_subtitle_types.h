// Records the subtitle code shares with the player core and with the
// application's player bridge.
#pragma once

#include <cstdint>

// What a player has loaded as its subtitle.
enum : int32_t {
    ZEB_SUBTITLE_KIND_NONE = 0,       // nothing, also after a failed load
    ZEB_SUBTITLE_KIND_INNER_TEXT = 1, // an embedded text-like stream
    ZEB_SUBTITLE_KIND_INNER_DVD = 2,  // an embedded DVD sub-picture stream
    ZEB_SUBTITLE_KIND_TEXT_FILE = 3,  // an external text subtitle file
    ZEB_SUBTITLE_KIND_VOBSUB = 4,     // an external .idx/.sub pair
};

// Type letter of an embedded subtitle stream.
enum : char {
    ZEB_SUB_STREAM_DVD = 'v',
    ZEB_SUB_STREAM_DVB = 'b',
    ZEB_SUB_STREAM_TEXT = 't',
    ZEB_SUB_STREAM_XSUB = 'x',
    ZEB_SUB_STREAM_SSA = 'a',
    ZEB_SUB_STREAM_MOV_TEXT = 'm',
    ZEB_SUB_STREAM_PGS = 'p',
    ZEB_SUB_STREAM_TELETEXT = 'd',
    ZEB_SUB_STREAM_EIA_608 = 'c',
};

// subtitle_info_tag.update_flag
enum : int32_t {
    ZEB_SUBTITLE_UPDATE_NONE = 0,
    ZEB_SUBTITLE_UPDATE_CLEAR = 1,
    ZEB_SUBTITLE_UPDATE_SHOW = 2,
    ZEB_SUBTITLE_UPDATE_SAME = 3,
};

// subtitle_info_tag.subtitle_type
enum : int32_t {
    ZEB_SUBTITLE_TYPE_TEXT = 0,
    ZEB_SUBTITLE_TYPE_PICTURE = 1,
};

// The answer record: owned by the caller and handed to every query.
struct subtitle_info_tag {
    int32_t update_flag;
    char *subtitle_buf;     // UTF-8 text or RGBA picture to show, or null
    char *subtitle_buf_bak; // the caller's picture buffer, made on first picture
    int32_t subtitle_type;
    int32_t top;
    int32_t left;
    int32_t right;
    int32_t bottom;
    int32_t subtitle_width;
    int32_t subtitle_height;
    int32_t video_pixel_width;
    int32_t video_pixel_height;
    int32_t screen_width; // set by the caller
    int32_t screen_height;
    uint32_t font_effect; // the caller's own text style
    uint32_t font_size;
    uint32_t font_color;
};

enum : int32_t {
    ZEB_SUBTITLE_PATH_SIZE = 1024,
    ZEB_SUBTITLE_FONT_NAME_SIZE = 256,
};

// A load request, copied into the player object.
struct zeb_subtitle_load_info {
    int32_t by_path;      // 1 load a file, 0 select an embedded stream
    int32_t stream_index; // 0-based among the embedded subtitle streams
    char path[ZEB_SUBTITLE_PATH_SIZE];
    int32_t source; // 1 path names an online subtitle, 0 a local path
};

struct zeb_subtitle_attribute {
    int32_t width;
    int32_t height;
    uint32_t color; // 0xRRGGBBAA
    char font_name[ZEB_SUBTITLE_FONT_NAME_SIZE];
    int32_t font_size;
};

// What was loaded, reported to the host after a successful load.
struct zeb_subtitle_report {
    uint8_t reserved[8];
    char source[5];  // "in" for an embedded stream, else the file's extension
    char format[23]; // the stream's codec name, else the file's extension
};
static_assert(sizeof(zeb_subtitle_report) == 36, "the host reads 36 bytes");
// The report of the last load, handed to the host after it succeeded.
extern zeb_subtitle_report g_report_subtitle_info;

// The codec name reported for an embedded stream of the given type letter;
// a closed-caption stream found by its codec tag "c608" reports "C608".
// Null for an unknown letter.
const char *zeb_subtitle_stream_name(char letter, uint32_t codec_tag);

// Fills the report for an embedded stream (source "in", format its codec
// name) or, with a null codec name, for a file with the given extension.
void zeb_subtitle_report_set(zeb_subtitle_report *report, const char *codec_name,
                             const char *extension);

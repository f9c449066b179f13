// Media information and preview pictures ("gmt"): one library-wide worker
// thread opens each queued file with FFmpeg, gathers its general, video and
// audio properties and one preview picture, and hands the result to the
// requester's callback on the worker thread. Preview pictures can be saved as
// 24-bit BMP files.
#pragma once

#include <cstdint>

enum : int {
    ZEB_GMT_OK = 0,
    ZEB_GMT_ERR_REFUSED = 1, // busy or stopping
    ZEB_GMT_ERR_FILE = 2,    // file cannot be opened, read or created
    ZEB_GMT_ERR_BAD_ARG = 5, // bad argument or not running
    ZEB_GMT_ERR_NO_DECODER = 8,
    ZEB_GMT_ERR_NO_MEMORY = 12,
    ZEB_GMT_ERR_SEEK = 29,
    ZEB_GMT_ERR_CANCELLED = 35, // cancelled, or no picture
};

// Output status bits.
enum : int {
    ZEB_GMT_HAVE_PICTURE = 1,
    ZEB_GMT_HAVE_INFO = 2,
};

enum : int {
    ZEB_GMT_QUEUE_CAPACITY = 50,
    // Preview pictures are at most this many pixels a side, so a picture
    // (and its BMP file) stays bounded whatever a media file claims.
    ZEB_GMT_MAX_PICTURE_SIDE = 8192,
};

// RGBA, rows top to bottom, no padding.
struct zeb_gmt_picture {
    uint8_t *pixels;
    int width;
    int height;
};

struct zeb_gmt_general_info {
    char *file_name;
    char *format_name;
    uint64_t file_size; // 0 without a byte stream
    int64_t duration;   // whole seconds
    int bit_rate;
    int has_subtitle;
};

struct zeb_gmt_video_info {
    char *codec_name;
    char *codec_long_name;
    int refs;
    int codec_id;     // FFmpeg's AVCodecID
    int64_t duration; // whole seconds, 0 when the stream does not say
    int bit_rate_tolerance;
    int bit_rate;
    int max_bit_rate;
    int width;
    int height;
    float frame_rate;
};

struct zeb_gmt_audio_info {
    char *codec_name;
    char *codec_long_name;
    int codec_id;
    int64_t duration;
    int bit_rate_tolerance;
    int bit_rate;
    int max_bit_rate;
    int channels;
    int sample_rate;
    int sample_format; // FFmpeg's AVSampleFormat
};

struct zeb_gmt_media_info {
    zeb_gmt_general_info general;
    int has_video;
    int has_audio;
    zeb_gmt_video_info video; // valid when has_video
    zeb_gmt_audio_info audio; // valid when has_audio
};

struct zeb_gmt_output {
    int status; // ZEB_GMT_HAVE_* bits
    char *path;
    zeb_gmt_picture *picture;       // null without a picture
    zeb_gmt_media_info *media_info; // null without information
};

// Runs on the worker thread; the output is freed when it returns.
typedef void (*zeb_gmt_callback)(uintptr_t user, zeb_gmt_output *output);

struct zeb_gmt_request {
    const char *path;
    int64_t position; // whole seconds from the start
    int width;        // largest preview size wanted; 0 for no picture
    int height;
    zeb_gmt_callback callback;
    uintptr_t user;
};

// 0, or the thread start's result (5, 12, 1).
int zeb_gmt_init(void);
// Stops the worker at once; queued requests and undelivered outputs go.
int zeb_gmt_uninit(void);
// Queues a copy of the request: 0, 5, 1 or 12.
int zeb_gmt_add_task(const zeb_gmt_request *request);
// Writes the picture as a 24-bit BMP file: 0, 5, 2 or 35.
int zeb_gmt_save_picture(const zeb_gmt_picture *picture, const char *path);

// Writes one H.264 video track as a small MP4 file: samples go to the media
// data box as they arrive, the movie box with the sample tables follows at
// the end. One chunk per sample, 32-bit offsets and times, millisecond time
// scale: just what the hardware back end's sections need.
#pragma once

#include <cstdint>

enum : int {
    MP4MUXER_ERR_BAD_ARG = -1,
    MP4MUXER_ERR_NO_MEMORY = -2,
    MP4MUXER_ERR_OPEN = -3,
    MP4MUXER_ERR_FULL = -4,  // sample capacity reached, or past 32-bit offsets
    MP4MUXER_ERR_WRITE = -5, // the file did not take the bytes
};

enum : uint32_t {
    MP4MUXER_DEFAULT_CAPACITY = 1000,
};

struct mp4muxer;

// Capacity 0 means 1000. The configuration (avcC payload) is copied. On
// failure nothing is left open and *handle is null.
int mp4muxer_create_mp4_h264(mp4muxer **handle, const char *path, uint32_t capacity, int width,
                             int height, const uint8_t *config, uint32_t config_len);
// Times in milliseconds. A sample starting with 00 00 00 01 is rewritten in
// place: every four-byte start code becomes its NAL unit's big-endian length.
int mp4muxer_push_h264_sample(mp4muxer *muxer, uint8_t *sample, uint32_t length, int key,
                              int64_t dts, int64_t pts);
// Appends the movie box and patches the media data size, or with abort set
// only closes the file. The muxer is freed either way.
int mp4muxer_write2file(mp4muxer *muxer, int abort);

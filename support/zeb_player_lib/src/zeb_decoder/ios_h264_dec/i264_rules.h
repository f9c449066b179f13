// The rules of the hardware H.264 path, apart from its threads and files:
// whether the media can take the path at all, whether the decoder
// configuration is a usable avcC record, how long its NAL length fields are,
// which packets start a section, how long sections are, and when delivery
// gives up the rest of a section to catch up with the sound.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 when the configuration is an avcC record the section files can carry
// (version 1, at least the 7-byte header); 0 for anything else: empty, or
// Annex B parameter sets with start codes of any length. Such media stay
// with the software decoder, because a section file holding them as its
// avcC cannot be read.
int i264_config_is_avcc(const uint8_t *config, size_t length);

// The size of a sample's NAL length fields (1, 2 or 4) given by a usable
// avcC record; 4 otherwise.
int i264_nal_length_size(const uint8_t *config, size_t length);

// 1 when the packet starts a section: the demuxer marked it a key frame, or
// any of its NAL units is an IDR slice. Access unit delimiters, SEI and
// parameter sets often lead an IDR picture, so the first unit alone does not
// tell. A length field running past the packet ends the scan.
int i264_packet_is_key(int demuxer_key, const uint8_t *data, size_t length, int nal_length_size);

// The reference frames the stream's first sequence parameter set allows
// (max_num_ref_frames), read from a usable avcC record; -1 when the record
// or its SPS cannot be read. FFmpeg learns this only once it decodes.
int i264_avcc_refs(const uint8_t *config, size_t length);

// What the analysed media says about its video, for the path choice.
struct i264_media {
    const char *format_name; // the demuxer's name, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    int is_h264;
    int refs; // reference frames of the stream; -1 when unknown
    const uint8_t *config;
    size_t config_length;
};

// 1 when the video goes to the hardware decoder through sections; 0 keeps
// the media with the software decoder: AVI containers, other codecs, more
// than 15 reference frames, or a configuration that is no avcC record.
int i264_use_hardware_path(const i264_media *media);

// Frame limits of the sections: narrow video starts at 50 after open and
// every seek and grows by 10 per section up to 100; video wider than the
// device always uses 220.
struct i264_section_limits {
    int initial;
    int maximum;
};
i264_section_limits i264_limits_for_width(int width, int device_width);
int i264_next_limit(int limit, int maximum);

// 1 when delivery skips the rest of the current section: the movie has
// sound, nothing of it is queued (packets or decoded) and the frame is less
// than 20 ms ahead of the audio clock, so the pictures have fallen behind.
// A movie without sound has no audio clock to fall behind, and would
// otherwise lose its first section at frame 0.
int i264_skip_rest_of_section(int has_audio, int audio_queues_empty, int64_t frame_time_us,
                              int64_t audio_clock_us);

// The FFmpeg decoder back end: opens and analyses media with FFmpeg, picks
// the streams, demultiplexes packets into the player's queues, decodes
// pictures and sound, converts pictures to the output picture type and
// sound to signed 16-bit, and seeks. Everything FFmpeg reports about the
// media is checked before it sizes a buffer or indexes anything.
#pragma once

#include <atomic>
#include <cstdint>

#include "zeb_decoder.h"
#include "zeb_subtitle_types.h"
#include "zeb_yuv2rgb.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

enum : int {
    FFDEC_NAME_SIZE = 1024,
    FFDEC_READ_RETRIES = 40,
    FFDEC_AUDIO_BUFFER_SIZE = 768000,
    FFDEC_AUDIO_BUFFER_STEP = 192000,
    // At most this many keyframes are kept from FLV metadata.
    FFDEC_MAX_KEYFRAMES = 32768,
};

// Library-wide switch set by the host: AC-3, E-AC-3 and MLP audio fail
// analysis while it is non-zero.
extern std::atomic<uint8_t> zeb_disable_dolby;

// Subtitle stream record, replaced at each analysis.
struct ffdec_subtitle_record {
    int stream_index;
    char kind;
    uint8_t *extradata;
    int extradata_size;
    int is_default;
};

// Keyframe table read from FLV metadata: times in seconds, positions in
// bytes, both finite and not negative.
struct ffdec_keyframes {
    double *times;
    double *positions;
    int count;
};

struct ffdec {
    zeb_dec_owner *owner;
    char name[FFDEC_NAME_SIZE];
    AVFormatContext *format;
    // Own I/O for names read through the input hooks.
    AVIOContext *avio;
    void *input;
    int64_t input_position;

    int video_index;
    int audio_index;
    // The subtitle thread chooses the stream while the control thread
    // demultiplexes.
    std::atomic<int> subtitle_index;
    int subtitle_count;
    int first_subtitle_index;
    AVCodecContext *video_ctx;
    AVCodecContext *audio_ctx;
    AVCodecContext *subtitle_ctx;
    ffdec_subtitle_record subtitle;
    int video_codec_id;
    int audio_codec_id;
    int subtitle_codec_id;

    // Pictures and sound decode on threads of their own: each has its frame.
    AVFrame *frame;
    AVFrame *audio_frame;
    AVPacket *scratch_packet;
    // H.264 at the non-reference skip level, done on packets; the unit
    // length prefix size of the stream (0: start codes).
    int h264_alternate_skip;
    int nal_length_size;
    int video_draining;
    // The video decoder's large pictures: their pool and its block size.
    // Made and replaced on the thread that decodes video, freed by close;
    // pictures still out keep a freed pool's blocks until they come back.
    AVBufferPool *picture_pool;
    size_t picture_pool_size;
    // Through the player's converters where the picture keeps its size.
    zeb_sws_context *scaler;
    int width;
    int height;
    int dst_type;
    int last_type;
    int output_set;

    SwrContext *resampler;
    int resampler_format;
    int resampler_channels;
    int resampler_rate;
    uint8_t *audio_buffer;
    size_t audio_buffer_size;
    int sample_rate;
    int channels;
    int out_channels;
    int bytes_per_second;
    int whole_packet_audio;

    int64_t bit_rate;
    int64_t file_size;
    // In the time base of stream duration_stream.
    int64_t duration;
    int duration_stream;
    int64_t duration_us;

    int64_t last_video_ts;
    int64_t last_audio_ts;
    int read_retries;
    int64_t last_seek_position;
    ffdec_keyframes keyframes;
    int flv_header;
};

// Library-wide state set by init.
const zeb_io_hooks *ffdec_hooks(void);
// 0: seek FLV by the metadata keyframe table; non-zero: FFmpeg's own seek.
void set_flv_ffmpeg_seek_mode(int mode);
int ffdec_flv_seek_mode(void);

// Input through the hooks: an I/O context for `name`, or null.
AVIOContext *ffdec_open_hooked_io(ffdec *d, const char *name);
void ffdec_close_hooked_io(ffdec *d);

// FLV: whether the first bytes form an FLV header, and the keyframe table of
// the first metadata tag. Both read from the start of pb and put it back.
int ffdec_read_flv_start(AVIOContext *pb, int *flv_header, ffdec_keyframes *out);
// Walks one metadata tag body; the table gets the shorter of the two arrays.
void ffdec_parse_flv_metadata(const uint8_t *body, size_t size, ffdec_keyframes *out);
void ffdec_free_keyframes(ffdec_keyframes *table);

// Skip levels: the loop-filter and frame skip for a codec and picture size
// on a device of this kind. 0 when the codec context is left untouched.
int ffdec_skip_levels(int codec_id, int width, int height, int cpu_count, int screen_width,
                      int *loop_filter, int *frame_skip);

// H.264 at the non-reference skip level: FFmpeg would drop every
// non-reference picture; the player drops every second one, deciding per
// packet (one picture) so that all slices of a picture share the decision.
// The alternation is library-wide.
extern std::atomic<uint8_t> h264_skip_index;
enum : int {
    FFDEC_H264_NO_PICTURE = -1,
    FFDEC_H264_NON_REFERENCE = 0,
    FFDEC_H264_REFERENCE = 1,
};
// What picture a packet holds; nal_length_size 0 means start codes.
int ffdec_h264_picture_kind(const uint8_t *data, size_t size, int nal_length_size);
// Flips the alternation for a non-reference picture; true when it is dropped.
bool ffdec_h264_skip_packet(const uint8_t *data, size_t size, int nal_length_size);

// Microseconds of a packet or frame timestamp of stream `index`, with the
// container start taken off; AV_NOPTS_VALUE when there is none.
int64_t ffdec_ts_us(const ffdec *d, int index, int64_t dts, int64_t pts);

// Operations of the table.
int ffdec_init(const zeb_io_hooks *hooks);
void ffdec_uninit(void);
void *ffdec_create(const char *name, zeb_dec_owner *owner);
void ffdec_destroy(void *dec);
void ffdec_close(void *dec);
int ffdec_analyze_info(void *dec);
int64_t ffdec_seek(void *dec, int64_t seconds);
int64_t ffdec_get_keytimes_by_filepos(void *dec, int64_t position);
int64_t ffdec_get_filepos_by_keytimes(void *dec, int64_t milliseconds);
zeb_frame_buffer *ffdec_decode_next_video_frame(void *dec, void *packet,
                                                zeb_buffer_provider provider, zeb_dec_owner *owner);
zeb_audio_chunk *ffdec_decode_next_audio_frame(void *dec, void *packet);
int ffdec_separate_packet(void *dec, queue_new *video, queue_new *audio, queue_new *subtitle);
void ffdec_free_packet(void *packet);
int ffdec_get_packet_ts(void *dec, void *packet, int64_t *microseconds);
// Takes the current subtitle stream's type and fills the subtitle report;
// 0 when there is none or its codec has no type letter.
int ffdec_analyze_inner_subtitle_info(void *dec);
// Embedded subtitle streams, numbered from 0 at the file's first one: how
// many, the "title" of one (non-zero when it has one), and making one
// current (1 when it changed, 0 when it already was or is out of range).
int ffdec_subtitle_stream_count(void *dec);
int ffdec_subtitle_stream_title(void *dec, int number, char *title, size_t size);
int ffdec_select_subtitle_stream(void *dec, int number);
// A subtitle packet's start and end in seconds from the media start, with
// their fractions; the end is unknown (SUB_TIME_UNKNOWN-like: negative) when
// the packet has no duration. Non-zero when the start is known.
int ffdec_subtitle_packet_times(void *dec, const AVPacket *packet, double *start, double *end);
int ffdec_do_test(const char *name, int seconds, int convert, int *rate);
// The video decoder's picture buffers (its get_buffer2, with the back end
// as its opaque): large ones from the back end's pool, others FFmpeg's own.
// Single-threaded decoding only calls it from the decoding thread.
int ffdec_get_picture_buffer(AVCodecContext *ctx, AVFrame *frame, int flags);
// Converts a decoded picture into buf at the given type, or lets buf hold it
// when it already is the output picture (see zeb_frame_buffer): the length,
// or -1.
int ffdec_convert_picture(ffdec *d, const AVFrame *src, zeb_frame_buffer *buf, int type);
// The keyframe time table of an open FLV movie (times in seconds).
int ffdec_get_keyframe_times(void *dec, const double **times);

// The decoder proxy: the player core never calls a decoder back end
// directly but through one table of operations, filled once at library
// initialisation with the FFmpeg back end or the hardware H.264 back end.
// The records that cross between the core and a back end live here too.
#pragma once

#include <atomic>
#include <cstdint>

#include "zeb_queue.h"

// The five input operations a back end reads network media through.
struct zeb_io_hooks {
    void *(*open)(const char *name);
    void (*close)(void *input);
    // Bytes read; 0 at the end, -1 stopped, -2 read interrupted.
    int (*read)(uint8_t *buffer, int size, void *input);
    int64_t (*seek)(int64_t offset, void *input);
    int64_t (*length)(void *input);
};

// What a back end reads and writes of its owning player. The player object
// holds one; `player` leads from it back to the player for the buffer
// provider.
struct zeb_dec_owner {
    void *player;
    // Microseconds; all bits set while unknown.
    std::atomic<int64_t> last_decoded_video_ts{-1};
    std::atomic<int64_t> last_rendered_audio_ts{-1};
    // Late pictures: every skip_interval-th one is still shown.
    int skip_counter = 0;
    int skip_interval = 1;
    // Subtitle kind of the open movie: 0 none, 1 text, 2 DVD picture.
    std::atomic<int> subtitle_kind{0};
    // The player's queues, set once when the player is created: a back end
    // that demultiplexes on a thread of its own pushes into the packet
    // queues (still one producer each) and looks at the decoded sound.
    queue_new *video_packets = nullptr;
    queue_new *audio_packets = nullptr;
    queue_new *subtitle_packets = nullptr;
    queue_new *decoded_audio = nullptr;
    // Set by a back end that delivers pictures without packets once its
    // last picture is out; cleared again by its seek.
    std::atomic<int> video_finished{0};
};

// A picture buffer of the player's pool: the back end converts into data
// (at most capacity bytes) and sets length and timestamp. A decoder picture
// already laid out as the output wants is not copied: the buffer holds it
// instead (held non-null), data points into it, and the buffer's own memory
// waits in storage. Whoever is done with the picture lets go of it with
// zeb_frame_buffer_release before the buffer is reused or freed; the hold
// is thread-safe to drop on any thread, whatever became of the decoder.
struct zeb_frame_buffer {
    uint8_t *data;
    uint32_t capacity;
    uint32_t length;
    int64_t timestamp; // microseconds
    void *held;
    void (*release)(void *held);
    uint8_t *storage;
};

// Lets go of the decoder picture a buffer holds, if any: data is the
// buffer's own memory again.
void zeb_frame_buffer_release(zeb_frame_buffer *buffer);

// Hands out one free pool buffer, or null when none is free.
typedef zeb_frame_buffer *(*zeb_buffer_provider)(zeb_dec_owner *owner);

// Decoded sound, signed 16-bit interleaved; the chunk owns its data.
struct zeb_audio_chunk {
    uint8_t *data;
    uint32_t length;
    int64_t timestamp; // microseconds
    int32_t bytes_per_second;
    int64_t duration; // microseconds
};

void zeb_audio_chunk_free(zeb_audio_chunk *chunk);

// Filled by value query 0.
struct zeb_video_geometry {
    int32_t width;
    int32_t height;
    int32_t y_stride;
    int32_t u_stride;
    int32_t v_stride;
};
static_assert(sizeof(zeb_video_geometry) == 20);

typedef void (*zeb_blocked_hook)(void *argument);

enum : int {
    ZEB_DEC_FORMAT_FFMPEG = 3,
    ZEB_DEC_FORMAT_HW_SOFTWARE = 4,
    ZEB_DEC_FORMAT_HW = 5,
};

// call_func codes.
enum : int {
    ZEB_DEC_CALL_VIDEO_START = 0,
    ZEB_DEC_CALL_VIDEO_END = 1,
    ZEB_DEC_CALL_STOP = 2,
    ZEB_DEC_CALL_PREPARE = 3,
};

// Answers of the keyframe lookups and of unknown queries.
enum : int {
    ZEB_DEC_NO_KEYFRAME_TABLE = -1,
    ZEB_DEC_BEYOND_LAST_KEYFRAME = -2,
    ZEB_DEC_NOT_HANDLED = -2,
};

enum : int {
    ZEB_CONTAINER_FLV = 0,
    ZEB_CONTAINER_OTHER = 255,
};

// The operation table; slot 0 is never filled.
struct zeb_dec_ops {
    void *unused;
    int (*init)(const zeb_io_hooks *hooks);
    void (*uninit)(void);
    void *(*create)(const char *name, zeb_dec_owner *owner);
    void (*destroy)(void *dec);
    int (*get_decoder_format)(void *dec);
    void (*close)(void *dec);
    int (*get_video_frame_type)(void *dec);
    void (*set_dst_video_frame_type)(void *dec, int type);
    int64_t (*get_info_offset)(void *dec);
    int (*analyze_info)(void *dec);
    int (*get_video_codec_id)(void *dec);
    int (*get_audio_codec_id)(void *dec);
    int64_t (*get_bit_rate)(void *dec);
    int64_t (*get_file_size)(void *dec);
    int (*get_width)(void *dec);
    int (*get_height)(void *dec);
    int (*get_frame_per_second)(void *dec);
    int (*get_sample_rate)(void *dec);
    int (*get_num_of_channels)(void *dec);
    int64_t (*get_length_by_seconds)(void *dec);
    int64_t (*get_position_by_seconds)(void *dec);
    void (*get_stream_info)(void *dec, int *video, int *audio, int *subtitle);
    int64_t (*seek)(void *dec, int64_t seconds);
    int64_t (*get_keytimes_by_filepos)(void *dec, int64_t position);
    int64_t (*get_filepos_by_keytimes)(void *dec, int64_t milliseconds);
    int64_t (*get_next_frame_offset)(void *dec);
    int (*get_next_frame_size)(void *dec);
    int (*get_decoded_frame_length)(void *dec);
    void (*set_blocked_start_func)(void *dec, zeb_blocked_hook hook, void *argument);
    void (*set_blocked_end_func)(void *dec, zeb_blocked_hook hook, void *argument);
    int (*get_buffered_percents)(void *dec);
    int (*do_test)(const char *name, int seconds, int convert, int *rate);
    zeb_frame_buffer *(*decode_next_video_frame)(void *dec, void *packet,
                                                 zeb_buffer_provider provider,
                                                 zeb_dec_owner *owner);
    zeb_audio_chunk *(*decode_next_audio_frame)(void *dec, void *packet);
    int (*separate_packet)(void *dec, queue_new *video, queue_new *audio, queue_new *subtitle);
    void (*free_packet)(void *packet);
    int (*get_packet_ts)(void *dec, void *packet, int64_t *microseconds);
    int (*call_func)(void *dec, int code, void *argument);
    int (*get_value)(void *dec, int kind, void *out);
    int (*get_container_type)(void *dec);
};
static_assert(sizeof(zeb_dec_ops) == 41 * sizeof(void *));

// Library-wide: set by a hardware back end that found its decoder unusable.
extern std::atomic<int> zeb_hw_decoder_broken;
// Library-wide: the device's width in pixels, set by the player library's
// init from the screen; pictures narrower than it are packed tightly.
extern std::atomic<int> g_zeb_device_width;

// Which back end a system of this version gets: 1 hardware, 0 FFmpeg.
int dec_use_hardware(const char *os_version);
// The filled table (for inspection).
const zeb_dec_ops *dec_get_ops(void);

int dec_init(const zeb_io_hooks *hooks);
void dec_uninit(void);
void *dec_create(const char *name, zeb_dec_owner *owner);
void dec_destroy(void *dec);
int dec_get_decoder_format(void *dec);
void dec_close(void *dec);
int dec_get_video_frame_type(void *dec);
void dec_set_dst_video_frame_type(void *dec, int type);
int64_t dec_get_info_offset(void *dec);
int dec_analyze_info(void *dec);
int dec_get_video_codec_id(void *dec);
int dec_get_audio_codec_id(void *dec);
int64_t dec_get_bit_rate(void *dec);
int64_t dec_get_file_size(void *dec);
int dec_get_width(void *dec);
int dec_get_height(void *dec);
int dec_get_frame_per_second(void *dec);
int dec_get_sample_rate(void *dec);
int dec_get_num_of_channels(void *dec);
int64_t dec_get_length_by_seconds(void *dec);
int64_t dec_get_position_by_seconds(void *dec);
void dec_get_stream_info(void *dec, int *video, int *audio, int *subtitle);
int64_t dec_seek(void *dec, int64_t seconds);
int64_t dec_get_keytimes_by_filepos(void *dec, int64_t position);
int64_t dec_get_filepos_by_keytimes(void *dec, int64_t milliseconds);
int64_t dec_get_next_frame_offset(void *dec);
int dec_get_next_frame_size(void *dec);
int dec_get_decoded_frame_length(void *dec);
void dec_set_blocked_start_func(void *dec, zeb_blocked_hook hook, void *argument);
void dec_set_blocked_end_func(void *dec, zeb_blocked_hook hook, void *argument);
int dec_get_buffered_percents(void *dec);
int dec_do_test(const char *name, int seconds, int convert, int *rate);
zeb_frame_buffer *dec_decode_next_video_frame(void *dec, void *packet, zeb_buffer_provider provider,
                                              zeb_dec_owner *owner);
zeb_audio_chunk *dec_decode_next_audio_frame(void *dec, void *packet);
int dec_separate_packet(void *dec, queue_new *video, queue_new *audio, queue_new *subtitle);
void dec_free_packet(void *packet);
int dec_get_packet_ts(void *dec, void *packet, int64_t *microseconds);
int dec_call_func(void *dec, int code, void *argument);
int dec_get_value(void *dec, int kind, void *out);
int dec_get_container_type(void *dec);
// The FFmpeg back-end object behind a decoder handle: the one the hardware
// decoder wraps (its first field), or the handle itself.
void *dec_get_context(void *dec);
// The FLV keyframe time table (seconds) of the open movie and its length.
int dec_get_keyframe_times(void *dec, const double **times);

/*
 * Routes calls on an opaque decoder handle through a function table to the back end chosen from
 * the system version. dec_init fills that table and must come first: until then forward answers
 * null, 0 or nothing without calling out. After it the wrappers pass their arguments on unchanged,
 * so the meaning of a result is up to the back end. The last two functions go round the table and
 * rely on the back end's object layout to find the FFmpeg object behind a handle. The two helpers
 * at the top free or unhook the records that carry decoded sound and pictures.
 */
#include "zeb_decoder.h"

#include "zeb_dec_backends.h"
#include "zeb_ffdec.h"
#include "zeb_platform.h"
#include "zeb_port.h"

std::atomic<int> zeb_hw_decoder_broken{0};
std::atomic<int> g_zeb_device_width{1024};

namespace
{

// Shared by the whole library and written without a lock, so dec_init has to finish before other
// threads use the wrappers.
zeb_dec_ops g_ops;
// Which back end filled the table: 1 hardware, 0 FFmpeg.
std::atomic<int> g_hardware{0};

// Forwards to a slot; a table not filled yet answers the empty value.
template <typename R, typename... P, typename... A> R forward(R (*slot)(P...), A... args)
{
    // The result type comes from the slot's signature: a pointer slot gives null, a number slot 0,
    // and a void slot simply returns.
    if (slot == nullptr)
        return R();
    return slot(args...);
}

} // namespace

// Null is accepted, so a decode call's empty answer can be passed on unchecked. The data goes
// first because its pointer is read out of the chunk.
void zeb_audio_chunk_free(zeb_audio_chunk *chunk)
{
    if (chunk == nullptr)
        return;
    zeb_free(chunk->data);
    zeb_free(chunk);
}

// A buffer that holds nothing is left as it is, so a second call does nothing.
void zeb_frame_buffer_release(zeb_frame_buffer *buffer)
{
    if (buffer == nullptr || buffer->held == nullptr)
        return;
    // held is the argument of release and is cleared only afterwards. data then has to go back to
    // storage, as the picture it pointed into may be gone.
    buffer->release(buffer->held);
    buffer->held = nullptr;
    buffer->data = buffer->storage;
}

// Equal versions count as hardware too, so "4.1" itself gives 1.
int dec_use_hardware(const char *os_version)
{
    return zeb_version_cmp(os_version, "4.1") >= 0 ? 1 : 0;
}

const zeb_dec_ops *dec_get_ops(void)
{
    return &g_ops;
}

int dec_init(const zeb_io_hooks *hooks)
{
    // Slot 0 is never set, so the table is filled again on every call.
    if (g_ops.unused == nullptr) {
        // Cleared first, so a slot the chosen back end leaves out is null and forward answers for
        // it.
        g_ops = zeb_dec_ops{};
        int hardware = dec_use_hardware(zeb_get_os_version());
        if (hardware)
            hwdec_fill_ops(&g_ops);
        else
            ffdec_fill_ops(&g_ops);
        // Kept for dec_get_context, which must know what kind of object a handle points at.
        g_hardware.store(hardware);
    }
    return forward(g_ops.init, hooks);
}

// The table stays filled, so wrappers called after this still reach the back end.
void dec_uninit(void)
{
    forward(g_ops.uninit);
}
void *dec_create(const char *name, zeb_dec_owner *owner)
{
    return forward(g_ops.create, name, owner);
}
void dec_destroy(void *dec)
{
    forward(g_ops.destroy, dec);
}
int dec_get_decoder_format(void *dec)
{
    return forward(g_ops.get_decoder_format, dec);
}
void dec_close(void *dec)
{
    forward(g_ops.close, dec);
}
int dec_get_video_frame_type(void *dec)
{
    return forward(g_ops.get_video_frame_type, dec);
}
void dec_set_dst_video_frame_type(void *dec, int type)
{
    forward(g_ops.set_dst_video_frame_type, dec, type);
}
int64_t dec_get_info_offset(void *dec)
{
    return forward(g_ops.get_info_offset, dec);
}
int dec_analyze_info(void *dec)
{
    return forward(g_ops.analyze_info, dec);
}
int dec_get_video_codec_id(void *dec)
{
    return forward(g_ops.get_video_codec_id, dec);
}
int dec_get_audio_codec_id(void *dec)
{
    return forward(g_ops.get_audio_codec_id, dec);
}
int64_t dec_get_bit_rate(void *dec)
{
    return forward(g_ops.get_bit_rate, dec);
}
int64_t dec_get_file_size(void *dec)
{
    return forward(g_ops.get_file_size, dec);
}
int dec_get_width(void *dec)
{
    return forward(g_ops.get_width, dec);
}
int dec_get_height(void *dec)
{
    return forward(g_ops.get_height, dec);
}
int dec_get_frame_per_second(void *dec)
{
    return forward(g_ops.get_frame_per_second, dec);
}
int dec_get_sample_rate(void *dec)
{
    return forward(g_ops.get_sample_rate, dec);
}
int dec_get_num_of_channels(void *dec)
{
    return forward(g_ops.get_num_of_channels, dec);
}
int64_t dec_get_length_by_seconds(void *dec)
{
    return forward(g_ops.get_length_by_seconds, dec);
}
int64_t dec_get_position_by_seconds(void *dec)
{
    return forward(g_ops.get_position_by_seconds, dec);
}

void dec_get_stream_info(void *dec, int *video, int *audio, int *subtitle)
{
    forward(g_ops.get_stream_info, dec, video, audio, subtitle);
}

int64_t dec_seek(void *dec, int64_t seconds)
{
    return forward(g_ops.seek, dec, seconds);
}

int64_t dec_get_keytimes_by_filepos(void *dec, int64_t position)
{
    return forward(g_ops.get_keytimes_by_filepos, dec, position);
}

int64_t dec_get_filepos_by_keytimes(void *dec, int64_t milliseconds)
{
    return forward(g_ops.get_filepos_by_keytimes, dec, milliseconds);
}

int64_t dec_get_next_frame_offset(void *dec)
{
    return forward(g_ops.get_next_frame_offset, dec);
}
int dec_get_next_frame_size(void *dec)
{
    return forward(g_ops.get_next_frame_size, dec);
}
int dec_get_decoded_frame_length(void *dec)
{
    return forward(g_ops.get_decoded_frame_length, dec);
}

void dec_set_blocked_start_func(void *dec, zeb_blocked_hook hook, void *argument)
{
    forward(g_ops.set_blocked_start_func, dec, hook, argument);
}

void dec_set_blocked_end_func(void *dec, zeb_blocked_hook hook, void *argument)
{
    forward(g_ops.set_blocked_end_func, dec, hook, argument);
}

int dec_get_buffered_percents(void *dec)
{
    return forward(g_ops.get_buffered_percents, dec);
}

int dec_do_test(const char *name, int seconds, int convert, int *rate)
{
    return forward(g_ops.do_test, name, seconds, convert, rate);
}

zeb_frame_buffer *dec_decode_next_video_frame(void *dec, void *packet, zeb_buffer_provider provider,
                                              zeb_dec_owner *owner)
{
    return forward(g_ops.decode_next_video_frame, dec, packet, provider, owner);
}

zeb_audio_chunk *dec_decode_next_audio_frame(void *dec, void *packet)
{
    return forward(g_ops.decode_next_audio_frame, dec, packet);
}

int dec_separate_packet(void *dec, queue_new *video, queue_new *audio, queue_new *subtitle)
{
    return forward(g_ops.separate_packet, dec, video, audio, subtitle);
}

void dec_free_packet(void *packet)
{
    forward(g_ops.free_packet, packet);
}

int dec_get_packet_ts(void *dec, void *packet, int64_t *microseconds)
{
    return forward(g_ops.get_packet_ts, dec, packet, microseconds);
}

int dec_call_func(void *dec, int code, void *argument)
{
    return forward(g_ops.call_func, dec, code, argument);
}
// An empty table answers 0 here, which differs from ZEB_DEC_NOT_HANDLED (-2).
int dec_get_value(void *dec, int kind, void *out)
{
    return forward(g_ops.get_value, dec, kind, out);
}
// The 0 of an empty table equals ZEB_CONTAINER_FLV, so the answer means something only after
// dec_init.
int dec_get_container_type(void *dec)
{
    return forward(g_ops.get_container_type, dec);
}

// A hardware handle points at an object whose first field is the pointer to the FFmpeg object, so
// one read through void ** gives it; that field has to stay first. A null handle comes back as
// null.
void *dec_get_context(void *dec)
{
    if (dec != nullptr && g_hardware.load() != 0)
        return *static_cast<void **>(dec);
    return dec;
}

// The key frame times sit in the FFmpeg object, so the handle is unwrapped first; otherwise a
// hardware object would be read as an ffdec.
int dec_get_keyframe_times(void *dec, const double **times)
{
    return ffdec_get_keyframe_times(dec_get_context(dec), times);
}

// The FFmpeg back end's small operations and its operation table.
#include "zeb_dec_backends.h"
#include "zeb_ffdec.h"
#include <cstring>

#include "zeb_port.h"

namespace
{

ffdec *as_ffdec(void *dec)
{
    return static_cast<ffdec *>(dec);
}

int get_decoder_format(void *)
{
    return ZEB_DEC_FORMAT_FFMPEG;
}
int get_video_frame_type(void *dec)
{
    return dec != nullptr ? as_ffdec(dec)->last_type : 3;
}

void set_dst_video_frame_type(void *dec, int type)
{
    if (dec != nullptr)
        as_ffdec(dec)->dst_type = type;
}

// Fills table entries this back end has no figure for, so that a caller gets 0 and not a null
// function pointer; zero does the same for int results.
int64_t zero64(void *)
{
    return 0;
}
int zero(void *)
{
    return 0;
}
// This getter and the plain ones after it only copy a field of the decoder, and answer 0 when
// there is no decoder.
int get_video_codec_id(void *dec)
{
    return dec != nullptr ? as_ffdec(dec)->video_codec_id : 0;
}
int get_audio_codec_id(void *dec)
{
    return dec != nullptr ? as_ffdec(dec)->audio_codec_id : 0;
}
int64_t get_bit_rate(void *dec)
{
    return dec != nullptr ? as_ffdec(dec)->bit_rate : 0;
}
int64_t get_file_size(void *dec)
{
    return dec != nullptr ? as_ffdec(dec)->file_size : 0;
}
int get_width(void *dec)
{
    return dec != nullptr ? as_ffdec(dec)->width : 0;
}
int get_height(void *dec)
{
    return dec != nullptr ? as_ffdec(dec)->height : 0;
}
int get_sample_rate(void *dec)
{
    return dec != nullptr ? as_ffdec(dec)->sample_rate : 0;
}
int get_num_of_channels(void *dec)
{
    return dec != nullptr ? as_ffdec(dec)->out_channels : 0;
}

int get_frame_per_second(void *dec)
{
    ffdec *d = as_ffdec(dec);
    if (d == nullptr || d->format == nullptr || d->video_index < 0)
        return 0;
    const AVStream *st = d->format->streams[d->video_index];
    // The average rate is preferred, with r_frame_rate as the fallback when the average is
    // unknown. The division drops the fraction: 30000/1001 gives 29.
    AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? rate.num / rate.den : 0;
}

// The value must be in the time base of duration_stream. The result is rounded to the nearest
// second: with a time base of 1/1000, 90600 gives 91.
int64_t stream_seconds(const ffdec *d, int64_t value)
{
    if (d->format == nullptr || d->duration_stream < 0)
        return 0;
    return av_rescale_q(value, d->format->streams[d->duration_stream]->time_base, AVRational{1, 1});
}

int64_t get_length_by_seconds(void *dec)
{
    return dec != nullptr ? stream_seconds(as_ffdec(dec), as_ffdec(dec)->duration) : 0;
}

// ffdec_seek sets last_seek_position to its target timestamp even when the demuxer did not move.
int64_t get_position_by_seconds(void *dec)
{
    return dec != nullptr ? stream_seconds(as_ffdec(dec), as_ffdec(dec)->last_seek_position) : 0;
}

// Each output pointer may be null when the caller does not want that index. Without a decoder the
// indexes asked for are set to -1.
void get_stream_info(void *dec, int *video, int *audio, int *subtitle)
{
    ffdec *d = as_ffdec(dec);
    if (video != nullptr)
        *video = d != nullptr ? d->video_index : -1;
    if (audio != nullptr)
        *audio = d != nullptr ? d->audio_index : -1;
    if (subtitle != nullptr)
        *subtitle = d != nullptr ? d->subtitle_index.load() : -1;
}

int get_decoded_frame_length(void *dec)
{
    ffdec *d = as_ffdec(dec);
    if (d == nullptr || !d->output_set)
        return 0;
    // One full-size luma plane and two quarter-size chroma planes: 1920 x 1080 gives 3110400
    // bytes.
    return d->width * d->height * 3 / 2;
}

// Takes the place of both blocked hooks; the callback is dropped, so it is never called from here.
void ignore_blocked(void *, zeb_blocked_hook, void *) {}
int get_buffered_percents(void *)
{
    return 100;
}

// The video start and end calls need no work here but are accepted with 0; other codes are passed
// back as not handled.
int call_func(void *, int code, void *)
{
    return code == ZEB_DEC_CALL_VIDEO_START || code == ZEB_DEC_CALL_VIDEO_END ? 0
                                                                              : ZEB_DEC_NOT_HANDLED;
}

// The kind decides what out must point to: an int32_t for 1, a zeb_video_geometry for 0. Kind 1
// reads a global flag and so works without a decoder, while kind 0 needs one.
int get_value(void *dec, int kind, void *out)
{
    ffdec *d = as_ffdec(dec);
    if (kind == 1) {
        if (out == nullptr)
            return ZEB_DEC_NOT_HANDLED;
        *static_cast<int32_t *>(out) = zeb_hw_decoder_broken.load();
        return 0;
    }
    if (kind != 0 || d == nullptr || out == nullptr)
        return ZEB_DEC_NOT_HANDLED;
    zeb_video_geometry *g = static_cast<zeb_video_geometry *>(out);
    g->width = d->width;
    // The height is the codec context's own while one is open, and may differ from d->height; the
    // width and the strides come from d.
    g->height = d->video_ctx != nullptr ? d->video_ctx->height : d->height;
    g->y_stride = d->width;
    // Chroma rows are half as long as luma rows, as in 4:2:0: a width of 1280 gives strides of
    // 1280, 640 and 640.
    g->u_stride = g->v_stride = d->width / 2;
    return 0;
}

int get_container_type(void *dec)
{
    ffdec *d = as_ffdec(dec);
    // The demuxer's name must match exactly; a demuxer registered under another name counts as
    // other, even if it reads FLV data.
    if (d != nullptr && d->format != nullptr && strcmp(d->format->iformat->name, "flv") == 0)
        return ZEB_CONTAINER_FLV;
    return ZEB_CONTAINER_OTHER;
}

} // namespace

// Decodes a file with a decoder of its own for up to the given seconds, and stores the pictures
// per second in rate. Returns 0 only when the file cannot be opened or analysed; a run that yields
// no picture still returns 1, with a rate of 0.
int ffdec_do_test(const char *name, int seconds, int convert, int *rate)
{
    ffdec *d = static_cast<ffdec *>(ffdec_create(name, nullptr));
    if (d == nullptr || !ffdec_analyze_info(d)) {
        ffdec_destroy(d);
        return 0;
    }
    // The speed test measures the decoder and the conversion, without the
    // skip levels of this device, so that its figure compares across devices.
    if (d->video_ctx != nullptr) {
        d->video_ctx->skip_loop_filter = AVDISCARD_DEFAULT;
        d->video_ctx->skip_idct = AVDISCARD_DEFAULT;
        d->video_ctx->skip_frame = AVDISCARD_DEFAULT;
    }
    zeb_frame_buffer buffer = {};
    // Two bytes a pixel, multiplied in 64 bits so that the int product cannot overflow: 1920 x
    // 1080 needs 4147200. When data is null, because convert is 0 or the allocation failed, only
    // decoding is timed.
    buffer.capacity = uint32_t(int64_t(d->width) * d->height * 2);
    buffer.data = convert ? static_cast<uint8_t *>(zeb_malloc(buffer.capacity)) : nullptr;
    // The clock starts after opening and analysis, so their cost does not lower the rate.
    int64_t start = zeb_get_time_in_microsecond();
    int64_t end = start + int64_t(seconds) * 1000000;
    int64_t pictures = 0;
    AVPacket *packet = av_packet_alloc();
    // The time is checked once per packet, so the run can go past its end by the work on one
    // packet.
    while (packet != nullptr && zeb_get_time_in_microsecond() < end) {
        // A read error counts as the end too. Either way a null packet is sent below, which puts
        // the decoder into draining.
        bool ended = av_read_frame(d->format, packet) < 0;
        // At the end the decoder is drained: the pictures it still holds
        // were decoded and count.
        if (d->video_ctx != nullptr && (ended || packet->stream_index == d->video_index) &&
            avcodec_send_packet(d->video_ctx, ended ? nullptr : packet) >= 0) {
            // All ready pictures are taken before the next packet; otherwise the decoder's output
            // would fill up and it would refuse further input.
            while (avcodec_receive_frame(d->video_ctx, d->frame) == 0) {
                ++pictures;
                if (buffer.data != nullptr)
                    ffdec_convert_picture(d, d->frame, &buffer, 3);
                zeb_frame_buffer_release(&buffer);
                av_frame_unref(d->frame);
            }
        }
        // Needed for packets of other streams as well, since av_read_frame hands out a new
        // reference each time.
        av_packet_unref(packet);
        if (ended)
            break;
    }
    av_packet_free(&packet);
    int64_t spent = zeb_get_time_in_microsecond() - start;
    // Divides by the time really spent, not by the limit, so a short file is rated properly: 600
    // pictures in 2500000 microseconds give 240.
    if (rate != nullptr)
        *rate = spent > 0 ? int(pictures * 1000000 / spent) : 0;
    zeb_free(buffer.data);
    ffdec_destroy(d);
    return 1;
}

// Sets the entries one by one without clearing the structure first, so a member not assigned here
// keeps the value the caller left in it.
void ffdec_fill_ops(zeb_dec_ops *ops)
{
    ops->init = ffdec_init;
    ops->uninit = ffdec_uninit;
    ops->create = ffdec_create;
    ops->destroy = ffdec_destroy;
    ops->get_decoder_format = get_decoder_format;
    ops->close = ffdec_close;
    ops->get_video_frame_type = get_video_frame_type;
    ops->set_dst_video_frame_type = set_dst_video_frame_type;
    ops->get_info_offset = zero64;
    ops->analyze_info = ffdec_analyze_info;
    ops->get_video_codec_id = get_video_codec_id;
    ops->get_audio_codec_id = get_audio_codec_id;
    ops->get_bit_rate = get_bit_rate;
    ops->get_file_size = get_file_size;
    ops->get_width = get_width;
    ops->get_height = get_height;
    ops->get_frame_per_second = get_frame_per_second;
    ops->get_sample_rate = get_sample_rate;
    ops->get_num_of_channels = get_num_of_channels;
    ops->get_length_by_seconds = get_length_by_seconds;
    ops->get_position_by_seconds = get_position_by_seconds;
    ops->get_stream_info = get_stream_info;
    ops->seek = ffdec_seek;
    ops->get_keytimes_by_filepos = ffdec_get_keytimes_by_filepos;
    ops->get_filepos_by_keytimes = ffdec_get_filepos_by_keytimes;
    ops->get_next_frame_offset = zero64;
    ops->get_next_frame_size = zero;
    ops->get_decoded_frame_length = get_decoded_frame_length;
    ops->set_blocked_start_func = ignore_blocked;
    ops->set_blocked_end_func = ignore_blocked;
    ops->get_buffered_percents = get_buffered_percents;
    ops->do_test = ffdec_do_test;
    ops->decode_next_video_frame = ffdec_decode_next_video_frame;
    ops->decode_next_audio_frame = ffdec_decode_next_audio_frame;
    ops->separate_packet = ffdec_separate_packet;
    ops->free_packet = ffdec_free_packet;
    ops->get_packet_ts = ffdec_get_packet_ts;
    ops->call_func = call_func;
    ops->get_value = get_value;
    ops->get_container_type = get_container_type;
}

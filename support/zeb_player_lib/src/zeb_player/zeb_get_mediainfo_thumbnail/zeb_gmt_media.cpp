// Opening a media file with FFmpeg, its properties, and a preview picture.
// Every figure the file gives is outside input: durations, sizes and rates
// are checked before use, and decoded pictures must match the scaler.
#include "zeb_gmt_internal.h"
#include "zeb_yuv2rgb.h"

#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libswscale/swscale.h>
}

namespace
{

// Opens a media file, reads its properties and decodes one preview picture. media_file_init comes
// first and fills the zeb_gmt_media_file that the other steps share; media_file_uninit releases
// it. get_media_info copies figures and texts into a record of its own, which outlives the file.
// get_preview_image builds a scaler, decodes a fallback picture from the current read position,
// then seeks to the wanted position and scales whichever picture it got. The stop flag reaches
// both FFmpeg's blocking reads and the decoding loop.
enum : int64_t {
    // Containers that do not know their length report exactly this.
    UNKNOWN_CONTAINER_DURATION_US = 6000LL * 1000000,
    // Far beyond any real media; keeps seek arithmetic from overflowing.
    MAX_POSITION_SECONDS = 1LL << 40,
};

// FFmpeg calls this during blocking input and gives up when it returns nonzero. It is installed
// only with a non-null flag, so it needs no null check.
int stop_requested(void *opaque)
{
    return ((const std::atomic<int> *)opaque)->load(std::memory_order_acquire);
}

bool stopping(const std::atomic<int> *stop)
{
    return stop && stop->load(std::memory_order_acquire);
}

// Bit rates are 64-bit in FFmpeg. A rate of 3000000000 becomes 2147483647 here, where a plain cast
// would turn it negative.
int clamp_int(int64_t v)
{
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : (int)v);
}

// A null result means either no text or no memory; texts_complete tells the two apart.
char *dup_or_null(const char *text)
{
    return text ? zeb_strdup(text) : nullptr;
}

// Whole seconds of a stream, 0 when the stream does not say.
int64_t stream_seconds(const AVStream *st)
{
    if (st->duration == AV_NOPTS_VALUE || st->duration <= 0 || st->time_base.num <= 0 ||
        st->time_base.den <= 0)
        return 0;
    // Rounds down: 163840 ticks of 1/15360 s are 10.67 s and give 10. The rescale function also
    // avoids overflow in the multiplication.
    return av_rescale_rnd(st->duration, st->time_base.num, st->time_base.den, AV_ROUND_DOWN);
}

// Returns 0 for an unknown length, which makes general_seconds turn to the streams.
int64_t container_duration_us(const AVFormatContext *fmt)
{
    if (fmt->duration == AV_NOPTS_VALUE || fmt->duration <= 0 ||
        fmt->duration == UNKNOWN_CONTAINER_DURATION_US)
        return 0;
    return fmt->duration;
}

// The container's length comes first, then the video stream's, then the audio stream's. A known
// container length below one second returns 0 without asking the streams.
int64_t general_seconds(const zeb_gmt_media_file *file)
{
    int64_t us = container_duration_us(file->format);
    if (us)
        return us / 1000000;
    int index = file->video_index >= 0 ? file->video_index : file->audio_index;
    return index >= 0 ? stream_seconds(file->format->streams[index]) : 0;
}

// The context is stored in *out before it is opened, so after a failure the caller's
// media_file_uninit frees it.
int open_decoder(const AVStream *st, AVCodecContext **out)
{
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return ZEB_GMT_ERR_NO_DECODER;
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (!ctx)
        return ZEB_GMT_ERR_NO_MEMORY;
    *out = ctx;
    if (avcodec_parameters_to_context(ctx, st->codecpar) < 0 ||
        avcodec_open2(ctx, codec, nullptr) < 0)
        return ZEB_GMT_ERR_NO_DECODER;
    return ZEB_GMT_OK;
}

// Expects a zeroed record: has_subtitle is written only when a subtitle stream is found.
void fill_general(const zeb_gmt_media_file *file, zeb_gmt_general_info *g)
{
    const AVFormatContext *fmt = file->format;
    g->file_name = dup_or_null(fmt->url);
    g->format_name = dup_or_null(fmt->iformat ? fmt->iformat->name : nullptr);
    // avio_size returns a negative error when the size is unknown, which is stored as 0.
    int64_t size = fmt->pb ? avio_size(fmt->pb) : 0;
    g->file_size = size > 0 ? (uint64_t)size : 0;
    g->duration = general_seconds(file);
    g->bit_rate = clamp_int(fmt->bit_rate);
    for (unsigned i = 0; i < fmt->nb_streams; i++)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
            g->has_subtitle = 1;
}

// Needs a video stream with an opened decoder, since it reads the index and the codec unchecked.
void fill_video(const zeb_gmt_media_file *file, zeb_gmt_video_info *v)
{
    const AVCodecContext *ctx = file->video;
    const AVStream *st = file->format->streams[file->video_index];
    v->codec_name = dup_or_null(ctx->codec->name);
    v->codec_long_name = dup_or_null(ctx->codec->long_name);
    v->refs = ctx->refs;
    v->codec_id = ctx->codec_id;
    v->duration = stream_seconds(st);
    v->bit_rate_tolerance = ctx->bit_rate_tolerance;
    v->bit_rate = clamp_int(ctx->bit_rate);
    v->max_bit_rate = clamp_int(ctx->rc_max_rate);
    v->width = ctx->width;
    v->height = ctx->height;
    // A rate of 0/0 means unknown; the check keeps the division from running on a zero
    // denominator.
    v->frame_rate = st->avg_frame_rate.den > 0 ? (float)av_q2d(st->avg_frame_rate) : 0.0f;
}

// Has the same precondition as fill_video, for the audio stream.
void fill_audio(const zeb_gmt_media_file *file, zeb_gmt_audio_info *a)
{
    const AVCodecContext *ctx = file->audio;
    const AVStream *st = file->format->streams[file->audio_index];
    a->codec_name = dup_or_null(ctx->codec->name);
    a->codec_long_name = dup_or_null(ctx->codec->long_name);
    a->codec_id = ctx->codec_id;
    a->duration = stream_seconds(st);
    a->bit_rate_tolerance = ctx->bit_rate_tolerance;
    a->bit_rate = clamp_int(ctx->bit_rate);
    a->max_bit_rate = clamp_int(ctx->rc_max_rate);
    a->channels = ctx->ch_layout.nb_channels;
    a->sample_rate = ctx->sample_rate;
    a->sample_format = ctx->sample_fmt;
}

// Every text the record should hold is there (a copy can run out of memory).
bool texts_complete(const zeb_gmt_media_info *info, const zeb_gmt_media_file *file)
{
    // A text is missed only where the file has one to copy, so an absent url or format is no
    // failure.
    const AVFormatContext *fmt = file->format;
    if ((fmt->url && !info->general.file_name) || (fmt->iformat && !info->general.format_name))
        return false;
    if (info->has_video && (!info->video.codec_name || !info->video.codec_long_name))
        return false;
    return !info->has_audio || (info->audio.codec_name && info->audio.codec_long_name);
}

// Decodes video packets until the wanted-th picture that fits the scaler's
// source; it lands in out. 0, or 35 when the file ends first or work stops.
int decode_pictures(const std::atomic<int> *stop, zeb_gmt_media_file *file,
                    const zeb_sws_context *scaler, int wanted, AVFrame *out)
{
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // The cancelled code doubles as "still searching": it keeps the loop running and is what
    // remains when the file ends or work stops.
    int rc = pkt && frame ? ZEB_GMT_ERR_CANCELLED : ZEB_GMT_ERR_NO_MEMORY;
    int got = 0;
    bool draining = false;
    while (rc == ZEB_GMT_ERR_CANCELLED && !stopping(stop)) {
        if (!draining) {
            if (av_read_frame(file->format, pkt) < 0) {
                // The decoder may still hold pictures: take them out.
                draining = true;
                // A null packet starts draining. The decoder then takes no more packets until it
                // is flushed, so callers flush before decoding again.
                avcodec_send_packet(file->video, nullptr);
            } else {
                if (pkt->stream_index == file->video_index)
                    avcodec_send_packet(file->video, pkt); // bad packets are skipped
                // Packets of other streams are released here too, since each read hands over a new
                // reference.
                av_packet_unref(pkt);
            }
        }
        int r;
        // Takes out everything the decoder has ready, which also makes room for the next packet.
        while ((r = avcodec_receive_frame(file->video, frame)) >= 0) {
            // A stream may change size or pixel format midway. The scaler is built for one source
            // layout, so other pictures are dropped and not counted.
            bool fits = frame->width == scaler->src_w && frame->height == scaler->src_h &&
                        frame->format == scaler->src_format;
            // With wanted at 2 the first fitting picture is dropped and the second kept, so a file
            // with a single picture yields none.
            if (fits && ++got == wanted) {
                // Hands the picture's buffers to out without copying them; out has to be an empty
                // frame.
                av_frame_move_ref(out, frame);
                rc = ZEB_GMT_OK;
                break;
            }
            av_frame_unref(frame);
        }
        // EAGAIN asks for more input, so reading goes on. While draining, any other result,
        // normally end of file, ends the search.
        if (draining && rc != ZEB_GMT_OK && r != AVERROR(EAGAIN))
            break; // drained: the file ended first
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    return rc;
}

// *out is set only on success; the picture then belongs to the caller, who frees it with
// zeb_gmt_free_picture.
int scale_picture(zeb_sws_context *scaler, const AVFrame *frame, zeb_gmt_picture **out)
{
    zeb_gmt_picture *pic = (zeb_gmt_picture *)zeb_calloc(1, sizeof(zeb_gmt_picture));
    if (!pic)
        return ZEB_GMT_ERR_NO_MEMORY;
    pic->width = scaler->dst_w;
    pic->height = scaler->dst_h;
    // Zeroed: columns and rows a converter leaves unwritten stay black.
    pic->pixels = (uint8_t *)zeb_calloc((size_t)pic->width * (size_t)pic->height, 4);
    if (!pic->pixels) {
        zeb_free(pic);
        return ZEB_GMT_ERR_NO_MEMORY;
    }
    uint8_t *dst[4] = {pic->pixels, nullptr, nullptr, nullptr};
    // Rows are packed without padding, as zeb_gmt_picture requires: a width of 160 gives 640
    // bytes.
    int dst_stride[4] = {pic->width * 4, 0, 0, 0};
    zeb_sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, dst_stride);
    *out = pic;
    return ZEB_GMT_OK;
}

// Seeks the video stream to start time + position and takes the second
// picture after it; the fallback (second picture of the file) serves when
// the file ends first or the seek fails.
int picture_after_seek(const std::atomic<int> *stop, zeb_gmt_media_file *file,
                       zeb_sws_context *scaler, int64_t position, AVFrame *fallback,
                       bool have_fallback, zeb_gmt_picture **picture)
{
    const AVFormatContext *fmt = file->format;
    const AVStream *st = fmt->streams[file->video_index];
    // Positions count from the start of the media, but timestamps may begin elsewhere, so the
    // start time is added. It is in microseconds: 1400000 adds 1 second. Negative start times add
    // nothing, since down to -999999 the division gives 0 and lower ones are skipped.
    int64_t start = 0;
    if (fmt->start_time != AV_NOPTS_VALUE && fmt->start_time >= -999999)
        start = fmt->start_time / 1000000;
    int64_t seconds = start + (position < MAX_POSITION_SECONDS ? position : MAX_POSITION_SECONDS);
    // Converts seconds to the stream's ticks: 3 s at a time base of 1/12800 is 38400.
    int64_t ts = av_rescale_q(seconds, AVRational{1, 1}, st->time_base);
    AVFrame *frame = av_frame_alloc();
    if (!frame)
        return ZEB_GMT_ERR_NO_MEMORY;
    int rc;
    if (av_seek_frame(file->format, file->video_index, ts, 0) < 0) {
        rc = ZEB_GMT_ERR_SEEK;
    } else {
        // Drops pictures still held from before the seek and ends a drain that the fallback search
        // may have started.
        avcodec_flush_buffers(file->video);
        rc = decode_pictures(stop, file, scaler, 2, frame);
    }
    // The fallback also serves when the file ends before a second picture follows the seek. It is
    // not used after a stop or when memory ran out.
    if (rc == ZEB_GMT_OK)
        rc = scale_picture(scaler, frame, picture);
    else if (rc != ZEB_GMT_ERR_NO_MEMORY && !stopping(stop) && have_fallback)
        rc = scale_picture(scaler, fallback, picture);
    av_frame_free(&frame);
    // A stop wins even over a finished picture: the result is then 35 although *picture may
    // already be set, so the caller has to look at the pointer to release it.
    return stopping(stop) ? ZEB_GMT_ERR_CANCELLED : rc;
}

} // namespace

// On success the caller owns the file and ends it with media_file_uninit; on failure everything is
// released and the fields are back to empty. The stop flag has to outlive the file, because the
// format context keeps a pointer to it.
int media_file_init(zeb_gmt_media_file *file, const char *path, const std::atomic<int> *stop)
{
    *file = {nullptr, nullptr, nullptr, -1, -1};
    AVFormatContext *fmt = avformat_alloc_context();
    if (!fmt)
        return ZEB_GMT_ERR_NO_MEMORY;
    // The context is allocated by hand so that the callback is in place before the open, which can
    // itself block.
    if (stop)
        fmt->interrupt_callback = {stop_requested, (void *)stop};
    // A media file names no other files or hosts for FFmpeg to open.
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    int r = avformat_open_input(&fmt, path, nullptr, &options);
    // The open call leaves unused options in the dictionary, so it is freed whether or not the
    // open succeeded.
    av_dict_free(&options);
    if (r < 0)
        return ZEB_GMT_ERR_FILE; // fmt is freed by the failed open
    // Stored before the streams are probed, so that media_file_uninit can close it on each later
    // failure.
    file->format = fmt;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        media_file_uninit(file);
        return ZEB_GMT_ERR_FILE;
    }
    for (unsigned i = 0; i < fmt->nb_streams; i++) {
        AVMediaType type = fmt->streams[i]->codecpar->codec_type;
        // The first stream of each kind is used; further ones are ignored.
        if (type == AVMEDIA_TYPE_VIDEO && file->video_index < 0)
            file->video_index = (int)i;
        if (type == AVMEDIA_TYPE_AUDIO && file->audio_index < 0)
            file->audio_index = (int)i;
    }
    int rc = ZEB_GMT_OK;
    // Each stream found needs a working decoder: if either fails to open, the whole file is given
    // up.
    if (file->video_index >= 0)
        rc = open_decoder(fmt->streams[file->video_index], &file->video);
    if (rc == ZEB_GMT_OK && file->audio_index >= 0)
        rc = open_decoder(fmt->streams[file->audio_index], &file->audio);
    if (rc != ZEB_GMT_OK)
        media_file_uninit(file);
    return rc;
}

// The FFmpeg calls accept null and reset the pointers, so this works on a half-opened file and may
// be repeated.
void media_file_uninit(zeb_gmt_media_file *file)
{
    avcodec_free_context(&file->video);
    avcodec_free_context(&file->audio);
    avformat_close_input(&file->format);
    file->video_index = -1;
    file->audio_index = -1;
}

int get_media_info(const zeb_gmt_media_file *file, zeb_gmt_media_info **out)
{
    // Zeroed, so the record can be freed at any stage of filling, and a missing stream's part
    // reads as zeros.
    zeb_gmt_media_info *info = (zeb_gmt_media_info *)zeb_calloc(1, sizeof(zeb_gmt_media_info));
    if (!info)
        return ZEB_GMT_ERR_NO_MEMORY;
    fill_general(file, &info->general);
    info->has_video = file->video_index >= 0;
    info->has_audio = file->audio_index >= 0;
    if (info->has_video)
        fill_video(file, &info->video);
    if (info->has_audio)
        fill_audio(file, &info->audio);
    if (!texts_complete(info, file)) {
        zeb_gmt_free_media_info(info);
        return ZEB_GMT_ERR_NO_MEMORY;
    }
    *out = info;
    return ZEB_GMT_OK;
}

void zeb_gmt_free_media_info(zeb_gmt_media_info *info)
{
    if (!info)
        return;
    // The video and audio texts are freed without looking at has_video or has_audio, as unset ones
    // are null.
    zeb_free(info->general.file_name);
    zeb_free(info->general.format_name);
    zeb_free(info->video.codec_name);
    zeb_free(info->video.codec_long_name);
    zeb_free(info->audio.codec_name);
    zeb_free(info->audio.codec_long_name);
    zeb_free(info);
}

int64_t zeb_gmt_preview_position(const zeb_gmt_media_file *file, int64_t position)
{
    if (file->video_index < 0)
        return position;
    // A stream that does not state its length is measured by the container.
    int64_t length = stream_seconds(file->format->streams[file->video_index]);
    if (!length)
        length = general_seconds(file);
    // For a 10 s video, 500 becomes 5 while 8 and 10 stay. With an unknown length of 0, any
    // positive position becomes 0.
    return position > length ? length / 2 : position;
}

// The position is used as given; zeb_gmt_preview_position is the step that replaces one past the
// end. A requested size of 0 ends here with a bad argument.
int get_preview_image(const std::atomic<int> *stop, zeb_gmt_media_file *file, int64_t position,
                      int width, int height, zeb_gmt_picture **picture)
{
    if (file->video_index < 0 || width <= 0 || height <= 0)
        return ZEB_GMT_ERR_BAD_ARG;
    int vw = file->video->width, vh = file->video->height;
    // If either side is larger than the video, both fall back to the video's own size: 640 x 200
    // for a 320 x 240 video gives 320 x 240. Otherwise the size is taken exactly, so 160 x 160
    // does not keep the proportions.
    if (vw < width || vh < height) {
        width = vw;
        height = vh;
    }
    zeb_sws_context *scaler = zeb_sws_get_context(vw, vh, file->video->pix_fmt, width, height,
                                                  AV_PIX_FMT_RGBA, SWS_BICUBIC);
    if (!scaler)
        return ZEB_GMT_ERR_NO_DECODER;
    AVFrame *fallback = av_frame_alloc();
    // Decoded before the seek, while the file is still read from its start; after a failed seek
    // there might be nothing left to show.
    int rc = fallback ? decode_pictures(stop, file, scaler, 2, fallback) : ZEB_GMT_ERR_NO_MEMORY;
    // A cancelled result without a stop only means that fewer than two fitting pictures were
    // found, so the seek is still tried, without a fallback.
    if (rc != ZEB_GMT_ERR_NO_MEMORY && !stopping(stop)) {
        avcodec_flush_buffers(file->video);
        rc = picture_after_seek(stop, file, scaler, position, fallback, rc == ZEB_GMT_OK, picture);
    } else if (stopping(stop)) {
        rc = ZEB_GMT_ERR_CANCELLED;
    }
    av_frame_free(&fallback);
    zeb_sws_free_context(scaler);
    return rc;
}

void zeb_gmt_free_picture(zeb_gmt_picture *picture)
{
    if (!picture)
        return;
    zeb_free(picture->pixels);
    zeb_free(picture);
}

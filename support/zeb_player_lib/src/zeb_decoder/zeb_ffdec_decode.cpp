// Demultiplexing into the player's packet queues, and decoding: pictures
// converted into the player's buffers, sound to signed 16-bit.
#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "zeb_ffdec.h"
#include "zeb_port.h"

namespace
{

// Moves compressed packets from the container to the player's queues, and turns queued packets
// into timestamped pictures and sound chunks. ffdec_separate_packet reads one packet per call and
// hands it to the queue of its stream. The two decode functions later take such packets, run them
// through the matching codec context and share ffdec_ts_us and next_ts, so that output times keep
// moving forward. Pictures are dropped, held by reference, copied or scaled; sound gathers in
// d->audio_buffer and is then copied into a chunk. The last timestamps, the scaler and the
// resampler stay in ffdec between calls, so call order matters.
constexpr int64_t kVideoCadence = 25000;
// Microseconds. After a picture at 1000000, one stamped 1008000 is within this step and becomes
// 1025000, while one stamped 1011000 keeps its time.
constexpr int64_t kVideoMinStep = 10000;
// Added to the lateness, so a picture less than 5000 microseconds ahead of the sound already
// counts as late; at exactly 5000 ahead it is shown.
constexpr int64_t kLateMargin = 5000;
// One packet never decodes to more sound than this.
constexpr size_t kMaxAudioBuffer = 64u << 20;
// The most channels the resampler mixes (its own limit).
constexpr int kMaxChannels = 64;

// The factor is the bytes per pixel of the length reported to the host. For the 4:2:0 formats it
// is 2 although the planes need about 1.5: at 1920x1080 the report is 4147200 bytes, the planes
// fill 3110400.
struct picture_format {
    AVPixelFormat format;
    int factor;
};

// A type without a case of its own, such as 4, becomes RGB24. Only type 3 can take the hold and
// copy shortcuts in ffdec_convert_picture.
picture_format format_of_type(int type)
{
    switch (type) {
    case 2:
        return {AV_PIX_FMT_BGR24, 3};
    case 3:
        return {AV_PIX_FMT_YUV420P, 2};
    case 5:
        return {AV_PIX_FMT_YUYV422, 2};
    case 6:
        return {AV_PIX_FMT_YUV444P, 3};
    case 7:
        return {AV_PIX_FMT_NV12, 2};
    case 8:
        return {AV_PIX_FMT_RGBA, 4};
    case 9:
        return {AV_PIX_FMT_BGRA, 4};
    case 10:
        return {AV_PIX_FMT_ARGB, 4};
    case 11:
        return {AV_PIX_FMT_ABGR, 4};
    default:
        return {AV_PIX_FMT_RGB24, 3};
    }
}

// Both formats have the same plane layout and differ in sample range, so the shortcuts that use
// this pass samples on without converting the range.
bool is_yuv420p(int format)
{
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// Copies a plane; the source rows are at least `bytes` long. Rows laid out
// alike on both sides (the usual case: the decoder's stride is the width)
// go as one block, which costs a third less than a copy per row.
void copy_plane(uint8_t *dst, int dst_stride, const uint8_t *src, int src_stride, int bytes,
                int rows)
{
    // With no rows, rows - 1 would wrap to a huge size_t below.
    if (rows <= 0)
        return;
    if (dst_stride == src_stride) {
        // The last row counts only its `bytes`, because a plane may end right there: 3 rows of 60
        // bytes at stride 64 copy 188 bytes, not 192.
        memcpy(dst, src, size_t(rows - 1) * size_t(dst_stride) + size_t(bytes));
        return;
    }
    for (int r = 0; r < rows; ++r)
        memcpy(dst + size_t(r) * size_t(dst_stride), src + size_t(r) * size_t(src_stride),
               size_t(bytes));
}

// Stored in buf->release as the counterpart of the av_buffer_ref in hold_picture. It gives up that
// one reference; the block lives on while the decoder or another holder still has one.
void release_picture(void *held)
{
    AVBufferRef *ref = static_cast<AVBufferRef *>(held);
    av_buffer_unref(&ref);
}

// Lets buf hold the decoder's picture instead of a copy when the picture is
// already the output: planar 4:2:0 at the output's size with its planes
// where the packed picture puts them (what the decoder's large pictures get,
// see zeb_ffdec_pictures.cpp), all inside one reference-counted buffer that
// covers the `length` bytes a host may read from the start.
bool hold_picture(const AVFrame *src, zeb_frame_buffer *buf, int w, int h, size_t length)
{
    if (!is_yuv420p(src->format) || src->width != w || src->height != h || src->buf[0] == nullptr)
        return false;
    uint8_t *planes[4];
    int strides[4];
    // Computes where the planes would lie if packed from data[0] without padding; nothing is
    // written to the picture. The loop below then demands the same addresses and strides.
    int need = av_image_fill_arrays(planes, strides, src->data[0], AV_PIX_FMT_YUV420P, w, h, 1);
    if (need < 0)
        return false;
    for (int p = 0; p < 3; ++p)
        if (planes[p] != src->data[p] || strides[p] != src->linesize[p])
            return false;
    const uint8_t *start = src->buf[0]->data;
    size_t room = src->buf[0]->size;
    // data[0] may lie past the start of the block, so the offset is checked before it is
    // subtracted; otherwise the unsigned room would wrap. The reported length is usually larger
    // than what the planes need, hence the maximum of both.
    if (src->data[0] < start || size_t(src->data[0] - start) > room ||
        room - size_t(src->data[0] - start) < std::max(size_t(need), length))
        return false;
    // This reference of its own keeps the pixels valid after the caller unreferences d->frame.
    AVBufferRef *held = av_buffer_ref(src->buf[0]);
    if (held == nullptr)
        return false;
    buf->held = held;
    buf->release = release_picture;
    // The buffer's own memory is saved before data is redirected, or its address would be lost.
    buf->storage = buf->data;
    buf->data = src->data[0];
    return true;
}

// A timestamp that does not move on: the previous one plus `step`.
int64_t next_ts(int64_t ts, int64_t previous, int64_t min_step, int64_t step)
{
    // A negative previous time means there is none yet: the timestamp is taken as it is, or 0 when
    // missing.
    if (previous < 0)
        return ts == AV_NOPTS_VALUE ? 0 : ts;
    if (ts == AV_NOPTS_VALUE || ts <= previous + min_step)
        return previous + step;
    return ts;
}

// One frame of the packet's pictures into d->frame; a null packet drains
// what the decoder still holds at the end of the input.
bool receive_picture(ffdec *d, AVPacket *packet)
{
    AVCodecContext *ctx = d->video_ctx;
    if (packet == nullptr) {
        // The null packet is sent once to start draining; further null calls only fetch the next
        // remaining picture.
        if (!d->video_draining) {
            avcodec_send_packet(ctx, nullptr);
            d->video_draining = 1;
        }
        return avcodec_receive_frame(ctx, d->frame) == 0;
    }
    // A drained decoder accepts no more packets until it is flushed.
    if (d->video_draining) {
        avcodec_flush_buffers(ctx);
        d->video_draining = 0;
    }
    int sent = avcodec_send_packet(ctx, packet);
    if (sent == AVERROR(EAGAIN)) {
        // A picture is waiting: take it, then hand the packet over.
        bool got = avcodec_receive_frame(ctx, d->frame) == 0;
        avcodec_send_packet(ctx, packet);
        return got;
    }
    return avcodec_receive_frame(ctx, d->frame) == 0;
}

// Late pictures are dropped before conversion: the later, the more.
bool show_picture(zeb_dec_owner *owner, int64_t ts)
{
    if (owner == nullptr)
        return true;
    // Without sound played yet there is no clock to be late against.
    int64_t audio = owner->last_rendered_audio_ts.load();
    int64_t lateness;
    // Order matters: the counter is compared with the interval set by the previous drop. At a
    // steady lateness of 0.7 s the interval is 2, so two pictures are dropped, the third is shown
    // and the counter restarts. An overflowing difference counts as not late.
    if (audio < 0 || __builtin_sub_overflow(audio, ts, &lateness) ||
        __builtin_add_overflow(lateness, kLateMargin, &lateness) || lateness <= 0 ||
        owner->skip_counter >= owner->skip_interval) {
        owner->skip_counter = 0;
        return true;
    }
    owner->skip_interval = lateness < 500000    ? 1
                           : lateness < 1000000 ? 2
                           : lateness < 1500000 ? 3
                                                : 4;
    ++owner->skip_counter;
    return false;
}

// Whether the scaler made for the last picture serves this one too.
bool scaler_fits(const zeb_sws_context *c, const AVFrame *src, int w, int h, AVPixelFormat out)
{
    return c != nullptr && c->src_w == src->width && c->src_h == src->height &&
           c->src_format == src->format && c->dst_w == w && c->dst_h == h && c->dst_format == out;
}

bool make_resampler(ffdec *d, const AVFrame *frame, int channels, int rate)
{
    swr_free(&d->resampler);
    AVChannelLayout in_layout = {};
    // The frame's own layout is used only when it is valid and agrees with the channel count;
    // otherwise FFmpeg's default layout for that count stands in.
    if (av_channel_layout_check(&frame->ch_layout) && frame->ch_layout.nb_channels == channels)
        av_channel_layout_copy(&in_layout, &frame->ch_layout);
    else
        av_channel_layout_default(&in_layout, channels);
    AVChannelLayout out_layout = {};
    av_channel_layout_default(&out_layout, d->out_channels);
    int result = swr_alloc_set_opts2(&d->resampler, &out_layout, AV_SAMPLE_FMT_S16, d->sample_rate,
                                     &in_layout, AVSampleFormat(frame->format), rate, 0, nullptr);
    av_channel_layout_uninit(&in_layout);
    av_channel_layout_uninit(&out_layout);
    if (result < 0)
        return false;
    // The matrix has one row per output side, and must be set before swr_init. With 6 channels
    // each weight is 3.0 / 6 = 0.5. The array holds the largest input because append_samples
    // refuses more than kMaxChannels.
    if (channels > 2) {
        // Each side gets three times the mean of all channels.
        double matrix[2 * kMaxChannels];
        for (int i = 0; i < 2 * channels; ++i)
            matrix[i] = 3.0 / channels;
        if (swr_set_matrix(d->resampler, matrix, channels) < 0)
            return false;
    }
    if (swr_init(d->resampler) < 0) {
        swr_free(&d->resampler);
        return false;
    }
    // append_samples compares these with each frame and rebuilds the resampler when one differs.
    d->resampler_format = frame->format;
    d->resampler_channels = channels;
    d->resampler_rate = rate;
    return true;
}

// Room for `need` more bytes after `used`, growing in fixed steps.
bool reserve_audio(ffdec *d, size_t used, size_t need)
{
    size_t size = d->audio_buffer_size;
    // Needs used <= size. With 768000 bytes, 700000 used and 100000 needed, one step to 960000 is
    // enough. The limit is tested before each step, so the final size may pass it by less than one
    // step.
    while (size - used < need) {
        if (size >= kMaxAudioBuffer)
            return false;
        size += FFDEC_AUDIO_BUFFER_STEP;
    }
    if (size == d->audio_buffer_size)
        return true;
    // Only the used bytes move to the new block, and the old one stays in place if the allocation
    // fails.
    uint8_t *grown = static_cast<uint8_t *>(zeb_malloc(size));
    if (grown == nullptr)
        return false;
    memcpy(grown, d->audio_buffer, used);
    zeb_free(d->audio_buffer);
    d->audio_buffer = grown;
    d->audio_buffer_size = size;
    return true;
}

// Appends one decoded frame as signed 16-bit samples; the new length.
size_t append_samples(ffdec *d, const AVFrame *frame, size_t used)
{
    int channels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : d->channels;
    int rate = frame->sample_rate > 0 ? frame->sample_rate : d->sample_rate;
    // Returning `used` unchanged, here and below, loses only this frame; sound already gathered
    // from the packet is kept.
    if (frame->nb_samples <= 0 || channels <= 0 || channels > kMaxChannels)
        return used;
    // Interleaved 16-bit sound that already has the output's channels and rate needs no resampler.
    // Planar 16-bit is another format and goes through it.
    if (frame->format == AV_SAMPLE_FMT_S16 && channels == d->out_channels &&
        rate == d->sample_rate) {
        size_t bytes = size_t(frame->nb_samples) * size_t(channels) * 2;
        if (frame->linesize[0] < 0 || size_t(frame->linesize[0]) < bytes ||
            !reserve_audio(d, used, bytes))
            return used;
        memcpy(d->audio_buffer + used, frame->data[0], bytes);
        return used + bytes;
    }
    if ((d->resampler == nullptr || d->resampler_format != frame->format ||
         d->resampler_channels != channels || d->resampler_rate != rate) &&
        !make_resampler(d, frame, channels, rate))
        return used;
    // An upper bound that includes samples the resampler still holds from earlier frames; the
    // length returned below uses the count really converted.
    int out_samples = swr_get_out_samples(d->resampler, frame->nb_samples);
    if (out_samples <= 0)
        return used;
    size_t frame_bytes = size_t(d->out_channels) * 2;
    if (!reserve_audio(d, used, size_t(out_samples) * frame_bytes))
        return used;
    // Taken after reserve_audio, which may have moved the buffer.
    uint8_t *out = d->audio_buffer + used;
    int converted =
        swr_convert(d->resampler, &out, out_samples,
                    const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
    return converted > 0 ? used + size_t(converted) * frame_bytes : used;
}

} // namespace

int64_t ffdec_ts_us(const ffdec *d, int index, int64_t dts, int64_t pts)
{
    // The decoding time comes first. In a 1/90000 time base 180000 becomes 2000000 microseconds,
    // and a container start of 500000 leaves 1500000. A negative start is not taken off.
    int64_t ts = dts != AV_NOPTS_VALUE ? dts : pts;
    if (ts == AV_NOPTS_VALUE || index < 0 || unsigned(index) >= d->format->nb_streams)
        return AV_NOPTS_VALUE;
    int64_t us = av_rescale_q(ts, d->format->streams[index]->time_base, AV_TIME_BASE_Q);
    int64_t start = d->format->start_time;
    if (us == AV_NOPTS_VALUE)
        return AV_NOPTS_VALUE;
    if (start != AV_NOPTS_VALUE && start >= 0 && __builtin_sub_overflow(us, start, &us))
        return AV_NOPTS_VALUE;
    return us;
}

int ffdec_separate_packet(void *dec, queue_new *video, queue_new *audio, queue_new *subtitle)
{
    ffdec *d = static_cast<ffdec *>(dec);
    if (d == nullptr || d->format == nullptr)
        return -1;
    // Full queues: nothing is read; the caller waits as it can be woken.
    if (queue_is_full_new(video) || queue_is_full_new(audio) || queue_is_full_new(subtitle))
        return 0;
    AVPacket *packet = av_packet_alloc();
    if (packet == nullptr || av_read_frame(d->format, packet) < 0) {
        av_packet_free(&packet);
        // Failed reads, end of input included, return 0 until the retries run out: from 40, the
        // 40th failure in a row returns -1 and refills the count. A successful read refills it
        // too.
        if (--d->read_retries > 0)
            return 0;
        d->read_retries = FFDEC_READ_RETRIES;
        return -1;
    }
    d->read_retries = FFDEC_READ_RETRIES;
    queue_new *target = nullptr;
    if (packet->stream_index == d->video_index)
        target = video;
    else if (packet->stream_index == d->audio_index)
        target = audio;
    else if (packet->stream_index == d->subtitle_index && d->owner != nullptr) {
        int kind = d->owner->subtitle_kind.load();
        if (kind == 1 || kind == 2)
            target = subtitle;
    }
    // A successful push hands the packet to the queue. Packets of unselected streams, and those a
    // queue refuses, are freed here.
    if (target == nullptr || queue_push_new(target, packet) != 0)
        av_packet_free(&packet);
    return 0;
}

void ffdec_free_packet(void *packet)
{
    AVPacket *p = static_cast<AVPacket *>(packet);
    // Clears only the local pointer; the caller's copy must not be used afterwards.
    av_packet_free(&p);
}

int ffdec_get_packet_ts(void *dec, void *packet, int64_t *microseconds)
{
    ffdec *d = static_cast<ffdec *>(dec);
    const AVPacket *p = static_cast<const AVPacket *>(packet);
    if (d == nullptr || d->format == nullptr || p == nullptr || microseconds == nullptr ||
        (p->stream_index != d->video_index && p->stream_index != d->audio_index))
        return -1;
    // This is the raw time, without the next_ts correction, so it can differ from the timestamp
    // the decoded picture or chunk gets.
    int64_t us = ffdec_ts_us(d, p->stream_index, p->dts, p->pts);
    if (us == AV_NOPTS_VALUE)
        return -1;
    *microseconds = us;
    return 0;
}

int ffdec_convert_picture(ffdec *d, const AVFrame *src, zeb_frame_buffer *buf, int type)
{
    // A buffer used again lets go of the picture it held before.
    zeb_frame_buffer_release(buf);
    picture_format out = format_of_type(type);
    int w = d->width;
    int h = d->height;
    // Computed in 64 bits so that large sizes cannot overflow an int. Both sizes are checked below
    // since either can be larger: a 1x1 4:2:0 picture needs 3 bytes but reports 2.
    int64_t nominal = int64_t(w) * h * out.factor;
    int need = av_image_get_buffer_size(out.format, w, h, 1);
    if (buf == nullptr || buf->data == nullptr || need < 0 || int64_t(need) > buf->capacity ||
        nominal > buf->capacity || src->width <= 0 || src->height <= 0)
        return -1;
    uint8_t *planes[4];
    int strides[4];
    if (av_image_fill_arrays(planes, strides, buf->data, out.format, w, h, 1) < 0)
        return -1;
    d->last_type = type;
    d->output_set = 1;
    if (out.format == AV_PIX_FMT_YUV420P && hold_picture(src, buf, w, h, size_t(nominal)))
        return int(nominal);
    // A wider source of equal height is cropped at the right edge, not scaled.
    if (out.format == AV_PIX_FMT_YUV420P && is_yuv420p(src->format) && src->width >= w &&
        src->height == h) {
        copy_plane(planes[0], strides[0], src->data[0], src->linesize[0], w, h);
        for (int p = 1; p < 3; ++p)
            copy_plane(planes[p], strides[p], src->data[p], src->linesize[p], w / 2, (h + 1) / 2);
        return int(nominal);
    }
    if (!scaler_fits(d->scaler, src, w, h, out.format)) {
        zeb_sws_free_context(d->scaler);
        d->scaler = zeb_sws_get_context(src->width, src->height, AVPixelFormat(src->format), w, h,
                                        out.format, SWS_BICUBIC);
    }
    if (d->scaler == nullptr)
        return -1;
    if (zeb_sws_scale(d->scaler, src->data, src->linesize, 0, src->height, planes, strides) <= 0)
        return -1;
    return int(nominal);
}

zeb_frame_buffer *ffdec_decode_next_video_frame(void *dec, void *packet,
                                                zeb_buffer_provider provider, zeb_dec_owner *owner)
{
    ffdec *d = static_cast<ffdec *>(dec);
    if (d == nullptr || d->video_ctx == nullptr)
        return nullptr;
    AVPacket *p = static_cast<AVPacket *>(packet);
    if (owner != nullptr)
        owner->last_decoded_video_ts.store(-1);
    // Decided before decoding, so a dropped picture costs no decoder time.
    if (p != nullptr && d->h264_alternate_skip &&
        ffdec_h264_skip_packet(p->data, size_t(p->size), d->nal_length_size))
        return nullptr;
    if (!receive_picture(d, p))
        return nullptr;
    // The time comes from the packet just fed, not from the picture that came out, which may
    // belong to an earlier packet. While draining there is no packet, so the frame's best-effort
    // time is used.
    int64_t ts = p != nullptr ? ffdec_ts_us(d, d->video_index, p->dts, p->pts)
                              : ffdec_ts_us(d, d->video_index, d->frame->best_effort_timestamp,
                                            AV_NOPTS_VALUE);
    ts = next_ts(ts, d->last_video_ts, kVideoMinStep, kVideoCadence);
    d->last_video_ts = ts;
    if (owner != nullptr)
        owner->last_decoded_video_ts.store(ts);
    zeb_frame_buffer *buf = nullptr;
    // The provider is asked only for pictures that will be shown. A late picture has still
    // advanced last_video_ts, which keeps the following times right.
    if (show_picture(owner, ts) && provider != nullptr)
        buf = provider(owner);
    int length = buf != nullptr ? ffdec_convert_picture(d, d->frame, buf, d->dst_type) : -1;
    av_frame_unref(d->frame);
    // Also covers a dropped picture and a missing buffer, so buf is not null after this.
    if (length < 0)
        return nullptr;
    buf->length = uint32_t(length);
    buf->timestamp = ts;
    return buf;
}

zeb_audio_chunk *ffdec_decode_next_audio_frame(void *dec, void *packet)
{
    ffdec *d = static_cast<ffdec *>(dec);
    AVPacket *p = static_cast<AVPacket *>(packet);
    if (d == nullptr || d->audio_ctx == nullptr || p == nullptr)
        return nullptr;
    // The whole packet is decoded: every frame it holds is appended.
    size_t used = 0;
    int sent = avcodec_send_packet(d->audio_ctx, p);
    // The second round runs only when the decoder refused the packet because output was waiting:
    // the first round empties it, then the packet is sent again.
    for (int round = 0; round < 2; ++round) {
        while (avcodec_receive_frame(d->audio_ctx, d->audio_frame) == 0) {
            used = append_samples(d, d->audio_frame, used);
            av_frame_unref(d->audio_frame);
        }
        if (sent != AVERROR(EAGAIN))
            break;
        sent = avcodec_send_packet(d->audio_ctx, p);
    }
    if (used == 0)
        return nullptr;
    zeb_audio_chunk *chunk = static_cast<zeb_audio_chunk *>(zeb_calloc(1, sizeof(zeb_audio_chunk)));
    // The chunk gets a copy because the next packet overwrites d->audio_buffer from the start.
    uint8_t *data = static_cast<uint8_t *>(zeb_malloc(used));
    if (chunk == nullptr || data == nullptr || used > UINT32_MAX) {
        zeb_free(chunk);
        zeb_free(data);
        return nullptr;
    }
    memcpy(data, d->audio_buffer, used);
    chunk->data = data;
    chunk->length = uint32_t(used);
    chunk->bytes_per_second = d->bytes_per_second;
    // For example, 4096 bytes at 192000 bytes per second last 21333 microseconds.
    chunk->duration = d->bytes_per_second > 0 ? int64_t(used) * 1000000 / d->bytes_per_second : 0;
    int64_t ts = ffdec_ts_us(d, d->audio_index, p->dts, p->pts);
    // A missing or non-advancing time becomes the previous one plus this chunk's duration.
    ts = next_ts(ts, d->last_audio_ts, 1, chunk->duration);
    d->last_audio_ts = ts;
    chunk->timestamp = ts;
    return chunk;
}

// The delivering side, on the player's video decode thread: the next picture
// of the current section, paced against the sound like the FFmpeg back
// end's, copied into the player's buffer in NV12 or converted to the
// requested type; and after a seek a first picture decoded in software from
// the packet copies the prepare thread queued.
#include <cstdio>
#include <cstring>

#include "i264_dec.h"
#include "i264_rules.h"

namespace
{

constexpr int64_t kLateMargin = 5000;

bool movie_has_sound(const i264_dec *d)
{
    return d->ff->audio_index >= 0;
}

bool sound_queues_empty(const zeb_dec_owner *owner)
{
    return queue_is_empty_new(owner->audio_packets) && queue_is_empty_new(owner->decoded_audio);
}

// The late-frame rule of the FFmpeg back end: a frame late against the
// sound is dropped, the later the more of them in a row.
bool show_frame(zeb_dec_owner *owner, int64_t ts)
{
    int64_t audio = owner->last_rendered_audio_ts.load();
    if (audio < 0 || ts - audio >= kLateMargin) {
        owner->skip_counter = 0;
        return true;
    }
    if (owner->skip_counter >= owner->skip_interval) {
        owner->skip_counter = 0;
        return true;
    }
    int64_t late = audio + kLateMargin - ts;
    owner->skip_interval = late < 500000 ? 1 : late < 1000000 ? 2 : late < 1500000 ? 3 : 4;
    ++owner->skip_counter;
    return false;
}

// The next sample of the section; false when there is none. Under the
// reader's lock.
bool next_sample(i264_section *s)
{
    i264_reader &r = s->reader;
    r.has_sample = false;
    if (r.reader == nullptr || r.reader->status() != media::ReaderStatus::Reading) {
        fprintf(stderr, "****AV STATE FAILED , state = %d ***\n",
                r.reader != nullptr ? int(r.reader->status()) : -1);
        return false;
    }
    r.has_sample = r.reader->nextSample(&r.sample);
    return r.has_sample;
}

// Copies the sample into buf in NV12: tightly packed for narrow video,
// with the decoder's line sizes for wide video. The length, or -1.
int copy_native(const media::Sample &sample, zeb_frame_buffer *buf)
{
    const int w = sample.width, h = sample.height;
    const int luma = sample.lineSizes[0], chroma = sample.lineSizes[1];
    const int64_t rows_uv = h / 2;
    if (w < g_zeb_device_width.load()) {
        int64_t length = 2 * int64_t(w) * h;
        if (length > buf->capacity)
            return -1;
        uint8_t *out = buf->data;
        for (int y = 0; y < h; ++y, out += w)
            memcpy(out, sample.planes[0] + int64_t(y) * luma, size_t(w));
        for (int64_t y = 0; y < rows_uv; ++y, out += w)
            memcpy(out, sample.planes[1] + y * chroma, size_t(w));
        return int(length);
    }
    int64_t length = int64_t(h) / 8 * (2 * int64_t(chroma) + 4 * int64_t(luma)) * 2;
    int64_t copied = int64_t(h) * luma + rows_uv * chroma;
    if (copied > buf->capacity || length > buf->capacity)
        return -1;
    memcpy(buf->data, sample.planes[0], size_t(int64_t(h) * luma));
    memcpy(buf->data + int64_t(h) * luma, sample.planes[1], size_t(rows_uv * chroma));
    return int(length);
}

// Converts the sample through the FFmpeg back end's converters.
int convert(i264_dec *d, const media::Sample &sample, zeb_frame_buffer *buf, int type)
{
    AVFrame *frame = av_frame_alloc();
    if (frame == nullptr)
        return -1;
    frame->format = AV_PIX_FMT_NV12;
    frame->width = sample.width;
    frame->height = sample.height;
    frame->data[0] = const_cast<uint8_t *>(sample.planes[0]);
    frame->data[1] = const_cast<uint8_t *>(sample.planes[1]);
    frame->linesize[0] = sample.lineSizes[0];
    frame->linesize[1] = sample.lineSizes[1];
    int length = ffdec_convert_picture(d->ff, frame, buf, type);
    av_frame_free(&frame);
    return length;
}

// Spreads a tightly packed NV12 picture in place to the hardware line
// sizes, last row first, each row's padding zeroed. The new length.
int spread_rows(uint8_t *data, uint32_t capacity, int w, int h, int luma, int chroma)
{
    const int rows_uv = h / 2;
    int64_t length = int64_t(h) / 2 * (2 * int64_t(luma) + chroma);
    if (luma < w || chroma < w || int64_t(h) * luma + int64_t(rows_uv) * chroma > capacity)
        return -1;
    uint8_t *uv_out = data + int64_t(h) * luma;
    const uint8_t *uv_in = data + int64_t(h) * w;
    for (int y = rows_uv - 1; y >= 0; --y) {
        memmove(uv_out + int64_t(y) * chroma, uv_in + int64_t(y) * w, size_t(w));
        memset(uv_out + int64_t(y) * chroma + w, 0, size_t(chroma - w));
    }
    for (int y = h - 1; y >= 0; --y) {
        memmove(data + int64_t(y) * luma, data + int64_t(y) * w, size_t(w));
        memset(data + int64_t(y) * luma + w, 0, size_t(luma - w));
    }
    return int(length);
}

// The first picture after a seek, decoded in software from the packet
// copies the prepare thread queued; the copies left are freed.
zeb_frame_buffer *soft_first_picture(i264_dec *d, zeb_buffer_provider provider,
                                     zeb_dec_owner *owner)
{
    zeb_frame_buffer *picture = nullptr;
    while (picture == nullptr && !d->stop.load()) {
        AVPacket *packet = static_cast<AVPacket *>(queue_pop_new(owner->video_packets));
        if (packet == nullptr)
            break;
        picture = ffdec_decode_next_video_frame(d->ff, packet, provider, owner);
        av_packet_free(&packet);
    }
    i264_drop_packet_copies(owner);
    if (picture == nullptr)
        return nullptr;
    const int w = d->ff->width, h = d->ff->height;
    const int luma = d->line_sizes[0].load(), chroma = d->line_sizes[1].load();
    if (d->requested_type.load() == I264_NATIVE_TYPE && w >= g_zeb_device_width.load() &&
        luma > 0 && (luma != w || chroma != w)) {
        int length = spread_rows(picture->data, picture->capacity, w, h, luma, chroma);
        if (length < 0)
            return nullptr;
        picture->length = uint32_t(length);
    }
    return picture;
}

// Asks for the section after the current one.
void request_next(i264_dec *d)
{
    d->next_pending.store(1);
    d->prepare_request.store(1);
}

} // namespace

void i264_drop_packet_copies(zeb_dec_owner *owner)
{
    while (AVPacket *packet = static_cast<AVPacket *>(queue_pop_new(owner->video_packets)))
        av_packet_free(&packet);
}

zeb_frame_buffer *i264_deliver(i264_dec *d, zeb_buffer_provider provider, zeb_dec_owner *owner)
{
    owner->last_decoded_video_ts.store(-1);
    if (d->stop.load())
        return nullptr;
    if (d->first_pending.load()) {
        if (!d->soft_first_picture.exchange(0))
            return nullptr;
        return soft_first_picture(d, provider, owner);
    }
    if (d->switch_pending.exchange(0))
        d->current.store(1 - d->current.load());
    i264_section *s = &d->sections[d->current.load()];
    const bool thread = d->thread.load() != nullptr;
    // An empty section, or one whose rest was skipped before its second
    // picture (which is when the next one is asked for otherwise), asks for
    // the next one now: nothing else would.
    if (s->next_index.load() >= s->frame_count.load() && !s->last_section.load() && thread &&
        !d->next_pending.load())
        request_next(d);
    if (s->next_index.load() >= s->frame_count.load() && d->next_pending.load()) {
        if (d->prepare_request.load())
            return nullptr;
        d->next_pending.store(0);
        d->current.store(1 - d->current.load());
        s = &d->sections[d->current.load()];
    }
    if (!d->prepare_request.load() && s->next_index.load() == 1 && !s->last_section.load() &&
        thread && !d->next_pending.load())
        request_next(d);

    const int index = s->next_index.load();
    if (index >= s->frame_count.load()) {
        if (s->last_section.load() && !d->next_pending.load())
            owner->video_finished.store(1);
        return nullptr;
    }
    s->next_index.store(index + 1);
    int64_t ts;
    {
        std::lock_guard<std::mutex> guard(s->reader.lock);
        ts = index < int(s->times.size()) ? s->times[size_t(index)] : 0;
    }
    if (s->no_reader.load()) {
        // Without a reader the frames pass one per call, each moving the
        // player's video time on.
        owner->last_decoded_video_ts.store(ts);
        return nullptr;
    }
    if (i264_skip_rest_of_section(movie_has_sound(d), sound_queues_empty(owner), ts,
                                  owner->last_rendered_audio_ts.load())) {
        s->next_index.store(s->frame_count.load());
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(s->reader.lock);
    if (d->stop.load() || !next_sample(s))
        return nullptr;
    const media::Sample &sample = s->reader.sample;
    owner->last_decoded_video_ts.store(ts);
    d->line_sizes[0].store(sample.lineSizes[0]);
    d->line_sizes[1].store(sample.lineSizes[1]);
    zeb_frame_buffer *buf = nullptr;
    if (show_frame(owner, ts) && provider != nullptr)
        buf = provider(owner);
    if (buf == nullptr)
        return nullptr;
    int type = d->requested_type.load();
    int length = type == I264_NATIVE_TYPE ? copy_native(sample, buf) : convert(d, sample, buf, type);
    if (length < 0)
        return nullptr;
    buf->length = uint32_t(length);
    buf->timestamp = ts;
    return buf;
}

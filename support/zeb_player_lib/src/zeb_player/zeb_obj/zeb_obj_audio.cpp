// The sound threads: the decode thread turns packets into chunks of signed
// 16-bit sound (long ones cut into 40 ms pieces), the render thread feeds
// them to the host's audio output through render slots 12 to 21 and, while
// the output plays, drives the clock from the sound now playing.
#include "zeb_obj_internal.h"

namespace
{

constexpr int kDecodedAhead = 9;
constexpr int64_t kLongChunk = 500000;
constexpr int64_t kPiece = 40000;
constexpr int64_t kSyncWindow = 4000000;
constexpr int kFewBuffers = 10;
constexpr int kManyBuffers = 90;
constexpr int64_t kAheadLimit = 1000000;
constexpr int kFailuresForBroken = 20;

struct audio_decoder {
    zeb_player *p;
    int state = 0;
    // The packet waiting (after-seek synchronisation), and a long chunk
    // still being cut into pieces.
    void *held = nullptr;
    zeb_audio_chunk *whole = nullptr;
    uint32_t offset = 0;
};

void release_held(audio_decoder *d)
{
    if (d->held != nullptr)
        dec_free_packet(d->held);
    d->held = nullptr;
    zeb_audio_chunk_free(d->whole);
    d->whole = nullptr;
    d->p->audio_packet_held.store(0, std::memory_order_release);
}

void release_packets(audio_decoder *d)
{
    release_held(d);
    while (void *packet = queue_pop_new(d->p->audio_packets))
        dec_free_packet(packet);
}

// Queues the next pieces of the long chunk while there is room; the chunk
// is freed once cut whole.
void cut_pieces(audio_decoder *d)
{
    zeb_audio_chunk *whole = d->whole;
    uint32_t piece = uint32_t(int64_t(whole->bytes_per_second) * kPiece / 1000000);
    while (d->offset < whole->length && !queue_is_full_new(d->p->decoded_audio)) {
        uint32_t left = whole->length - d->offset;
        uint32_t size = piece == 0 || left < piece ? left : piece;
        zeb_audio_chunk *out =
            static_cast<zeb_audio_chunk *>(zeb_calloc(1, sizeof(zeb_audio_chunk)));
        uint8_t *data = static_cast<uint8_t *>(zeb_malloc(size));
        if (out == nullptr || data == nullptr) {
            zeb_free(out);
            zeb_free(data);
            return;
        }
        zeb_memcpy(data, whole->data + d->offset, size);
        out->data = data;
        out->length = size;
        out->bytes_per_second = whole->bytes_per_second;
        out->timestamp = whole->timestamp + int64_t(d->offset) * 1000000 / whole->bytes_per_second;
        out->duration = int64_t(size) * 1000000 / whole->bytes_per_second;
        queue_push_new(d->p->decoded_audio, out);
        d->offset += size;
    }
    if (d->offset >= whole->length) {
        zeb_audio_chunk_free(whole);
        d->whole = nullptr;
    }
}

// After a seek of a movie with pictures: sound waits for the first picture
// and starts where the pictures start. True when the held packet may be
// decoded now.
bool synchronised(audio_decoder *d)
{
    zeb_player *p = d->p;
    int64_t first_video = p->sync_first_video_ts.load();
    // Sound starts once the seek's first picture is shown (it starts the
    // clock): sound played before it makes that picture late, and the
    // decoder drops late pictures before they are shown.
    if (first_video == ZEB_TS_UNKNOWN || p->clock_reset.load()) {
        zeb_worker_nap(p, ZEB_WORKER_AUDIO_DECODE, 10000);
        return false;
    }
    int64_t ts = 0;
    if (dec_get_packet_ts(p->decoder, d->held, &ts) == 0) {
        if (ts > first_video + kSyncWindow) {
            release_held(d);
            return false;
        }
        int64_t first_audio = p->sync_first_audio_ts.load();
        if (first_audio == ZEB_TS_UNKNOWN) {
            first_audio = ts;
            p->sync_first_audio_ts.store(ts);
        }
        if (first_audio > first_video && p->last_rendered_video_ts.load() < ts) {
            zeb_worker_nap(p, ZEB_WORKER_AUDIO_DECODE, 10000);
            return false;
        }
        if (first_audio <= first_video && ts < first_video) {
            release_held(d);
            return false;
        }
    }
    p->sync_pending.store(0);
    return true;
}

void decode_turn(audio_decoder *d)
{
    zeb_player *p = d->p;
    if (d->whole != nullptr) {
        cut_pieces(d);
        if (d->whole == nullptr)
            p->audio_packet_held.store(0, std::memory_order_release);
        return;
    }
    if (int(queue_get_len_new(p->decoded_audio)) > kDecodedAhead) {
        zeb_worker_nap(p, ZEB_WORKER_AUDIO_DECODE, 50000);
        return;
    }
    if (d->held == nullptr) {
        // Marked before the queue is read: the control thread never sees
        // the packet in neither place.
        p->audio_packet_held.store(1, std::memory_order_release);
        d->held = queue_pop_new(p->audio_packets);
        if (d->held == nullptr) {
            p->audio_packet_held.store(0, std::memory_order_release);
            zeb_worker_nap(p, ZEB_WORKER_AUDIO_DECODE, 50000);
            return;
        }
    }
    if (p->sync_pending.load() && !p->no_video.load() && !synchronised(d))
        return;
    zeb_audio_chunk *chunk = dec_decode_next_audio_frame(p->decoder, d->held);
    dec_free_packet(d->held);
    d->held = nullptr;
    if (chunk != nullptr && chunk->duration > kLongChunk && chunk->bytes_per_second > 0) {
        d->whole = chunk;
        d->offset = 0;
        cut_pieces(d);
    } else if (chunk != nullptr && queue_push_new(p->decoded_audio, chunk) != 0) {
        zeb_audio_chunk_free(chunk);
    }
    if (d->whole == nullptr)
        p->audio_packet_held.store(0, std::memory_order_release);
}

} // namespace

void *zeb_audio_decode_thread(void *argument)
{
    audio_decoder d;
    d.p = static_cast<zeb_player *>(argument);
    int message = -1;
    for (;;) {
        if (zeb_worker_take_message(d.p, ZEB_WORKER_AUDIO_DECODE, &d.state, &message)) {
            release_packets(&d);
            d.p->workers[ZEB_WORKER_AUDIO_DECODE].flush.store(0, std::memory_order_release);
        }
        if (d.state == ZEB_STATE_PLAYING) {
            decode_turn(&d);
            continue;
        }
        if (d.state == ZEB_STATE_CLOSING) {
            release_packets(&d);
            return nullptr;
        }
        zeb_sleep(2000);
    }
}

namespace
{

struct audio_renderer {
    zeb_player *p;
    int state = 0;
    zeb_audio_chunk *current = nullptr;
    bool open = false;
    int failures = 0;
};

// The host registers every audio slot; one missing is skipped all the same.
int call_audio(zeb_player *p, int slot, zeb_audio_render_info *info)
{
    zeb_call_render_slot(p, slot, info);
    return info != nullptr ? info->result : 0;
}

void open_output(audio_renderer *r, int preset)
{
    int result = preset;
    zeb_call_render_slot(r->p, ZEB_RDR_AUDIO_OPEN, &result);
    r->open = true;
    if (preset == 0)
        return;
    // A restart that keeps failing marks the hardware decoder broken.
    if (result != 0) {
        r->failures = 0;
    } else if (++r->failures >= kFailuresForBroken) {
        zeb_hw_decoder_broken.store(1);
    }
}

void restart_output(audio_renderer *r)
{
    zeb_call_render_slot(r->p, ZEB_RDR_AUDIO_CLOSE, nullptr);
    open_output(r, 1);
}

void free_current(audio_renderer *r)
{
    zeb_audio_chunk_free(r->current);
    r->current = nullptr;
    r->p->audio_chunk_held.store(0, std::memory_order_release);
}

void flush_sound(audio_renderer *r)
{
    free_current(r);
    while (void *chunk = queue_pop_new(r->p->decoded_audio))
        zeb_audio_chunk_free(static_cast<zeb_audio_chunk *>(chunk));
    r->p->owner.last_rendered_audio_ts.store(ZEB_TS_UNKNOWN);
    r->p->audio_queued_buffers.store(0);
    zeb_call_render_slot(r->p, ZEB_RDR_AUDIO_FLUSH, nullptr);
}

// Hands the current chunk to the output and frees it.
void hand_over(audio_renderer *r)
{
    zeb_audio_render_info info = {};
    info.data = r->current->data;
    info.length = r->current->length;
    info.timestamp = r->current->timestamp;
    if (call_audio(r->p, ZEB_RDR_AUDIO_RENDER, &info) != 0)
        restart_output(r);
    // One buffer more until the next count comes: the media is not drained
    // while this chunk plays.
    r->p->audio_queued_buffers.fetch_add(1);
    free_current(r);
}

void apply_audio_effect(audio_renderer *r)
{
    zeb_player *p = r->p;
    float value = zeb_lib().effect[3].load();
    if (value == p->applied_effect[3].load() ||
        p->render_slots[ZEB_RDR_AUDIO_EFFECT].function.load() == nullptr)
        return;
    p->applied_effect[3].store(value);
    zeb_audio_effect effect = {value};
    zeb_call_render_slot(p, ZEB_RDR_AUDIO_EFFECT, &effect);
    restart_output(r);
}

void respond(audio_renderer *r, int message)
{
    zeb_player *p = r->p;
    switch (message) {
    case ZEB_MSG_EFFECT:
        apply_audio_effect(r);
        break;
    case ZEB_MSG_RESTART_AUDIO:
        restart_output(r);
        break;
    case ZEB_STATE_PLAYING:
        if (p->no_video.load())
            p->clock_reset.store(1);
        if (r->open)
            zeb_call_render_slot(p, ZEB_RDR_AUDIO_REPLAY, nullptr);
        else
            open_output(r, 0);
        break;
    case ZEB_STATE_CLOSING:
        if (r->open)
            zeb_call_render_slot(p, ZEB_RDR_AUDIO_CLOSE, nullptr);
        r->open = false;
        break;
    case ZEB_STATE_PAUSED:
    case ZEB_STATE_BUFFERING:
    case ZEB_STATE_SEEKING:
        zeb_call_render_slot(p, ZEB_RDR_AUDIO_PAUSE, nullptr);
        break;
    default:
        break;
    }
}

void render_turn(audio_renderer *r)
{
    zeb_player *p = r->p;
    zeb_audio_render_info info = {};
    info.timestamp = ZEB_TS_UNKNOWN;
    call_audio(p, ZEB_RDR_AUDIO_TIMESTAMP, &info);
    if (info.timestamp != ZEB_TS_UNKNOWN)
        p->owner.last_rendered_audio_ts.store(info.timestamp);
    info = {};
    call_audio(p, ZEB_RDR_AUDIO_QUEUED, &info);
    int queued = info.queued;
    p->audio_queued_buffers.store(queued);
    if (r->current == nullptr) {
        p->audio_chunk_held.store(1, std::memory_order_release);
        r->current = static_cast<zeb_audio_chunk *>(queue_pop_new(p->decoded_audio));
        if (r->current == nullptr) {
            p->audio_chunk_held.store(0, std::memory_order_release);
            zeb_worker_nap(p, ZEB_WORKER_AUDIO_RENDER, 50000);
            return;
        }
    }
    if (p->no_video.load() && p->clock_reset.load()) {
        // Sound alone: the clock starts on this chunk.
        zeb_call_render_slot(p, ZEB_RDR_AUDIO_FLUSH, nullptr);
        int64_t ts = r->current->timestamp;
        hand_over(r);
        p->owner.last_rendered_audio_ts.store(ts);
        p->clock_base.store(zeb_now_us() - ts, std::memory_order_release);
        p->clock_reset.store(0);
        p->seek_pending.store(0);
        return;
    }
    int64_t playing = p->owner.last_rendered_audio_ts.load();
    if (playing != ZEB_TS_UNKNOWN)
        p->clock_base.store(zeb_now_us() - playing, std::memory_order_release);
    if (queued > kFewBuffers &&
        (r->current->timestamp - playing > kAheadLimit || queued > kManyBuffers)) {
        info = {};
        call_audio(p, ZEB_RDR_AUDIO_PLAY_STATE, &info);
        if (info.play_state == 1)
            zeb_worker_nap(p, ZEB_WORKER_AUDIO_RENDER, 50000);
        else
            restart_output(r);
        return;
    }
    hand_over(r);
}

} // namespace

void *zeb_audio_render_thread(void *argument)
{
    audio_renderer r;
    r.p = static_cast<zeb_player *>(argument);
    int message = -1;
    for (;;) {
        if (zeb_worker_take_message(r.p, ZEB_WORKER_AUDIO_RENDER, &r.state, &message)) {
            flush_sound(&r);
            r.p->workers[ZEB_WORKER_AUDIO_RENDER].flush.store(0, std::memory_order_release);
        }
        if (message >= 0)
            respond(&r, message);
        if (r.state == ZEB_STATE_PLAYING) {
            render_turn(&r);
            continue;
        }
        if (r.state == ZEB_STATE_CLOSING) {
            flush_sound(&r);
            return nullptr;
        }
        zeb_sleep(2000);
    }
}

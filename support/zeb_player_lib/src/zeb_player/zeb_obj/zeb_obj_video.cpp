// The video threads: the decode thread turns packets into pictures in the
// pool's three buffers, the render thread hands them to render slot 4 when
// the clock reaches them, late ones dropped while newer ones wait.
#include "zeb_obj_internal.h"

namespace
{

constexpr int64_t kEarlyMargin = 20000;
constexpr int64_t kLateLimit = 80000;
constexpr int64_t kDecodeLead = 40000;
constexpr int kShownChunk = 131072;

bool decoding_state(int state)
{
    return state == ZEB_STATE_PLAYING || state == ZEB_STATE_PAUSED || state == ZEB_STATE_BUFFERING;
}

// Bytes per picture of the library-wide picture type.
uint32_t picture_buffer_size(zeb_player *p)
{
    int64_t width = dec_get_width(p->decoder);
    int64_t height = dec_get_height(p->decoder);
    if (width >= 1024) {
        zeb_video_geometry g = {};
        if (dec_get_value(p->decoder, 0, &g) != 0)
            return 0;
        int64_t size = height * (int64_t(g.y_stride) + g.u_stride + g.v_stride);
        return size > 0 && size <= INT32_MAX ? uint32_t(size) : 0;
    }
    int type = zeb_lib().frame_type.load();
    int factor = 4;
    if (type == 3 || type == 4 || type == 5 || type == 7)
        factor = 2;
    else if (type == 1 || type == 2 || type == 6)
        factor = 3;
    int64_t size = width * height * factor;
    return width > 0 && height > 0 && size <= INT32_MAX ? uint32_t(size) : 0;
}

bool pool_exhausted(zeb_player *p)
{
    return p->pool_buffer_size != 0 && p->pool_allocated == ZEB_POOL_BUFFERS &&
           p->spare_picture == nullptr && queue_is_empty_new(p->picture_pool);
}

// The buffer provider handed to the decoder: the pool is made on first use
// and never grows past its three buffers.
zeb_frame_buffer *provide_buffer(zeb_dec_owner *owner)
{
    zeb_player *p = static_cast<zeb_player *>(owner->player);
    if (p->pool_buffer_size == 0)
        p->pool_buffer_size = picture_buffer_size(p);
    if (p->pool_buffer_size == 0)
        return nullptr;
    if (p->pool_allocated < ZEB_POOL_BUFFERS) {
        zeb_frame_buffer *buf =
            static_cast<zeb_frame_buffer *>(zeb_calloc(1, sizeof(zeb_frame_buffer)));
        uint8_t *data = static_cast<uint8_t *>(zeb_malloc(p->pool_buffer_size));
        if (buf == nullptr || data == nullptr) {
            zeb_free(buf);
            zeb_free(data);
            return nullptr;
        }
        buf->data = data;
        buf->capacity = p->pool_buffer_size;
        p->pool_buffers[p->pool_allocated++] = buf;
        p->lent_picture = buf;
        return buf;
    }
    zeb_frame_buffer *buf = p->spare_picture;
    p->spare_picture = nullptr;
    if (buf == nullptr)
        buf = static_cast<zeb_frame_buffer *>(queue_pop_new(p->picture_pool));
    p->lent_picture = buf;
    return buf;
}

// One picture from the back end. A back end whose conversion fails after it
// took a buffer returns nothing: the buffer is kept for the next picture, so
// that failures never drain the pool.
zeb_frame_buffer *decode_picture(zeb_player *p, void *packet)
{
    p->lent_picture = nullptr;
    zeb_frame_buffer *picture =
        dec_decode_next_video_frame(p->decoder, packet, provide_buffer, &p->owner);
    if (p->lent_picture != nullptr && p->lent_picture != picture)
        p->spare_picture = p->lent_picture;
    p->lent_picture = nullptr;
    return picture;
}

void release_packets(zeb_player *p)
{
    while (void *packet = queue_pop_new(p->video_packets))
        dec_free_packet(packet);
}

void queue_picture(zeb_player *p, zeb_frame_buffer *picture)
{
    // The queue holds more than the pool's buffers: a picture always fits.
    if (picture != nullptr)
        queue_push_new(p->decoded_pictures, picture);
}

// One decode step in a decoding state.
void decode_turn(zeb_player *p, int state)
{
    // Read before the queue so that a packet queued before the end is seen.
    bool ended = p->input_ended.load(std::memory_order_acquire) != 0;
    // The hardware decoder reads its pictures itself: its input may end
    // long before its pictures do, and its packet queue is always empty.
    bool hardware = dec_get_decoder_format(p->decoder) == ZEB_DEC_FORMAT_HW;
    bool draining = ended && !hardware && queue_is_empty_new(p->video_packets);
    // Without a free buffer, decode on only when the pictures are late: the
    // picture is then skipped. The last pictures of packet-fed media always
    // wait.
    if (pool_exhausted(p) && (state != ZEB_STATE_PLAYING || draining ||
                              zeb_media_time(p) + kDecodeLead < p->last_decoded_video_ts.load())) {
        zeb_worker_nap(p, ZEB_WORKER_VIDEO_DECODE, 10000);
        return;
    }
    if (hardware) {
        // The decoder reads its pictures itself: no packets come here (but
        // the copies for the first picture after a seek, which it takes).
        queue_picture(p, decode_picture(p, nullptr));
        int64_t decoded = p->owner.last_decoded_video_ts.load();
        if (decoded != ZEB_TS_UNKNOWN)
            p->last_decoded_video_ts.store(decoded);
        if (p->owner.video_finished.load())
            p->video_drained.store(1, std::memory_order_release);
        return;
    }
    void *packet = queue_pop_new(p->video_packets);
    if (packet == nullptr) {
        if (!ended || p->video_drained.load()) {
            zeb_sleep(1000);
            return;
        }
        // The input has ended: take what the decoder still holds for
        // reordering, until it has nothing left.
        queue_picture(p, decode_picture(p, nullptr));
        if (p->owner.last_decoded_video_ts.load() == ZEB_TS_UNKNOWN)
            p->video_drained.store(1, std::memory_order_release);
        return;
    }
    int64_t ts = 0;
    if (p->sync_pending.load() && p->sync_first_video_ts.load() == ZEB_TS_UNKNOWN &&
        dec_get_packet_ts(p->decoder, packet, &ts) == 0)
        p->sync_first_video_ts.store(ts);
    queue_picture(p, decode_picture(p, packet));
    dec_free_packet(packet);
    int64_t decoded = p->owner.last_decoded_video_ts.load();
    if (decoded != ZEB_TS_UNKNOWN)
        p->last_decoded_video_ts.store(decoded);
}

} // namespace

void *zeb_video_decode_thread(void *argument)
{
    zeb_player *p = static_cast<zeb_player *>(argument);
    int state = 0;
    int message = -1;
    bool started = false;
    for (;;) {
        if (zeb_worker_take_message(p, ZEB_WORKER_VIDEO_DECODE, &state, &message)) {
            release_packets(p);
            p->workers[ZEB_WORKER_VIDEO_DECODE].flush.store(0, std::memory_order_release);
        }
        if (decoding_state(state)) {
            if (!started)
                dec_call_func(p->decoder, ZEB_DEC_CALL_VIDEO_START, nullptr);
            started = true;
            decode_turn(p, state);
            continue;
        }
        if (state == ZEB_STATE_CLOSING) {
            release_packets(p);
            dec_call_func(p->decoder, ZEB_DEC_CALL_VIDEO_END, nullptr);
            return nullptr;
        }
        if (state == ZEB_STATE_SEEKING)
            p->last_decoded_video_ts.store(ZEB_TS_UNKNOWN);
        zeb_sleep(2000);
    }
}

namespace
{

struct video_renderer {
    zeb_player *p;
    int state = 0;
    int last_message = -1;
    // The picture waiting for its time.
    zeb_frame_buffer *current = nullptr;
};

// The render thread is done with a picture: the decoder picture it may
// hold goes back to the decoder here, before the decode thread can fill
// the buffer again.
void give_back(zeb_player *p, zeb_frame_buffer *picture)
{
    zeb_frame_buffer_release(picture);
    // The pool holds more slots than there are buffers: this never fails.
    queue_push_new(p->picture_pool, picture);
}

void drop_current(video_renderer *r)
{
    if (r->current != nullptr)
        give_back(r->p, r->current);
    r->current = nullptr;
    r->p->picture_held.store(0, std::memory_order_release);
}

// The current picture, or the next decoded one; null when none is ready.
zeb_frame_buffer *take_picture(video_renderer *r)
{
    if (r->current == nullptr) {
        // Marked before the queue is read, so that the control thread
        // never sees the picture in neither place.
        r->p->picture_held.store(1, std::memory_order_release);
        r->current = static_cast<zeb_frame_buffer *>(queue_pop_new(r->p->decoded_pictures));
        if (r->current == nullptr)
            r->p->picture_held.store(0, std::memory_order_release);
    }
    return r->current;
}

void hand_over(zeb_player *p, zeb_frame_buffer *picture, bool repeat)
{
    zeb_video_frame frame = {picture != nullptr ? picture->data : nullptr,
                             picture != nullptr ? picture->length : 0};
    zeb_call_render_slot(p, ZEB_RDR_VIDEO_FRAME, &frame);
    if (repeat && p->render_enabled.load() && zeb_lib().render_switch.load()) {
        p->repeat_render.store(1);
        zeb_call_render_slot(p, ZEB_RDR_VIDEO_FRAME, &frame);
        p->repeat_render.store(0);
    }
}

// Frames rendered per whole second of playing time, counted library-wide.
void count_rendered_frame(void)
{
    zeb_library &lib = zeb_lib();
    int64_t now = zeb_now_us();
    if (lib.rate_start != 0)
        lib.rate_playing += now - lib.rate_start;
    lib.rate_start = now;
    ++lib.rate_frames;
    int64_t seconds = lib.rate_playing / 1000000;
    lib.frame_rate.store(seconds > 0 ? int(lib.rate_frames / seconds) : 0);
}

// Shows the current picture and gives its buffer back.
void render_current(video_renderer *r, bool repeat)
{
    zeb_player *p = r->p;
    hand_over(p, r->current, repeat);
    if (r->state == ZEB_STATE_PLAYING)
        count_rendered_frame();
    if (p->show_one_picture.exchange(0))
        io_set_real_read_size(p->input.load(), kShownChunk);
    p->last_rendered_video_ts.store(r->current->timestamp);
    drop_current(r);
}

void apply_video_effect(zeb_player *p)
{
    zeb_video_effect effect = {};
    bool changed = false;
    for (int i = 0; i < 3; ++i) {
        effect.values[i] = zeb_lib().effect[i].load();
        changed = changed || effect.values[i] != p->applied_effect[i].load();
    }
    if (!changed)
        return;
    for (int i = 0; i < 3; ++i)
        p->applied_effect[i].store(effect.values[i]);
    zeb_call_render_slot(p, ZEB_RDR_VIDEO_EFFECT, &effect);
}

void render_playing(video_renderer *r)
{
    zeb_player *p = r->p;
    zeb_frame_buffer *picture = take_picture(r);
    if (picture == nullptr) {
        zeb_worker_nap(p, ZEB_WORKER_VIDEO_RENDER, 20000);
        return;
    }
    if (p->clock_reset.load() && !p->no_video.load()) {
        // The clock starts on this picture.
        int64_t ts = picture->timestamp;
        render_current(r, false);
        p->clock_base.store(zeb_now_us() - ts, std::memory_order_release);
        p->clock_reset.store(0);
        p->seek_pending.store(0);
        return;
    }
    if (!p->sync_pending.load()) {
        int64_t media = zeb_media_time(p);
        if (picture->timestamp - kEarlyMargin > media) {
            zeb_worker_nap(p, ZEB_WORKER_VIDEO_RENDER, 10000);
            return;
        }
        if (media - picture->timestamp > kLateLimit && !queue_is_empty_new(p->decoded_pictures)) {
            drop_current(r);
            return;
        }
    }
    render_current(r, true);
}

void render_paused(video_renderer *r)
{
    zeb_player *p = r->p;
    zeb_lib().rate_start = 0;
    if (p->show_one_picture.load() && take_picture(r) != nullptr) {
        render_current(r, true);
        return;
    }
    hand_over(p, nullptr, true);
    zeb_worker_nap(p, ZEB_WORKER_VIDEO_RENDER, 50000);
}

void flush_pictures(video_renderer *r)
{
    drop_current(r);
    while (void *picture = queue_pop_new(r->p->decoded_pictures))
        give_back(r->p, static_cast<zeb_frame_buffer *>(picture));
}

} // namespace

void *zeb_video_render_thread(void *argument)
{
    video_renderer r;
    r.p = static_cast<zeb_player *>(argument);
    zeb_player *p = r.p;
    int message = -1;
    for (;;) {
        p->render_handshake.store(0, std::memory_order_release);
        if (zeb_worker_take_message(p, ZEB_WORKER_VIDEO_RENDER, &r.state, &message)) {
            flush_pictures(&r);
            p->workers[ZEB_WORKER_VIDEO_RENDER].flush.store(0, std::memory_order_release);
        }
        if (message == ZEB_MSG_EFFECT)
            apply_video_effect(p);
        // Play after anything else re-anchors the clock on the next picture.
        if (message == ZEB_STATE_PLAYING && r.last_message != ZEB_STATE_PLAYING &&
            !p->no_video.load())
            p->clock_reset.store(1);
        if (message >= 0)
            r.last_message = message;
        switch (r.state) {
        case ZEB_STATE_PLAYING:
            render_playing(&r);
            break;
        case ZEB_STATE_PAUSED:
        case ZEB_STATE_BUFFERING:
            render_paused(&r);
            break;
        case ZEB_MSG_FLUSH:
            zeb_lib().rate_start = 0;
            zeb_sleep(2000);
            break;
        case ZEB_STATE_CLOSING:
            zeb_lib().rate_start = 0;
            flush_pictures(&r);
            return nullptr;
        case ZEB_STATE_SEEKING:
            zeb_lib().rate_start = 0;
            drop_current(&r);
            zeb_sleep(2000);
            break;
        default:
            zeb_lib().rate_start = 0;
            zeb_sleep(500);
            break;
        }
    }
}

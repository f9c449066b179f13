// The worker threads' life as the control thread sees it: start at open,
// flush at seek and close, join at close; and what the workers share (their
// messages, the render slots, the clock).
#include <chrono>

#include "zeb_obj_internal.h"
#include "zeb_platform.h"

namespace
{

constexpr uint32_t kFlushPoll = 1000;

// The decode threads flush first, so that no packet decoded from before the
// flush reaches the render threads after theirs. The subtitle thread is
// waited for with them: its flush releases the queued subtitle packets,
// and must not take those demultiplexed after the seek.
constexpr int kDecodeWorkers[] = {ZEB_WORKER_VIDEO_DECODE, ZEB_WORKER_AUDIO_DECODE,
                                  ZEB_WORKER_SUBTITLE};
constexpr int kRenderWorkers[] = {ZEB_WORKER_VIDEO_RENDER, ZEB_WORKER_AUDIO_RENDER};
// The subtitle thread first, then video and sound.
constexpr int kJoinOrder[] = {ZEB_WORKER_SUBTITLE, ZEB_WORKER_VIDEO_DECODE, ZEB_WORKER_VIDEO_RENDER,
                              ZEB_WORKER_AUDIO_DECODE, ZEB_WORKER_AUDIO_RENDER};

bool start(zeb_player *p, int worker, zeb_thread_func body)
{
    p->workers[worker].thread = zeb_thread_create(body, p);
    return p->workers[worker].thread != nullptr;
}

void flush_and_wait(zeb_player *p, const int *workers, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (zeb_workers_running(p, workers[i]))
            p->workers[workers[i]].flush.store(1, std::memory_order_release);
    zeb_wake(p);
    for (size_t i = 0; i < count; ++i)
        while (zeb_workers_running(p, workers[i]) &&
               p->workers[workers[i]].flush.load(std::memory_order_acquire))
            zeb_sleep(kFlushPoll);
}

} // namespace

int64_t zeb_now_us(void)
{
    return zeb_get_time_in_microsecond();
}

int64_t zeb_media_time(zeb_player *p)
{
    return zeb_now_us() - p->clock_base.load(std::memory_order_acquire);
}

int zeb_workers_start(zeb_player *p, int video, int audio)
{
    bool ok = true;
    if (video) {
        ok = start(p, ZEB_WORKER_VIDEO_DECODE, zeb_video_decode_thread) && ok;
        ok = start(p, ZEB_WORKER_VIDEO_RENDER, zeb_video_render_thread) && ok;
        ok = start(p, ZEB_WORKER_SUBTITLE, zeb_subtitle_thread) && ok;
    }
    if (audio) {
        ok = start(p, ZEB_WORKER_AUDIO_DECODE, zeb_audio_decode_thread) && ok;
        ok = start(p, ZEB_WORKER_AUDIO_RENDER, zeb_audio_render_thread) && ok;
    }
    return ok ? 0 : 1;
}

int zeb_workers_running(zeb_player *p, int worker)
{
    return p->workers[worker].thread != nullptr ? 1 : 0;
}

void zeb_workers_flush(zeb_player *p)
{
    flush_and_wait(p, kDecodeWorkers, sizeof(kDecodeWorkers) / sizeof(kDecodeWorkers[0]));
    flush_and_wait(p, kRenderWorkers, sizeof(kRenderWorkers) / sizeof(kRenderWorkers[0]));
}

void zeb_worker_nap(zeb_player *p, int worker, uint32_t microseconds)
{
    std::unique_lock<std::mutex> lock(p->wake_lock);
    p->wake.wait_for(lock, std::chrono::microseconds(microseconds), [p, worker] {
        return p->workers[worker].flush.load(std::memory_order_acquire) != 0;
    });
}

void zeb_await_command(zeb_player *p, uint32_t microseconds)
{
    std::unique_lock<std::mutex> lock(p->wake_lock);
    p->wake.wait_for(lock, std::chrono::microseconds(microseconds),
                     [p] { return !queue_is_empty_new(p->commands); });
}

void zeb_wake(zeb_player *p)
{
    // Taken and left, so that a rest between its check and its wait is not
    // passed over.
    {
        std::lock_guard<std::mutex> lock(p->wake_lock);
    }
    p->wake.notify_all();
}

void zeb_workers_join(zeb_player *p)
{
    zeb_subtitle_search_join(p);
    for (int worker : kJoinOrder) {
        if (p->workers[worker].thread != nullptr)
            zeb_thread_join(p->workers[worker].thread, nullptr);
        p->workers[worker].thread = nullptr;
    }
}

void zeb_workers_release(zeb_player *p)
{
    // The pool's buffers are all in pool_buffers, wherever they were queued;
    // one the render thread never took still holds its decoder picture.
    for (int i = 0; i < p->pool_allocated; ++i) {
        zeb_frame_buffer_release(p->pool_buffers[i]);
        zeb_free(p->pool_buffers[i]->data);
        zeb_free(p->pool_buffers[i]);
        p->pool_buffers[i] = nullptr;
    }
    p->pool_allocated = 0;
    p->lent_picture = nullptr;
    p->spare_picture = nullptr;
    while (void *chunk = queue_pop_new(p->decoded_audio))
        zeb_audio_chunk_free(static_cast<zeb_audio_chunk *>(chunk));
}

int zeb_worker_take_message(zeb_player *p, int worker, int *state, int *message)
{
    void *item = queue_pop_new(p->worker_messages[worker]);
    *message = item != nullptr ? int(reinterpret_cast<uintptr_t>(item)) : -1;
    if (*message >= 0 && *message != ZEB_MSG_EFFECT && *message != ZEB_MSG_RESTART_AUDIO)
        *state = *message;
    return *state == ZEB_MSG_FLUSH && p->workers[worker].flush.load(std::memory_order_acquire);
}

void zeb_call_render_slot(zeb_player *p, int slot, void *record)
{
    zeb_render_callback f = p->render_slots[slot].function.load();
    if (f != nullptr)
        f(p->render_slots[slot].user.load(), record);
}

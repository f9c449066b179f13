// The player's subtitle side: the subtitle thread (loads, packets, flushes),
// the subtitle-search thread and the host's subtitle calls.
#include <cstring>

#include "sub_match.h"
#include "zeb_ffdec.h"
#include "zeb_obj_internal.h"
#include "zeb_subtitle_manager.h"

// The hardware back end wraps an FFmpeg one that keeps serving sound and
// subtitles in both of its modes, so the subtitle side always asks the
// decoder proxy for that object rather than taking the decoder as one.
ffdec *zeb_player_ffdec(zeb_player *player)
{
    return player->decoder != nullptr ? static_cast<ffdec *>(dec_get_context(player->decoder))
                                      : nullptr;
}

namespace
{

constexpr uint32_t kIdlePoll = 50000;
constexpr uint32_t kVobsubPoll = 200000;
constexpr uint32_t kStatePoll = 2000;

// Under subtitle_mutex: the host's subtitle query reads the queue's
// packets in place.
void release_packets(zeb_player *p)
{
    while (void *packet = queue_pop_new(p->subtitle_packets))
        dec_free_packet(packet);
}

// Forgets what is queued and shown; play goes on at resume_ts
// (microseconds).
void flush(zeb_player *p, int64_t resume_ts)
{
    zeb_mutex_lock(p->subtitle_mutex);
    release_packets(p);
    flush_subtitles_buffer(p, double(resume_ts) / 1000000.0);
    zeb_mutex_unlock(p->subtitle_mutex);
    p->subtitle_flush_now.store(0);
    p->workers[ZEB_WORKER_SUBTITLE].flush.store(0, std::memory_order_release);
}

// An embedded stream out of range keeps the current one.
void select_inner_stream(zeb_player *p, int number)
{
    ffdec *d = zeb_player_ffdec(p);
    if (d == nullptr)
        return;
    if (number < ffdec_subtitle_stream_count(d) && ffdec_select_subtitle_stream(d, number)) {
        release_packets(p);
        p->subtitle_reset.store(1);
    }
    ffdec_analyze_inner_subtitle_info(d);
}

// Carries out a pending load; true when one was done and something is
// loaded.
bool carry_out_load(zeb_player *p)
{
    zeb_mutex_lock(p->subtitle_mutex);
    if (!p->subtitle_load_pending) {
        zeb_mutex_unlock(p->subtitle_mutex);
        return false;
    }
    if (p->owner.subtitle_kind.load() != ZEB_SUBTITLE_KIND_INNER_DVD) {
        zeb_subtitle_close();
        zeb_subtitle_open();
    }
    p->owner.subtitle_kind.store(ZEB_SUBTITLE_KIND_NONE);
    p->subtitle_load_pending = 0;
    zeb_subtitle_load_info load = p->subtitle_load;
    if (load.by_path) {
        ffdec *d = zeb_player_ffdec(p);
        if (d == nullptr || d->subtitle_index == d->first_subtitle_index) {
            p->subtitle_reset.store(1);
            release_packets(p);
        }
        zeb_subtitle_load_by_path(p, load.source, load.path);
    } else {
        select_inner_stream(p, load.stream_index);
    }
    zeb_mutex_unlock(p->subtitle_mutex);
    return p->owner.subtitle_kind.load() != ZEB_SUBTITLE_KIND_NONE;
}

void call_subtitle_slot(zeb_player *p, int slot, void *value)
{
    zeb_subtitle_callback f = p->subtitle_slots[slot].function.load();
    if (f != nullptr)
        f(p->subtitle_slots[slot].user.load(), p->handle.load(), value);
}

void play_turn(zeb_player *p)
{
    if (carry_out_load(p)) {
        call_subtitle_slot(p, 1, nullptr);
        if (p->owner.subtitle_kind.load() != ZEB_SUBTITLE_KIND_NONE)
            zeb_call_render_slot(p, ZEB_RDR_REPORT, &g_report_subtitle_info);
    }
    int kind = p->owner.subtitle_kind.load();
    if (kind != ZEB_SUBTITLE_KIND_INNER_DVD && kind != ZEB_SUBTITLE_KIND_VOBSUB) {
        zeb_worker_nap(p, ZEB_WORKER_SUBTITLE, kIdlePoll);
        return;
    }
    zeb_mutex_lock(p->subtitle_mutex);
    decode_subtitles_rgba(p, double(p->last_rendered_video_ts.load()) / 1000000.0);
    zeb_mutex_unlock(p->subtitle_mutex);
    zeb_worker_nap(p, ZEB_WORKER_SUBTITLE,
                   kind == ZEB_SUBTITLE_KIND_VOBSUB ? kVobsubPoll : kIdlePoll);
}

int stream_count(void *player)
{
    ffdec *d = zeb_player_ffdec(static_cast<zeb_player *>(player));
    return d != nullptr ? ffdec_subtitle_stream_count(d) : 0;
}

int stream_title(void *player, int number, char *title, size_t size)
{
    ffdec *d = zeb_player_ffdec(static_cast<zeb_player *>(player));
    return d != nullptr ? ffdec_subtitle_stream_title(d, number, title, size) : 0;
}

constexpr zeb_subtitle_stream_source kStreams = {stream_count, stream_title};

void *search_thread(void *argument)
{
    auto *request = static_cast<zeb_subtitle_search_request *>(argument);
    zeb_player *p = static_cast<zeb_player *>(request->player);
    subtitle_match_context_tag *list = zeb_subtitle_find_match_file(request);
    // A close during the search hands nothing on.
    if (!zeb_subtitle_find_match_file_cancelled())
        call_subtitle_slot(p, 0, list);
    zeb_free(request);
    return nullptr;
}

// The player with the handle whose subtitle thread runs, or null.
zeb_player *subtitle_player(zeb_obj_handle handle)
{
    zeb_player *p = zeb_find_player(handle);
    return p != nullptr && zeb_workers_running(p, ZEB_WORKER_SUBTITLE) ? p : nullptr;
}

} // namespace

void *zeb_subtitle_thread(void *argument)
{
    zeb_player *p = static_cast<zeb_player *>(argument);
    int state = 0;
    int message = -1;
    for (;;) {
        bool flush_now = zeb_worker_take_message(p, ZEB_WORKER_SUBTITLE, &state, &message);
        p->subtitle_state.store(state);
        // The workers' flush comes before the seek's target is the rendered
        // time; a full packet queue's flush keeps the time.
        if (flush_now)
            flush(p, p->resume_video_ts.load());
        else if (p->subtitle_flush_now.load())
            flush(p, p->last_rendered_video_ts.load());
        if (state == ZEB_STATE_PLAYING && zeb_lib().subtitle_switch.load()) {
            play_turn(p);
        } else if (state == ZEB_STATE_PLAYING) {
            zeb_worker_nap(p, ZEB_WORKER_SUBTITLE, kIdlePoll);
        } else if (state == ZEB_STATE_CLOSING) {
            flush(p, p->last_rendered_video_ts.load());
            return nullptr;
        } else {
            zeb_sleep(kStatePoll);
        }
    }
}

void zeb_subtitle_search_join(zeb_player *p)
{
    zeb_thread *thread = p->search_thread.exchange(nullptr);
    if (thread != nullptr)
        zeb_thread_join(thread, nullptr);
}

int zeb_obj_found_subtitle_files(zeb_obj_handle handle, int only_matching)
{
    zeb_player *p = subtitle_player(handle);
    if (p == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    // Searches run one at a time: the previous one has ended or ends now.
    zeb_subtitle_search_join(p);
    auto *request = static_cast<zeb_subtitle_search_request *>(
        zeb_calloc(1, sizeof(zeb_subtitle_search_request)));
    if (request == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    request->player = p;
    request->streams = &kStreams;
    request->only_matching = only_matching;
    zeb_mutex_lock(p->mutex);
    snprintf(request->movie_path, sizeof(request->movie_path), "%s", p->url);
    zeb_mutex_unlock(p->mutex);
    zeb_thread *thread = zeb_thread_create(search_thread, request);
    if (thread == nullptr) {
        zeb_free(request);
        return zeb_set_error(ZEB_ERR_FAILED);
    }
    p->search_thread.store(thread);
    return zeb_set_error(0);
}

int zeb_obj_load_subtitle(zeb_obj_handle handle, const zeb_subtitle_load_info *info)
{
    zeb_player *p = subtitle_player(handle);
    if (p == nullptr || info == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    zeb_mutex_lock(p->subtitle_mutex);
    p->subtitle_load = *info;
    p->subtitle_load.path[sizeof(p->subtitle_load.path) - 1] = '\0';
    p->subtitle_load_pending = 1;
    zeb_mutex_unlock(p->subtitle_mutex);
    zeb_lib().subtitle_switch.store(1);
    return zeb_set_error(0);
}

int zeb_obj_unload_subtitle(zeb_obj_handle handle)
{
    if (zeb_find_player(handle) == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    zeb_lib().subtitle_switch.store(0);
    return zeb_set_error(0);
}

int zeb_obj_set_subtitle_attribute(zeb_obj_handle handle, const zeb_subtitle_attribute *attribute)
{
    zeb_player *p = zeb_find_player(handle);
    if (p == nullptr || attribute == nullptr)
        return zeb_set_error(ZEB_ERR_FAILED);
    zeb_subtitle_set_text_attribute(p, attribute);
    return zeb_set_error(0);
}

int zeb_obj_get_subtitle_info(zeb_obj_handle handle, subtitle_info_tag *info)
{
    if (info == nullptr)
        return 0;
    zeb_player *p = subtitle_player(handle);
    if (p == nullptr) {
        info->update_flag = 0;
        info->subtitle_buf = nullptr;
        return 0;
    }
    zeb_mutex_lock(p->subtitle_mutex);
    zeb_subtitle_get_text_at_time(p, p->last_rendered_video_ts.load(), info);
    int shown = info->subtitle_buf != nullptr ? 1 : 0;
    zeb_mutex_unlock(p->subtitle_mutex);
    return shown;
}

int zeb_obj_get_subtitle_exist_type(zeb_obj_handle handle)
{
    zeb_player *p = zeb_find_player(handle);
    return p != nullptr ? p->owner.subtitle_kind.load() : 0;
}

#include <cstring>

#include "gqm_api.h"
#include "zeb_obj_internal.h"
#include "zeb_platform.h"
#include "zeb_play_report.h"
#include "zeb_subtitle_manager.h"

namespace
{

constexpr int kPacketsToLeaveBuffering = 150;
constexpr int kPacketsForBuffering = 30;
constexpr int kSeekChunk = 16384;
// While the packet queues are full the workers are ahead: the demultiplexer
// rests this long, unless a command comes.
constexpr uint32_t kQueuesFullWait = 50000;
// The player report's kind and value in the engine's report file.
constexpr uint32_t kReportKind = 201;
constexpr uint32_t kReportValue = 10;
constexpr size_t kPlayerReportSize = 68;

int64_t now_us(void)
{
    return zeb_now_us();
}

void set_state(zeb_player *p, int state)
{
    p->old_state.store(p->state.load());
    p->state.store(state, std::memory_order_release);
}

void send(zeb_player *p, int worker, int value)
{
    if (zeb_workers_running(p, worker))
        queue_push_new(p->worker_messages[worker], reinterpret_cast<void *>(uintptr_t(value)));
}

void broadcast(zeb_player *p, int value)
{
    p->broadcast_pending = false;
    for (int i = 0; i < ZEB_WORKERS; ++i)
        send(p, i, value);
}

// The effect values now count as applied; the render thread is told so.
void mark_effect_applied(zeb_player *p, int worker, int first, int count)
{
    if (!zeb_workers_running(p, worker))
        return;
    for (int i = first; i < first + count; ++i)
        p->applied_effect[i].store(zeb_lib().effect[i].load());
    send(p, worker, ZEB_MSG_EFFECT);
}

// Empties every worker's queues before play resumes at resume_ts
// (microseconds), then tells them the state they go on in.
void flush_workers(zeb_player *p, int64_t resume_ts, int state)
{
    p->resume_video_ts.store(resume_ts);
    broadcast(p, ZEB_MSG_FLUSH);
    zeb_workers_flush(p);
    broadcast(p, state);
}

// Takes the next command; consecutive seeks collapse into the last one.
zeb_cmd *next_command(zeb_player *p, zeb_cmd **kept)
{
    zeb_cmd *cmd = *kept != nullptr ? *kept : static_cast<zeb_cmd *>(queue_pop_new(p->commands));
    *kept = nullptr;
    while (cmd != nullptr && cmd->id == ZEB_CMD_SEEK) {
        zeb_cmd *following = static_cast<zeb_cmd *>(queue_pop_new(p->commands));
        if (following == nullptr)
            break;
        if (following->id != ZEB_CMD_SEEK) {
            *kept = following;
            break;
        }
        zeb_free(cmd);
        p->seeks_completed.fetch_add(1);
        cmd = following;
    }
    return cmd;
}

const char *extension_of(const char *name)
{
    const char *dot = strrchr(name, '.');
    return dot != nullptr ? dot + 1 : "";
}

void open_media(zeb_player *p, char *name)
{
    // The getters read the name under the mutex.
    zeb_mutex_lock(p->mutex);
    {
        std::lock_guard<std::mutex> guard(p->url_lock);
        snprintf(p->url, sizeof(p->url), "%s", name);
    }
    zeb_mutex_unlock(p->mutex);
    zeb_free(name);
    snprintf(p->extension, sizeof(p->extension), "%s", extension_of(p->url));
    if (strstr(p->url, "http://") != nullptr)
        snprintf(p->extension, sizeof(p->extension), "flv");
    void *dec = dec_create(p->url, &p->owner);
    if (dec == nullptr)
        return;
    zeb_mutex_lock(p->mutex);
    p->decoder = dec;
    zeb_mutex_unlock(p->mutex);
    set_state(p, ZEB_STATE_OPENING);
    p->ended.store(0);
    p->input_ended.store(0);
    p->video_drained.store(0);
    memset(p->statistics, 0, sizeof(p->statistics));
    p->seek_timer_start = p->buffering_timer_start = p->last_buffering_end = 0;
    p->open_time = now_us();
    p->statistics[1] = int32_t(p->open_time / 1000000);
    zeb_subtitle_open();
    p->owner.subtitle_kind.store(0);
    zeb_lib().frame_rate.store(0);
    g_zeb_play_report = zeb_play_report{};
    g_zeb_play_report.open_started = 1;
    if (!dec_analyze_info(dec)) {
        // A network name has its input open until the decoder closes it.
        bool had_input = get_io_handle(p->url) != nullptr;
        zeb_mutex_lock(p->mutex);
        dec_close(dec);
        p->input.store(nullptr);
        zeb_mutex_unlock(p->mutex);
        if (!had_input)
            p->final_result = ZEB_ERR_OPEN;
        set_state(p, ZEB_STATE_ENDED);
        p->report_code = ZEB_ERR_OPEN;
        zeb_call_cmd_slot(p, ZEB_CMD_SLOT_OPENED, ZEB_ERR_OPEN);
        return;
    }
    zeb_io *input = get_io_handle(p->url);
    zeb_mutex_lock(p->mutex);
    p->input.store(input);
    p->analysed_decoder = dec;
    // Known from here on: the position at the end reads it, whether or not
    // the host asked for the length (a reopen at a position need not).
    p->duration.store(dec_get_length_by_seconds(dec));
    zeb_mutex_unlock(p->mutex);
    if (input != nullptr) {
        int64_t seconds = (now_us() - p->open_time) / 1000000;
        p->statistics[2] = int32_t(seconds > 0 ? seconds : 0);
    }
    if (dec_get_decoder_format(dec) == ZEB_DEC_FORMAT_HW) {
        // An FLV whose index sits at its end leaves the read position there
        // after analysis: the sections must start from the beginning.
        if (dec_get_container_type(dec) == ZEB_CONTAINER_FLV && input != nullptr &&
            io_get_file_read_pos(input) >= io_get_length(input) * 4 / 5)
            dec_seek(dec, 0);
        dec_set_blocked_start_func(
            dec, [](void *a) { zeb_buffering_start_hook(a, nullptr); }, dec);
        dec_set_blocked_end_func(
            dec, [](void *a) { zeb_buffering_end_hook(a, nullptr); }, dec);
    } else if (input != nullptr) {
        set_io_blocked_start_func(input, zeb_buffering_start_hook, &p->block_seconds);
        set_io_blocked_end_func(input, zeb_buffering_end_hook, nullptr);
    }
    int type = dec_get_video_frame_type(dec);
    int width = dec_get_width(dec);
    if (width > 0 && width < 1024 && width % 8 != 0)
        type = 8;
    zeb_lib().frame_type.store(type);
    dec_set_dst_video_frame_type(dec, type);
    int video = -1, audio = -1, subtitle = -1;
    dec_get_stream_info(dec, &video, &audio, &subtitle);
    p->no_video.store(video < 0 ? 1 : 0);
    // The workers run before the host hears of the open: a host that loads
    // subtitles as soon as it does needs the subtitle thread there.
    zeb_workers_start(p, video >= 0, audio >= 0);
    p->report_code = 0;
    zeb_call_cmd_slot(p, ZEB_CMD_SLOT_OPENED, 0);
    set_state(p, ZEB_STATE_OPENED);
}

void carry_out(zeb_player *p, zeb_cmd *cmd)
{
    switch (cmd->id) {
    case ZEB_CMD_OPEN:
        open_media(p, reinterpret_cast<char *>(cmd->argument));
        break;
    case ZEB_CMD_CLOSE:
        set_state(p, ZEB_STATE_CLOSING);
        break;
    case ZEB_CMD_PLAY:
        p->report_code = 0;
        zeb_call_cmd_slot(p, ZEB_CMD_SLOT_PLAY, 0);
        mark_effect_applied(p, ZEB_WORKER_VIDEO_RENDER, 0, 3);
        mark_effect_applied(p, ZEB_WORKER_AUDIO_RENDER, 3, 1);
        if (p->state.load() != ZEB_STATE_PLAYING) {
            if (p->previous_command == ZEB_CMD_PAUSE) {
                int64_t paused = now_us() - p->pause_start;
                p->clock_base.fetch_add(paused);
                p->paused_total += paused;
            } else {
                p->clock_reset.store(1);
                // The clock starts again on the next picture; until then it
                // stands at the picture on show. A seek while paused set it
                // running from the seek's target, and the decoder, short of
                // buffers, would skip every picture up to where that clock
                // had run during the pause.
                int64_t shown = p->last_rendered_video_ts.load();
                if (p->state.load() == ZEB_STATE_PAUSED && shown != ZEB_TS_UNKNOWN)
                    p->clock_base.store(now_us() - shown);
            }
            set_state(p, ZEB_STATE_PLAYING);
        }
        break;
    case ZEB_CMD_PAUSE:
        p->report_code = 0;
        zeb_call_cmd_slot(p, ZEB_CMD_SLOT_PAUSE, 0);
        if (p->state.load() != ZEB_STATE_PAUSED) {
            p->pause_start = now_us();
            set_state(p, ZEB_STATE_PAUSED);
        }
        break;
    case ZEB_CMD_SEEK: {
        p->report_code = 0;
        zeb_call_cmd_slot(p, ZEB_CMD_SLOT_SEEK, 0);
        if (p->decoder == nullptr)
            break;
        int64_t target = int32_t(uint32_t(cmd->argument));
        int64_t duration = dec_get_length_by_seconds(p->decoder);
        target = target > duration ? duration : target;
        p->clamped_seek_target = target < 0 ? 0 : target;
        p->clock_base.store(now_us() - p->clamped_seek_target * 1000000);
        dec_call_func(p->decoder, ZEB_DEC_CALL_STOP, nullptr);
        p->state_before_seek = p->state.load();
        p->ended.store(0);
        set_state(p, ZEB_STATE_SEEKING);
        break;
    }
    case ZEB_CMD_STOP:
        p->report_code = 0;
        zeb_call_cmd_slot(p, ZEB_CMD_SLOT_STOP, 0);
        set_state(p, ZEB_STATE_ENDED);
        break;
    case ZEB_CMD_EFFECT:
        send(p, ZEB_WORKER_VIDEO_RENDER, ZEB_MSG_EFFECT);
        send(p, ZEB_WORKER_AUDIO_RENDER, ZEB_MSG_EFFECT);
        break;
    case ZEB_CMD_RESTART_AUDIO:
        send(p, ZEB_WORKER_AUDIO_RENDER, ZEB_MSG_RESTART_AUDIO);
        break;
    }
}

void run_initial_buffering(zeb_player *p)
{
    p->clock_base.store(now_us() - p->seek_target_seconds.load() * 1000000);
    zeb_buffering_start_hook(p->input.load(), nullptr);
    int percent = 0;
    while (p->initial_buffering.load()) {
        zeb_obj_get_buffered_percents(p->handle.load(), &percent);
        if (percent > 99) {
            p->initial_buffering.store(0);
            break;
        }
        zeb_sleep(5000);
    }
    zeb_buffering_end_hook(p->input.load(), nullptr);
}

// No picture is left to come. The hardware decoder reads its pictures
// from its sections, not from the packet queue: those are out only once it
// says so.
bool pictures_drained(zeb_player *p)
{
    return queue_is_empty_new(p->video_packets) && queue_is_empty_new(p->decoded_pictures) &&
           (dec_get_decoder_format(p->decoder) != ZEB_DEC_FORMAT_HW || p->video_drained.load());
}

// Once the input has ended: every packet decoded and every picture shown,
// every chunk handed over and played. A movie with sound whose sound waits
// after a seek for pictures that will not come ends when the pictures ran
// out.
bool media_drained(zeb_player *p)
{
    bool video = zeb_workers_running(p, ZEB_WORKER_VIDEO_DECODE);
    bool audio = zeb_workers_running(p, ZEB_WORKER_AUDIO_DECODE);
    bool video_done =
        !video || (pictures_drained(p) && p->video_drained.load() && !p->picture_held.load());
    if (!audio)
        return video_done;
    bool audio_done = queue_is_empty_new(p->audio_packets) &&
                      queue_is_empty_new(p->decoded_audio) && !p->audio_packet_held.load() &&
                      !p->audio_chunk_held.load() && p->audio_queued_buffers.load() == 0;
    return (audio_done && video_done) || (video && p->sync_pending.load() && pictures_drained(p));
}

// Reads the input's next packet into its queue; when the queues are full,
// rests instead. The decoder's result.
int separate_or_rest(zeb_player *p)
{
    int ret =
        dec_separate_packet(p->decoder, p->video_packets, p->audio_packets, p->subtitle_packets);
    if (ret == 0 && (queue_is_full_new(p->video_packets) || queue_is_full_new(p->audio_packets) ||
                     queue_is_full_new(p->subtitle_packets)))
        zeb_await_command(p, kQueuesFullWait);
    return ret;
}

void step_playing(zeb_player *p)
{
    if (p->broadcast_pending)
        broadcast(p, p->state.load());
    dec_call_func(p->decoder, ZEB_DEC_CALL_PREPARE, nullptr);
    if (p->initial_buffering.load())
        run_initial_buffering(p);
    if (p->state.load() == ZEB_STATE_BUFFERING &&
        dec_get_decoder_format(p->decoder) != ZEB_DEC_FORMAT_HW &&
        int(queue_get_len_new(p->video_packets)) > kPacketsToLeaveBuffering)
        zeb_buffering_end_hook(p->input.load(), nullptr);
    int ret = separate_or_rest(p);
    if (ret == 0 || get_io_read_result(p->input.load()) != 0) {
        if (dec_get_decoder_format(p->decoder) == ZEB_DEC_FORMAT_HW ||
            int(queue_get_len_new(p->video_packets)) > kPacketsForBuffering)
            p->buffering_allowed.store(1);
        return;
    }
    p->input_ended.store(1, std::memory_order_release);
    if (p->state.load() == ZEB_STATE_BUFFERING) {
        zeb_buffering_end_hook(p->input.load(), nullptr);
        return;
    }
    if (!media_drained(p)) {
        zeb_sleep(50000);
        return;
    }
    p->ended.store(1);
    set_state(p, ZEB_STATE_ENDED);
    p->broadcast_pending = true;
    p->report_code = 0;
    zeb_call_cmd_slot(p, ZEB_CMD_SLOT_END, 0);
}

void step_seeking(zeb_player *p)
{
    flush_workers(p, p->clamped_seek_target * 1000000, ZEB_STATE_SEEKING);
    p->input_ended.store(0);
    p->video_drained.store(0);
    io_set_real_read_size(p->input.load(), kSeekChunk);
    p->seek_timer_start = now_us();
    p->statistics[3]++;
    p->buffering_timer_start = 0;
    // The seek interrupted the read in progress so that this thread could
    // take it; the demuxer's own seek reads too (from what it holds, before
    // it moves the input), and an interrupted read there leaves it lost and
    // the input's last read interrupted, which never reads as its end.
    zeb_io *input = p->input.load();
    io_resume_read(input);
    dec_seek(p->decoder, p->clamped_seek_target);
    if (!p->initial_buffering.load()) {
        bool allowed = true;
        if (input != nullptr) {
            int64_t length = io_get_length(input);
            int64_t downloaded = io_get_havedownloaded_file_offset(input);
            allowed =
                downloaded < length && downloaded < io_get_file_read_pos(input) + length / 200;
        }
        p->buffering_allowed.store(allowed ? 1 : 0);
    }
    // Nor does a wait for data that the seek's reads began hold the play.
    io_resume_read(input);
    p->clock_reset.store(1);
    // Sound waits for the first picture after the seek; without sound
    // there is nothing to wait for.
    p->sync_first_video_ts.store(ZEB_TS_UNKNOWN);
    p->sync_first_audio_ts.store(ZEB_TS_UNKNOWN);
    p->sync_pending.store(zeb_workers_running(p, ZEB_WORKER_AUDIO_DECODE) &&
                          zeb_workers_running(p, ZEB_WORKER_VIDEO_DECODE));
    int back = p->state_before_seek;
    if (back == ZEB_STATE_OPENED || back == ZEB_STATE_ENDED)
        back = ZEB_STATE_PLAYING;
    set_state(p, back);
    broadcast(p, back);
    p->show_one_picture.store(1);
    p->last_rendered_video_ts.store(p->seek_target_seconds.load() * 1000000);
    p->seeks_completed.fetch_add(1);
    p->seek_pending.store(0);
    p->render_handshake.store(0);
    p->render_enabled.store(1);
}

void release_queues(zeb_player *p)
{
    while (zeb_cmd *cmd = static_cast<zeb_cmd *>(queue_pop_new(p->commands))) {
        if (cmd->id == ZEB_CMD_OPEN)
            zeb_free(reinterpret_cast<void *>(cmd->argument));
        zeb_free(cmd);
    }
    for (queue_new *q : {p->video_packets, p->audio_packets, p->subtitle_packets})
        while (void *packet = queue_pop_new(q))
            dec_free_packet(packet);
    zeb_workers_release(p);
    queue_new *all[] = {p->commands,           p->worker_messages[0], p->worker_messages[1],
                        p->worker_messages[2], p->worker_messages[3], p->worker_messages[4],
                        p->video_packets,      p->audio_packets,      p->subtitle_packets,
                        p->decoded_pictures,   p->decoded_audio,      p->picture_pool};
    for (queue_new *q : all)
        queue_destory_new(q);
}

void put_le32(uint8_t *at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

// The 68-byte player report to the engine's report file.
void send_player_report(zeb_player *p, int result)
{
    uint8_t record[kPlayerReportSize] = {};
    memcpy(record + 4, p->extension, sizeof(p->extension));
    put_le32(record + 16, uint32_t(result));
    put_le32(record + 28, uint32_t(p->statistics[2]));
    put_le32(record + 32, uint32_t(p->statistics[0]));
    put_le32(record + 36, uint32_t(p->statistics[3]));
    if (void *dec = p->decoder) {
        put_le32(record + 40, uint32_t(dec_get_video_codec_id(dec)));
        put_le32(record + 44, uint32_t(dec_get_audio_codec_id(dec)));
        put_le32(record + 48, uint32_t(dec_get_file_size(dec)));
        put_le32(record + 52, uint32_t(dec_get_bit_rate(dec)));
        put_le32(record + 56, uint32_t(dec_get_width(dec)));
        put_le32(record + 60, uint32_t(dec_get_height(dec)));
        put_le32(record + 64, uint32_t(dec_get_length_by_seconds(dec)));
    }
    // The report is best effort: the engine may not keep it.
    gqm_reporter_mobile_user_action_to_file(kReportKind, kReportValue, record, sizeof(record));
}

// The play report handed to render slot 22 at close.
void send_play_report(zeb_player *p)
{
    zeb_play_report &report = g_zeb_play_report;
    report.result = p->final_result;
    report.duration = int32_t(dec_get_length_by_seconds(p->decoder));
    report.last_video_position = int32_t(p->last_rendered_video_ts.load() / 1000000);
    report.seconds_watched = int32_t((now_us() - p->open_time - p->paused_total) / 1000000);
    if (p->final_result != 0)
        snprintf(report.format_name, sizeof(report.format_name), "%s", extension_of(p->url));
    zeb_set_error(0);
    zeb_call_render_slot(p, ZEB_RDR_REPORT, &report);
}

void step_closing(zeb_player *p)
{
    flush_workers(p, p->last_rendered_video_ts.load(), ZEB_STATE_CLOSING);
    zeb_call_cmd_slot(p, ZEB_CMD_SLOT_CLOSING, p->report_code);
    p->statistics[0] = int32_t((now_us() - p->open_time) / 1000000);
    send_player_report(p, 0);
    zeb_workers_join(p);
    zeb_mutex_lock(p->mutex);
    if (p->input.load() != nullptr)
        io_report_user_data(p->input.load(), p->statistics, sizeof(p->statistics));
    if (p->decoder != nullptr) {
        send_player_report(p, p->final_result);
        send_play_report(p);
        dec_close(p->decoder);
        dec_destroy(p->decoder);
        p->decoder = nullptr;
        p->analysed_decoder = nullptr;
    }
    zeb_subtitle_close();
    memset(&p->movie_info, 0, sizeof(p->movie_info));
    p->input.store(nullptr);
    zeb_mutex_unlock(p->mutex);
    release_queues(p);
    set_state(p, ZEB_STATE_CLOSED);
    zeb_mutex_destroy(p->mutex);
    zeb_mutex_destroy(p->subtitle_mutex);
    int code = p->report_code;
    zeb_obj_handle handle = p->handle.load();
    zeb_cmd_callback closed = p->cmd_slots[ZEB_CMD_SLOT_CLOSED].function.load();
    void *user = p->cmd_slots[ZEB_CMD_SLOT_CLOSED].user.load();
    // The handle and the creation guard go before slot 3: a host that
    // creates its next player on hearing slot 3 must not be refused, nor
    // reach this player through the old handle. The next creation (or the
    // library's uninit) joins this thread before it takes a slot, so the
    // slot stays as it is (other threads may still scan it) until this
    // thread has ended; a creation made before slot 3 has returned waits
    // for it.
    zeb_lib().finished_control.store(p->control);
    p->handle.store(0, std::memory_order_release);
    zeb_lib().closed.store(1);
    zeb_lib().running.store(0);
    if (closed != nullptr)
        closed(user, handle, code);
}

zeb_player *player_of(void *handle)
{
    if (handle == nullptr)
        return nullptr;
    for (zeb_player &p : zeb_lib().players)
        if (p.handle.load() != 0 && (p.input.load() == handle || p.decoder == handle))
            return &p;
    return nullptr;
}

} // namespace

void zeb_buffering_start_hook(void *handle, void *block_seconds)
{
    zeb_player *p = player_of(handle);
    if (p == nullptr || p->state.load() == ZEB_STATE_BUFFERING ||
        int(queue_get_len_new(p->video_packets)) > kPacketsForBuffering)
        return;
    p->buffering_start = now_us();
    if (p->seek_timer_start == 0) {
        p->buffering_timer_start = p->buffering_start;
        p->statistics[7]++;
        if (p->last_buffering_end != 0) {
            int64_t gap = (p->buffering_start - p->last_buffering_end) / 1000000;
            if (gap >= 0 && gap <= 5)
                p->statistics[11 + gap]++;
        }
    }
    if (p->buffering_allowed.load()) {
        p->state_before_buffering = p->state.load();
        p->highest_percent[0].store(0);
        p->highest_percent[1].store(0);
        io_reset_buffered_buffer_pos(p->input.load());
        set_state(p, ZEB_STATE_BUFFERING);
        zeb_buffering_callback f = p->buffering_slot.function.load();
        if (f != nullptr)
            f(p->buffering_slot.user.load(), p->handle.load(), 1);
        broadcast(p, ZEB_STATE_BUFFERING);
    }
    if (block_seconds != nullptr) {
        int seconds = *static_cast<int *>(block_seconds);
        io_do_block(p->input.load(), seconds);
    }
}

namespace
{

void count_seconds(int32_t *words, int64_t seconds)
{
    words[0] += int32_t(seconds);
    if (seconds > words[1])
        words[1] = int32_t(seconds);
    if (words[2] == 0 || seconds < words[2])
        words[2] = int32_t(seconds);
}

} // namespace

void zeb_buffering_end_hook(void *handle, void *)
{
    zeb_player *p = player_of(handle);
    if (p == nullptr)
        return;
    int64_t now = now_us();
    if (p->buffering_start != 0)
        p->clock_base.fetch_add(now - p->buffering_start);
    if (p->state.load() != ZEB_STATE_BUFFERING)
        return;
    int back = p->state_before_buffering == ZEB_STATE_PAUSED ? ZEB_STATE_PAUSED : ZEB_STATE_PLAYING;
    p->state_before_buffering = back;
    set_state(p, back);
    zeb_buffering_callback f = p->buffering_slot.function.load();
    if (f != nullptr)
        f(p->buffering_slot.user.load(), p->handle.load(), 0);
    broadcast(p, back);
    if (p->buffering_timer_start != 0) {
        count_seconds(&p->statistics[8], (now - p->buffering_timer_start) / 1000000);
        p->last_buffering_end = now;
    }
    if (p->seek_timer_start != 0)
        count_seconds(&p->statistics[4], (now - p->seek_timer_start) / 1000000);
    p->buffering_timer_start = p->seek_timer_start = 0;
}

void *zeb_control_thread(void *argument)
{
    zeb_player *p = static_cast<zeb_player *>(argument);
    p->initial_buffering.store(1);
    p->buffering_allowed.store(1);
    p->render_handshake.store(0);
    p->render_enabled.store(1);
    zeb_ios_stop_background_play();
    p->open_time = now_us();
    p->statistics[1] = int32_t(p->open_time / 1000000);
    p->clock_reset.store(1);
    zeb_cmd *kept = nullptr;
    for (;;) {
        if (zeb_cmd *cmd = next_command(p, &kept)) {
            if (cmd->id != ZEB_CMD_EFFECT && cmd->id != ZEB_CMD_RESTART_AUDIO)
                p->broadcast_pending = true;
            p->previous_command = p->last_command;
            p->last_command = cmd->id;
            carry_out(p, cmd);
            zeb_free(cmd);
        }
        switch (p->state.load()) {
        case ZEB_STATE_OPENED:
            zeb_sleep(10000);
            break;
        case ZEB_STATE_PLAYING:
        case ZEB_STATE_BUFFERING:
            step_playing(p);
            break;
        case ZEB_STATE_PAUSED:
            if (p->broadcast_pending)
                broadcast(p, ZEB_STATE_PAUSED);
            dec_call_func(p->decoder, ZEB_DEC_CALL_PREPARE, nullptr);
            if (p->show_one_picture.load() && zeb_workers_running(p, ZEB_WORKER_VIDEO_RENDER))
                separate_or_rest(p);
            else
                zeb_await_command(p, 10000);
            break;
        case ZEB_STATE_ENDED:
            if (p->broadcast_pending)
                flush_workers(p, p->last_rendered_video_ts.load(), ZEB_STATE_ENDED);
            zeb_sleep(10000);
            break;
        case ZEB_STATE_SEEKING:
            step_seeking(p);
            break;
        case ZEB_STATE_CLOSING:
            if (kept != nullptr)
                zeb_free(kept);
            step_closing(p);
            return nullptr;
        default:
            zeb_sleep(10000);
            break;
        }
    }
}

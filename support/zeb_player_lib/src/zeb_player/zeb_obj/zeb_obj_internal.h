// The player object and the library-wide state shared by the API, the
// control thread and the worker threads. Each group of fields says who may
// touch it: one thread only, under a lock, or atomic.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "zeb_decoder.h"
#include "zeb_io.h"
#include "zeb_obj_api.h"
#include "zeb_port.h"
#include "zeb_queue.h"
#include "zeb_subtitle_types.h"

struct ffdec;

enum zeb_cmd_id : int {
    ZEB_CMD_OPEN = 2,
    ZEB_CMD_CLOSE = 3,
    ZEB_CMD_PLAY = 4,
    ZEB_CMD_PAUSE = 5,
    ZEB_CMD_SEEK = 6,
    ZEB_CMD_STOP = 7,
    ZEB_CMD_EFFECT = 8,
    ZEB_CMD_RESTART_AUDIO = 14,
};

struct zeb_cmd {
    zeb_cmd_id id;
    uintptr_t argument;
};

enum : int {
    ZEB_PLAYER_SLOTS = 3,
    ZEB_WORKERS = 5,
    ZEB_STATISTICS_WORDS = 18,
};

template <typename F> struct zeb_slot {
    std::atomic<F> function{nullptr};
    std::atomic<void *> user{nullptr};
};

// The worker threads, in the order the control thread joins them after the
// subtitle thread.
enum : int {
    ZEB_WORKER_VIDEO_DECODE = 0,
    ZEB_WORKER_VIDEO_RENDER = 1,
    ZEB_WORKER_AUDIO_DECODE = 2,
    ZEB_WORKER_AUDIO_RENDER = 3,
    ZEB_WORKER_SUBTITLE = 4,
};

// Worker messages beside the state codes.
enum : int {
    ZEB_MSG_FLUSH = 6,
    ZEB_MSG_EFFECT = 18,
    ZEB_MSG_RESTART_AUDIO = 19,
};

enum : int {
    ZEB_POOL_BUFFERS = 3,
    ZEB_DECODED_PICTURES = 10,
    ZEB_DECODED_AUDIO = 50,
};

// Timestamps a thread has not learnt yet.
constexpr int64_t ZEB_TS_UNKNOWN = -1;

struct zeb_worker {
    // Atomic: written by the control thread alone (started at open, joined
    // at close); the video refresh switch asks whether it runs.
    std::atomic<zeb_thread *> thread{nullptr};
    // Atomic: set by the control thread, cleared by the worker once it has
    // flushed.
    std::atomic<int> flush{0};
};

struct zeb_player {
    // Atomic: read by the API's lookups and getters on the host's threads.
    std::atomic<int> handle{0};
    std::atomic<int> no_video{0};
    std::atomic<zeb_io *> input{nullptr};

    // The name written at open under `mutex` and `url_lock`; read by the
    // API under `mutex` and by the input layer's interrupt query, on the
    // reading threads, under `url_lock` alone (those reads may run inside
    // a decoder call made under `mutex`).
    std::mutex url_lock;

    // Control thread only, except where the API reads them under `mutex`:
    // the decoder handle is written under `mutex` too.
    char url[ZEB_IO_NAME_SIZE];
    char extension[12];
    void *decoder;
    // The decoder once its analysis succeeded, written under `mutex`: the
    // API's value getters read only this one, since the analysis fills the
    // decoder's fields on the control thread without the lock.
    void *analysed_decoder;
    zeb_movie_info movie_info;
    int block_seconds;
    int last_command;
    int previous_command;
    int final_result;
    bool broadcast_pending;
    int64_t clamped_seek_target;
    int state_before_seek;
    int64_t pause_start;
    int64_t paused_total;
    int64_t buffering_start;
    int64_t open_time;
    int state_before_buffering;
    int64_t seek_timer_start;
    int64_t buffering_timer_start;
    int64_t last_buffering_end;
    int32_t statistics[ZEB_STATISTICS_WORDS];

    // Atomic: written by the control thread, read everywhere.
    std::atomic<int> state{0};
    std::atomic<int> old_state{0};
    std::atomic<int> ended{0};
    // The code to report with the next callback: the control thread and
    // the network reader (a failed download) both write it.
    std::atomic<int> report_code{0};
    // Set by the host's close, read by the input layer's reader threads.
    std::atomic<int> interrupt{0};
    std::atomic<int> initial_buffering{0};
    std::atomic<int> buffering_allowed{0};
    std::atomic<int> highest_percent[2];
    // The input ended (control thread writes, decode threads read).
    std::atomic<int> input_ended{0};

    // Control thread only: the threads; `mutex` guards the decoder and input
    // handles against the getters.
    zeb_thread *control;
    zeb_mutex *mutex;
    zeb_worker workers[ZEB_WORKERS];
    // The control thread's and the workers' rests end early on what they
    // wait for (a command; a flush asked of the worker): who makes it so
    // then calls zeb_wake, which notifies `wake` under `wake_lock`, and a
    // rest checks its condition under the lock.
    std::mutex wake_lock;
    std::condition_variable wake;

    // One producer and one consumer each (see zeb_queue.h): the API fills
    // `commands`, the control thread the message and packet queues, the
    // decode threads the decoded queues, the video render thread the pool.
    // A picture in `decoded_pictures` may hold the decoder's own picture
    // (zeb_frame_buffer's held): the render thread owns it from the pop and
    // lets go of it before the buffer goes back into `picture_pool`; what
    // is still queued at close is let go by zeb_workers_release.
    queue_new *commands;
    queue_new *worker_messages[ZEB_WORKERS];
    queue_new *video_packets;
    queue_new *audio_packets;
    queue_new *subtitle_packets;
    queue_new *decoded_pictures;
    queue_new *decoded_audio;
    queue_new *picture_pool;

    // Video decode thread only (freed by the control thread after the join):
    // every pool buffer allocated, handed out directly until all exist;
    // the buffer lent to the back end in the decode call under way, and a
    // buffer it took but did not fill, handed out again before the pool
    // (only the render thread may put buffers back into the pool's queue).
    zeb_frame_buffer *pool_buffers[ZEB_POOL_BUFFERS];
    int pool_allocated;
    uint32_t pool_buffer_size;
    zeb_frame_buffer *lent_picture;
    zeb_frame_buffer *spare_picture;

    // Atomic: the clock, shared by the control and render threads.
    // Microseconds; clock base is wall time minus media time.
    std::atomic<int64_t> clock_base{0};
    std::atomic<int> clock_reset{0};
    std::atomic<int64_t> last_rendered_video_ts{0};
    std::atomic<int64_t> last_decoded_video_ts{ZEB_TS_UNKNOWN};
    std::atomic<int64_t> duration{0};

    // Atomic: seeks, between the API, the control and the worker threads.
    std::atomic<int64_t> seek_target_seconds{0};
    std::atomic<int> seeks_requested{0};
    std::atomic<int> seeks_completed{0};
    std::atomic<int> seek_pending{0};
    // Where play resumes after a flush of the workers (microseconds): the
    // seek's target, which the last rendered time becomes only once the
    // flush is over. Written by the control thread before the flush.
    std::atomic<int64_t> resume_video_ts{0};
    std::atomic<int> show_one_picture{0};
    // After a seek of a movie with sound: sound waits for the first picture.
    std::atomic<int> sync_pending{0};
    std::atomic<int64_t> sync_first_video_ts{ZEB_TS_UNKNOWN};
    std::atomic<int64_t> sync_first_audio_ts{ZEB_TS_UNKNOWN};

    // Atomic: what the workers hold, so that the control thread can tell
    // when the media has drained. Each is written by its worker alone.
    std::atomic<int> video_drained{0};
    std::atomic<int> picture_held{0};
    std::atomic<int> audio_packet_held{0};
    std::atomic<int> audio_chunk_held{0};
    std::atomic<int> audio_queued_buffers{0};

    // Atomic: the effect values last applied, written at play (control
    // thread) and on message 18 (render threads).
    std::atomic<float> applied_effect[4];

    // Atomic: callback tables, written by the host at any time.
    zeb_slot<zeb_cmd_callback> cmd_slots[ZEB_CMD_SLOT_COUNT];
    zeb_slot<zeb_render_callback> render_slots[ZEB_RDR_SLOT_COUNT];
    zeb_slot<zeb_buffering_callback> buffering_slot;
    zeb_slot<zeb_subtitle_callback> subtitle_slots[ZEB_SUB_SLOT_COUNT];

    // Atomic: video refresh, between the host's switch calls and the video
    // render thread.
    std::atomic<int> render_enabled{0};
    std::atomic<int> render_handshake{0};
    std::atomic<int> repeat_render{0};
    std::atomic<int> refresh_saved_state{0};

    // What the decoder back end reads and writes of its player; its
    // subtitle kind is the player's subtitle kind code.
    zeb_dec_owner owner;

    // Subtitles. `subtitle_mutex` (made with `mutex`) guards the library-wide
    // subtitle manager and the load request between the subtitle thread and
    // the host's subtitle calls.
    zeb_mutex *subtitle_mutex;
    int subtitle_load_pending;
    zeb_subtitle_load_info subtitle_load;
    // Atomic: the subtitle thread's state, read by the host's query; the
    // reset flag (the query answers "clear" once) and the flush-now flag
    // (the packet queue filled up), written by the subtitle thread and the
    // manager on it, cleared by the query and the thread.
    std::atomic<int> subtitle_state{0};
    std::atomic<int> subtitle_reset{0};
    std::atomic<int> subtitle_flush_now{0};
    // The subtitle-search thread: started by the host's call, joined by the
    // next search or by the control thread at close.
    std::atomic<zeb_thread *> search_thread{nullptr};
};

struct zeb_library {
    // Under the creation guard (zeb_obj_creat) and the control threads.
    zeb_player players[ZEB_PLAYER_SLOTS];
    int handle_counter;
    // Atomic: read by every thread.
    std::atomic<int> last_error{0};
    std::atomic<int> frame_type{0};
    std::atomic<float> effect[4];
    std::atomic<int> render_switch{1};
    std::atomic<int> subtitle_switch{1};
    std::atomic<int> video_refresh{1};
    // Rendered frame rate: library-wide counters that the video render
    // thread alone moves (one movie plays at a time); the rate is read by
    // the host.
    int64_t rate_start;
    int64_t rate_playing;
    int64_t rate_frames;
    std::atomic<int> frame_rate{0};
    // Creation guard: a new player only once the last one has closed.
    std::atomic<int> running{0};
    std::atomic<int> closed{0};
    std::atomic<int> refused{0};
    // The control thread of the last closed player, still to be joined.
    std::atomic<zeb_thread *> finished_control{nullptr};
};
// Joins the control thread of the last closed player, if any.
void zeb_join_finished_control(void);

zeb_library &zeb_lib(void);
// The player a live handle names, or null.
zeb_player *zeb_find_player(zeb_obj_handle handle);
int zeb_set_error(int code);
// Queues a command; 0, or 1 when it cannot be allocated or queued.
int zeb_queue_command(zeb_player *player, zeb_cmd_id id, uintptr_t argument);
void zeb_call_cmd_slot(zeb_player *player, int slot, int code);

// The control thread (started by zeb_obj_creat).
void *zeb_control_thread(void *argument);
// Buffering hooks, called with the input (input layer) or decoder handle.
void zeb_buffering_start_hook(void *handle, void *block_seconds);
void zeb_buffering_end_hook(void *handle, void *unused);
// The worker threads of an open movie; a player without them gets no
// worker message and waits for no flush.
int zeb_workers_start(zeb_player *player, int video, int audio);
int zeb_workers_running(zeb_player *player, int worker);
// Joins the subtitle-search thread, then the subtitle, video decode, video render, audio decode and
// audio render threads, in this order.
void zeb_workers_join(zeb_player *player);
// Flushes the running workers: the decode and subtitle threads first, then
// the render threads.
void zeb_workers_flush(zeb_player *player);
// A worker's wait of up to microseconds that ends early once a flush is
// asked of it: a seek waits for every worker's flush, and a whole wait of
// a worker would hold the seek's answer back that long.
void zeb_worker_nap(zeb_player *player, int worker, uint32_t microseconds);
// The control thread's wait of up to microseconds that ends early once a
// command is queued: a seek or pause is carried out at once.
void zeb_await_command(zeb_player *player, uint32_t microseconds);
// Ends the rests above whose condition now holds.
void zeb_wake(zeb_player *player);
// Frees the pool's buffers and the decoded pictures and sound still queued.
void zeb_workers_release(zeb_player *player);

// The worker threads' bodies.
void *zeb_video_decode_thread(void *argument);
void *zeb_video_render_thread(void *argument);
void *zeb_audio_decode_thread(void *argument);
void *zeb_audio_render_thread(void *argument);
void *zeb_subtitle_thread(void *argument);
// Joins the subtitle-search thread, if one was started.
void zeb_subtitle_search_join(zeb_player *player);

// One worker turn's start: the message taken (-1 for none); a message other
// than 18 and 19 becomes *state. Returns whether the worker must flush now
// (its flag is set in state 6); the worker clears the flag once done.
int zeb_worker_take_message(zeb_player *player, int worker, int *state, int *message);
// Calls a render slot when it is registered.
void zeb_call_render_slot(zeb_player *player, int slot, void *record);
// The open movie's FFmpeg back end (the decoder itself, or the one the
// hardware back end wraps); null while no movie is open.
ffdec *zeb_player_ffdec(zeb_player *player);
// The clock's media time now, in microseconds.
int64_t zeb_media_time(zeb_player *player);
int64_t zeb_now_us(void);

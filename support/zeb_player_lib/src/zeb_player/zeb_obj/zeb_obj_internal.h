// The player object and the library-wide state shared by the API and the
// control thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "zeb_decoder.h"
#include "zeb_io.h"
#include "zeb_obj_api.h"
#include "zeb_port.h"
#include "zeb_queue.h"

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

struct zeb_player {
    std::atomic<int> handle{0};
    std::atomic<int> no_video{0};
    char url[ZEB_IO_NAME_SIZE];
    char extension[12];
    void *decoder;
    std::atomic<zeb_io *> input{nullptr};
    zeb_movie_info movie_info;
    int block_seconds;

    std::atomic<int> state{0};
    std::atomic<int> old_state{0};
    int last_command;
    int previous_command;
    int report_code;
    int final_result;
    std::atomic<int> interrupt{0};
    std::atomic<int> ended{0};
    bool broadcast_pending;

    zeb_thread *control;
    zeb_mutex *mutex;

    queue_new *commands;
    queue_new *worker_messages[ZEB_WORKERS];
    queue_new *video_packets;
    queue_new *audio_packets;
    queue_new *subtitle_packets;

    // Microseconds unless noted.
    std::atomic<int64_t> clock_base{0};
    std::atomic<int> clock_reset{0};
    std::atomic<int64_t> last_rendered_video_ts{0};
    std::atomic<int64_t> seek_target_seconds{0};
    int64_t clamped_seek_target;
    std::atomic<int> seeks_requested{0};
    std::atomic<int> seeks_completed{0};
    std::atomic<int> seek_pending{0};
    int state_before_seek;
    int64_t pause_start;
    int64_t paused_total;
    int64_t buffering_start;
    std::atomic<int64_t> duration{0};
    int64_t open_time;
    std::atomic<int> initial_buffering{0};
    std::atomic<int> buffering_allowed{0};
    int state_before_buffering;
    std::atomic<int> highest_percent[2];
    int64_t seek_timer_start;
    int64_t buffering_timer_start;
    int64_t last_buffering_end;
    int32_t statistics[ZEB_STATISTICS_WORDS];

    zeb_slot<zeb_cmd_callback> cmd_slots[ZEB_CMD_SLOT_COUNT];
    zeb_slot<zeb_render_callback> render_slots[ZEB_RDR_SLOT_COUNT];
    zeb_slot<zeb_buffering_callback> buffering_slot;
    zeb_slot<zeb_subtitle_callback> subtitle_slots[ZEB_SUB_SLOT_COUNT];

    std::atomic<int> render_enabled{0};
    std::atomic<int> render_handshake{0};
    std::atomic<int> show_one_picture{0};

    // What the decoder back end reads and writes of its player.
    zeb_dec_owner owner;
};

struct zeb_library {
    zeb_player players[ZEB_PLAYER_SLOTS];
    int handle_counter;
    std::atomic<int> last_error{0};
    std::atomic<int> frame_type{0};
    tagPlayEffect effect;
    std::atomic<int> render_switch{1};
    std::atomic<int> subtitle_switch{1};
    int device_width;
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
void zeb_workers_join(zeb_player *player);
void zeb_workers_flush(zeb_player *player);

// The player library's API: the host initialises the library, creates a
// player, registers its callbacks and drives it with commands that the
// player's control thread carries out; every command call returns at once.
#pragma once

#include <cstdint>

#include "zeb_movie_info.h"
#include "zeb_subtitle_types.h"

typedef int zeb_obj_handle;

enum zeb_obj_state : int {
    ZEB_STATE_CREATED = 0,
    ZEB_STATE_OPENED = 3,
    ZEB_STATE_PLAYING = 4,
    ZEB_STATE_PAUSED = 5,
    ZEB_STATE_OPENING = 11,
    ZEB_STATE_BUFFERING = 12,
    ZEB_STATE_ENDED = 13,
    ZEB_STATE_CLOSING = 14,
    ZEB_STATE_SEEKING = 15,
    ZEB_STATE_CLOSED = 16,
};

enum : int {
    ZEB_ERR_FAILED = 1,
    ZEB_ERR_DOWNLOAD_FAILED = 260,
    ZEB_ERR_RENDER_SLOT = 516,
    ZEB_ERR_NO_OUTPUT = 517,
    ZEB_ERR_OPEN = 518,
};

// Command callback slots.
enum : int {
    ZEB_CMD_SLOT_OPENED = 2,
    // Called once the handle names no player and a new one may be created.
    ZEB_CMD_SLOT_CLOSED = 3,
    ZEB_CMD_SLOT_PLAY = 4,
    ZEB_CMD_SLOT_PAUSE = 5,
    ZEB_CMD_SLOT_SEEK = 6,
    ZEB_CMD_SLOT_STOP = 7,
    ZEB_CMD_SLOT_EFFECT = 8,
    ZEB_CMD_SLOT_CLOSING = 9,
    ZEB_CMD_SLOT_END = 10,
    ZEB_CMD_SLOT_FILE_ERROR = 11,
    ZEB_CMD_SLOT_DOWNLOAD_FAILED = 12,
    ZEB_CMD_SLOT_COUNT = 13,
};

enum : int {
    ZEB_RDR_VIDEO_FRAME = 4,
    ZEB_RDR_VIDEO_EFFECT = 6,
    ZEB_RDR_AUDIO_OPEN = 12,
    ZEB_RDR_AUDIO_CLOSE = 13,
    ZEB_RDR_AUDIO_RENDER = 14,
    ZEB_RDR_AUDIO_FLUSH = 15,
    ZEB_RDR_AUDIO_REPLAY = 16,
    ZEB_RDR_AUDIO_PAUSE = 17,
    ZEB_RDR_AUDIO_TIMESTAMP = 18,
    ZEB_RDR_AUDIO_QUEUED = 19,
    ZEB_RDR_AUDIO_PLAY_STATE = 20,
    ZEB_RDR_AUDIO_EFFECT = 21,
    ZEB_RDR_REPORT = 22,
    ZEB_RDR_SLOT_COUNT = 30,
    ZEB_SUB_SLOT_COUNT = 3,
};

typedef void (*zeb_cmd_callback)(void *user, zeb_obj_handle handle, int code);
typedef void (*zeb_render_callback)(void *user, void *record);
typedef void (*zeb_buffering_callback)(void *user, zeb_obj_handle handle, int buffering);
typedef void (*zeb_subtitle_callback)(void *user, zeb_obj_handle handle, void *value);

struct tagPlayEffect {
    float values[4];
};

// Render slot 4: a picture in the library-wide picture type; data null and
// length 0 ask the host to draw the last picture again.
struct zeb_video_frame {
    uint8_t *data;
    uint32_t length;
};

// Render slots 14 and 18 to 20: slot 14 gives data, length and timestamp and
// reads result (0 queued, anything else failed); slot 18 reads timestamp
// (all bits set: unknown), slot 19 queued and slot 20 play_state (1 playing).
struct zeb_audio_render_info {
    uint8_t *data;
    uint32_t length;
    int64_t timestamp; // microseconds
    int32_t queued;
    int32_t result;
    int32_t play_state;
};

// Render slots 6 and 21: the effect values that changed.
struct zeb_video_effect {
    float values[3];
};
struct zeb_audio_effect {
    float value;
};

struct zeb_video_geometry;

// Library life. host_argument: null when the library starts the download
// engine itself, anything else when the host runs it.
int zeb_obj_init(void *host_argument);
int zeb_obj_uninit(void);

// Player life and commands.
int zeb_obj_creat(zeb_obj_handle *handle);
int zeb_obj_load(zeb_obj_handle handle, const char *name);
int zeb_obj_load_by_movie_info(zeb_obj_handle handle, const zeb_movie_info *record);
int zeb_obj_close(zeb_obj_handle handle);
int zeb_obj_play(zeb_obj_handle handle);
int zeb_obj_pause(zeb_obj_handle handle);
void zeb_obj_seek(zeb_obj_handle handle, int seconds);
int zeb_obj_restart_audio_service(zeb_obj_handle handle);
int zeb_set_play_effect(const tagPlayEffect *effect);

// Getters.
int zeb_obj_get_state(zeb_obj_handle handle, int *state);
int zeb_obj_get_old_state(zeb_obj_handle handle, int *state);
int zeb_obj_get_play_pos_by_second(zeb_obj_handle handle, int64_t *seconds);
int zeb_obj_get_file_len_by_second(zeb_obj_handle handle, int64_t *seconds);
int zeb_obj_get_video_width(zeb_obj_handle handle, int *width);
int zeb_obj_get_video_height(zeb_obj_handle handle, int *height);
int zeb_obj_get_audio_sample_rate(zeb_obj_handle handle, int *rate);
int zeb_obj_get_audio_num_of_channels(zeb_obj_handle handle, int *channels);
int zeb_obj_get_buffered_percents(zeb_obj_handle handle, int *percent);
int zeb_obj_is_download_finished(zeb_obj_handle handle, int *finished);
int zeb_get_vod_task_id(zeb_obj_handle handle, uint32_t *task_id);
int zeb_obj_get_video_linesize(zeb_obj_handle handle, zeb_video_geometry *geometry);
int zeb_obj_get_download_rate_by_kbits_per_sec(zeb_obj_handle handle, int *rate);
int zeb_obj_get_downloaded_keytimes_by_sec(zeb_obj_handle handle, int64_t *seconds);
// The network reader's chunk size now: the value set, 0 without network
// input, -1 without input.
int zeb_obj_set_real_read_size(zeb_obj_handle handle, int bytes);
int zeb_get_flv_keyframe_info(zeb_obj_handle handle, const double **times, int *count);
int zeb_get_video_frame_type(int *type);
int zeb_set_video_frame_type(int type);
// Library-wide switches. The global video refresh is the render switch
// (each picture reaches slot 4 twice while it and the player's own flag
// are on); zeb_enable_video_refresh turns every player's picture output off
// and on, pausing a playing player and seeking back when it comes back.
void zeb_global_video_refresh_enabled(int on);
int zeb_is_global_video_refresh_enabled(void);
void zeb_enable_video_refresh(int on);
void zeb_enable_audio_refresh(int on);
// The media-information and preview-picture worker.
int zeb_obj_gmt_init(void);
int zeb_obj_gmt_uninit(void);
// Subtitles. The search runs on a thread of its own and hands the match
// list (sub_match.h) to subtitle slot 0; a load is carried out by the
// subtitle thread, which calls subtitle slot 1 and render slot 22 after it.
// Both need a movie with video.
int zeb_obj_found_subtitle_files(zeb_obj_handle handle, int only_matching);
int zeb_obj_load_subtitle(zeb_obj_handle handle, const zeb_subtitle_load_info *info);
int zeb_obj_unload_subtitle(zeb_obj_handle handle);
int zeb_obj_set_subtitle_attribute(zeb_obj_handle handle, const zeb_subtitle_attribute *attribute);
// 1 when there is something to show at the last rendered picture's time;
// the last error code is left alone.
int zeb_obj_get_subtitle_info(zeb_obj_handle handle, subtitle_info_tag *info);
// The subtitle kind code; 0 for an unknown handle.
int zeb_obj_get_subtitle_exist_type(zeb_obj_handle handle);
// The last code most API functions stored.
int zeb_get_last_error(void);

// Callback registration.
int zeb_obj_set_perform_cmd_callback_function(zeb_obj_handle handle, int slot,
                                              zeb_cmd_callback function, void *user);
int zeb_obj_set_render_callback_function(zeb_obj_handle handle, int slot,
                                         zeb_render_callback function, void *user);
int zeb_obj_get_render_callback_function(zeb_obj_handle handle, int slot,
                                         zeb_render_callback *function, void **user);
int zeb_obj_set_perform_subtitle_callback_function(zeb_obj_handle handle, int slot,
                                                   zeb_subtitle_callback function, void *user);
int zeb_obj_set_notify_bufferring_state_callback_function(zeb_obj_handle handle,
                                                          zeb_buffering_callback function,
                                                          void *user);

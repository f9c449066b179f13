// The BitTorrent sub-file manager: one record per selected file of a task.
// It decides which sub-files download at a time, gives each running one a
// file object (temporary ".zorp" file with its config file), writes data into
// it, verifies a finished sub-file, gives it its final name and reports
// status, progress and byte counts. Positions are file ranges (units of one
// sub-file). It belongs to the BitTorrent data manager and tells it what
// happens through a table of events. Engine thread only.
#pragma once

#include <cstdint>

#include "bt_errors.h"
#include "file_info.h"
#include "ov_map.h"
#include "ov_range.h"
#include "ov_speed.h"

struct TORRENT_PARSER;
struct RESOURCE;
struct BT_FILE_MANAGER;

enum : uint32_t {
    BFM_STATUS_WAITING = 0,
    BFM_STATUS_DOWNLOADING = 1,
    BFM_STATUS_SUCCESS = 2,
    BFM_STATUS_FAILED = 3,
};

enum : uint32_t {
    BFM_OPENING = 0,
    BFM_OPEN = 1,
    BFM_CLOSING = 2,
    BFM_CLOSED = 3,
};

// Byte counters by source.
enum : uint32_t {
    BFM_FROM_SERVER = 0,
    BFM_FROM_PEER = 1,
    BFM_FROM_CDN = 2,
    BFM_FROM_OFFLINE = 3,
};

enum : uint32_t {
    BFM_DATA_FOLDER_SIZE = 512,
    BFM_NO_FILE = 0xFFFFFFFFu,
};

#define BFM_IDLE_TICKS_KEY "bt.sub_file_idle_ticks"
#define BFM_MAX_NUM_KEY "bt.sub_file_max_num"
#define BFM_MAX_SIZE_KEY "bt.max_cur_downloading_size"

// What the sub-file manager tells its owner (the data manager); every entry
// gets the owner first. Entries may be null.
struct BFM_EVENTS {
    // A sub-file started; received holds its file ranges already received.
    void (*start_file)(void *owner, uint32_t file_index, const RANGE_LIST *received);
    void (*stop_file)(void *owner, uint32_t file_index);
    void (*add_file_range)(void *owner, uint32_t file_index, const RANGE *range);
    void (*delete_file_range)(void *owner, uint32_t file_index, const RANGE *range);
    // A hub-checked sub-file's block check result.
    void (*range_check_finished)(void *owner, uint32_t file_index, const RANGE *range,
                                 int32_t passed);
    // Every byte is written: are all the sub-file's pieces verified?
    void (*check_if_download_success)(void *owner, uint32_t file_index);
    void (*task_success)(void *owner);
    void (*task_failed)(void *owner);
    void (*report_task_success)(void *owner);
    void (*del_tmp_file)(void *owner);
    void (*all_closed)(void *owner);
    void (*report_single_file)(void *owner, uint32_t file_index, int32_t succeeded);
    void (*query_hub)(void *owner, uint32_t file_index);
    // A sub-file's file object closed (a finished one has its final name).
    void (*file_closed)(void *owner, uint32_t file_index);
    // Data of a sub-file reached its data file: they can be read back now.
    void (*data_written)(void *owner, uint32_t file_index);
};

struct BFM_SUB_FILE {
    uint32_t file_index;
    uint32_t status;
    int32_t err_code;
    FILE_INFO *file_info; // from start to close
    uint64_t size;
    uint64_t downloaded;
    uint64_t written;
    uint32_t hub_checked;
    uint32_t speedup_stopped;
    uint32_t rename_pending;
    uint32_t open_state;
    SPEED_CALCULATOR speed;
    uint32_t idle_ticks;
    uint64_t dl_bytes[4];
    BT_FILE_MANAGER *manager;
};

struct BT_FILE_MANAGER {
    MAP sub_files; // file index -> BFM_SUB_FILE *
    uint32_t running_count;
    void *owner;
    const BFM_EVENTS *events;
    TORRENT_PARSER *parser;
    char folder[BFM_DATA_FOLDER_SIZE];
    uint32_t folder_length;
    uint64_t total_downloaded;
    uint64_t total_written;
    uint64_t torrent_size;
    uint64_t selected_size;
    uint64_t running_size;
    uint32_t closing;
    uint32_t stopping;
    uint32_t close_msg_pending;
    uint32_t close_msg_id;
    uint32_t window_index;
    uint32_t big_file; // BFM_NO_FILE when none is windowed
    uint32_t all_succeeded;
    uint32_t success_reported;
    uint32_t vod_mode;
    uint32_t vod_file; // BFM_NO_FILE when none is played
};

// Reads the three settings.
int bfm_init_module(void);
int bfm_uninit_module(void);

// folder ends with "/" (length below 512). Sub-files already complete at
// their final path are succeeded at once.
int bfm_init_struct(BT_FILE_MANAGER *fm, void *owner, const BFM_EVENTS *events,
                    TORRENT_PARSER *parser, const uint32_t *selected, uint32_t count,
                    const char *folder, uint32_t folder_length);
// Stops every sub-file; all_closed follows (asynchronously).
int bfm_uninit_struct(BT_FILE_MANAGER *fm);

// The data manager's play state, which the manager obeys.
int bfm_set_vod_state(BT_FILE_MANAGER *fm, uint32_t vod_mode, uint32_t vod_file);

// Status and progress (15364 for an index without a record where a status is answered).
int bfm_get_file_status(BT_FILE_MANAGER *fm, uint32_t file_index, uint32_t *status);
int bfm_get_file_err_code(BT_FILE_MANAGER *fm, uint32_t file_index, int32_t *code);
uint32_t bfm_get_total_file_percent(BT_FILE_MANAGER *fm);
uint32_t bfm_get_sub_file_percent(BT_FILE_MANAGER *fm, uint32_t file_index);
uint64_t bfm_get_total_file_download_data_size(BT_FILE_MANAGER *fm);
uint64_t bfm_get_sub_file_download_data_size(BT_FILE_MANAGER *fm, uint32_t file_index);
uint64_t bfm_get_total_file_writed_data_size(BT_FILE_MANAGER *fm);
uint64_t bfm_get_sub_file_writed_data_size(BT_FILE_MANAGER *fm, uint32_t file_index);
int bfm_is_file_info_opening(BT_FILE_MANAGER *fm, uint32_t file_index);
int bfm_get_sub_file_dl_size(BT_FILE_MANAGER *fm, uint32_t file_index, uint64_t bytes[4]);

// Sizes.
uint64_t bfm_get_total_file_size(BT_FILE_MANAGER *fm);
uint64_t bfm_get_file_size(BT_FILE_MANAGER *fm);
uint64_t bfm_get_sub_file_size(BT_FILE_MANAGER *fm, uint32_t file_index);

// Content ids: setters answer 15384 without a file object, getters 0.
int bfm_set_cid(BT_FILE_MANAGER *fm, uint32_t file_index, const uint8_t *cid);
int bfm_set_gcid(BT_FILE_MANAGER *fm, uint32_t file_index, const uint8_t *gcid);
int bfm_get_cid(BT_FILE_MANAGER *fm, uint32_t file_index, uint8_t *cid);
int bfm_get_bcids(BT_FILE_MANAGER *fm, uint32_t file_index, uint32_t *count,
                  const uint8_t **hashes);
int bfm_get_shub_gcid(BT_FILE_MANAGER *fm, uint32_t file_index, uint8_t *gcid);
int bfm_get_calc_gcid(BT_FILE_MANAGER *fm, uint32_t file_index, uint8_t *gcid);
int bfm_bcid_is_valid(BT_FILE_MANAGER *fm, uint32_t file_index);
int bfm_set_hub_return_info(BT_FILE_MANAGER *fm, uint32_t file_index, uint64_t size,
                            uint32_t block_size, uint32_t hub_value, const uint8_t *hashes,
                            uint32_t count);

// The sub-file's hub values no longer hold: it is judged by the torrent's
// piece hashes alone.
int bfm_drop_hub_info(BT_FILE_MANAGER *fm, uint32_t file_index);
// 1 while the sub-file is checked by the hub's block hashes.
int bfm_is_hub_checked(BT_FILE_MANAGER *fm, uint32_t file_index);
// 1 when the file range passed the hub's block hashes.
int bfm_range_is_block_checked(BT_FILE_MANAGER *fm, uint32_t file_index, const RANGE *range);

// Acceleration.
int bfm_notify_create_speedup_file_info(BT_FILE_MANAGER *fm, uint32_t file_index);
int bfm_notify_delete_speedup_file_info(BT_FILE_MANAGER *fm, uint32_t file_index);

// Data. bfm_put_data takes the buffer when it answers 0.
int bfm_put_data(BT_FILE_MANAGER *fm, uint32_t file_index, const RANGE *range, char **buffer,
                 uint32_t data_length, uint32_t buffer_length, RESOURCE *resource);
int bfm_read_data_buffer(BT_FILE_MANAGER *fm, uint32_t file_index, RANGE_DATA_BUFFER *node,
                         fm_read_callback callback, void *user);
// Starts reading a unit-aligned request through the file object (see
// file_info_read_data); 15403 unless open, 15384 without a file object.
int bfm_read_unit(BT_FILE_MANAGER *fm, uint32_t file_index, FILE_INFO_READ *request);
int bfm_get_sub_file_cache_data(BT_FILE_MANAGER *fm, uint32_t file_index, uint32_t start,
                                uint32_t count, LIST *out);
// 1 with the unit's bytes held in memory (length: up to one unit).
int bfm_get_unit_data(BT_FILE_MANAGER *fm, uint32_t file_index, uint32_t unit, const char **data,
                      uint32_t *length);
int bfm_range_is_can_read(BT_FILE_MANAGER *fm, uint32_t file_index);
int bfm_range_is_cached(BT_FILE_MANAGER *fm, uint32_t file_index, const RANGE *range);
int bfm_range_is_write(BT_FILE_MANAGER *fm, uint32_t file_index, const RANGE *range);
// Null without a file object.
RANGE_LIST *bfm_get_resved_range_list(BT_FILE_MANAGER *fm, uint32_t file_index);
RANGE_LIST *bfm_get_checked_range_list(BT_FILE_MANAGER *fm, uint32_t file_index);
int bfm_notify_delete_range_data(BT_FILE_MANAGER *fm, uint32_t file_index, const RANGE *range);
int bfm_add_no_need_check_range(BT_FILE_MANAGER *fm, uint32_t file_index, const RANGE *range);
int bfm_notify_flush_data(BT_FILE_MANAGER *fm);
uint32_t bfm_get_sub_file_type(BT_FILE_MANAGER *fm, uint32_t file_index);

// Control.
int bfm_set_bt_sub_file_err_code(BT_FILE_MANAGER *fm, uint32_t file_index, int32_t code);
int bfm_handle_file_err_code(BT_FILE_MANAGER *fm);
// Once a second: slow sub-files fail, then the end check below.
int bfm_dispatch_common_file(BT_FILE_MANAGER *fm);
// Every sub-file done: the task's success; every one ended otherwise: its
// failure; else the next waiting sub-file starts.
int bfm_check_all_done(BT_FILE_MANAGER *fm);
int bfm_vod_only_open_file_info(BT_FILE_MANAGER *fm, uint32_t file_index);
// 1 when a big sub-file is being windowed and its next window was given.
int bfm_update_big_file_downloading_range(BT_FILE_MANAGER *fm);

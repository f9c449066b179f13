// The BitTorrent task's record and what its source files share. Engine
// thread only, except the per-file user records, which callers read on
// their own threads through the share board.
#pragma once

#include <cstdint>

#include "bt_data_manager.h"
#include "bt_tracker.h"
#include "connect_manager.h"
#include "gq_task.h"
#include "ov_list.h"
#include "ov_map.h"
#include "ov_set.h"
#include "ov_sharebrd.h"
#include "range_dispatcher.h"

struct TORRENT_PARSER;
struct BT_MAGNET_TASK;

// Codes of the task itself (the BitTorrent family and the task manager's).
enum : int {
    BT_TASK_ERR_DISABLED = 15365, // "bt.enable_bt_download" is off
    BT_TASK_ERR_NO_TASK = 4208,   // a notification without a task behind it
    BT_TASK_ERR_NOT_RUNNING = 4210,
    BT_TASK_ERR_DUPLICATE = 4216,  // another task downloads this torrent
    BT_HUB_ERR_QUERY_FAILED = 131, // a sub-file's hub failure code
};

// States of a source query.
enum BT_QUERY_STATE : uint32_t {
    BT_QUERY_NONE = 0,
    BT_QUERY_PENDING = 1,
    BT_QUERY_ANSWERED = 2,
    BT_QUERY_FAILED = 3,
    BT_QUERY_STOPPED = 4,
};

enum : uint32_t {
    BT_TRACKER_REQUERY_MS = 120000,
    BT_TORRENT_PATH_SIZE = 1016,
    BT_FOLDER_SIZE = 512,
    BT_HUB_REQUERY_MS = 120000,
    BT_ACCEL_REQUERY_MS = 120000,
    // Acceleration states of a sub-file.
    BT_ACCEL_NONE = 0,
    BT_ACCEL_RUNNING = 1,
    BT_ACCEL_NEVER = 4, // not to be accelerated (again)
};

// The user records and their board: what the task's file-info pool row
// points at. Sorted by file index.
struct BT_USER_FILES {
    RW_SHAREBRD *board;
    BT_FILE_INFO_FOR_USER *records;
    uint32_t count;
};

// One selected file as the task follows it.
struct BT_TASK_FILE {
    uint32_t file_index;
    const char *name; // the parser's
    uint32_t name_length;
    uint64_t size;
    uint64_t downloaded_bytes;
    uint64_t written_bytes;
    uint32_t percent;
    uint32_t status; // BFM_STATUS_*
    int32_t error_code;
    uint32_t hub_state; // BT_QUERY_STATE
    int32_t hub_error;
    uint32_t hub_value;
    uint32_t hub_found;
    uint32_t accelerate_state;
    uint32_t hub_disproved; // its acceleration ends (next loop turn, at the latest next update)
    uint32_t changed;       // to be copied into the user records
};

struct BT_TASK {
    GQ_TASK head;
    BT_DATA_MANAGER data_manager;
    CONNECT_MANAGER connect_manager;
    DISPATCHER dispatcher;
    TORRENT_PARSER *parser;
    SET selected;     // the selection as the parser reads it
    MAP files;        // file index -> BT_TASK_FILE *
    LIST *trackers;   // the parser's announce URLs
    uint32_t started; // connect manager, data manager and dispatcher are set up
    uint32_t deleted;
    uint32_t tracker_state; // BT_QUERY_STATE
    uint32_t dht_state;
    uint32_t tracker_timer;
    // Why the last tracker that answered failed, in words; empty after a good answer.
    char tracker_failure[BT_TRACKER_WHY_SIZE];
    // Hub file information of single sub-files (bt_hub_query.cpp).
    LIST hub_queries; // BT_QUERY_PARA *, pending or waiting to be asked again
    uint32_t hub_timer;
    uint32_t hub_sequence;
    // Accelerated sub-files: file index -> BT_FILE_TASK_INFO * (bt_accelerate.cpp).
    MAP accelerations;
    BT_USER_FILES *user;
    // A task made from a magnet link: its metadata task until the torrent
    // is there, and the mode the torrent is read with.
    BT_MAGNET_TASK *magnet_task;
    uint32_t from_magnet;
    // The torrent the metadata step wrote: kept for a restart, removed
    // once the files are done.
    char magnet_torrent[BT_TORRENT_PATH_SIZE];
    uint32_t encoding_mode;
};

inline BT_TASK *bt_of(GQ_TASK *task)
{
    return reinterpret_cast<BT_TASK *>(task);
}

// The task behind a requester or a data manager's event, when it is a live
// task of this module; null otherwise (an event of a record this module
// did not make, or of one already released).
BT_TASK *bt_live_task(const void *task);
bool bt_is_enabled(void);

// Sources (bt_sources.cpp): trackers and DHT.
int bt_sources_init(void);
int bt_start_res_query_bt_tracker(BT_TASK *task);
void bt_stop_res_query_bt_tracker(BT_TASK *task);
int bt_start_res_query_dht(BT_TASK *task);
void bt_stop_res_query_dht(BT_TASK *task);

// Hub file information of single sub-files (bt_hub_query.cpp).
int bt_start_query_hub_for_single_file(BT_TASK *task, BT_TASK_FILE *file);
void bt_stop_query_hub(BT_TASK *task);

// Acceleration of one large sub-file through the service's sources
// (bt_accelerate.cpp).
int bt_start_next_accelerate(BT_TASK *task);
void bt_stop_accelerate(BT_TASK *task, uint32_t file_index);
void bt_clear_accelerate(BT_TASK *task);
// The once-a-second look at an accelerated sub-file: its acceleration ends
// when the file ended, went back to waiting, or its sources went idle.
void bt_check_accelerate(BT_TASK *task, BT_TASK_FILE *file, uint32_t status);

// The user records (bt_task_files.cpp).
int bt_user_files_create(BT_TASK *task, const uint32_t *indexes, uint32_t count);
void bt_user_files_destroy(BT_TASK *task);
// Takes every selected file's figures from the data manager and publishes
// the changed ones.
void bt_refresh_files(BT_TASK *task);
// The record of a selected file; null for any other index.
BT_TASK_FILE *bt_task_file(BT_TASK *task, uint32_t file_index);
// The live task behind an engine event and its selected file: 0, or the
// error of whichever is missing.
int bt_live_task_file(GQ_TASK *head, uint32_t file_index, BT_TASK **task, BT_TASK_FILE **file);
int bt_files_create(BT_TASK *task, const uint32_t *indexes, uint32_t count);
void bt_files_clear(BT_TASK *task);

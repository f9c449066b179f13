// The BitTorrent data manager: one per BitTorrent task, between the core's
// download machinery (dispatcher, connect manager, pipes) and the task's
// files. It tells the dispatcher which padding ranges are still wanted,
// takes what peer and speed-up pipes deliver, writes it through the sub-file
// manager and the piece-edge file, has every piece verified, fetches failed
// pieces again, keeps the bitmap of verified pieces, serves peers' and the
// VOD data manager's reads, and follows the file being played. Engine thread
// only.
#pragma once

#include <cstdint>

#include "bt_file_manager.h"
#include "bt_piece_checker.h"
#include "bt_range_switch.h"
#include "correct_manager.h"
#include "data_manager.h"
#include "file_info.h"
#include "ov_bitmap.h"
#include "pipe_interface.h"
#include "range_manager.h"

struct GQ_TASK;
struct RESOURCE;
struct TORRENT_PARSER;
struct DS_DATA_INFO;
struct BDM_TMP_COPY;

enum : int32_t {
    BDM_STATUS_SUCCESS = 100,
    BDM_STATUS_RUNNING = 101,
    BDM_STATUS_STOPPED = 99,
};

enum : uint32_t {
    BDM_CLOSING_FILES = 1,
    BDM_CLOSING_EDGE = 2,
    BDM_VOD_WINDOW_UNITS = 32,
    BDM_NO_VOD_POS = 0xFFFFFFFFu, // the played file is covered to its end
    BDM_INFO_HASH_SIZE = 20,
};

struct BT_DATA_MANAGER {
    BT_FILE_MANAGER file_manager;
    CORRECT_MANAGER correct_manager;
    RANGE_MANAGER range_manager;
    BT_RANGE_DOWNLOAD_INFO download_info;
    BT_RANGE_SWITCH range_switch;
    BT_PIECE_CHECKER checker;
    LIST pipe_readers; // BPRM_MANAGER *, reads for upload waiting for the disk
    int32_t status;
    GQ_TASK *task;
    TORRENT_PARSER *parser;
    uint32_t vod_mode;
    uint32_t vod_file;      // BFM_NO_FILE when none is played
    uint32_t vod_pos;       // padding unit; BDM_NO_VOD_POS once the file is covered
    uint32_t vod_window;    // windows passed since the last emergency list
    BITMAP pieces;          // verified pieces
    RANGE_LIST tmp_reads;   // piece-edge units to copy into their sub-files
    BDM_TMP_COPY *tmp_copy; // the copy read under way
    uint32_t closing;       // BDM_CLOSING_ parts whose close is still under way
    // A pipe found the buffer pool full: the pipes hear when a write has
    // given buffers back, rather than each idling for its retry timer.
    uint32_t buffers_awaited;
    // Peers given up for data that failed the piece checks, and the last
    // one's address (network order) and port: told to the user, who would
    // otherwise see a torrent whose only peers lie wait for sources.
    uint32_t liars;
    uint32_t liar_ip;
    uint16_t liar_port;
    char folder[BFM_DATA_FOLDER_SIZE];
    uint32_t folder_length;
};

// Module: range switch, file objects, data reader and pipe reader pools, and
// the sub-file manager's settings.
int bdm_init_module(void);
int bdm_uninit_module(void);

// folder ends with "/" (under 512 bytes). The task may be null (no events).
int bdm_init_struct(BT_DATA_MANAGER *bdm, GQ_TASK *task, TORRENT_PARSER *parser,
                    const uint32_t *selected, uint32_t count, const char *folder,
                    uint32_t folder_length);
// Stops the sub-files (the task hears when all are closed: the record must
// live until then), the checker and the rest.
int bdm_uninit_struct(BT_DATA_MANAGER *bdm);
// The dispatcher's view of the task's data.
int bdm_get_dispatcher_data_info(BT_DATA_MANAGER *bdm, DS_DATA_INFO *out);
uint64_t bdm_dispatcher_get_file_size(void *user);
int bdm_can_abandon_resource(BT_DATA_MANAGER *bdm, RESOURCE *resource);
// Once a second: sub-file error sweep, piece-edge copy, sub-file dispatch.
int bdm_on_time(BT_DATA_MANAGER *bdm);
// The sweep, the copy and the end check of the tick, without its counting
// of slow sub-files.
int bdm_on_event(BT_DATA_MANAGER *bdm);
// After a piece passed, a piece-edge unit was stored or a sub-file closed:
// the task manager runs bdm_on_event on its next turn instead of leaving it
// to the next tick.
void bdm_act_soon(BT_DATA_MANAGER *bdm);

// What still has to be fetched (padding ranges), and the urgent part.
int32_t bdm_get_uncomplete_range(BT_DATA_MANAGER *bdm, RANGE_LIST *out);
int32_t bdm_get_priority_range(BT_DATA_MANAGER *bdm, RANGE_LIST *out);

// Data in. Both put calls take the buffer whatever they answer and clear the
// caller's pointer.
int bdm_get_data_buffer(BT_DATA_MANAGER *bdm, char **buffer, uint32_t *length);
int bdm_free_data_buffer(BT_DATA_MANAGER *bdm, char **buffer, uint32_t length);
int bdm_speedup_pipe_put_data(BT_DATA_MANAGER *bdm, uint32_t file_index, const RANGE *range,
                              char **buffer, uint32_t data_length, uint32_t buffer_length,
                              RESOURCE *resource);
int bdm_bt_pipe_put_data(BT_DATA_MANAGER *bdm, const RANGE *range, char **buffer,
                         uint32_t data_length, uint32_t buffer_length, RESOURCE *resource);
int bdm_notify_dispatch_data_finish(BT_DATA_MANAGER *bdm, DATA_PIPE *pipe);

// Data out. A peer's request: callback(pipe, range, buffer, result, bytes),
// at once when every byte is in memory, else once the disk reads are done.
typedef void (*bdm_pipe_read_callback)(DATA_PIPE *pipe, const BT_RANGE *range, char *buffer,
                                       int32_t result, uint32_t bytes);
int bdm_bt_pipe_read_data_buffer(BT_DATA_MANAGER *bdm, const BT_RANGE *range, char *buffer,
                                 uint32_t buffer_length, bdm_pipe_read_callback callback,
                                 DATA_PIPE *pipe);
// The pipe closed: its pending reads end without callback.
int bdm_bt_pipe_clear_read_data_buffer(BT_DATA_MANAGER *bdm, DATA_PIPE *pipe);
// A written file range of one sub-file, read into the node.
int bdm_asyn_read_data_buffer(BT_DATA_MANAGER *bdm, RANGE_DATA_BUFFER *buffer,
                              pipe_read_data_callback callback, void *user, uint32_t file_index);

// For the VOD data manager (file ranges of one sub-file).
int bdm_range_is_cache(BT_DATA_MANAGER *bdm, uint32_t file_index, const RANGE *range);
int bdm_get_range_data_buffer(BT_DATA_MANAGER *bdm, uint32_t file_index, uint32_t start,
                              uint32_t count, LIST *out);
int bdm_range_is_write(BT_DATA_MANAGER *bdm, uint32_t file_index, const RANGE *range);
// Null when the sub-file has no file object.
RANGE_LIST *bdm_get_resv_range_list(BT_DATA_MANAGER *bdm, uint32_t file_index);
int bdm_set_vod_mode(BT_DATA_MANAGER *bdm, uint32_t mode);
int bdm_set_emerge_rangelist(BT_DATA_MANAGER *bdm, uint32_t file_index, const RANGE_LIST *ranges);
// The file's name in the torrent (pointer kept by the parser).
int bdm_get_file_name(BT_DATA_MANAGER *bdm, uint32_t file_index, const char **name);

// Queries.
int32_t bdm_get_status_code(BT_DATA_MANAGER *bdm);
int bdm_get_file_status(BT_DATA_MANAGER *bdm, uint32_t file_index, uint32_t *status);
int bdm_get_file_err_code(BT_DATA_MANAGER *bdm, uint32_t file_index, int32_t *code);
uint32_t bdm_get_total_file_percent(BT_DATA_MANAGER *bdm);
uint32_t bdm_get_sub_file_percent(BT_DATA_MANAGER *bdm, uint32_t file_index);
uint64_t bdm_get_total_file_download_data_size(BT_DATA_MANAGER *bdm);
uint64_t bdm_get_sub_file_download_data_size(BT_DATA_MANAGER *bdm, uint32_t file_index);
uint64_t bdm_get_total_file_writed_data_size(BT_DATA_MANAGER *bdm);
uint64_t bdm_get_sub_file_writed_data_size(BT_DATA_MANAGER *bdm, uint32_t file_index);
int bdm_is_file_info_opening(BT_DATA_MANAGER *bdm, uint32_t file_index);
int bdm_get_sub_file_dl_bytes(BT_DATA_MANAGER *bdm, uint32_t file_index, uint64_t bytes[4]);
uint64_t bdm_get_file_size(BT_DATA_MANAGER *bdm);
uint64_t bdm_get_sub_file_size(BT_DATA_MANAGER *bdm, uint32_t file_index);
int bdm_set_sub_file_size(BT_DATA_MANAGER *bdm, uint32_t file_index, uint64_t size);
uint32_t bdm_get_sub_file_type(BT_DATA_MANAGER *bdm, uint32_t file_index);
RANGE_LIST *bdm_get_check_range_list(BT_DATA_MANAGER *bdm, uint32_t file_index);
// 1 when the padding range overlaps what the task still needs.
int bdm_range_is_in_need_range(BT_DATA_MANAGER *bdm, const RANGE *range);
// 1 when every unit of the padding range is received (in memory or stored).
int bdm_range_is_received(BT_DATA_MANAGER *bdm, const RANGE *range);
BT_RANGE_SWITCH *bdm_get_range_switch(BT_DATA_MANAGER *bdm);
int bdm_get_data_path(BT_DATA_MANAGER *bdm, const char **folder, uint32_t *length);
uint32_t bdm_get_total_piece_num(BT_DATA_MANAGER *bdm);
uint32_t bdm_get_piece_size(BT_DATA_MANAGER *bdm);
int bdm_get_info_hash(BT_DATA_MANAGER *bdm, const uint8_t **hash);
int bdm_get_complete_bitmap(BT_DATA_MANAGER *bdm, const BITMAP **bitmap);
int bdm_is_piece_ok(BT_DATA_MANAGER *bdm, uint32_t piece);
uint32_t bdm_is_vod_mode(BT_DATA_MANAGER *bdm);
uint32_t bdm_get_vod_file_index(BT_DATA_MANAGER *bdm);
// The BitTorrent task the data manager belongs to; null when none.
void *bdm_get_task_ptr(BT_DATA_MANAGER *bdm);

// Content ids and speed-up (pass-through to the sub-file manager).
int bdm_set_cid(BT_DATA_MANAGER *bdm, uint32_t file_index, const uint8_t *cid);
int bdm_get_cid(BT_DATA_MANAGER *bdm, uint32_t file_index, uint8_t *cid);
int bdm_get_bcids(BT_DATA_MANAGER *bdm, uint32_t file_index, uint32_t *count,
                  const uint8_t **hashes);
int bdm_set_gcid(BT_DATA_MANAGER *bdm, uint32_t file_index, const uint8_t *gcid);
int bdm_get_shub_gcid(BT_DATA_MANAGER *bdm, uint32_t file_index, uint8_t *gcid);
int bdm_get_calc_gcid(BT_DATA_MANAGER *bdm, uint32_t file_index, uint8_t *gcid);
int bdm_bcid_is_valid(BT_DATA_MANAGER *bdm, uint32_t file_index);
int bdm_shub_no_result(BT_DATA_MANAGER *bdm, uint32_t file_index);
// The hub's block hashes check the sub-file from now on, beside the
// torrent's piece hashes; values that do not fit the sub-file are refused.
int bdm_set_hub_return_info(BT_DATA_MANAGER *bdm, uint32_t file_index, uint64_t size,
                            uint32_t block_size, uint32_t hub_value, const uint8_t *hashes,
                            uint32_t count);
int bdm_notify_start_speedup_sub_file(BT_DATA_MANAGER *bdm, uint32_t file_index);
int bdm_notify_stop_speedup_sub_file(BT_DATA_MANAGER *bdm, uint32_t file_index);

// The data manager of a task whose dispatcher it drives; null otherwise.
BT_DATA_MANAGER *bdm_of_task(GQ_TASK *task);

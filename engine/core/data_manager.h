// The P2SP data manager: the data side of one URL task. It takes the data
// every pipe delivers, remembers which resource supplied which range, checks
// the hash blocks through its file record and blames or abandons resources
// whose data fail, computes and verifies the content ids, tells the range
// dispatcher what is missing and what is urgent, serves play-while-download
// through urgent ranges, windows and a no-disk mode, and finishes the file.
// Its outcome is a status code the task reads every second. Engine thread only.
#pragma once

#include <cstdint>

#include "correct_manager.h"
#include "file_info.h"
#include "ov_errors.h"
#include "ov_file.h"
#include "pipe_interface.h"
#include "range_dispatcher.h"
#include "range_manager.h"

struct RESOURCE;
struct GQ_TASK;

// Status codes (dm_get_status_code reports 111 and 114 as 101).
enum : uint32_t {
    DM_STATUS_RELEASED = 99,
    DM_STATUS_SUCCESS = 100,
    DM_STATUS_RUNNING = 101,
    DM_STATUS_BLOCK_FAILED = 102,
    DM_STATUS_NO_CID = 103,
    DM_STATUS_NO_GCID = 104,
    DM_STATUS_CID_MISMATCH = 105,
    DM_STATUS_GCID_MISMATCH = 106,
    DM_STATUS_CREATE_FAILED = 107,
    DM_STATUS_WRITE_FAILED = 108,
    DM_STATUS_NO_HASH_MEMORY = 110,
    DM_STATUS_NO_READ_MEMORY = 111, // retried
    DM_STATUS_DISK_FULL = 112,
    DM_STATUS_CID_READ_FAILED = 113,
    DM_STATUS_CID_NO_MEMORY = 114, // retried
    DM_STATUS_ORDER_FAILED = 120,
    DM_STATUS_HELD = 150, // complete and checked, kept open for playing
};

enum : int {
    DM_ERR_BAD_SIZE = 6153,    // size 0, or a size the hub disagrees with
    DM_ERR_SHRINK_SIZE = 6161, // a large file shrunk to a tiny size
    // The stored data cannot be dropped to start over (the task is
    // finishing or closing, or its file keeps blocks in slots).
    DM_ERR_CANNOT_START_OVER = 6166,
    // A size beyond what the data units of a file can address.
    DM_ERR_TOO_LARGE = 6167,
    // Every answer of the origin brings another version of its file: the
    // task fails instead of starting over without end.
    DM_ERR_KEEPS_CHANGING = 6168,
    DM_STARTED_OVER = 1,
};

// The largest file the engine stores: data units are numbered in 32 bits,
// the last number meaning none.
constexpr uint64_t DM_MAX_FILE_SIZE = 0xFFFFFFFEull * 16384u;

enum : uint32_t {
    // A file that changed this often while it was fetched keeps changing.
    DM_MAX_FRESH_STARTS = 3,
    DM_TINY_SIZE = 16384,
    DM_LARGE_SIZE = 1048576,
    DM_WINDOW_UNITS = 128,
    DM_NO_WINDOW = 0xFFFFFFFFu,
    DM_SUFFIX_SIZE = 16,
};

struct DATA_MANAGER {
    FILE_INFO file_info; // first member: the data manager is its owner
    RANGE_MANAGER range_manager;
    CORRECT_MANAGER correct_manager;
    RANGE_LIST three_part_ranges; // the parts the cid is computed from
    RESOURCE *origin_resource;
    uint32_t status;
    uint32_t only_origin; // data from others are refused
    uint32_t hub_answered;
    uint32_t finish_pending;
    uint32_t closing;
    char suffix[DM_SUFFIX_SIZE + 1]; // content-type suffix for a name without one
    uint32_t vod_mode;
    uint32_t window_start; // DM_NO_WINDOW once the sequential phase is over
    uint32_t window_steps;
    uint32_t vod_cache_mode;  // no-disk: data go to the player's cache
    uint32_t check_data_mode; // dropped windows widen to whole blocks
    uint64_t dl_bytes[4];
    GQ_TASK *task;
    uint32_t no_gap_count;
    // Times the task started over for another version of the origin's file;
    // each one also marks the data stored before it as of an old version.
    uint32_t fresh_starts;
    // Raised each time the stored data are dropped to start over: a reply
    // taken under an older stamp is of a version the task no longer keeps.
    uint32_t version_stamp;
    // The finished file's config file, kept until the task is released: a
    // kill before whoever runs the task has taken the finish leaves the
    // proof that the final file is this download's.
    char kept_cfg[OV_MAX_PATH];
};

int init_data_manager_module(void);
int uninit_data_manager_module(void);

int dm_init_data_manager(DATA_MANAGER *dm, GQ_TASK *task);
int dm_unit_data_manager(DATA_MANAGER *dm);

// Names and URLs.
int dm_set_file_info(DATA_MANAGER *dm, const char *user_name, const char *folder, const char *url,
                     const char *referrer);
int dm_set_origin_url_info(DATA_MANAGER *dm, const char *url, const char *referrer);
int dm_get_origin_url(DATA_MANAGER *dm, const char **url);
int dm_get_origin_ref_url(DATA_MANAGER *dm, const char **url);
int dm_decide_filename(DATA_MANAGER *dm);
// 1 with the name (decided first when none is set), 0 when none could be decided.
int dm_decide_and_get_file_name(DATA_MANAGER *dm, const char **name);
// The name without the temporary suffix into buffer; 0 or 6152.
int dm_get_filnal_file_name(DATA_MANAGER *dm, char *buffer, uint32_t size);
int dm_set_file_suffix(DATA_MANAGER *dm, const char *suffix);
uint32_t dm_get_file_type(DATA_MANAGER *dm);
int dm_open_old_file(DATA_MANAGER *dm, const char *cfg_path);
// A reply of the origin and the version of the file it carries: 0 when it is
// the version of the stored data (the first version seen is stored as it);
// DM_STARTED_OVER when the stored data were of another version (or size):
// they are dropped and the task starts over from byte 0 with this version;
// or why the task cannot start over.
int dm_check_source_version(DATA_MANAGER *dm, const SOURCE_VERSION *version);
// A whole-file answer of the origin to a request for part of it (a server
// that ignores ranges, or sends another version when asked a part): the
// file is fetched from it alone, from byte 0. 0 when a validator shows the
// stored data of its version; DM_STARTED_OVER when they were dropped (or
// none were stored: only the stamp moves on); or why the task cannot start
// over.
int dm_take_whole_answer(DATA_MANAGER *dm, const SOURCE_VERSION *version);
int dm_delete_tmp_file(DATA_MANAGER *dm);

// Size and ids.
int dm_set_file_size(DATA_MANAGER *dm, uint64_t size);
uint64_t dm_get_file_size(DATA_MANAGER *dm); // 0 while unknown
uint32_t dm_get_file_percent(DATA_MANAGER *dm);
uint64_t dm_get_download_data_size(DATA_MANAGER *dm);
uint64_t dm_get_writed_data_size(DATA_MANAGER *dm);
int dm_set_cid(DATA_MANAGER *dm, const uint8_t *cid);
int dm_set_gcid(DATA_MANAGER *dm, const uint8_t *gcid);
// 1 with the cid (the hub's, or computed from the written parts), else 0.
int dm_get_cid(DATA_MANAGER *dm, uint8_t *cid);
int dm_get_shub_gcid(DATA_MANAGER *dm, uint8_t *gcid);
int dm_get_calc_gcid(DATA_MANAGER *dm, uint8_t *gcid);
int dm_bcid_is_valid(DATA_MANAGER *dm);
int dm_set_hub_return_info(DATA_MANAGER *dm, uint32_t hub_value, const uint8_t *hashes,
                           uint32_t count, uint32_t block_size, uint64_t file_size);
int dm_shub_no_result(DATA_MANAGER *dm);
uint32_t dm_get_status_code(DATA_MANAGER *dm);
// Once a second from the task manager: retries and the finish of a held file.
int dm_handle_extra_things(DATA_MANAGER *dm);

// Resources.
int dm_set_origin_resource(DATA_MANAGER *dm, RESOURCE *origin);
int dm_only_use_origin(DATA_MANAGER *dm);
// The connect manager's abandon callback: the resource is forgotten; 1.
int32_t dm_abandon_resource(void *dm, RESOURCE *resource);

// Data.
int dm_get_data_buffer(DATA_MANAGER *dm, char **buffer, uint32_t *length);
int dm_free_data_buffer(DATA_MANAGER *dm, char **buffer, uint32_t length);
// Takes the buffer whatever it answers and clears the caller's pointer;
// PI_DATA_NOT_NEW when it kept none of the data (held already, not whole
// units inside the file, or from a source the task no longer takes).
int dm_put_data(DATA_MANAGER *dm, const RANGE *range, char **buffer, uint32_t data_length,
                uint32_t buffer_length, RESOURCE *resource);
int dm_notify_dispatch_data_finish(DATA_MANAGER *dm, DATA_PIPE *pipe);
int dm_range_is_recv(DATA_MANAGER *dm, const RANGE *range);
int dm_range_is_write(DATA_MANAGER *dm, const RANGE *range);
int dm_range_is_check(DATA_MANAGER *dm, const RANGE *range);
RANGE_LIST *dm_get_recved_range_list(DATA_MANAGER *dm);
RANGE_LIST *dm_get_checked_range_list(DATA_MANAGER *dm);
int dm_get_range_data_buffer(DATA_MANAGER *dm, uint32_t index, uint32_t count, LIST *out);
int dm_asyn_read_data_buffer(DATA_MANAGER *dm, RANGE_DATA_BUFFER *buffer,
                             pipe_read_data_callback callback, void *user);
// Keeps only what the origin supplied.
int dm_erase_data_except_origin(DATA_MANAGER *dm);
int dm_get_dl_bytes(DATA_MANAGER *dm, uint64_t *bytes);

// Play-while-download.
int dm_set_vod_mode(DATA_MANAGER *dm, uint32_t on);
uint32_t dm_is_vod_mode(DATA_MANAGER *dm);
int dm_set_emerge_rangelist(DATA_MANAGER *dm, const RANGE_LIST *ranges);
int32_t dm_get_priority_range(DATA_MANAGER *dm, RANGE_LIST *out);
int32_t dm_get_uncomplete_range(DATA_MANAGER *dm, RANGE_LIST *out);
int dm_drop_buffer_not_in_emerge_windows(DATA_MANAGER *dm, const RANGE_LIST *windows);
int dm_vod_set_no_disk_mode(DATA_MANAGER *dm);
// 1 while the data manager is in play-only (no-disk) mode.
uint32_t dm_vod_is_no_disk_mode(DATA_MANAGER *dm);
int dm_vod_no_disk_notify_free_data_buffer(DATA_MANAGER *dm, const RANGE_LIST *ranges);
int dm_notify_only_free_data_buffer(DATA_MANAGER *dm, const RANGE_LIST *ranges);
int dm_notify_free_data_buffer(DATA_MANAGER *dm, const RANGE_LIST *ranges);
int dm_flush_data_to_vod_cache(DATA_MANAGER *dm);
int dm_vod_set_check_data_mode(DATA_MANAGER *dm, uint32_t on);
uint32_t dm_vod_is_check_data_mode(DATA_MANAGER *dm);

// The range dispatcher's view of the data manager.
int dm_get_dispatcher_data_info(DATA_MANAGER *dm, DS_DATA_INFO *info);
uint64_t dm_ds_intereface_get_file_size(void *dm);
uint32_t dm_ds_intereface_is_only_using_origin_res(void *dm);
uint32_t dm_ds_intereface_is_origin_resource(void *dm, RESOURCE *resource);
int32_t dm_ds_intereface_get_priority_range(void *dm, RANGE_LIST *out);
int32_t dm_ds_intereface_get_uncomplete_range(void *dm, RANGE_LIST *out);
CORRECT_MANAGER *dm_ds_intereface_get_error_range_block_list(void *dm);
uint32_t dm_ds_is_vod_mod(void *dm);
uint32_t dm_ds_get_block_units(void *dm);

// File record events.
void dm_notify_file_create_result(void *dm, FILE_INFO *info, int32_t result);
void dm_notify_file_close_result(void *dm, FILE_INFO *info, int32_t result);
void dm_notify_file_block_check_result(void *dm, FILE_INFO *info, const RANGE *block,
                                       int32_t passed);
void dm_notify_file_result(void *dm, FILE_INFO *info, int32_t event);
void dm_get_buffer_list_from_cache(void *dm, FILE_INFO *info, const RANGE *range, LIST *out);
// A block failed its check: whom to blame, or the task's failure.
int dm_check_block_failure(DATA_MANAGER *dm, const RANGE *block);

// LAN play: 1 once the file is finished (its final rename went through).
int dm_check_miravu_lan_file_finished(DATA_MANAGER *dm);

// The block storage mode of the task's file record (3: written in order).
uint32_t dm_get_file_write_mode(DATA_MANAGER *dm);
// The task recorded in the data manager; null when none.
void *dm_get_task_ptr(DATA_MANAGER *dm);

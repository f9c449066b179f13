// FILE_INFO: the per-file download state of a task. Names and URLs, the size
// and its hash-block geometry, content ids (cid, gcid, block hashes), the
// ranges received, written and checked, the data receiver holding received
// data in memory, and the data file of the file manager. Every hash block is
// checked once its data are complete, from memory or by reading it back, and
// each result goes to the owner. Its config file (".zorp.cfg") keeps what a
// stopped task needs to continue.
#pragma once

#include <cstdint>

#include "data_receiver.h"
#include "file_manager.h"
#include "ov_errors.h"
#include "ov_list.h"
#include "ov_range.h"
#include "ov_sha1.h"
#include "ov_speed.h"
#include "ov_thread.h"

enum : int {
    FILE_INFO_ERR_BLOCK_NUMBER = 6147,  // block number beyond the hash set
    FILE_INFO_ERR_BLOCK_MISSING = 6148, // a block's data incomplete in memory
    FILE_INFO_ERR_HASH_MISMATCH = 6149,
    FILE_INFO_ERR_BLOCK_HASHING = 6150, // the hash worker has the block's last pieces still
    FILE_INFO_ERR_TOO_LONG = 6152,      // text, name or path over its limit
    FILE_INFO_ERR_NO_FOLDER = 6155,
    FILE_INFO_ERR_NO_FILE_NAME = 6156,
    FILE_INFO_ERR_NO_NAME_DECIDED = 6157,
    FILE_INFO_ERR_FILE_NOT_CREATED = 6158,
    FILE_INFO_ERR_CONTINUE = 6159,
    FILE_INFO_ERR_NOT_CREATED_YET = 6165, // buffers stay pending until the file exists
    FILE_INFO_ERR_BAD_DATA = 6175,        // bad alignment or range past the end
    FILE_INFO_ERR_ALREADY_RECEIVED = 6176,
    FILE_INFO_ERR_CID_NO_MEMORY = 6194,
    FILE_INFO_ERR_CID_READ = 6195,
    FILE_INFO_READ_STARTED = 1926,
    FILE_INFO_ERR_NOT_WRITTEN = 1927,
    // The final name is taken by another file: the task fails with the task
    // manager's "target file already exists" code and both temporary files stay.
    FILE_INFO_ERR_TARGET_EXISTS = 4222,
};

// Owner events (callback 4) and creation results (callback 1).
enum : int32_t {
    FILE_INFO_EVENT_DONE = 0,
    FILE_INFO_EVENT_CREATE_FAILED = 107,
    FILE_INFO_EVENT_WRITE_FAILED = 108,
    FILE_INFO_EVENT_NO_HASH_MEMORY = 110,
    FILE_INFO_EVENT_NO_READ_MEMORY = 111,
    FILE_INFO_EVENT_DISK_FULL = 112,
};

// A system or engine result that means the disk is full (ENOSPC, EDQUOT or
// the engine's own code), and the owner event of a failed write.
bool file_info_is_disk_full(int32_t result);
int32_t file_info_write_failure_event(int32_t result);

// What tells one version of the source's file from another: the origin's
// ETag, or failing that its Last-Modified (none while neither is known).
enum : uint32_t {
    FILE_INFO_VALIDATOR_NONE = 0,
    FILE_INFO_VALIDATOR_ETAG = 1,
    FILE_INFO_VALIDATOR_MODIFIED = 2,
};

enum : uint32_t {
    FILE_INFO_NAME_SIZE = 512,
    FILE_INFO_URL_SIZE = 1025,      // a stored 1024-byte URL with its terminator
    FILE_INFO_MAX_FINAL_NAME = 507, // before the temporary suffix
    FILE_INFO_MAX_PATH = 1016,      // config and data file paths
    FILE_INFO_NO_BLOCK = 0xFFFFFFFFu,
    FILE_INFO_MIN_BLOCK_SIZE = 262144,
    FILE_INFO_MAX_BLOCK_SIZE = 2097152,
    FILE_INFO_VALIDATOR_MAX = 256, // longer validators are not kept
    FILE_INFO_MEDIA_UNDECIDED = 1,
    FILE_INFO_MEDIA = 2,
    FILE_INFO_NOT_MEDIA = 3,
};

// Settings key: 1 lets a media file's block that keeps failing its hash be
// exempted from the check (kept as received); 0 (the default) fails the task
// as for any other file.
#define FILE_INFO_MEDIA_NO_CHECK_KEY "data_manager.media_no_check_enable"

#define FILE_INFO_TMP_SUFFIX ".zorp"
#define FILE_INFO_CFG_SUFFIX ".cfg"
// A config file is written whole under this further suffix, then renamed.
#define FILE_INFO_CFG_REPLACEMENT_SUFFIX ".tmp"

// Hash blocks hashed while their data arrive: a block whose data come in
// order is hashed from the receiver's buffers as they are put, so that its
// check needs no reading back even when its first buffers were written
// before its last ones arrived (several pipes, or a flush of a full pool).
// The hashing itself runs on the hash worker (file_info_hasher.h): the check
// waits only for the block's last pieces.
enum : uint32_t { FILE_INFO_RUNNING_HASHES = 16 };

struct FILE_INFO_RUNNING_HASH {
    uint32_t in_use; // 0 for a free slot (a zeroed record has none in use)
    uint32_t block;
    uint32_t last_use; // of the record's running clock: the oldest slot is reused
    uint64_t hashed;   // bytes from the block's start queued into sha
    uint64_t ticket;   // the hash worker's last job on sha: sha is ours once it is done
    SHA1_CTX sha;
};

struct FILE_INFO;

// The five owner callbacks; each gets the owner first and the record second.
typedef void (*file_info_create_cb)(void *owner, FILE_INFO *info, int32_t result);
typedef void (*file_info_close_cb)(void *owner, FILE_INFO *info, int32_t result);
typedef void (*file_info_check_cb)(void *owner, FILE_INFO *info, const RANGE *block,
                                   int32_t passed);
typedef void (*file_info_event_cb)(void *owner, FILE_INFO *info, int32_t event);
// Appends cached nodes of range to out; they stay the cache's, and are only
// read before the list is emptied.
typedef void (*file_info_cache_lookup_cb)(void *owner, FILE_INFO *info, const RANGE *range,
                                          LIST *out);
// Data of the file reached the data file (a write completed).
typedef void (*file_info_written_cb)(void *owner, FILE_INFO *info);
// The end of putting the blocks in order: 0, or why it failed.
typedef void (*file_info_order_cb)(void *owner, FILE_INFO *info, int32_t result);

struct FILE_INFO_CALLBACKS {
    file_info_create_cb file_created;
    file_info_close_cb file_closed;
    file_info_check_cb block_checked;
    file_info_event_cb file_event;
    file_info_cache_lookup_cb cached_buffers;
};

struct FILE_INFO {
    char file_name[FILE_INFO_NAME_SIZE];
    char folder[FILE_INFO_NAME_SIZE];
    char user_file_name[FILE_INFO_NAME_SIZE];
    uint32_t suffix_flag;
    uint64_t file_size;
    uint32_t block_size;
    uint32_t units_per_block;
    uint32_t cid_valid;
    uint8_t cid[20];
    uint32_t gcid_valid;
    uint8_t gcid[20];
    uint32_t bcid_enabled;
    uint32_t hub_hashes_valid;
    uint32_t calc_bcid;
    uint32_t hub_value;
    uint32_t block_count;
    uint8_t *hashes;         // block_count x 20
    uint8_t *checked_bitmap; // (block_count + 7) / 8, least significant bit first
    uint64_t sync_first_block;
    uint64_t sync_last_block;
    uint32_t bitmap_applied;
    uint32_t bitmap_loaded;
    char origin_url[FILE_INFO_URL_SIZE];
    char referrer[FILE_INFO_URL_SIZE];
    RANGE_LIST checked;
    RANGE_LIST written;
    DATA_RECEIVER receiver;
    // When a buffer first waited in the receiver's cache since the last
    // flush of it (ov_time_ms, never 0); 0 when none waits.
    uint32_t cached_since_ms;
    LIST pending_writes; // RANGE_DATA_BUFFER *, handed to the file manager
    LIST check_queue;    // block numbers, ascending
    RANGE_DATA_BUFFER *read_buffer;
    uint32_t read_in_flight;
    uint32_t bytes_left;
    uint32_t block_in_check;
    SHA1_CTX sha;
    TMP_FILE *tmp_file;
    FILE_INFO_CALLBACKS callbacks;
    file_info_written_cb data_written; // null when the owner need not hear
    void *owner;
    RANGE_LIST no_check;
    uint32_t media_state;
    uint32_t closing;
    uint32_t no_disk;
    SPEED_CALCULATOR speed;
    uint32_t bcid_reset_done;
    uint32_t block_storage_mode;
    uint32_t order_finished;
    file_info_order_cb order_callback;
    FILE_INFO_RUNNING_HASH running[FILE_INFO_RUNNING_HASHES];
    uint32_t running_clock;
    // The config file is written on the engine thread and, after a sync beside
    // the writes, on a file thread (file_info_cfg_job_*). Each write or delete
    // takes the next number on the engine thread; under cfg_lock one older than
    // the newest done is dropped, so the file never goes back to older data.
    TASK_LOCK cfg_lock;
    uint32_t cfg_issued; // engine thread: the last number taken
    uint32_t cfg_done;   // cfg_lock: the newest number written or deleted
    // The version of the source that the stored data are from (kept in the
    // config file, so that a continuation takes bytes of that version only).
    uint32_t validator_kind;
    uint32_t validator_length;
    char validator[FILE_INFO_VALIDATOR_MAX];
    // The data file this download holds (file_info_claim_*): open and locked
    // from the claim until the record is released. claimed is 0 in a zeroed
    // record, so claim_fd counts only with it.
    uint32_t claimed;
    int32_t claim_fd;
};

int init_file_info_slabs(void);
int uninit_file_info_slabs(void);
int file_info_alloc_node(FILE_INFO **info);
int file_info_free_node(FILE_INFO *info);

int init_file_info(FILE_INFO *info, void *owner);
int unit_file_info(FILE_INFO *info);
int file_info_register_callbacks(FILE_INFO *info, file_info_create_cb created,
                                 file_info_close_cb closed, file_info_check_cb checked,
                                 file_info_event_cb event, file_info_cache_lookup_cb lookup);
// An owner that reads back what was written hears of each completed write.
void file_info_set_written_callback(FILE_INFO *info, file_info_written_cb written);

// Names.
int file_info_set_user_name(FILE_INFO *info, const char *user_name, const char *folder);
int file_info_set_final_file_name(FILE_INFO *info, const char *name);
int file_info_set_origin_url(FILE_INFO *info, const char *url, const char *referrer);
int file_info_get_file_name(FILE_INFO *info, const char **name);
int file_info_get_user_file_name(FILE_INFO *info, const char **name);
// folder + file name into path (OV_MAX_PATH bytes).
int file_info_get_file_path(FILE_INFO *info, char *path);
int file_info_get_origin_url(FILE_INFO *info, const char **url);
int file_info_get_origin_ref_url(FILE_INFO *info, const char **url);

// Size and geometry.
uint32_t compute_block_size(uint64_t file_size);
int to_range(const FILE_INFO *info, uint32_t block, RANGE *out);
int file_info_set_filesize(FILE_INFO *info, uint64_t size);
// A block size other than the one the size gives (a hub's, a config file's).
int file_info_set_geometry(FILE_INFO *info, uint32_t block_size);
uint64_t file_info_get_filesize(const FILE_INFO *info);
int file_info_filesize_is_valid(const FILE_INFO *info);
int file_info_filesize_change(FILE_INFO *info, uint64_t size);

// The source's version (FILE_INFO_VALIDATOR_*); a text longer than
// FILE_INFO_VALIDATOR_MAX, or an empty one, keeps none.
void file_info_set_validator(FILE_INFO *info, uint32_t kind, const char *text, uint32_t length);

// Content ids.
int file_info_set_cid(FILE_INFO *info, const uint8_t *cid);
int file_info_set_gcid(FILE_INFO *info, const uint8_t *gcid);
int file_info_invalid_cid(FILE_INFO *info);
int file_info_invalid_gcid(FILE_INFO *info);
int file_info_cid_is_valid(const FILE_INFO *info);
int file_info_gcid_is_valid(const FILE_INFO *info);
int file_info_get_shub_cid(const FILE_INFO *info, uint8_t *cid);
int file_info_get_shub_gcid(const FILE_INFO *info, uint8_t *gcid);
int get_file_3_part_cid(FILE_INFO *info, uint8_t *cid);
// The content id of the file at path, of size bytes, as the task computes
// it from its data; 0 or FILE_INFO_ERR_CID_READ.
int file_info_path_cid(const char *path, uint64_t size, uint8_t *cid);
int get_file_gcid(FILE_INFO *info, uint8_t *gcid);
int file_info_check_cid(FILE_INFO *info);
int file_info_check_gcid(FILE_INFO *info);

// Block hashes.
int file_info_set_hub_return_info(FILE_INFO *info, uint64_t size, uint32_t block_size,
                                  uint32_t hub_value, const uint8_t *hashes, uint32_t count);
int file_info_invalid_bcid(FILE_INFO *info);
// The hub's content ids and block hashes were disproved: they are forgotten,
// the block geometry follows the file size again and every written block is
// hashed anew.
int file_info_drop_hub_info(FILE_INFO *info);
int file_info_bcid_valid(const FILE_INFO *info);
uint32_t file_info_get_bcid_num(const FILE_INFO *info);
const uint8_t *file_info_get_bcid_buffer(const FILE_INFO *info);
int file_info_set_bcid_enable(FILE_INFO *info, uint32_t enabled);
int file_info_set_is_calc_bcid(FILE_INFO *info, uint32_t enabled);
int file_info_reset_bcid_info(FILE_INFO *info);
int file_info_is_all_checked(const FILE_INFO *info);
int file_info_block_is_checked(const FILE_INFO *info, uint32_t block);

// Ranges.
int file_info_add_check_done_range(FILE_INFO *info, const RANGE *range);
int file_info_delete_range(FILE_INFO *info, const RANGE *range);
int file_info_add_no_need_check_range(FILE_INFO *info, const RANGE *range);
int file_info_range_is_check(FILE_INFO *info, const RANGE *range);
int file_info_range_is_write(FILE_INFO *info, const RANGE *range);
int file_info_rangelist_is_write(FILE_INFO *info, const RANGE_LIST *list);
RANGE_LIST *file_info_get_checked_range_list(FILE_INFO *info);

// Progress.
int file_info_ia_all_received(FILE_INFO *info);
// Every byte of a file of known size is received (in memory or written).
bool file_info_whole_file_received(FILE_INFO *info);
uint32_t file_info_get_file_percent(FILE_INFO *info);
uint64_t file_info_get_download_data_size(FILE_INFO *info);
uint64_t file_info_get_writed_data_size(FILE_INFO *info);

// Block checks.
int add_check_block(FILE_INFO *info, uint32_t block);
int file_info_has_block_need_check(FILE_INFO *info);
int start_check_blocks(FILE_INFO *info);
// Gives the read-back buffer to the pool unless a read is in flight.
void file_info_release_read_buffer(FILE_INFO *info);
// Hashes the block from the receiver's buffers (plus extra ones) and handles
// the result; 0 passed, 6149 mismatch, 6147/6148 not checkable, 6150 left
// to file_info_finish_hashed_blocks.
int check_block(FILE_INFO *info, uint32_t block, LIST *extra);
// Handles the result of every block whose running hash the worker has
// finished; never waits.
void file_info_finish_hashed_blocks(FILE_INFO *info);
// Takes the newly put range's data into the running hashes of its blocks
// (disk mode, while blocks are hashed): queued on the hash worker, whose
// digest the block's check waits for.
void file_info_hash_arrival(FILE_INFO *info, const RANGE *range);
// Forgets every running hash: data they took may be gone or the blocks may
// have changed.
void file_info_forget_running_hashes(FILE_INFO *info);
// Returns once the hash worker is done with the record's running hashes (and
// so with the memory they read): before the record goes away.
void file_info_wait_running_hashes(FILE_INFO *info);
int file_info_notify_check(FILE_INFO *info, uint32_t block, int32_t passed);

// Data file.
int file_info_try_create_file(FILE_INFO *info);
int file_info_has_tmp_file(const FILE_INFO *info);
int file_info_file_is_create(const FILE_INFO *info);
int file_info_close_tmp_file(FILE_INFO *info);

// Temporary download files.
int is_excellent_filename(const char *name);
// Chooses the temporary name from the user name, the task's suggested name,
// the origin URL and the content-type suffix (either may be null), numbered
// away from existing files and from data files other downloads hold, and
// sets it with the suffix flag; a record that writes to disk claims the
// data file of the name it takes. 0, 6152 or 6157.
int file_info_decide_filename(FILE_INFO *info, const char *suggested_name, const char *suffix);

// The data file a download holds. Downloads of several processes may share
// a folder, each with a task list of its own: a name is claimed by making
// its data file exclusively (of two downloads that decide one name at once,
// one makes it and the other goes on to the next name), a partial file by
// opening it to continue; either is then locked for as long as the record
// keeps it. A locked data file is another download's: it is never claimed,
// continued or removed. The lock belongs to the record's own open of the
// file (flock): the file manager's opens and closes leave it alone, and it
// ends with the process.
// 0 when path is made and held; EEXIST when it is taken (a file stands
// there, or another download made it and holds it); a system error
// otherwise.
int file_info_claim_new(FILE_INFO *info, const char *path);
// 0 when the file at path is held to continue; ENOENT when there is none;
// EBUSY when another download holds it.
int file_info_claim_old(FILE_INFO *info, const char *path);
void file_info_release_claim(FILE_INFO *info);
// Removes the data file at path unless a download holds it (a leftover of
// a download that ended): 0 when removed or absent, EBUSY when held.
int file_info_delete_unheld(const char *path);
int file_info_cfg_path(const FILE_INFO *info, char *path);
int file_info_tmp_path(const FILE_INFO *info, char *path);
// Serialises the config file into out (ov_malloc'd, *length bytes).
int file_info_build_cfg(FILE_INFO *info, uint8_t **out, uint32_t *length);
// The same claiming only the written ranges of claimed.
int file_info_build_cfg_claiming(FILE_INFO *info, const RANGE_LIST *claimed, uint8_t **out,
                                 uint32_t *length);
// Forces the data file to storage and saves the config file: 1 when saved.
int file_info_save_to_cfg_file(FILE_INFO *info);
// Saves the config file claiming the written ranges of claimed, which the
// caller knows to be stored: 1 when saved.
int file_info_save_cfg_claiming(FILE_INFO *info, const RANGE_LIST *claimed);
// A config file write made now on the engine thread, claiming the written
// ranges of claimed, which a sync started now will store; the file thread
// installs it once that sync is over (file_info_cfg_job_install as the sync's
// after_sync), so that the engine thread never waits on the disk for it.
struct FILE_INFO_CFG_JOB;
int file_info_cfg_job_make(FILE_INFO *info, const RANGE_LIST *claimed, FILE_INFO_CFG_JOB **job);
// File thread: installs the job's config file when the sync stored the data
// (sync_result 0) and no newer write or delete of it came first.
void file_info_cfg_job_install(void *job, int32_t sync_result);
void file_info_cfg_job_free(FILE_INFO_CFG_JOB *job);
// Drops the config file writes still under way: they claim data now gone.
void file_info_cfg_drop_pending(FILE_INFO *info);
int file_info_load_from_cfg_file(FILE_INFO *info, const char *cfg_path);
// Whether the config file at cfg_path proves that the file at path is the
// whole download it describes: the config file knows the size and claims
// every byte of it, the file has that size and, where the config file holds
// the content id, that content id. 1 or 0.
int file_info_cfg_proves_file(const char *cfg_path, const char *path);
// The bytes a config file claims, and (file_size, when given) the size of
// the file it describes; 0 for both when it cannot be read.
uint64_t file_info_get_downsize_from_cfg_file(const char *cfg_path, uint64_t *file_size = nullptr);
// Removes what a finished download leaves beside its final file at path: its
// config file, which the engine keeps until the task is deleted, and a
// half-written replacement of it that a kill left.
void file_info_remove_finish_leftovers(const char *path);
// The origin URL a config file names: 1 and url (of size bytes), else 0.
int file_info_get_origin_url_from_cfg_file(const char *cfg_path, char *url, uint32_t size);
int file_info_delete_cfg_file(FILE_INFO *info);
int file_info_delete_tmp_file(FILE_INFO *info);
// Renames the data file: 0; 4222 when a file of the target name exists (it
// is left untouched), whether the data file is there or not; 2 when neither
// is; a system error otherwise.
int file_info_change_zorp_name(FILE_INFO *info);
// The final step of a finished task: the rename, then the config file is
// deleted and the suffix dropped. On failure both files stay as they are.
int file_info_finish_file(FILE_INFO *info);
// The same, but the config file stays (its path, of OV_MAX_PATH bytes, in
// cfg_path; empty when the files keep their names): it proves the final
// file to be this download's until the caller removes it.
int file_info_finish_file_keeping_cfg(FILE_INFO *info, char *cfg_path);
int file_info_decide_finish_filename(FILE_INFO *info);
int file_info_set_zorp_flag(FILE_INFO *info);
// The continue procedure for a task created to continue: 0 or 6159 (also
// when another download holds the data file: nothing of this task's is
// there to continue).
int file_info_open_old_file(FILE_INFO *info, const char *cfg_path);
// Block storage mode 3: drops from the written ranges every block whose data
// sit in no slot.
int file_info_adjust_writed_range_list(FILE_INFO *info);
// 1 unless the data file's blocks still have to be put in order (mode 3).
int file_info_is_block_order_finished(const FILE_INFO *info);
// Mode 3, once every block is written: moves the blocks into place, saving the
// config file after every step; done is called at the end. 0 started, 1
// already in order, or an error.
int file_info_put_blocks_in_order(FILE_INFO *info, file_info_order_cb done);

// Data path.
int file_info_put_data(FILE_INFO *info, const RANGE *range, char **buffer, uint32_t data_length,
                       uint32_t buffer_length);
int file_info_put_safe_data(FILE_INFO *info, const RANGE *range, char **buffer,
                            uint32_t data_length, uint32_t buffer_length);
int file_info_flush_data_to_file(FILE_INFO *info, int32_t all);
int file_info_flush_cached_buffer(FILE_INFO *info);

struct FILE_INFO_READ;
typedef void (*file_info_read_cb)(FILE_INFO *info, FILE_INFO_READ *request, int32_t result);
// A read-back request: the range's bytes go to destination (capacity bytes);
// data_length is set to the bytes delivered.
struct FILE_INFO_READ {
    RANGE range;
    char *destination;
    uint32_t capacity;
    uint32_t data_length;
    file_info_read_cb callback;
    void *user_data;
};
int file_info_read_data(FILE_INFO *info, FILE_INFO_READ *request);
int file_info_asyn_read_data_buffer(FILE_INFO *info, RANGE_DATA_BUFFER *node,
                                    fm_read_callback callback, void *user_data);
int file_info_get_range_data_buffer(FILE_INFO *info, uint32_t index, uint32_t count, LIST *out);
LIST *file_info_get_cache_range_buffer_list(FILE_INFO *info);
int file_info_vod_set_no_disk_mode(FILE_INFO *info);
int file_info_clear_all_recv_data(FILE_INFO *info);
int file_info_asyn_all_recv_data(FILE_INFO *info);
int file_info_delete_buffer_by_range(FILE_INFO *info, const RANGE *range);

// Records of the manager's task list: the 72-byte task info (written to the
// task store as is, little-endian), the full records that also hold a task's
// strings and arrays while it is new, the list entry, and their pools.
// Manager thread only.
#pragma once

#include "ov_api_errors.h"
#include <cstdint>

enum : int {
    DT_ERR_FILE_NAME_TAKEN = 102416,
    DT_ERR_BAD_FILE_INDEX = 102445,
};

enum : uint32_t {
    DT_TASK_INFO_SIZE = 72,
    DT_BT_SUB_FILE_SIZE = 24,
    DT_EIGENVALUE_SIZE = 20,
    DT_CID_SIZE = 20,
};

// Create types (low 4 bits of the flag word).
enum : uint32_t {
    DT_TYPE_URL = 0,
    DT_TYPE_BT = 1,
    DT_TYPE_CID = 2,
    DT_TYPE_GCID = 3,
    DT_TYPE_ED2K = 4,
    DT_TYPE_FILE = 5,
    DT_TYPE_LAN = 6,
    DT_TYPE_MAGNET = 7, // the link is kept as the URL; the eigenvalue is the info hash
    DT_TYPE_MAX = 7,
};

// Task states (bits 4-7); DT_STATE_DELETED is the deleted mark (bit 8).
enum : uint32_t {
    DT_STATE_WAITING = 0,
    DT_STATE_RUNNING = 1,
    DT_STATE_PAUSED = 2,
    DT_STATE_SUCCESS = 3,
    DT_STATE_FAILED = 4,
    DT_STATE_DELETED = 5,
};

// Flag word bits.
enum : uint16_t {
    DT_FLAG_TYPE_MASK = 0x000F,
    DT_FLAG_STATE_MASK = 0x00F0,
    DT_FLAG_DELETED = 0x0100,
    DT_FLAG_NAME_FIXED = 0x0200,
    DT_FLAG_NO_DISK = 0x0400,
    DT_FLAG_HAS_CID = 0x0800,
    DT_FLAG_HAS_REFERRER = 0x1000,
    DT_FLAG_HAS_USER_DATA = 0x2000,
    DT_FLAG_FULL = 0x4000,
    DT_FLAG_NAME_CONFIRMED = 0x8000,
};

// Change bits of a list entry: fields changed since the last save.
enum : uint32_t {
    DT_CHANGE_STATE = 0x01,
    DT_CHANGE_NAME = 0x02,
    DT_CHANGE_FILE_SIZE = 0x04,
    DT_CHANGE_DOWNLOADED = 0x08,
    DT_CHANGE_START_TIME = 0x10,
    DT_CHANGE_FINISH_TIME = 0x20,
    DT_CHANGE_FAILED_CODE = 0x40,
    DT_CHANGE_DELETED = 0x80,
};

#pragma pack(push, 4)
// P2SP tasks use url_length / referrer_length; BitTorrent tasks the same
// words as the count of selected files and the torrent path length.
struct DT_TASK_INFO {
    uint32_t task_id;
    uint16_t flags;
    uint8_t path_length;
    uint8_t name_length;
    uint16_t url_length;
    uint16_t referrer_length;
    uint32_t user_data_length;
    uint8_t eigenvalue[DT_EIGENVALUE_SIZE];
    uint64_t file_size;
    uint64_t downloaded_size;
    uint32_t start_time;
    uint32_t finish_time;
    uint32_t failed_code;
    uint32_t bt_file_count;
    uint32_t file_name_eigenvalue;
};
static_assert(sizeof(DT_TASK_INFO) == DT_TASK_INFO_SIZE, "task info is 72 bytes");

// A sub-file's state, as the core reports its file (0 not started yet,
// 1 downloading).
enum : uint16_t { DT_BT_FILE_DONE = 2, DT_BT_FILE_FAILED = 3 };

struct DT_BT_SUB_FILE {
    uint16_t file_index;
    uint16_t state; // DT_BT_FILE_*
    uint64_t file_size;
    uint64_t downloaded_size;
    uint32_t failed_code;
};
static_assert(sizeof(DT_BT_SUB_FILE) == DT_BT_SUB_FILE_SIZE, "sub-file is 24 bytes");
#pragma pack(pop)

// Full records: the info followed by heap strings (NUL-terminated, lengths in
// the info) and arrays. DT_FLAG_FULL in the info says which form a task has.
struct DT_P2SP_TASK_INFO {
    DT_TASK_INFO info;
    char *path;
    char *name;
    char *url;
    char *referrer;
    uint8_t *user_data;
    uint8_t cid[DT_CID_SIZE];
};

struct DT_BT_TASK_INFO {
    DT_TASK_INFO info;
    char *path;
    char *name;
    char *seed_path;
    uint8_t *user_data;
    uint16_t *file_indexes;    // ascending, info.url_length of them
    DT_BT_SUB_FILE *sub_files; // one per selected file, in index order
};

enum : uint32_t { DT_BT_RUNNING_SLOTS = 3 };

// Progress tracking of a running BitTorrent task with a compact record: its
// selected files and three slots for the files being watched (a free slot
// has file index 0xFFFF and size 1024). A torrent of thousands of files is
// not read from the store nor asked about file by file every second: the
// slots are, and the other files only while a slot is free.
struct DT_BT_RUNNING_FILE {
    uint32_t file_count;
    uint32_t done_count;
    uint16_t *file_indexes; // copy read from the store
    // One bit per selected file whose end (finished or failed) is stored: a
    // file may end between two refreshes without ever holding a slot.
    uint8_t *ended;
    // Where the next look for files to watch begins (a position among the
    // selected files), so that each look goes on where the last one stopped.
    uint32_t next;
    DT_BT_SUB_FILE slots[DT_BT_RUNNING_SLOTS];
};

struct DT_TASK {
    DT_TASK_INFO *info;
    uint32_t core_task; // the core engine's task while the task runs, else 0
    // The final file of a finished task, open while the player reads it;
    // -1 when none. Closed at the latest when the task is freed.
    int32_t read_fd;
    uint32_t store_offset; // current record in the task store; 0 before the first write
    uint32_t change_bits;
    // A state change the next save pass still has to report. Kept apart
    // from change_bits, which any write of the record clears (a name or
    // cid saved between two passes would otherwise swallow the report).
    uint32_t state_unreported;
    uint32_t stop_requested;
    uint32_t vod_stop_pending;
    uint32_t resume_after_vod;
    DT_BT_RUNNING_FILE *bt_running_file;
    uint32_t vod_mode[3];
    uint32_t ad_flag;
};

// Byte forms (little-endian) of the info and a sub-file.
void dt_encode_task_info(const DT_TASK_INFO *info, uint8_t *out);
void dt_decode_task_info(const uint8_t *in, DT_TASK_INFO *info);
void dt_encode_bt_sub_file(const DT_BT_SUB_FILE *file, uint8_t *out);
void dt_decode_bt_sub_file(const uint8_t *in, DT_BT_SUB_FILE *file);

int dt_init_slabs(void);
void dt_uninit_slabs(void);
// Zeroed objects. The two full-record allocators also enter the record into
// the record cache and return that failure (the record is then freed).
int dt_task_malloc(DT_TASK **out);
int dt_task_free(DT_TASK *task);
int dt_task_info_malloc(DT_TASK_INFO **out);
int dt_task_info_free(DT_TASK_INFO *info);
int dt_p2sp_task_malloc(DT_P2SP_TASK_INFO **out);
int dt_bt_task_malloc(DT_BT_TASK_INFO **out);
// A zeroed running file with its three slots free. Its free gives back the
// index copy too.
int dt_bt_running_file_malloc(DT_BT_RUNNING_FILE **out);
int dt_bt_running_file_free(DT_BT_RUNNING_FILE *file);

int dt_init_task(DT_TASK_INFO *info, DT_TASK **out);
void dt_uninit_task(DT_TASK *task);
// Frees a compact info, or a full record with its heap parts after taking it
// out of the record cache.
void dt_uninit_task_info(DT_TASK_INFO *info);

// Heap copy of length bytes plus a terminating zero (null for length 0).
int dt_copy_string(const char *text, uint32_t length, char **out);

// Fields.
inline uint32_t dt_info_type(const DT_TASK_INFO *info)
{
    return info->flags & DT_FLAG_TYPE_MASK;
}
inline bool dt_info_is_full(const DT_TASK_INFO *info)
{
    return (info->flags & DT_FLAG_FULL) != 0;
}
uint32_t dt_get_task_type(const DT_TASK *task);
uint32_t dt_get_task_state(const DT_TASK *task);
void dt_set_task_state(DT_TASK *task, uint32_t state);
void dt_set_task_change(DT_TASK *task, uint32_t bits);
void dt_set_task_file_size(DT_TASK *task, uint64_t size);
void dt_set_task_downloaded_size(DT_TASK *task, uint64_t size, int32_t save);
void dt_set_task_start_time(DT_TASK *task, uint32_t seconds);
void dt_set_task_finish_time(DT_TASK *task, uint32_t seconds);
void dt_set_task_failed_code(DT_TASK *task, uint32_t code);
// File size known and everything downloaded.
bool dt_is_task_complete(const DT_TASK *task);
// A listed VOD task: an id above 0x80000000 whose VOD mode is 0.
int32_t dt_is_vod_task(const DT_TASK *task);
int32_t dt_is_vod_task_no_disk(const DT_TASK *task);
int32_t dt_is_lan_task(const DT_TASK *task);

// The scheduler's "every task is saved" flag: 1 when nothing changed since
// the last save pass; every setter clears it.
extern uint8_t g_have_changed_task;

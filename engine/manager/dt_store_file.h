// The task store's file layer, shared by the record code, the loader and the
// recovery code: the open file with its read-ahead window, exact reads and
// writes, the record head and its structure check, and the companion files
// (".bak", ".tmp", ".old") beside the store.
#pragma once

#include <cstdint>

#include "dt_task_store.h"

namespace dt_store
{

enum : uint32_t {
    PATH_BUFFER_SIZE = 1024,
    // The store's path plus the longest suffix (".bak.tmp").
    COMPANION_SIZE = PATH_BUFFER_SIZE + 16,
    PART_COUNT = 6,
    READ_AHEAD_SIZE = 256 * 1024,
    TAKE_OVER_SLEEP_MS = 5,
    // Head and info: the fixed start of every record.
    RECORD_PREFIX = 80,
    // Writes up to this long are compared with what the store holds first
    // (the header's fields, a record's head and info); longer ones go as
    // they are.
    SAME_CHECK_MAX = 1024,
};

// Parts of a record's variable part, in file order.
enum : uint32_t {
    PART_PATH = 0,
    PART_NAME = 1,
    PART_URL = 2, // BitTorrent: torrent file path
    PART_REFERRER = 3,
    PART_USER_DATA_P2SP = 4,
    PART_CID = 5,
    PART_SEED = 2,
    PART_USER_DATA_BT = 3,
    PART_INDEXES = 4,
    PART_SUB_FILES = 5,
};

// Manager thread only. g_file_locked (dt_task_store.h) is the one flag other
// code may clear: a writer that finds a long operation on the files takes over.
struct STORE_STATE {
    char folder[PATH_BUFFER_SIZE - sizeof(DT_TASK_STORE_FILE_NAME) - 1];
    char path[PATH_BUFFER_SIZE];
    int32_t auto_start;
    int32_t fd;
    bool open;
    uint32_t last_access_ms;
    uint32_t append_pos;
    bool need_clear;
    uint32_t skipped;
    uint64_t walk_size; // the file's size as the sequential reader last saw it
    uint32_t backup_counter;
    bool running_cached;
    uint32_t running[DT_STORE_RUNNING_SLOTS];
    // Read-ahead window of the whole-file walks; any write drops it.
    uint8_t *window;
    uint64_t window_offset;
    uint32_t window_length;
    DT_STORE_DROP drop;
    uint32_t unknown_order_ids;
    bool order_rebuilt;
    bool damaged_kept;
    // Why the store as found was set aside at the start (DT_STORE_SET_ASIDE_*,
    // 0 when it was not), and whether the backup took its place.
    uint32_t set_aside;
    bool restored;
    int32_t lock_fd = -1; // the lock is not held
    // Live records as the lock file's count said at the start, when it said.
    bool expected_known;
    uint32_t expected_tasks;
    // Live records now, known from the end of a load on; the count last
    // written to the lock file; the tasks the last load put in the list.
    bool live_known;
    uint32_t live_tasks;
    uint32_t count_written;
    uint32_t loaded_tasks;
    // The store changed (a write, a cut, a new header) since its last sync.
    bool unsynced;
};

extern STORE_STATE g_store;

struct RECORD_HEAD {
    uint16_t valid;
    uint16_t crc;
    uint32_t length;
};

void stamp(void);
// A writer that finds a long operation working on the files takes over.
void take_over(void);
void drop_window(void);
int open_store(void);
void close_store(void);
uint64_t store_size(void);
// Reads exactly n bytes at offset, or GQM_ERR_STORE_READ.
int read_at(uint64_t offset, void *out, uint32_t n);
// read_at through the read-ahead window, for the walks over the whole file.
int read_walk(uint64_t offset, void *out, uint32_t n);
// Writes all n bytes at offset in one call, or GQM_ERR_STORE_WRITE.
int write_fd(int32_t fd, uint64_t offset, const void *data, uint32_t n);
// write_fd at the store, unless it holds those very bytes there already: the
// same bytes again change nothing, and are not written (nor synced).
int write_at(uint64_t offset, const void *data, uint32_t n);
// Keeps the first reason a write to the store failed (an errno value; any
// other code counts as EIO) for dt_get_task_store_write_error.
void note_write_error(int32_t reason);
// Lengths of the variable part's pieces as the info gives them.
void part_lengths(const DT_TASK_INFO *info, uint32_t *length);
// The record's structure: lengths within limits adding up to the content.
bool record_structure_ok(uint32_t content_length, const DT_TASK_INFO *info);
// Head and info of the record at offset, through the walk window.
int read_head_and_info(uint64_t offset, RECORD_HEAD *head, DT_TASK_INFO *info);
// The store's path plus a suffix, in buf (COMPANION_SIZE bytes).
const char *companion(char *buf, const char *suffix);
// Before anything rewrites a damaged store, a copy of it as found goes
// beside it (DT_TASK_STORE_DAMAGED_SUFFIX), once per start; only a regular
// file is copied (a FIFO or a device would never end), and its holes stay
// holes.
void keep_damaged_copy(void);
// keep_damaged_copy for a store about to be set aside or replaced: kept
// under a second name, without copying.
void keep_damaged_before_replace(void);
// Cuts the open store to keep bytes. The first time in a start the damaged
// store is moved aside whole (DT_TASK_STORE_DAMAGED_SUFFIX) and its first
// keep bytes become the store: a damaged tail of any length costs nothing
// to keep.
int keep_damaged_and_cut(uint64_t keep);
// The live record count changed by delta (a record appended or disabled). A
// lower count goes to the lock file at once, so that it never claims records
// the store lost; a higher one with the next sync.
void count_live_records(int32_t delta);
void write_live_count(void);
// A fresh file of the header region plus one spare byte, at fd.
int write_new_header(int32_t fd);
int open_private(const char *path, int32_t *fd);

} // namespace dt_store

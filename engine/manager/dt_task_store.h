// The task store "gqm_task_store.dat": the task id counter, the running
// list, the order list and one record per task version, appended only; an
// old version is disabled in place by its valid word, and a compaction copies
// the live records to a fresh file. All integers little-endian. The file
// holds cookies: it is created 0600.
//
// A record is trusted by its structure, never by its checksum: in-place
// updates of the info leave the checksum stale by design. Loading keeps every
// structurally good record and cuts the store at the first bad one, so that
// the file, the task map and the consistency check agree again; what was cut
// is reported by dt_get_task_file_dropped_tail.
#pragma once

#include <atomic>
#include <cstdint>

#include "dt_task_record.h"
#include "ov_api_errors.h"

enum : int {
    DT_ERR_NO_INDEX_ARRAY = 102446,
    DT_ERR_ORDER_COUNT = 102449,
    // A BitTorrent record longer than a record may be (too many selected
    // files for its strings): it is never written, since the reader would
    // take it, and every record behind it, for a damaged tail.
    DT_ERR_RECORD_TOO_LONG = 102450,
    // Another process holds the store's lock: it runs a manager on the same
    // folder, and two writers would spoil each other's records.
    DT_ERR_STORE_IN_USE = 102452,
};

enum : uint32_t {
    DT_STORE_HEADER_SIZE = 262220,
    DT_STORE_NEW_SIZE = 262221,
    DT_STORE_COUNTER_OFFSET = 8,
    DT_STORE_RUNNING_OFFSET = 12,
    DT_STORE_RUNNING_SLOTS = 16,
    DT_STORE_ORDER_COUNT_OFFSET = 76,
    DT_STORE_ORDER_IDS_OFFSET = 80,
    DT_RECORD_HEAD_SIZE = 8,
    DT_RECORD_MAX_CONTENT = 8331,
    DT_MAX_URL_LENGTH = 1023,
    DT_MAX_SEED_PATH_LENGTH = 1015,
    DT_MAX_USER_DATA_LENGTH = 5119,
    DT_STORE_IDLE_CLOSE_MS = 600000,
    DT_STORE_CLEAR_IDLE_MS = 300000,
    DT_STORE_CLEAR_SKIPPED = 50,
    DT_STORE_BACKUP_EVERY = 11,
};

#define DT_TASK_STORE_FILE_NAME "gqm_task_store.dat"
#define DT_TASK_STORE_LOCK_NAME "gqm_task_store.lock"
// A damaged store as the load found it, kept beside the store.
#define DT_TASK_STORE_DAMAGED_SUFFIX ".damaged"

// 1 while a backup, recovery or compaction works on the files; another writer
// that finds it set takes the store over (clears it).
extern std::atomic<uint8_t> g_file_locked;

// The folder of the store (the manager's system folder) and the
// system.task_auto_start setting that decides how saved states load.
void dt_set_task_store_options(const char *folder, int32_t task_auto_start);

// One process per store: an advisory lock on the lock file beside it, held
// from the task list's start to its end (the system drops it when the
// process dies). DT_ERR_STORE_IN_USE when another process holds it. The lock
// file also holds the count of the store's live records, outside the store,
// so that a store damaged beyond reading still tells how many tasks it lost.
int dt_lock_task_store(void);
void dt_unlock_task_store(void);

// Header region.
const char *dt_get_task_store_file_path(void);
int dt_create_task_file(void);
int dt_get_total_task_num_from_file(uint32_t *count);
int dt_save_total_task_num_to_file(uint32_t count);
const uint32_t *dt_get_running_tasks_from_file(void);
int dt_save_running_tasks_to_file(const uint32_t *ids);
uint32_t dt_get_order_list_size_from_file(void);
int dt_get_order_list_from_file(uint32_t *ids, uint32_t bytes);
int dt_save_order_list_to_file(uint32_t count, const uint32_t *ids);

// Records.
int dt_add_task_to_file(DT_TASK *task);
int dt_disable_task_in_file(DT_TASK *task);
int dt_save_task_to_file(DT_TASK *task);
int dt_get_task_crc_value(const DT_TASK *task, uint16_t *crc, uint32_t *length);

// Readers of one part of a task's current record: a static buffer per part,
// valid until that reader's next call; null when absent or unreadable.
const char *dt_get_task_file_path_from_file(DT_TASK *task);
const char *dt_get_task_file_name_from_file(DT_TASK *task);
const char *dt_get_task_url_from_file(DT_TASK *task);
const char *dt_get_task_ref_url_from_file(DT_TASK *task);
const uint8_t *dt_get_task_tcid_from_file(DT_TASK *task);
const char *dt_get_task_seed_file_from_file(DT_TASK *task);
const DT_BT_SUB_FILE *dt_get_task_bt_sub_file_from_file(DT_TASK *task, uint32_t i);
// Sub-file i of a BitTorrent task: from its full record in memory, else
// from the store (the static buffer above).
const DT_BT_SUB_FILE *dt_get_task_bt_sub_file(DT_TASK *task, uint32_t i);
uint16_t *dt_get_task_bt_need_dl_file_index_array(DT_TASK *task);
void dt_release_task_bt_need_dl_file_index_array(uint16_t *indexes);
// buffer holds at least the info's user data length.
int dt_get_p2sp_task_user_data_from_file(DT_TASK *task, uint8_t *buffer, uint32_t *length);
int dt_get_bt_task_user_data_from_file(DT_TASK *task, uint8_t *buffer, uint32_t *length);
int dt_set_task_bt_sub_file_to_file(DT_TASK *task, uint32_t i, const DT_BT_SUB_FILE *file);

// Rewriters: a new version of the record is appended and the old disabled.
int dt_save_p2sp_task_tcid_to_file(DT_TASK *task, const uint8_t *cid);
int dt_save_p2sp_task_path_to_file(DT_TASK *task, const char *path, uint32_t length);
int dt_save_p2sp_task_name_to_file(DT_TASK *task, const char *name, uint32_t length);
int dt_save_bt_task_name_to_file(DT_TASK *task, const char *name, uint32_t length);
int dt_save_p2sp_task_user_data_to_file(DT_TASK *task, const uint8_t *data, uint32_t length);
int dt_save_bt_task_user_data_to_file(DT_TASK *task, const uint8_t *data, uint32_t length);

// Whole file. The sequential reader hands out a static entry whose info is
// the static info; loading copies both.
DT_TASK *dt_get_task_from_file(void);
int dt_load_tasks_from_file(void);
int dt_load_order_list(void);
int dt_check_task_file(uint32_t live_records);
int dt_backup_file(void);
int dt_recover_file(void);
int dt_close_task_file(int32_t force);
// Forces what was written to storage. Writes are not synced one by one: the
// save pass calls this once at its end, so that a finished pass survives a
// power cut.
int dt_sync_task_file(void);
int32_t dt_is_task_file_need_clear_up(void);
int dt_clear_task_file_impl(void);

// What the last load cut from the end of the store: the offset of the first
// bad record, the bytes dropped from there, and why (GQM_ERR_BAD_RECORD for a
// record whose structure does not hold, GQM_ERR_STORE_READ for a record cut
// short). Zeroes when the store was whole.
struct DT_STORE_DROP {
    uint32_t offset;
    uint64_t bytes;
    int32_t reason;
};
void dt_get_task_file_dropped_tail(DT_STORE_DROP *drop);
// The order list ids of the last load that named no loaded task.
uint32_t dt_get_order_list_unknown_ids(void);

// Why the store found at the start was set aside (to ".old"): its header is
// not a task store's (a wrong version, zeroes, other bytes), it ends inside
// its header, it is no regular file (a FIFO, a device, a link to one), or it
// is missing while its backup or the count of its tasks says it existed.
enum : uint32_t {
    DT_STORE_SET_ASIDE_NONE = 0,
    DT_STORE_SET_ASIDE_BAD_HEADER = 1,
    DT_STORE_SET_ASIDE_SHORT_HEADER = 2,
    DT_STORE_SET_ASIDE_NOT_REGULAR = 3,
    DT_STORE_SET_ASIDE_MISSING = 4,
};

// What the start and the load found damaged, for the host to tell once: the
// store set aside, whether the backup took its place, the tail cut, order
// list ids that named no task, an order list whose count could not be read
// (the order is rebuilt from the records then), whether a copy of the store
// as found was kept beside it, and the tasks lost: the live records the lock
// file counted at the last run's end (or its last save) that the list did not
// get back (lost_known false when the lock file held no count). Read once
// the load has ended.
struct DT_STORE_DAMAGE {
    uint32_t set_aside;
    bool restored;
    DT_STORE_DROP drop;
    uint32_t unknown_order_ids;
    bool order_rebuilt;
    bool kept;
    bool lost_known;
    uint32_t tasks_lost;
};
void dt_get_task_store_damage(DT_STORE_DAMAGE *damage);
// The load put tasks (all of the task map) in the list: the count of live
// records is known from now on and goes to the lock file, so that the next
// start measures its losses against this list, not against older ones.
void dt_note_loaded_tasks(uint32_t tasks);

// The system's reason (an errno value) for the first write to the store that
// failed since the last clear; 0 when every write went through. Any thread:
// a command whose changes could not be stored must not claim them.
int32_t dt_get_task_store_write_error(void);
void dt_clear_task_store_write_error(void);

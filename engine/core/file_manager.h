// The file manager: the open data file of a task, every access to it done
// asynchronously on the file reactor (open, write lists of received buffers,
// read ranges back, resize, close). Operations queue per file; at most one
// write and one read per file are in flight. Completions run on the engine
// thread.
//
// Two variants, chosen by the object's block storage mode: the range variant
// writes each range at its own offset and merges neighbouring writes (mode 0,
// every new task); the block-slot variant stores whole hash blocks in disk
// slots of one block size each, recorded in a slot index that the task config
// file carries (tasks continued in a non-zero mode). Mode 1 fills slots in
// arrival order; mode 3 places each block in its own slot where it can and is
// put in order at the end (fm_reorder_blocks).
#pragma once

#include <cstdint>

#include "data_receiver.h"
#include "ov_file.h"
#include "ov_list.h"

enum : int {
    FM_ERR_SLOT_INDEX = 6244,  // block slot index invalid (block storage modes)
    FM_ERR_SHORT_IO = 6245,    // short read or write
    FM_ERR_UNAVAILABLE = 6246, // refused while closing, or a read of a block that holds no slot
    FM_ERR_WRITE_CANCELLED = 6247,
    FM_ERR_READ_CANCELLED = 6248,
    FM_ERR_SLOTS_FULL = 6250, // no free slot, or a second slot for a block
    FM_ERR_OPEN_AFTER_CLOSE = 6251,
    FM_ERR_MOVE_WRITE = 108, // a block could not be written to its new slot
    FM_ERR_MOVE_READ = 109,  // a block could not be read from its slot
};

enum : uint32_t {
    FM_MAX_NAME = 504,
    FM_MAX_FOLDER = 512,
    FM_NO_BLOCK = 0xFFFFFFFFu,      // no parked block / no vacant slot / a slot never used
    FM_VACATED_BLOCK = 0xFFFFFFFEu, // the block number of a slot that was vacated
};

struct TMP_FILE;

typedef void (*fm_open_callback)(TMP_FILE *file, void *user_data, int32_t result);
// list holds the caller's RANGE_DATA_BUFFER nodes (their buffers are back in
// the pool); the caller frees the nodes; the list itself belongs to the file
// manager.
typedef void (*fm_write_callback)(TMP_FILE *file, void *user_data, LIST *list, int32_t result);
typedef void (*fm_read_callback)(TMP_FILE *file, void *user_data, RANGE_DATA_BUFFER *node,
                                 int32_t result, uint32_t bytes_read);
typedef void (*fm_close_callback)(TMP_FILE *file, void *user_data, int32_t result);
typedef void (*fm_sync_callback)(TMP_FILE *file, void *user_data, int32_t result);
// After every step of the reorder (finished 0, result 0) and once at the end
// (finished 1).
typedef void (*fm_reorder_callback)(TMP_FILE *file, void *user_data, int32_t result,
                                    int32_t finished);

struct TMP_FILE {
    char file_name[FM_MAX_NAME + 1];
    uint32_t name_length;
    char folder[FM_MAX_FOLDER];
    uint32_t folder_length;
    uint64_t file_size;
    uint64_t new_size; // of a pending resize
    int32_t handle;    // -1 until opened
    LIST read_queue;
    LIST write_queue;
    fm_close_callback close_callback;
    void *close_user_data;
    uint32_t created;
    uint32_t closing;
    uint32_t writing;
    uint32_t reading;
    uint32_t reopening;
    uint32_t creating;
    uint32_t open_msg_id;
    uint32_t close_posted;
    uint32_t mode;
    // Range variant: the writes in flight go out as one gathered write of
    // their buffers; the pieces stay here until it completes.
    uint32_t flight_ops; // write-queue operations in flight (from the head)
    OV_FILE_PIECE *pieces;
    OV_FILE_PIECES gather;
    // Writes leave their data in the system's cache; one sync now and then
    // stores everything written before it (see fm_sync_file, fm_start_sync).
    uint64_t unsynced_bytes; // written and not yet forced to storage
    uint32_t last_sync_ms;   // when the last sync started
    uint32_t write_syncs;    // the write in flight forces the file to storage
    uint32_t syncing;        // a sync started by fm_start_sync runs beside the writes
    uint64_t sync_covers;    // the unsynced bytes that sync stores
    fm_sync_callback sync_callback;
    void *sync_user_data;
    // The creator's completion, called again after a resize.
    fm_open_callback open_callback;
    void *open_user_data;
    // Block-slot variant: geometry and the slot index. Slot N (just past the
    // last) is the spare slot that holds the parked block during a reorder.
    uint32_t block_size;
    uint32_t block_count; // N
    uint32_t last_block_length;
    uint32_t used_slots;
    uint32_t parked_block;
    uint32_t vacant_slot;
    uint32_t *slots; // N pairs: block number, in-use flag
    fm_reorder_callback reorder_callback;
    void *reorder_user_data;
};

// Settings read at start.
int init_file_manager_module(void);
int uninit_file_manager_module(void);
// File objects not yet freed (a close frees its object when it completes).
uint32_t fm_live_file_count(void);

// Creates the object of the variant for mode and starts opening folder +
// name (created when absent, sized to size).
int fm_create_file_struct(const char *file_name, const char *folder, uint64_t size, void *user_data,
                          fm_open_callback callback, TMP_FILE **out, uint32_t mode);
int fm_init_file_info(TMP_FILE *file, uint64_t size, uint32_t block_size);
// Takes every node of list (which ends empty).
int fm_file_write_buffer_list(TMP_FILE *file, LIST *list, fm_write_callback callback,
                              void *user_data);
// Fills node->buffer with node->data_length bytes from unit node->index.
int fm_file_asyn_read_buffer(TMP_FILE *file, RANGE_DATA_BUFFER *node, fm_read_callback callback,
                             void *user_data);
int fm_file_syn_read_buffer(TMP_FILE *file, RANGE_DATA_BUFFER *node);
int fm_change_file_size(TMP_FILE *file, uint64_t size, void *user_data, fm_open_callback callback);
// The object is freed after the completion.
int fm_close(TMP_FILE *file, fm_close_callback callback, void *user_data);
int fm_file_is_created(const TMP_FILE *file);
// Written data not yet forced to storage: the config file may claim only
// what is stored, so its writers sync first (fm_sync_file) or wait for the
// next write that syncs (1 here turns to 0 when that write completes).
int fm_has_unsynced_data(const TMP_FILE *file);
// Forces everything written so far to storage (blocking; nothing to do
// when no write is unsynced); the system's error, or 0.
int fm_sync_file(TMP_FILE *file);
// Range files are not forced to storage by their writes (only while closing):
// their owner syncs them now and then beside the writes, so that a disk slower
// than the network never holds the writes up. Due when none runs, written
// data is unsynced and the last one started a second ago or more, or 128 MiB
// or more are unsynced.
int fm_sync_due(const TMP_FILE *file);
// Starts a sync of everything written so far on a file thread; writes go on
// meanwhile. after_sync (when not null) runs on that file thread once the
// sync is over, with its result; then the callback gets the result on the
// engine thread (0: every write completed before this call is stored).
// FM_ERR_UNAVAILABLE when not due.
int fm_start_sync(TMP_FILE *file, void (*after_sync)(void *arg, int32_t result), void *after_arg,
                  fm_sync_callback callback, void *user_data);
// folder + name into path (OV_MAX_PATH bytes).
int fm_get_file_full_path(const TMP_FILE *file, char *path);

// The slot index in the config file (block-slot objects only; range-variant
// objects write and read nothing): N, used slots, parked block, vacant slot and
// N pairs (block number, in-use flag), little-endian.
uint32_t fm_cfg_block_index_length(const TMP_FILE *file);
// Writes the index at *at (fm_cfg_block_index_length bytes); 6244 when more
// slots are used than there are blocks.
int fm_flush_cfg_block_index_array(TMP_FILE *file, char **at, int32_t *left);
// Takes the index from a config file (after fm_init_file_info gave the
// geometry); 6244 unless it fits the object and the data file is long enough.
int fm_load_cfg_block_index_array(TMP_FILE *file, const uint8_t *data, uint32_t length);
int fm_check_cfg_block_index_array(TMP_FILE *file);
// 1 when the block's data sit in a slot (its own, another, or the spare).
int fm_block_has_slot(const TMP_FILE *file, uint32_t block);
// 1 when every slot holds a block.
int fm_all_slots_in_use(const TMP_FILE *file);
// 1 for modes other than 3; in mode 3 when every used slot holds its own
// block and no reorder step is pending.
int fm_is_block_order_finished(const TMP_FILE *file);
// Mode 3: moves every block into its own slot, one block per step through the
// spare slot, after the queued writes. 0 started, 1 already in order, or an
// error; the callback runs after each step and at the end.
int fm_reorder_blocks(TMP_FILE *file, fm_reorder_callback callback, void *user_data);

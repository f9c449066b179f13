// Pieces of the VOD data manager shared between its source files. Engine
// thread only.
#pragma once

#include <cstdint>

#include "data_receiver.h"
#include "ov_list.h"
#include "ov_range.h"
#include "pipe_interface.h"
#include "vod_data_manager.h"

struct DATA_MANAGER;
struct BT_DATA_MANAGER;

enum : uint32_t {
    VDM_UNIT = 16384,
    VDM_DEFAULT_BUFFER_UNITS = 640, // 10 MiB
    VDM_MIN_BUFFER_BYTES = 0x200000,
    VDM_MAX_CLASS_UNITS = 10,
    VDM_TIMER_MS = 30,
    VDM_MAX_WAIT_MS = 50,
    VDM_MAX_WAITING_UNITS = 10, // disk reads stop once more are in flight
    VDM_MAX_HEAD_UNITS = 30,
    VDM_DEFAULT_BUFFER_TIME = 10, // seconds
    VDM_POSITION_ENTRIES = 2,
};

enum VDM_ENTRY_STATE : uint32_t {
    VDM_ENTRY_DATA = 1,    // holds the unit's data
    VDM_ENTRY_READING = 2, // a disk read into it is in flight
};

// One buffered unit. The node comes first so that the entry can be handed
// out where buffer nodes are expected.
struct VDM_ENTRY {
    RANGE_DATA_BUFFER node;
    uint32_t state; // VDM_ENTRY_STATE
};

struct VDM_READ {
    uint32_t pending;
    uint64_t start;
    uint64_t length; // also kept after completion: a read that continues is recognised by it
    char *buffer;
    vdm_read_callback callback;
    void *record;
    uint32_t wait_ms;
    uint32_t issued_ms;
};

struct VOD_DATA_MANAGER {
    GQ_TASK *task; // null while free
    uint32_t file_index;
    uint32_t generation; // changes with every release: late disk reads see it
    uint32_t timer;
    LIST entries;            // VDM_ENTRY *, sorted by unit
    RANGE_LIST buffered;     // units whose entry holds data
    RANGE_LIST index_ranges; // from the media index parser
    RANGE_LIST waiting;      // disk reads in flight
    RANGE emergency;         // set in the task's data manager; num 0 when none
    RANGE window;
    uint64_t play_pos;
    VDM_READ read;
    uint32_t buffering;
    uint32_t bit_rate; // bits per second, 0 unknown
    uint32_t cdn_decision;
    uint32_t cdn_unchanged; // decisions in a row equal to the last applied one
};

// Tunables read at module start and set by the API.
struct VDM_SETTINGS {
    uint32_t buffer_units;   // VOD buffer size in units
    uint32_t buffer_time;    // seconds
    uint32_t window_to_move; // vod.window_num_to_move, tenths
    uint32_t min_down;       // vod.min_down_window, tenths
    uint32_t head_units;     // index head size, shared by all tasks
};
VDM_SETTINGS *vdm_settings(void);

// The VOD memory and its buffer pool.
int vdm_memory_take(void);
void vdm_memory_return(void);
bool vdm_memory_held(void);
// length rounded up to whole units (1 to 10); size gets the buffer's size.
int vdm_pool_get(uint32_t length, char **buffer, uint32_t *size);
void vdm_pool_free(char *buffer, uint32_t size);

// Rules on sizes and positions (64-bit throughout).
// Bytes per second for the window and the CDN decision: the bit rate, or a
// guess from the file size.
uint64_t vdm_window_rate(uint32_t bit_rate, uint64_t file_size);
// Bytes per second for the emergency range: the bit rate, or 64 KiB/s.
uint64_t vdm_dispatch_rate(uint32_t bit_rate);
uint64_t vdm_get_buffering_windows_size(uint32_t bit_rate, uint64_t file_size);
// The emergency range from the contiguous end e (bytes). block: the check
// block size of a data-checking task (0 otherwise); no_disk caps it to the
// VOD buffer.
RANGE vdm_get_em_range_by_continue_pos(uint64_t e, uint64_t play_pos, uint64_t window_end,
                                       uint64_t file_size, uint64_t rate, uint32_t block,
                                       bool no_disk);
// The byte just past the run of list that contains pos (pos when none),
// at most file_size.
uint64_t vdm_contiguous_end(const RANGE_LIST *list, uint64_t pos, uint64_t file_size);
// (e - play_pos) x 100 / (rate x buffer time), see the buffer percent call.
uint32_t vdm_percent(uint64_t e, uint64_t play_pos, uint64_t rate, uint32_t buffer_time);

// Managers.
VOD_DATA_MANAGER *vdm_find_by_task(GQ_TASK *task);
// The data manager of a URL task; null for other kinds.
DATA_MANAGER *vdm_task_dm(GQ_TASK *task);

// What a VOD data manager reads: a URL task's data manager (dm), or one file
// of a BitTorrent task (bdm and the file index). Only a URL task checks
// blocks, plays without disk and uses CDN sources.
struct VDM_SOURCE {
    DATA_MANAGER *dm;
    BT_DATA_MANAGER *bdm;
    uint32_t file_index;
};
// false when the task is served by neither.
bool vdm_task_source(GQ_TASK *task, uint32_t file_index, VDM_SOURCE *out);
bool vdm_source_of(const VOD_DATA_MANAGER *m, VDM_SOURCE *out);
uint64_t vdm_source_file_size(const VDM_SOURCE &s);
// The file's name, null when unknown.
const char *vdm_source_file_name(const VDM_SOURCE &s);
int vdm_source_get_range_data_buffer(const VDM_SOURCE &s, uint32_t index, uint32_t count,
                                     LIST *out);
bool vdm_source_range_is_write(const VDM_SOURCE &s, const RANGE &range);
int vdm_source_asyn_read(const VDM_SOURCE &s, RANGE_DATA_BUFFER *node,
                         pipe_read_data_callback callback, void *user);
int vdm_source_set_emerge_rangelist(const VDM_SOURCE &s, const RANGE_LIST *ranges);
void vdm_source_set_vod_mode(const VDM_SOURCE &s, uint32_t on);
int vdm_period_dispatch(VOD_DATA_MANAGER *m, bool force);
// The play position table: the task's entry, taking a free one when asked.
struct VDM_POSITION {
    uint32_t task_id; // 0 when free
    uint64_t play_pos;
    uint64_t file_size;
};
VDM_POSITION *vdm_position_entry(uint32_t task_id, bool take);
uint32_t vdm_used_positions(void);

// The buffer entries (vdm_buffers.cpp).
int vdm_buffers_init(void);
void vdm_buffers_uninit(void);
// Drops the entries whose unit is outside keep (every entry when keep is
// null), only within only when given; their units leave the buffered and
// waiting lists.
void vdm_drop_units(VOD_DATA_MANAGER *m, const RANGE_LIST *keep, const RANGE *only);
// Copies a received buffer's units in; 0 when every unit is now buffered.
int vdm_add_buffer(VOD_DATA_MANAGER *m, const RANGE_DATA_BUFFER *node, uint64_t file_size);
// Copies what the task holds in memory of wanted; copied units go to copied
// (when given).
void vdm_copy_received(VOD_DATA_MANAGER *m, const VDM_SOURCE &src, const RANGE_LIST *wanted,
                       RANGE_LIST *copied);
// Reads wanted units that are on disk, unit by unit, while few are in flight.
void vdm_read_from_disk(VOD_DATA_MANAGER *m, const VDM_SOURCE &src, const RANGE_LIST *wanted,
                        uint64_t file_size);
// Disk reads not yet called back, of every manager. Each one's completion
// reaches its manager, so the module may only stop while none is in flight
// (the engine stops it after its loop ended, when none can come back).
uint32_t vdm_disk_reads_in_flight(void);
// Copies the buffered bytes of the pending read into the caller's buffer.
void vdm_write_data_buffer(VOD_DATA_MANAGER *m);
int vdm_append_buffered(VOD_DATA_MANAGER *m, const RANGE *range, LIST *out);
// The buffered bytes of the first units, at their places in out.
void vdm_head_bytes(VOD_DATA_MANAGER *m, uint8_t *out, uint32_t units);

// Reads (vod_data_manager.cpp).
// Completes the pending read with result (nothing when none is pending).
void vdm_complete_read(VOD_DATA_MANAGER *m, int32_t result);
// The pending read's units, within the file.
RANGE vdm_read_range(const VOD_DATA_MANAGER *m, uint64_t file_size);
// Every unit of the range buffered, and checked where the task checks data.
bool vdm_range_ready(VOD_DATA_MANAGER *m, const VDM_SOURCE &src, const RANGE &range);
// Serves the pending read when it is not buffering and its data are ready.
void vdm_serve_if_ready(VOD_DATA_MANAGER *m);
// Fails the pending read with 18536 once its wait limit passed.
void vdm_check_wait(VOD_DATA_MANAGER *m);
void vdm_release(VOD_DATA_MANAGER *m);

// The range dispatcher: which ranges each pipe of a task fetches next. Each
// download task owns one. Periodically, and at once when asked, it looks at
// what its owner (the task's data manager) still needs, at the error blocks
// that must be fetched again and at every pipe of the task's connect managers,
// and hands out ranges through the pipes' change-range operation. A play
// (VOD) task uses variants that serve the front of the file first and size
// ranges by each pipe's speed. The dispatcher owns no data. Engine thread only.
#pragma once

#include <cstdint>

#include "ov_range.h"

struct CONNECT_MANAGER;
struct CORRECT_MANAGER;
struct DATA_PIPE;
struct RESOURCE;

// The owner's operations and the user data passed to each.
struct DS_DATA_INFO {
    uint64_t (*get_file_size)(void *user); // 0 while unknown
    uint32_t (*is_only_origin)(void *user);
    uint32_t (*is_origin_resource)(void *user, RESOURCE *resource);
    // Fill out with the urgent ranges (unfinished ranges); 1 when they changed.
    int32_t (*get_priority_ranges)(void *user, RANGE_LIST *out);
    int32_t (*get_unfinished_ranges)(void *user, RANGE_LIST *out);
    // The correct manager holding the error blocks; null when there are none.
    CORRECT_MANAGER *(*get_error_blocks)(void *user);
    uint32_t (*is_play_mode)(void *user);
    // Units in one of the owner's hash blocks (0 or a null operation: none).
    // Outside play mode, ranges split and pieces end on block boundaries, so
    // that each block comes from one pipe in order and is hashed as it
    // arrives instead of being read back.
    uint32_t (*get_block_units)(void *user);
    void *user;
};

enum : uint32_t {
    DS_NONE = 0xFFFFFFFFu, // first unit and its time when unset
    DS_TIMER_PERIODIC = 10,
    DS_TIMER_IMMEDIATE = 11,
};

struct DISPATCHER {
    DS_DATA_INFO owner;
    CONNECT_MANAGER *connect_manager;
    RANGE_LIST started_units; // first units handed out (every range in play mode)
    RANGE_LIST crowded_units; // started units that three or more ranges start at
    RANGE_LIST play_duplicate_ranges;
    RANGE_LIST play_started_units;
    uint32_t usable_pipes; // found by the last play pass
    uint32_t first_unit;
    uint32_t first_unit_time;
    uint32_t periodic_timer; // message id; 0 when none
    uint32_t immediate_timer;
};

// Settings (read at module start; a missing key gets its default).
struct DS_SETTINGS {
    uint32_t interval_s;       // dispatcher.dispatcher_time_interval_s
    uint32_t min_block;        // dispatcher.min_dispatch_block_num
    uint32_t min_alloc_items;  // dispatcher.min_alloc_dispatch_item_num
    uint32_t vod_once_alloc_s; // dispatcher.vod_once_alloc_time
    uint32_t vod_first_wait;   // dispatcher.vod_first_wait_time (periods)
    uint32_t max_wait_s;       // dispatcher.max_wait_time
};

int init_dispatcher_module(void);
int uninit_dispatcher_module(void);
const DS_SETTINGS *ds_settings(void);

int ds_init_dispatcher(DISPATCHER *ds, const DS_DATA_INFO *owner, CONNECT_MANAGER *cm);
int ds_unit_dispatcher(DISPATCHER *ds);
// Periodic timer plus one pass at once.
int ds_start_dispatcher(DISPATCHER *ds);
int ds_stop_dispatcher(DISPATCHER *ds);
// A one-shot pass, unless one is pending already.
int ds_start_dispatcher_immediate(DISPATCHER *ds);

// One pass: the connect step, then the pass the task's situation calls for.
int ds_do_dispatch(DISPATCHER *ds);
int ds_dispatch_at_no_filesize(DISPATCHER *ds);
int ds_dispatch_at_origin_res(DISPATCHER *ds);
int ds_dispatch_at_muti_res_nomal(DISPATCHER *ds);
int ds_dispatch_at_muti_res_vod(DISPATCHER *ds);

// A pipe finished its range: a new range for that pipe alone.
int ds_dispatch_at_pipe(DISPATCHER *ds, DATA_PIPE *pipe);
int ds_dispatch_at_pipe_normal(DISPATCHER *ds, DATA_PIPE *pipe);
int ds_dispatch_at_pipe_vod(DISPATCHER *ds, DATA_PIPE *pipe);

// 1 when the pipe took the range (a null pipe or empty range counts as taken).
int ds_assigned_range_to_pipe(DATA_PIPE *pipe, const RANGE *range);
// A play pipe's allowance in units: vod_once_alloc_time seconds at its speed.
uint32_t ds_pipe_allowance(const DATA_PIPE *pipe);

// The common head of every data pipe record: one connection fetching data
// from one resource. Each kind's pipe starts with this head, followed by its
// own part. The pipe's range bookkeeping (dp_) stores ranges in the owner's
// dispatcher units and converts them through the pipe interface, so a pipe
// of a BitTorrent task can work in its own units.
#pragma once

#include <cstdint>

#include "ov_range.h"

struct RESOURCE;
struct PIPE_INTERFACE;
struct BT_RANGE;

enum : uint32_t {
    PIPE_KIND_P2P = 201,
    PIPE_KIND_HTTP = 202,
    PIPE_KIND_FTP = 203,
    PIPE_KIND_BT = 204,
    PIPE_KIND_EMULE = 205,
};

enum : uint32_t {
    PIPE_STATE_IDLE = 0,
    PIPE_STATE_CONNECTING = 1,
    PIPE_STATE_CONNECTED = 2,
    PIPE_STATE_CHOKED = 3,
    PIPE_STATE_DOWNLOADING = 4,
    PIPE_STATE_FAILED = 5,
};

enum : uint32_t { PIPE_NO_ACTIVITY = 0xFFFFFFFF };

struct DATA_PIPE {
    uint32_t kind;
    uint32_t state_time; // engine clock when the pipe last entered state 1, 3 or 4
    uint32_t speed;      // bytes per second
    uint32_t score;
    uint32_t low_speed_strikes;
    uint32_t peak_speed;
    uint32_t supports_ranges;
    uint32_t connection_reuse; // can move to another range without reconnecting
    uint32_t state;
    RANGE_LIST can_download_ranges; // dispatcher units
    RANGE_LIST uncomplete_ranges;   // requested, not yet received; dispatcher units
    RANGE dispatch_range;           // dispatcher units; num 0: none
    RANGE correction_range;
    uint32_t withdraw_mark;
    uint32_t buffer_failure;
    uint32_t activity_time; // engine clock; PIPE_NO_ACTIVITY at creation
    uint32_t delivered;     // the owner took data from the pipe since it opened
    uint64_t new_bytes;     // bytes of them it kept as new (not held already)
    RESOURCE *resource;
    PIPE_INTERFACE *interface; // null for a pipe without an owner task
    void *owner;               // the owner's data manager (P2SP or BitTorrent)
};

int init_pipe_info(DATA_PIPE *pipe, uint32_t kind, RESOURCE *resource, void *owner);
int uninit_pipe_info(DATA_PIPE *pipe);
// Pipes initialised and not yet uninitialised. A closing pipe counts until
// its last socket operation came back and it was destroyed.
uint32_t dp_live_pipe_count(void);
int pipe_set_err_get_buffer(DATA_PIPE *pipe, uint32_t failed);
uint32_t pipe_is_err_get_buffer(const DATA_PIPE *pipe);
int dp_set_pipe_interface(DATA_PIPE *pipe, PIPE_INTERFACE *interface);

// Ranges below are given in pipe units and stored in dispatcher units.
// {0, 0} when none is assigned.
int dp_get_download_range(DATA_PIPE *pipe, RANGE *out);
int dp_set_download_range(DATA_PIPE *pipe, const RANGE *range);
int dp_clear_download_range(DATA_PIPE *pipe);
// BitTorrent pipes keep their dispatch range in their own units.
int dp_set_bt_download_range(DATA_PIPE *pipe, const RANGE *range);
int dp_clear_bt_download_range(DATA_PIPE *pipe);
// Padding units into the torrent's byte space, through the pipe interface's
// range switch: 64-bit, as torrents reach past 4 GiB.
int dp_switch_range_2_bt_range(DATA_PIPE *pipe, const RANGE *range, BT_RANGE *out);

int dp_add_can_download_ranges(DATA_PIPE *pipe, const RANGE *range);
// Bytes of the torrent, as the units they wholly cover; adds only what the
// BitTorrent data manager still needs, else succeeds unchanged.
int dp_add_bt_can_download_ranges(DATA_PIPE *pipe, const BT_RANGE *range);
uint32_t dp_get_can_download_ranges_list_size(const DATA_PIPE *pipe);
int dp_clear_can_download_ranges_list(DATA_PIPE *pipe);

int dp_add_uncomplete_ranges(DATA_PIPE *pipe, const RANGE *range);
int dp_delete_uncomplete_ranges(DATA_PIPE *pipe, const RANGE *range);
// {0, 0} and success when the list is empty.
int dp_get_uncomplete_ranges_head_range(DATA_PIPE *pipe, RANGE *out);
uint32_t dp_get_uncomplete_ranges_list_size(const DATA_PIPE *pipe);
int dp_clear_uncomplete_ranges_list(DATA_PIPE *pipe);
// Trims the unfinished list to what the can-download list holds.
int dp_adjust_uncomplete_2_can_download_ranges(DATA_PIPE *pipe);

uint32_t dp_get_pipe_file_index(const DATA_PIPE *pipe);
// The task that owns the pipe; null without an interface.
void *dp_get_task_ptr(const DATA_PIPE *pipe);

// The VOD data manager: serves a player's reads of a file still downloading.
#pragma once

#include <cstdint>

#include "ov_errors.h"
#include "tm_post.h"

struct GQ_TASK;
struct LIST;
struct RANGE;
struct RANGE_DATA_BUFFER;

// Status codes (the 18432 family). The numbers are API.
enum : int {
    VDM_ERR_EMPTY_READ = 18532,       // read of length 0, or the file size is unknown
    VDM_ERR_NOTHING_BUFFERED = 18533, // nothing of a range is buffered
    VDM_ERR_ALREADY_PENDING = 18534,  // this read is pending already
    VDM_ERR_SUPERSEDED = 18535,       // a newer read took its place, or its manager was released
    VDM_ERR_NOT_SERVED = 18537,       // task kind not served, or file size unknown
    VDM_ERR_TASK_GONE = 18540,        // task gone or failed
    VDM_ERR_INDEX_PARSED = 18541,
    VDM_ERR_MEMORY_HELD = 18543,  // the VOD memory is taken already
    VDM_ERR_BUFFER_SMALL = 18544, // VOD buffer size below 2 MiB
    VDM_ERR_NO_MANAGER = 18545,   // the task has no VOD data manager
    VDM_ERR_NO_BIT_RATE = 18548,
};

// Posted records of the API's VOD calls.
struct VDM_READ_CALL {
    TM_CALL head;
    uint32_t task_id;
    uint32_t file_index;
    uint64_t start;
    uint64_t length;
    char *buffer;
    uint32_t wait_ms;
};

// Calls that name a task and write one answer: option and out as the call has them.
struct VDM_TASK_CALL {
    TM_CALL head;
    uint32_t task_id;
    uint32_t option;
    void *out;
};

// The two setters, posted without waiting.
struct VDM_VALUE_CALL {
    TM_CALL head;
    uint32_t value;
};

int init_vod_data_manager_module(void);
int uninit_vod_data_manager_module(void);

void vdm_vod_read_file_handle(TM_CALL *call);
void vdm_stop_vod_handle(TM_CALL *call);
void vdm_get_vod_buffer_percent_handle(TM_CALL *call);
void vdm_get_vod_download_position_handle(TM_CALL *call);
void vdm_get_vod_bitrate_handle(TM_CALL *call);
void vdm_vod_report_handle(TM_CALL *call);
void vdm_vod_final_server_host_handle(TM_CALL *call);
void vdm_vod_ui_notify_start_play_handle(TM_CALL *call);
void vdm_vod_get_report_handle(TM_CALL *call);
void vdm_set_vod_buffer_size_handle(TM_CALL *call);
void vdm_set_vod_buffer_time_handle(TM_CALL *call);

// The core tells it that a task stops.
int vdm_vod_stop_task(uint32_t task_id);

// Completion of an asynchronous read: the record it was issued with and the
// result (0 when the caller's buffer holds the bytes).
typedef void (*vdm_read_callback)(void *record, int32_t result);
// Engine thread: a read of [start, start + length) of the task's file into
// buffer. It completes through callback, at once or later (served by a
// dispatch, superseded, timed out); a non-zero answer means it was dropped
// and the callback is not called. A wait limit of 0 or above 50 ms counts as
// 50 ms.
int vdm_vod_async_read_file(uint32_t task_id, uint32_t file_index, uint64_t start, uint64_t length,
                            char *buffer, uint32_t wait_ms, vdm_read_callback callback,
                            void *record);
// The same for a task record in hand.
int vdm_vod_async_read_task(GQ_TASK *task, uint32_t file_index, uint64_t start, uint64_t length,
                            char *buffer, uint32_t wait_ms, vdm_read_callback callback,
                            void *record);

// Engine thread: the two setters, with their answers.
int vdm_set_vod_buffer_size(uint32_t bytes);
int vdm_set_vod_buffer_time(uint32_t seconds);

// Calls from the task's data manager (engine thread). A received buffer
// offered to the player's buffer (0 when taken: copied or buffered already).
int vdm_dm_notify_buffer_recved(GQ_TASK *task, RANGE_DATA_BUFFER *buffer);
// Appends the buffered units of range to out (nodes owned by the VOD buffer).
int vdm_dm_get_data_buffer_by_range(GQ_TASK *task, const RANGE *range, LIST *out);
// The range's block failed its check: its buffered units are dropped.
int vdm_dm_notify_check_error_by_range(GQ_TASK *task, const RANGE *range);
// The VOD tasks playing now.
uint32_t vdm_get_vod_task_num(void);

// The VOD data manager: serves a player's reads of a file still downloading.
#pragma once

#include <cstdint>

#include "tm_post.h"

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
// A no-disk play task's data for the player's cache: a received buffer
// offered (0 when taken), the cached buffers of a range appended to out, a
// range whose block failed its check.
struct GQ_TASK;
struct RANGE;
struct RANGE_DATA_BUFFER;
struct LIST;
int vdm_notify_buffer_recved(GQ_TASK *task, RANGE_DATA_BUFFER *buffer);
int vdm_get_data_buffer_by_range(GQ_TASK *task, const RANGE *range, LIST *out);
int vdm_notify_check_error_by_range(GQ_TASK *task, const RANGE *range);
// The VOD tasks playing now.
uint32_t vdm_get_vod_task_num(void);

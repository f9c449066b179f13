// Play-only VOD tasks: core tasks made for the player alone, kept in a map
// by their id (core id + GQM_VOD_ID_BASE). Handlers as in dt_task_list.h.
#pragma once

#include <cstdint>

#include "em_frame.h"
#include "gqm_api.h"
#include "ov_api_errors.h"

int init_vod_module(void);
int uninit_vod_module(void);
void vod_clear_tasks(void);
// GQM_ERR_NO_RECORD when no play-only task matches.
int vod_get_task_id_by_eigenvalue(const void *eigenvalue, uint32_t *task_id);
// By create type: URL (types 0 and 4, "%7C" read as "|") or the 40
// hexadecimal characters; 102435 for local files and unknown types.
int vod_generate_eigenvalue(const GQM_EIGENVALUE_QUERY *query, uint8_t *out);
// The play-only id of a core task: core id + GQM_VOD_ID_BASE, kept inside
// (GQM_VOD_ID_BASE, 2^32); GQM_ERR_ID_RANGE for core ids that would wrap.
int vod_task_id_of_core(uint32_t core_id, uint32_t *task_id);
// Sends the core's play report of the task; -1 when there is none.
int vod_report_impl(uint32_t task_id);

void vod_create_task(EM_CALL *call);
void vod_stop_task(EM_CALL *call);
void vod_get_task_info(EM_CALL *call);
void vod_read_file(EM_CALL *call);
void vod_get_buffer_percent(EM_CALL *call);
void vod_get_bitrate(EM_CALL *call);
void vod_get_download_position(EM_CALL *call);
void vod_report(EM_CALL *call);
void vod_final_server_host(EM_CALL *call);
void vod_ui_notify_start_play(EM_CALL *call);
// Caller's thread.
int vod_get_task_running_status(uint32_t task_id, GQM_RUNNING_STATUS *status);

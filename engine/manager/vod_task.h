// Play-only VOD tasks: core tasks made for the player alone, kept in a map
// by their id (core id + GQM_VOD_ID_BASE). Handlers as in dt_task_list.h.
#pragma once

#include <cstdint>

#include "em_frame.h"
#include "gqm_api.h"

enum : int {
    VOD_ERR_NO_TASK = 102434, // no play-only task with this id
};

int init_vod_module(void);
int uninit_vod_module(void);
void vod_clear_tasks(void);
int vod_get_task_id_by_eigenvalue(const void *eigenvalue, uint32_t *task_id);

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

// The manager's task list: download tasks kept across restarts in the task
// store, their operations, the running table and the scheduler pass.
// Handlers take a carried call (em_frame.h) whose argument words are those
// of the gqm_ call, in order; each ends with em_finish_call.
#pragma once

#include <cstdint>

#include "dt_task_record.h"
#include "em_frame.h"
#include "gqm_api.h"
#include "ov_api_errors.h"

// Start and stop of the task list: the pools and dt_init / dt_uninit.
int init_download_manager_module(void);
int uninit_download_manager_module(void);
// The list state from the settings, the store opened (or created) in the
// system folder and the task counter read from it; dt_uninit closes the
// store and empties the list.
int dt_init(void);
void dt_uninit(void);

// The manager's own calls.
int dt_load_tasks(void);
int dt_scheduler(void);
void dt_clear(void);
int dt_restart_tasks(void);
int dt_clear_running_tasks_before_restart_gq(void);
int dt_stop_all_waiting_tasks(void);
int dt_set_max_running_tasks(uint32_t count);

// Shared by the handlers: the task named by argument 0, or null after the
// call was answered (GQM_ERR_BUSY while the list loads, GQM_ERR_NO_TASK);
// and the answer, where 0 also asks for the next scheduler pass at once.
DT_TASK *dt_task_of_call(EM_CALL *call);
void dt_finish_and_schedule(EM_CALL *call, int ret);

// Handlers of the task calls: args as the gqm_ call.
void dt_create_task(EM_CALL *call);                  // create record, out id
void dt_start_task(EM_CALL *call);                   // id
void dt_stop_task(EM_CALL *call);                    // id
void dt_destroy_task(EM_CALL *call);                 // id, delete files
void dt_get_task_info(EM_CALL *call);                // id, out GQM_TASK_INFO
void dt_get_task_tcid(EM_CALL *call);                // id, out 20-byte content id
void dt_get_bt_task_left_out_count(EM_CALL *call);   // id, out u32
void dt_get_bt_task_failed_file(EM_CALL *call);      // id, out name, capacity, out code
void dt_get_task_id_by_state(EM_CALL *call);         // state, ids, in/out count
void dt_get_all_task_ids(EM_CALL *call);             // ids, in/out count
void dt_get_all_task_total_file_size(EM_CALL *call); // out u64
void dt_get_all_task_need_space(EM_CALL *call);      // out u64
void em_add_server_resource(EM_CALL *call);          // id, resource record
void dt_get_task_id_by_eigenvalue(EM_CALL *call);    // eigenvalue record, out id
void dt_set_task_vaveri_mode(EM_CALL *call);         // id, mode
void dt_is_vaveri_task(EM_CALL *call);               // id; the flag is the result
// Caller's thread: the running table.
int dt_get_task_running_status(uint32_t task_id, GQM_RUNNING_STATUS *status);
int em_get_vaveri_info(uint32_t task_id, uint32_t file_index, GQ_VAVERI_INFO *out);

// Listed VOD tasks and the download folder.
void dt_set_vod_cache_path(EM_CALL *call); // path, length
void dt_clear_vod_cache(EM_CALL *call);
void dt_set_vod_buffer_time(EM_CALL *call);       // seconds
void dt_set_vod_buffer_size(EM_CALL *call);       // KiB
void dt_vod_start_task(EM_CALL *call);            // id
void dt_create_vod_task(EM_CALL *call);           // create record, out id
void dt_stop_vod_task(EM_CALL *call);             // id
void dt_vod_read_file(EM_CALL *call);             // id, start, length, buffer, wait ms
void dt_vod_get_buffer_percent(EM_CALL *call);    // id, out percent
void dt_vod_get_bitrate(EM_CALL *call);           // id, index, out bit rate
void dt_vod_get_download_position(EM_CALL *call); // id, out u64
void dt_vod_report(EM_CALL *call);                // id, report record
void dt_vod_final_server_host(EM_CALL *call);     // id, out host
void dt_vod_ui_notify_start_play(EM_CALL *call);  // id

// Listed VOD tasks: tasks of the task list made for the player in the VOD
// cache folder (ids above 0x80000000), and ordinary tasks while the player
// reads them. A running task is read through its core task, a finished one
// straight from its final file. Manager thread only.
#pragma once

#include <cstdint>

#include "dt_task_record.h"
#include "ov_api_errors.h"
#include "ov_errors.h"

enum : uint32_t {
    DT_VOD_FINISHED_BIT_RATE = 0x80000, // the bit rate answered for a finished task
    DT_VOD_REPORT_CLEARED_WORD = 17,    // the play report word cleared before it goes to the core
};

// The folder of listed VOD tasks kept without disk file, when no VOD cache
// folder is set.
#define DT_VOD_DEFAULT_PATH "vod_defaultpath/"

// Starts the task for the player, stopping the most recently started one
// when the running table is full. OV_ERR_DATA_NOT_READY after a start (or a
// start that had to wait); any other failure stops the task the VOD way,
// which may destroy it, and is returned.
int dt_force_start_task(DT_TASK *task);
// Stops a listed VOD task: a waiting one at once, a running one by the next
// pass; a finished one's read handle is closed. Unless it was running, a
// task without disk file is then destroyed with its files.
int dt_stop_vod_task_impl(DT_TASK *task);
// Destroys the task with its files (the read handle closed first).
int dt_destroy_vod_task(DT_TASK *task);
// The read handle of a finished task, closed when open.
void dt_close_read_handle(DT_TASK *task);
// When the task is the one the player reads, it no longer is; a finished
// ordinary task then leaves the running VOD count.
void dt_leave_current_vod_task(DT_TASK *task);

// Destroys, with their files, the listed VOD tasks that the player left:
// neither running nor waiting, without core task or read handle, and either
// without VOD mode or kept longer than their keep seconds. Nothing when no
// listed VOD task exists.
int dt_clear_vod_cache_impl(void);
// After a load: every task's ad flag, and the VOD download mode of tasks
// with listed ids (a non-zero mode makes an ordinary task of one).
int dt_load_task_vod_extra_mode(void);
// system.vod_cache_path into buf (GQM_PATH_MAX bytes); null when empty.
const char *dt_get_vod_cache_path_for_lan(char *buf);
// system.download_path into buf (GQM_PATH_MAX bytes); null when empty.
const char *dt_get_vod_cache_path_impl(char *buf);

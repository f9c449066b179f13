// The BitTorrent download task.
#pragma once

#include <cstdint>

#include "gq_task.h"

struct TM_CREATE_CALL;

int init_bt_download_module(void);
int uninit_bt_download_module(void);

int bt_create_task(GQ_TASK **task);
// Sets *closing when it failed after opening files: the record then goes
// away only with the close event.
int bt_init_task(const TM_CREATE_CALL *record, GQ_TASK *task, uint32_t *closing);
// A task made from a magnet link (the record's url): it fetches the torrent
// first, then becomes a task of the torrent's files. Released on failure.
int bt_init_magnet_task(const TM_CREATE_CALL *record, GQ_TASK *task);
int bt_start_task(GQ_TASK *task);
int bt_stop_task(GQ_TASK *task);
int bt_delete_task(GQ_TASK *task);
int bt_update_info(GQ_TASK *task);
int bt_get_file_info_pool(GQ_TASK *task, GQ_BT_FILE_POOL_ROW *row);
int bt_get_file_info(const GQ_BT_FILE_POOL_ROW *row, uint32_t file_index, void *out);

// Lookups over a BitTorrent task: 1 when its torrent has this info hash (an
// error when it has none); 1 when a selected file has this group content id.
int bt_is_task_exist_by_info_hash(GQ_TASK *task, const uint8_t *info_hash);
int bt_is_task_exist_by_gcid(GQ_TASK *task, const uint8_t *gcid);
// The task's connect manager and the index of its file with this group
// content id; null when none has it.
struct CONNECT_MANAGER;
CONNECT_MANAGER *bt_get_task_connect_manager(GQ_TASK *task, const uint8_t *gcid,
                                             uint32_t *file_index);
// 1 for a magnet task (still fetching the torrent or not).
int bt_is_magnet_task(GQ_TASK *task);
// The name of what the task makes in its folder: the torrent's folder, or
// the file of a one-file torrent; 4110 until the torrent is known (a magnet
// task fetching it).
int bt_get_task_file_name(GQ_TASK *task, char *buffer, uint32_t *length);
// Why the task's last tracker answer failed, in printable words ("the
// tracker host:port refused: ..."), into buffer (capacity bytes, zero
// ended); empty when no tracker failed or a later one answered well.
void bt_get_task_source_failure(GQ_TASK *task, char *buffer, uint32_t capacity);
// The once-a-second step of the task's data manager (nothing while a magnet
// task waits for its metadata).
int bt_data_manager_on_time(GQ_TASK *task);
// What an event brings forward of the data manager's second (see bdm_on_event).
int bt_data_manager_on_event(GQ_TASK *task);
// A selected file's size and group content id: 1 when the id is known.
int bt_get_file_gcid(GQ_TASK *task, uint32_t file_index, uint64_t *size, uint8_t *gcid);
// A file's downloaded bytes by source (the fourth: offline acceleration).
int bt_get_file_dl_bytes(GQ_TASK *task, uint32_t file_index, uint64_t bytes[4]);

// What the task's data manager tells the task.
// A piece passed its check for the first time: announced to the peers.
int bt_notify_have_piece(GQ_TASK *task, uint32_t piece);
// The ranges the pipes may fetch changed.
int bt_update_pipe_can_download_range(GQ_TASK *task);
// Receive buffers went back to the pool after the pipes found it full.
int bt_notify_buffers_freed(GQ_TASK *task);
// Every sub-file is closed after a stop: the task may go.
int bt_notify_file_closing_result_event(GQ_TASK *task);
int bt_notify_report_task_success(GQ_TASK *task);
int bt_report_single_file(GQ_TASK *task, uint32_t file_index, int32_t succeeded);
int bt_query_hub_for_single_file(GQ_TASK *task, uint32_t file_index);
// The hub's block hashes of the sub-file disagreed with the torrent: its
// acceleration ends for good.
int bt_notify_hub_disproved(GQ_TASK *task, uint32_t file_index);

// A peer that a tracker or the DHT found for the requester (a task of this
// module): added to its connect manager unless it holds it already.
int bt_add_bt_peer_resource(uintptr_t requester, uint32_t ip, uint16_t port);

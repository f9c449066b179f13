// The URL (P2SP) task and the download-task base shared by every kind.
#pragma once

#include <cstdint>

#include "file_info.h"
#include "gq_task.h"
#include "ov_list.h"
#include "ov_range.h"

struct DATA_PIPE;
struct RANGE_DATA_BUFFER;
struct RESOURCE;

struct TM_CREATE_CALL;
struct GQ_VAVERI_INFO;

// Status codes of the URL task (the task manager's family). The numbers are API.
enum : int {
    PT_ERR_NOTHING_TO_CONTINUE = 4199, // no temporary pair to continue
    PT_ERR_BAD_KIND = 4208,            // bad creation kind, or no task behind a hub answer
    PT_ERR_NOT_RUNNING = 4210,         // not running, or already stopped
    PT_ERR_DUPLICATE = 4216,           // another task has the same URL, content id or group id
    PT_ERR_NO_ORIGIN = 4218,           // no origin URL and no content id
    PT_ERR_CID_MISMATCH = 4219,        // content id missing or different in the temporary file
    PT_ERR_ALREADY_STARTED = 4220,
    PT_ERR_URL_DECODE = 4221,
};

// The failure code of a task whose connect manager went idle: no source left.
enum : uint32_t { PT_IDLE_FAILURE = 130 };

// The user data of a task's hub queries: the task and the file index
// (CM_MAIN_MANAGER for the task's own file). Hub answers and pipes that find
// a server hand it to the answer handlers below.
// A source that the caller adds to a task (gq_add_task_resource): kind 0 an
// offline-acceleration server, any other kind a CDN peer.
struct GQ_TASK_RESOURCE {
    uint32_t kind;
    uint32_t file_index;
    union {
        struct {
            char peer_id[16];
            uint8_t capability;
            uint8_t extra;
            uint32_t ip; // network order
            uint16_t tcp_port;
            uint16_t udp_port;
        } peer;
        struct {
            uint32_t unused;
            const char *url;
            uint32_t url_length;
            const char *referrer;
            uint32_t referrer_length;
            const char *cookie;
            uint32_t cookie_length;
        } server;
    };
};

struct DT_REQUESTER {
    GQ_TASK *task;
    uint32_t file_index;
};

int init_p2sp_task_module(void);
int uninit_p2sp_task_module(void);

// Creators: 0 and the new task, or the code; a failure after the task's file
// was opened also hands back the task, which is then closing.
int pt_create_new_task_by_url(const TM_CREATE_CALL *record, GQ_TASK **task);
int pt_create_continue_task_by_url(const TM_CREATE_CALL *record, GQ_TASK **task);
int pt_create_new_task_by_tcid(const TM_CREATE_CALL *record, GQ_TASK **task);
int pt_create_continue_task_by_tcid(const TM_CREATE_CALL *record, GQ_TASK **task);
int pt_create_task_by_tcid_file_size_gcid(const TM_CREATE_CALL *record, GQ_TASK **task);

int pt_start_task(GQ_TASK *task);
int pt_stop_task(GQ_TASK *task);
int pt_delete_task(GQ_TASK *task);
int pt_update_task_info(GQ_TASK *task);
int pt_get_task_file_name(GQ_TASK *task, char *buffer, uint32_t *length);
int pt_get_task_tcid(GQ_TASK *task, uint8_t *cid);
// The data manager's no-disk and check-data modes, for the creation kinds
// that allow them (else TM_ERR_NOT_FOR_KIND).
int pt_set_task_no_disk(GQ_TASK *task);
int pt_vod_set_task_check_data(GQ_TASK *task);
// The content id a URL task's finished file must have, given by a caller
// that knows it (a LAN share's listing) before the task starts; the data
// manager's finish compares it. PT_ERR_CID_MISMATCH when the partial file
// being continued was kept under another.
int pt_set_task_tcid(GQ_TASK *task, const uint8_t *cid);

// The detailed failure code (bit 31 always set) from what the task learnt.
uint32_t pt_get_detail_err_code(GQ_TASK *task);
// 1 when this URL task has that origin URL (case-insensitive), content id or
// group content id; else 0.
int pt_is_task_exist_by_url(GQ_TASK *task, const char *url);
int pt_is_task_exist_by_cid(GQ_TASK *task, const uint8_t *cid);
int pt_is_task_exist_by_gcid(GQ_TASK *task, const uint8_t *gcid);
int pt_set_cdn_mode(GQ_TASK *task, uint32_t on);

// Forwarders to the task's connect manager.
uint32_t pt_get_cdn_speed(GQ_TASK *task);
const char *pt_get_origin_server_final_host(GQ_TASK *task);
int pt_vod_ui_notify_start_play(GQ_TASK *task);
const char *pt_get_vod_report(GQ_TASK *task);

// The name of the temporary pair in folder whose config file names url (as
// given or percent-decoded, ignoring case) as its origin, without the
// temporary suffixes: 1 and name (of size bytes), or 0 when there is none.
// Reads files only: any thread.
int pt_find_temporary_pair_by_url(const char *folder, const char *url, char *name, uint32_t size);

// Download-task base, shared by every kind.
int dt_get_vaveri_info(GQ_TASK *task, uint32_t file_index, GQ_VAVERI_INFO *out);
int dt_add_task_res(GQ_TASK *task, const void *description);
// A peer found for the requester's task; a null group content id (tracker
// answers) takes the task's own size and group content id.
int dt_add_peer_resource(void *requester, const char *peer_id, const uint8_t *gcid,
                         uint64_t file_size, uint8_t capability, uint32_t ip, uint16_t tcp_port,
                         uint16_t udp_port, uint8_t extra, uint8_t source_kind);
// Speeds and pipe counts from the connect manager; a running task's last
// running time becomes now.
int dt_update_task_info(GQ_TASK *task);
// What a running task without data waits for, where sources can still
// arrive (hub_asking: a hub it asked has not answered yet): its turn in
// peers' queues, the hub's answer, the next try of the sources it knows, or
// peers while it knows none. GQ_WAIT_NOTHING while data flows.
uint32_t dt_source_wait(const GQ_TASK *task, bool hub_asking);
int dt_dispatch_at_pipe(GQ_TASK *task, DATA_PIPE *pipe);
int dt_start_dispatcher_immediate(GQ_TASK *task);
int dt_is_no_disk_task(GQ_TASK *task);
int dt_is_vod_check_data_task(GQ_TASK *task);
// The task fails with code.
int dt_failure_exit(GQ_TASK *task, uint32_t code);
// The common steps of the kinds that have no own ones (eMule).
int init_task(GQ_TASK *task, uint32_t kind);
int start_task(GQ_TASK *task);
int stop_task(GQ_TASK *task);
int delete_task(GQ_TASK *task);

// Hooks of the URL task that the HTTP pipe calls.
// 1 for a null task, after an accepted server-hub answer, or while the
// server-hub query is past its start.
int pt_is_shub_ok(GQ_TASK *task);
// The pipe learned the file size from the end of the data.
int pt_get_file_size_after_data(GQ_TASK *task);
// on 0: the task stops using only its origin server.
int pt_set_origin_mode(GQ_TASK *task, uint32_t on);
// A server found for the requester's task (a DT_REQUESTER; server_kind 102,
// 103, or 106 for a CDN server); nothing happens when no task stands behind
// the requester.
int dt_add_server_resource(void *requester, const char *url, uint32_t url_length,
                           const char *referrer, uint32_t referrer_length, uint32_t origin,
                           uint32_t server_kind);

// Calls of the task's data manager.
// The data file was created (result 1) or could not be (any other value).
int pt_notify_file_creating_result_event(GQ_TASK *task, int32_t result);
// The released data manager closed its file: the task record may go.
int pt_notify_file_closing_result_event(GQ_TASK *task);
// From now on the task fetches from its origin resource alone.
int pt_set_origin_download_mode(GQ_TASK *task, RESOURCE *origin);
// 1 when a server of the task named the file well (written into buffer).
int pt_get_excellent_filename(GQ_TASK *task, char *buffer, uint32_t size);
// No-disk play: a received buffer offered to the player's cache; 0 when taken.
int pt_dm_notify_buffer_recved(GQ_TASK *task, RANGE_DATA_BUFFER *buffer);
// Appends the player's cached buffers of range to out.
int pt_dm_get_data_buffer_by_range(GQ_TASK *task, const RANGE *range, LIST *out);
int pt_dm_notify_check_error_by_range(GQ_TASK *task, const RANGE *range);

// The task record head shared by every download-task kind, the snapshot the
// API hands out, and the task manager's status codes.
#pragma once

#include <cstdint>

#include "ov_errors.h"

// Status codes of the task manager (the 4096 family). The numbers are API.
enum : int {
    TM_ERR_BAD_KIND = 4096,       // task kind not handled
    TM_ERR_ALREADY_EXISTS = 4097, // the task manager runs already
    TM_ERR_TASK_LIMIT = 4103,     // maximum tasks reached
    TM_ERR_NO_SUCH_TASK = 4107,   // id 0, or no task with this id
    TM_ERR_CANNOT_DELETE = 4109,  // not deletable in its state, or tasks remain at shutdown
    TM_ERR_NOT_STARTED = 4110,    // not started, or already stopped
    TM_ERR_BAD_ARGUMENT = 4112,
    TM_ERR_NO_TASKS = 4113,
    TM_ERR_ARRAY_TOO_SMALL = 4115, // count set to the number needed
    TM_ERR_NOT_FOR_KIND = 4116,    // not available for this task or creation kind
    TM_ERR_ALREADY_STARTED = 4117,
    TM_ERR_CALL_PENDING = 4119, // another create or delete is in progress
    TM_ERR_FILE_CLOSING = 4120, // the task's file is closing; the answer comes later
    TM_ERR_BAD_URL = 4200,
    TM_ERR_BAD_FOLDER = 4201,
    TM_ERR_BAD_CID = 4205,
    TM_ERR_NAME_BUFFER_SMALL = 4215, // length set to what is needed
    // A blocking call made on the core engine thread, which would wait for itself.
    TM_ERR_ON_ENGINE_THREAD = 4301,
};

// A task's failure that callers test: a cloud-box or offline-download server
// refused the session its cookie names (HTTP 401 or 403). Asking again with
// that cookie brings the same answer; only a new login can fetch the file.
enum : int { GQ_ERR_SERVICE_REFUSED = 4223 };

enum GQ_TASK_KIND : uint32_t {
    GQ_TASK_URL = 0,
    GQ_TASK_BT = 1,
    GQ_TASK_EMULE = 2,
};

enum GQ_TASK_STATE : uint32_t {
    GQ_STATE_IDLE = 0,
    GQ_STATE_RUNNING = 1,
    GQ_STATE_HELD = 2, // all data present, kept open for play or a no-disk task
    GQ_STATE_SUCCESS = 3,
    GQ_STATE_FAILED = 4,
    GQ_STATE_STOPPED = 5,
};

enum : uint32_t {
    TM_TABLE_ROWS = 16,
    TM_MAX_TASKS_CAP = 16,
    GQ_CID_SIZE = 20,
};

// What a running task that gets no data waits for, where sources can still
// arrive; the host's progress line says it.
enum GQ_WAIT : uint32_t {
    GQ_WAIT_NOTHING = 0,
    GQ_WAIT_METADATA = 1,           // a magnet link's torrent, from trackers and DHT peers
    GQ_WAIT_METADATA_NO_SOURCE = 2, // the same, while no tracker answered and no DHT node did
    GQ_WAIT_HUB = 3,                // a hub was asked for sources and has not answered yet
    GQ_WAIT_QUEUE = 4,              // peers hold the request in their upload queues
    GQ_WAIT_RETRY = 5,              // every known source failed lately and awaits its next try
    GQ_WAIT_PEERS = 6,              // no source known yet
    // The same for an eMule task while no eD2k server is logged in and no
    // Kad node is known: only the hub's next answer can name one.
    GQ_WAIT_PEERS_NO_NETWORK = 7,
};

struct DISPATCHER;
struct CONNECT_MANAGER;

// Head of every task record; the kind's own part follows it.
struct GQ_TASK {
    uint32_t kind;               // GQ_TASK_KIND
    uint32_t state;              // GQ_TASK_STATE
    uint32_t file_create_status; // 0 unknown, 1 temporary file created, 2 creation failed
    uint32_t task_id;
    uint32_t failure_code;
    DISPATCHER *dispatcher;
    CONNECT_MANAGER *connect_manager;
    uint32_t start_time;        // seconds
    uint32_t last_running_time; // seconds
    uint32_t download_speed;
    uint32_t server_speed;
    uint32_t peer_speed;
    uint32_t upload_speed;
    uint32_t progress;
    uint64_t file_size;
    uint64_t downloaded_bytes;
    uint64_t written_bytes;
    uint32_t working_server_pipes; // server plus CDN
    uint32_t connecting_server_pipes;
    uint32_t working_peer_pipes;
    uint32_t connecting_peer_pipes;
    // The last error of the source a retrying task depends on while it runs
    // (0 when none), so that it can say why no data flows: a URL task's
    // origin server, or the eMule peer whose attempt failed last.
    uint32_t origin_error;
    uint32_t waiting_for; // GQ_WAIT: what a task without data waits for
};

// The snapshot row handed out by gq_get_task_info.
struct GQ_TASK_INFO {
    uint32_t task_id; // 0 in a free row
    uint32_t download_speed;
    uint32_t server_speed;
    uint32_t peer_speed;
    uint32_t upload_speed;
    uint32_t progress;
    uint32_t working_server_pipes;
    uint32_t connecting_server_pipes;
    uint32_t working_peer_pipes;
    uint32_t connecting_peer_pipes;
    uint64_t file_size;
    uint32_t state;
    uint32_t failure_code;
    uint32_t start_time;
    uint32_t last_running_time;
    uint32_t file_create_status;
    uint64_t downloaded_bytes;
    uint64_t written_bytes;
    uint32_t origin_error; // as in GQ_TASK
    uint32_t waiting_for;  // as in GQ_TASK
};

// Offline-acceleration figures of a task or of one BitTorrent file.
struct GQ_VAVERI_INFO {
    uint32_t valid; // 1
    uint32_t server_count;
    uint64_t received_bytes;
    uint32_t speed;
};

// One selected file of a BitTorrent task as gq_get_bt_file_info gives it:
// 52 bytes, little-endian words in this order. status: 0 waiting, 1
// downloading, 2 done, 3 failed; hub_state and accelerate_state follow the
// task's query states.
#pragma pack(push, 4)
struct BT_FILE_INFO_FOR_USER {
    uint32_t file_index;
    uint64_t size;
    uint64_t downloaded_bytes;
    uint64_t written_bytes;
    uint32_t percent;
    uint32_t status;
    uint32_t hub_state;
    int32_t error_code;
    uint32_t hub_found;
    uint32_t accelerate_state;
};
#pragma pack(pop)
static_assert(sizeof(BT_FILE_INFO_FOR_USER) == 52, "the per-file record is 52 bytes");

// One row of the BitTorrent file-info pool: the task id (0 = free), the rest
// belongs to the BitTorrent task.
struct GQ_BT_FILE_POOL_ROW {
    uint32_t words[4];
};

// The task manager on the core engine thread: the start and stop of the core
// modules, the task table with its limits, the create, start, stop and
// delete operations behind the API, the once-a-second refresh of the
// snapshot tables and the lookups other modules make over the task list.
#pragma once

#include <cstdint>

#include "gq_task.h"
#include "tm_post.h"

struct GQ_PROXY_INFO;

// The create record: every creation call fills the fields it has.
struct TM_CREATE_CALL {
    TM_CALL head;
    uint32_t creation; // TM_CREATION
    const char *url;
    uint32_t url_length;
    const char *referrer;
    uint32_t referrer_length;
    const char *cookie;
    uint32_t cookie_length;
    const char *folder;
    uint32_t folder_length;
    const char *name;
    uint32_t name_length;
    const uint8_t *cid;
    const uint8_t *gcid;
    uint64_t file_size;
    const char *torrent_path; // BitTorrent
    uint32_t torrent_path_length;
    const uint32_t *file_indexes;
    uint32_t file_index_count;
    uint32_t encoding_mode;
    const char *ed2k_link; // eMule
    uint32_t ed2k_link_length;
    uint32_t *task_id; // out
};

enum TM_CREATION : uint32_t {
    TM_CREATE_NEW_BY_URL = 0,
    TM_CREATE_CONTINUE_BY_URL = 1,
    TM_CREATE_NEW_BY_TCID = 2,
    TM_CREATE_CONTINUE_BY_TCID = 3,
    TM_CREATE_BY_TCID_SIZE_GCID = 4,
    TM_CREATE_BT = 5,
    TM_CREATE_EMULE = 6,
    TM_CREATE_MAGNET = 7, // url: the magnet link
};

// A call that names a task.
struct TM_TASK_CALL {
    TM_CALL head;
    uint32_t task_id;
};

// Start and stop of the core engine thread (the asyn_frame's init and uninit).
int tm_init(void *proxy);
int tm_uninit(void *unused);

// Test seam: called before each module starts (starting true) and after it
// stopped; a non-zero answer at a start makes that start fail with it.
typedef int (*tm_module_probe)(const char *module, bool starting);
void tm_set_module_probe(tm_module_probe probe);

// Posted handlers (core engine thread).
void tm_create_task(TM_CALL *call);
void tm_start_task(TM_CALL *call);
void tm_stop_task(TM_CALL *call);
void tm_delete_task(TM_CALL *call);

// Engine thread: the record exists (0) or -1.
int tm_check_manager(void);
// Engine thread: the task with this id, or TM_ERR_NO_TASKS / TM_ERR_NO_SUCH_TASK
// (-1 without a task manager).
int tm_find_task(uint32_t task_id, GQ_TASK **task);
// Engine thread: up to *count ids in list order (see gq_get_all_task_id).
int tm_get_all_task_id(uint32_t *count, uint32_t *ids);
int tm_set_max_tasks(uint32_t n);

// Engine thread: the close-finished event of a task whose create or delete
// waited for its file to close; answers the pending call.
void tm_signal_sevent_handle(void);
// Engine thread: refreshes the tables at once (a data manager finished closing).
void tm_refresh_now(void);
// Engine thread: the same on the engine's next turn, for a task's end seen
// inside work that the refresh must not run within.
void tm_refresh_soon(void);
// Engine thread: the data managers' event work (a BitTorrent task's sub-file
// sweep and end check) on the engine's next turn, not at the next second.
void tm_upkeep_soon(void);
// Any thread: who is told, on the engine thread, of each task whose snapshot
// row first shows it succeeded or failed; null for nobody.
void tm_set_task_ended_handler(void (*handler)(uint32_t task_id));

// The hub's answer to a URL identity query (also given by the eMule hub's
// file-info query): result 0 or -1, the no-result flag, size, ids, suffix.
int tm_res_query_notify_shub_handler(uintptr_t requester, int32_t result, uint32_t no_result,
                                     uint32_t size_lo, uint32_t size_hi, const uint8_t *cid,
                                     const uint8_t *gcid, const char *suffix);

// Lookups over the task list (engine thread): 1 when a task has it, else 0.
// By origin URL (case-insensitive) and by content id among URL tasks, by
// group content id among all kinds, by info hash among BitTorrent tasks that
// are not magnet tasks.
int tm_is_task_exist_by_url(const char *url);
int tm_is_task_exist_by_cid(const uint8_t *cid);
int tm_is_task_exist_by_gcid(const uint8_t *gcid);
int tm_is_task_exist_by_info_hash(const uint8_t *info_hash);
// The connect manager of the task that has this group content id, and the
// file index within it; null when none.
struct CONNECT_MANAGER;
CONNECT_MANAGER *tm_get_task_connect_manager(const uint8_t *gcid, uint32_t *file_index);
// Pauses (pause 1) or resumes the pipes and dispatchers of every other
// running URL task, for a task that plays.
int tm_pause_download_except_task(GQ_TASK *task, uint32_t pause);
// The URL a "galvor://" link wraps: text is what follows the scheme; out
// holds 1024 bytes. 0, or OV_ERR_INVALID_ARGUMENT when it does not decode.
int tm_unwrap_galvor(const char *text, char *out);

// A mini HTTP transfer that paused the global pipes closed; the last one
// resumes them.
void tm_resume_global_pipes_after_close_mini_http(void);

// The URL task's record and what its source files share. Engine thread only.
#pragma once

#include <cstdint>

#include "connect_manager.h"
#include "data_manager.h"
#include "gq_task.h"
#include "p2sp_task.h"
#include "range_dispatcher.h"

// States of one hub query.
enum PT_QUERY_STATE : uint32_t {
    PT_QUERY_NONE = 0, // not asked, or the request failed to go out
    PT_QUERY_ASKING = 1,
    PT_QUERY_ANSWERED = 2,
    PT_QUERY_FAILED = 3, // failed, or no result
    PT_QUERY_STOPPED = 4,
};

struct P2SP_TASK {
    GQ_TASK head;
    DATA_MANAGER data_manager;
    DISPATCHER dispatcher;
    CONNECT_MANAGER connect_manager;
    DT_REQUESTER requester; // user data of every hub query; their cancel key
    uint32_t shub_timer;    // server-hub re-query timer, 0 while none
    uint32_t peer_timer;    // peer re-query timer, 0 while none
    uint32_t tracker_cookie;
    uint32_t query_counter;
    uint32_t shub_retry_count;
    uint32_t creation_kind; // TM_CREATION 0 to 3
    uint32_t shub_state;    // PT_QUERY_STATE
    uint32_t phub_state;
    uint32_t tracker_state;
    uint32_t url_step; // next form of the origin URL for the server hub
    uint32_t cid_known;
    uint32_t gcid_known;
    uint32_t hub_size_taken;
    uint32_t shub_ok;
    uint32_t phub_answered;
    uint32_t tracker_answered;
    uint32_t cdn_state;
    uint32_t partner_cdn_state; // always PT_QUERY_STOPPED
    uint32_t cdn_permission;
    uint32_t size_from_data;
    uint32_t detail_bits;
    uint32_t lan_url;
    uint32_t last_speed_time; // engine clock seconds (LAN URL tasks)
    uint64_t stored_mark;     // most data the task held; more is progress
};

inline P2SP_TASK *pt_of(GQ_TASK *task)
{
    return reinterpret_cast<P2SP_TASK *>(task);
}

// Bits of the detailed failure code that the hub answers set.
enum : uint32_t {
    PT_DETAIL_SHUB_RESULT = 0x08000000u,   // the server hub had a result
    PT_DETAIL_SHUB_ACCEPTED = 0x02000000u, // and the task took it
    PT_DETAIL_PHUB = 0x01000000u,          // the peer hub answered
    PT_DETAIL_TRACKER = 0x00400000u,       // the tracker hub answered
};

// The hub queries of a started task, and their end. pt_start_query answers 0,
// or the error of a request that could not go out (4218 without origin URL,
// 4219 without the content id that the creation kind needs).
int pt_start_query(P2SP_TASK *task);
int pt_stop_query(P2SP_TASK *task);
// Peer hub, tracker hub and (with CDN permission) CDN manager at once.
void pt_start_query_phub_tracker_cdn(P2SP_TASK *task, const uint8_t *cid, const uint8_t *gcid,
                                     uint64_t size, uint32_t bonus);

// Hub answers for a task's requester (a DT_REQUESTER): 4208 when no task
// stands behind it; the server hub's -1 for an answer the task no longer
// waits for. Task failures are not returned: the task fails with the code.
int32_t pt_notify_res_query_shub(uintptr_t requester, int32_t error, uint32_t no_result,
                                 uint64_t size, const uint8_t *cid, const uint8_t *gcid,
                                 uint32_t gcid_level, const uint8_t *bcids, uint32_t bcid_length,
                                 uint32_t block_size, const char *suffix);
int32_t pt_notify_res_query_phub(uintptr_t requester, int32_t error, uint32_t result);
int32_t pt_notify_res_query_tracker(uintptr_t requester, int32_t error, uint32_t result,
                                    uint32_t cookie);
int32_t pt_notify_res_query_cdn(int32_t error, uintptr_t requester, uint32_t failed, uint32_t last,
                                const char *ip, uint32_t port);
// Expiries of the two 120 s re-query timers (timer: the expiring timer's id).
void pt_handle_query_shub_timeout(P2SP_TASK *task, uint32_t timer);
void pt_handle_query_peer_timeout(P2SP_TASK *task, uint32_t timer);

enum : uint32_t { PT_URL_FORM_SIZE = 1024 };
// The next form of url for the server hub into out (PT_URL_FORM_SIZE bytes),
// *step advanced: 0, 4221 when url does not decode, -1 when no form is left
// (*step then 5).
int pt_convert_url_format(uint32_t *step, const char *url, char *out);

// Record pool.
int pt_alloc_task(P2SP_TASK **task);
void pt_free_task(P2SP_TASK *task);

// Creation checks: the old-file check answers 1 for a temporary pair of that
// name in folder, 0 when there is none (a lone half is deleted), or 4201 /
// 4222; the argument check may turn kind 4 into 3 to continue a pair.
int pt_check_if_old_file_exist(const char *folder, const char *name);
int pt_check_if_para_vaild(uint32_t *kind, const char *folder, uint32_t folder_length,
                           const char *name, uint32_t name_length, const char *url,
                           uint32_t url_length, uint32_t referrer_length, const uint8_t *cid);

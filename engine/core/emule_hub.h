// An eMule task's queries to the service's hubs: the eMule hub's file
// information (content ids by the ed2k hash), then server resources, peers,
// tracker peers and CDN peers by those ids. Found sources reach the task's
// connect manager through the resource query module's handlers. Engine
// thread only.
#pragma once

#include <cstdint>

#include "p2sp_task.h"

struct EMULE_DATA_MANAGER;
struct ED2K_LINK;

struct EMULE_HUB {
    DT_REQUESTER requester; // first: every query's user data and cancel key
    EMULE_DATA_MANAGER *data_manager;
    uint32_t info_state; // 0 never, 1 pending, 2 answered, 3 failed
    uint32_t shub_state;
    uint32_t phub_state;
    uint32_t tracker_state;
    uint32_t cdn_state;
    uint32_t shub_sequence;
    uint32_t shub_attempts;
    uint32_t tracker_cookie;
};

enum : uint32_t { EMULE_HUB_MAX_SHUB = 3 };

void emule_hub_init(EMULE_HUB *hub, GQ_TASK *task, EMULE_DATA_MANAGER *dm);
// At start: the file-information query, unless one is pending or the
// content id is known.
void emule_hub_start(EMULE_HUB *hub);
// The source timer's turn (the task is running and more resources are
// wanted): sources by the known ids, else the file information again.
void emule_hub_on_timer(EMULE_HUB *hub);
// Cancels every pending query (stop and delete).
void emule_hub_cancel(EMULE_HUB *hub);
// A query of the hubs is out and unanswered.
bool emule_hub_is_asking(const EMULE_HUB *hub);
// The identity of an ed2k link for a URL identity query (its requester):
// the answer goes to tm_res_query_notify_shub_handler with the link's size
// and extension.
int emule_hub_query_link(uintptr_t query, const ED2K_LINK *link);
// Forgets the identity queries still waiting (module stop).
void emule_hub_forget_link_queries(void);

// 1 while the task is started and not stopped (emule_task.cpp).
int emule_task_is_listed(const GQ_TASK *task);

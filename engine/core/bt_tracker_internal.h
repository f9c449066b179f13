// Shared between the tracker announce's queue (bt_tracker.cpp) and its reply
// side (bt_tracker_reply.cpp): the announce record and the pipe interface.
#pragma once

#include <cstdint>

#include "bt_tracker.h"

struct PIPE_INTERFACE;

struct BT_TRACKER_QUERY {
    res_query_bt_tracker_handler callback;
    uintptr_t requester; // the caller's user data; key for cancelling
    char url[BT_TRACKER_URL_SIZE];
    uint8_t info_hash[BT_TRACKER_INFO_HASH_LEN];
    int32_t status; // BT_TRACKER_WAITING, _PARSED or _FAILED
    // The reply body as it arrives, parsed once it is whole.
    char *body;
    uint32_t body_length;
    uint32_t body_capacity;
    uint64_t body_size; // the whole body's length once the pipe knows it; 0 before
    char reason[BT_TRACKER_REASON_SIZE]; // the tracker's own reason when it refused
};

// The running announce that the announce pipe's operations serve (null when none).
BT_TRACKER_QUERY *bt_tracker_running(void);
// The tick's work on the engine's next turn (once, however often asked).
void bt_tracker_wake(void);
// The interface of the announce pipe, set up once.
PIPE_INTERFACE *bt_tracker_pipe_interface(void);
void bt_tracker_init_pipe_interface(void);
// The registered peer handler (null when none).
res_query_bt_res_handler bt_tracker_peer_handler(void);
// Gives back what the announce collected of its reply.
void bt_tracker_free_body(BT_TRACKER_QUERY *query);

// Shared by the resource query module's files: the command record, the hub
// devices that carry commands, and the answers given to requesters.
#pragma once

#include <cstdint>

#include "res_query.h"

// Callbacks of every query kind are kept under one type and called through
// their own type, chosen by the command id.
typedef void (*res_query_callback)(void);

struct RES_QUERY_CMD {
    char *buffer; // HTTP head and packet, owned by the record
    uint32_t length;
    res_query_callback callback;
    uintptr_t requester;
    bool cleared; // the requester cancelled while the command was in flight
    uint16_t cmd_id;
    uint32_t retry_count;
    uint32_t sequence;
    uint8_t skip_resources;
};

// Hub kinds in the order of RES_QUERY_SETTING's endpoints.
extern const uint32_t k_res_query_hub_kinds[RES_QUERY_HUB_COUNT];

enum : int {
    RES_QUERY_REPLY_NOTICE = 1, // a reply that answers no query: wait for the next one
};

// ---- devices (res_query_device.cpp) -----------------------------------------------------

void res_query_devices_init(const RES_QUERY_SETTING *setting);
void res_query_devices_uninit(void);
void res_query_devices_forget(void);
// Takes the buffer over (freed on failure too) and queues the command; the
// first command of an idle device starts at once, and its start failure is
// returned.
int res_query_commit_cmd(uint32_t kind, uint16_t cmd_id, char *buffer, uint32_t length,
                         res_query_callback callback, uintptr_t requester, uint32_t sequence,
                         uint8_t skip_resources);
// 0 when something of the requester was removed, else -1.
int res_query_remove_cmd(uint32_t kind, uintptr_t requester);
void res_query_check_timeouts(void);

// ---- answers (res_query_answer.cpp) -----------------------------------------------------

void res_query_set_resource_handlers(res_query_server_res_handler server,
                                     res_query_peer_res_handler peer);
// A whole reply packet from the hub of that kind, enciphered as it came: 0
// when the command is done (answered, or dropped for a cleared requester),
// RES_QUERY_REPLY_NOTICE, or an error that the device treats as a network
// error.
int res_query_answer_reply(RES_QUERY_CMD *cmd, uint32_t kind, uint8_t *packet, uint32_t length);
// The CDN manager's text: HUB_FRAME_MORE, or 0 once answered.
int res_query_answer_cdn(RES_QUERY_CMD *cmd, const char *text, uint32_t length);
// The command failed after its retries, or its hub is not configured.
void res_query_answer_failure(const RES_QUERY_CMD *cmd);

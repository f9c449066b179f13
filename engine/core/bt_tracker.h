// The BitTorrent HTTP tracker announces inside the resource query module:
// queued from any number of tasks, run one at a time.
#pragma once

#include <cstdint>

// The announce's result: (requester, 0 or -1).
typedef void (*res_query_bt_tracker_handler)(uintptr_t requester, int32_t result);
// Each announced peer: (requester, IPv4 address in network order, port).
typedef int32_t (*res_query_bt_res_handler)(uintptr_t requester, uint32_t ip, uint16_t port);

int init_bt_tracker(void);
int uninit_bt_tracker(void);

// -1 without callback or with a URL of 1024 characters or more, else 0.
int res_query_bt_tracker(uintptr_t requester, res_query_bt_tracker_handler callback,
                         const char *announce_url, const uint8_t *info_hash);
// 1 when an announce of the requester is queued or running.
int res_query_bt_tracker_exist(uintptr_t requester);
// Drops the requester's announces without calling back.
int bt_tracker_cancel_query(uintptr_t requester);
int res_query_register_add_bt_res_handler(res_query_bt_res_handler handler);

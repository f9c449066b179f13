// The resource query module: hub queries for every task of the core engine.
#pragma once

#include <cstdint>

// Answer of a server-hub query: (requester, result (0, or -1 for a failed
// query), no-result flag, file size low and high words, content id, group
// content id, its level, block content ids and their length, block size,
// the reply's byte and word, file suffix).
typedef int32_t (*res_query_shub_handler)(uintptr_t requester, int32_t result, uint32_t no_result,
                                          uint32_t size_lo, uint32_t size_hi, const uint8_t *cid,
                                          const uint8_t *gcid, uint32_t gcid_level,
                                          const uint8_t *bcids, uint32_t bcid_length,
                                          uint32_t block_size, uint8_t reply_byte,
                                          uint32_t reply_word, const char *suffix);

int init_res_query_module(void);
int uninit_res_query_module(void);
// After the core engine thread is gone: every hub device forgets its socket.
int force_close_res_query_module_res(void);
// The hubs' time-out check, run by the task manager's refresh.
int res_query_update_hub(void);

int res_query_shub_by_url(uintptr_t requester, res_query_shub_handler handler, const char *url,
                          const char *referrer, uint32_t task_flag, uint32_t resources_wanted,
                          uint32_t bonus_count, uint32_t query_counter);
int res_query_shub_by_cid(uintptr_t requester, res_query_shub_handler handler, const uint8_t *cid,
                          uint32_t size_lo, uint32_t size_hi, uint32_t gcid_flag, const char *text,
                          uint32_t task_flag, uint32_t resources_wanted, uint32_t bonus_count,
                          uint32_t query_counter, uint8_t reserved);
// Drops every query of the requester; its handler is not called.
int res_query_cancel_by_requester(uintptr_t requester);

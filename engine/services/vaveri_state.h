// The offline client's process-wide state on the manager thread: identity
// and account values, module flags, the task store, the paging of the task
// list and the action queue.
#pragma once

#include <cstdint>

#include "lx_task_store.h"
#include "ov_list.h"
#include "ov_map.h"

struct LX_ACTION;

enum : uint32_t {
    LX_ACCOUNT_TEXT_SIZE = 64,
    LX_SESSION_SIZE = 128,
    LX_COOKIE_LINE_SIZE = 1024,
};

// Endpoint roles; each has its base URL formatted on first use.
enum LX_ENDPOINT : uint32_t {
    LX_ENDPOINT_SERVER = 0,
    LX_ENDPOINT_PLAY = 1,
    LX_ENDPOINT_FLUX = 2,
    LX_ENDPOINT_CONFIG = 3,
    LX_ENDPOINT_COUNT = 4,
};

struct LX_MANAGER {
    uint64_t user_id; // logged in exactly while non-zero
    char account_number[LX_ACCOUNT_TEXT_SIZE];
    char account_name[LX_ACCOUNT_TEXT_SIZE];
    char session_id[LX_SESSION_SIZE]; // never logged
    int32_t vip_rank;
    int32_t net;
    uint32_t local_ip;
    int32_t from;
    int32_t section_type;
    char cookie_line[LX_COOKIE_LINE_SIZE];
    uint32_t jump_key_length;
    uint8_t jump_key[VAVERI_JUMP_KEY_SIZE];
    uint32_t sequence;
    uint32_t counter_a;
    uint32_t counter_b;
    uint64_t total_space;
    uint64_t available_space;
    LX_TASK_STORE store;
    MAP page_map; // offset -> LX_ACTION * held until its turn

    // Module flags.
    int32_t started;
    int32_t list_under_way;
    int32_t overdue_under_way;
    LX_ACTION *current_detection;

    // Paging of the task list.
    uint32_t page_size;
    uint32_t pages_expected;
    uint32_t next_offset;
    int32_t error_reported;

    // Links found in web pages: page URL -> LX_PAGE_LINKS *, and
    // link id -> EM_DOWNLOADABLE_URL * inside a page's array.
    MAP page_links;
    MAP link_map;
    // Detection configuration refresh timers.
    uint32_t regex_timer;
    uint32_t string_timer;

    // Action queue.
    uint32_t dispatch_timer;
    LIST actions;
    char endpoints[LX_ENDPOINT_COUNT][128];
};

extern LX_MANAGER g_lx;

inline bool lx_logged_in(void)
{
    return g_lx.user_id != 0;
}
// The network check of every request that needs it.
bool lx_net_ok(void);
// What every binary command needs first: -1 without a login, 1726 without
// the network, 107522 without a jump key.
int lx_check_ready(void);
// lx_check_ready, then the stored task (102434 when it is not stored).
int lx_ready_task(uint64_t task_id, LX_TASK **task);
// The next command sequence number (post-incremented).
uint32_t lx_get_cmd_protocal_seq(void);

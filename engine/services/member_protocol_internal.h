// The member protocol's state and the helpers its files share.
#pragma once

#include <cstdint>

#include "member_protocol.h"

// Request state of the login series.
enum : uint32_t {
    MP_IDLE = 0, // also: the last attempt failed and a retry may follow
    MP_SENT = 1,
    MP_ACCEPTED = 2,
    MP_FAILED = 3,
};

// Membership query state.
enum : uint32_t {
    MP_VIP_IDLE = 0,
    MP_VIP_RUNNING = 1,
    MP_VIP_DONE = 2,
    MP_VIP_FAILED = 3,
};

enum MP_KIND : uint32_t {
    MP_LOGIN,
    MP_PORTAL,
    MP_VIP_PORTAL,
    MP_CACHE,
    MP_USER_INFO,
    MP_PICTURE,
    MP_REPORT,
    MP_PING,
    MP_LOGOUT,
    MP_KIND_COUNT,
};

// One transfer with its own buffers; freed when it ends.
struct MP_TRANSFER {
    MEMBER_TRANSFER transfer; // first: the host hands this back
    MP_KIND kind;
    uint32_t series; // the login series it belongs to
    char body[MEMBER_BUFFER_SIZE];
    char recv[MEMBER_BUFFER_SIZE];
};

struct MP_SERVER {
    char host[MEMBER_HOST_SIZE];
    uint16_t port;
};

struct MEMBER_PROTOCOL {
    const MEMBER_HOST *host;
    MEMBER_CLIENT_HOOKS hooks;
    bool started;
    MP_SERVER main, portal, vip, vip_portal, report;
    MEMBER_SERVER_LIST login_list, vip_list;
    uint32_t request_state, vip_state;
    bool portal_running, vip_portal_running;
    uint32_t budget_ms;    // of the series, 0 between series
    uint32_t series_start; // engine milliseconds
    uint32_t user_info_sent;
    uint32_t series; // counts login series: transfers of an older one are dropped
    bool session_kind;
    MEMBER_LOGIN_PARAM login;
    MEMBER_SESSION_PARAM session;
    MEMBER_REPLY reply;
    member_answer_fn answer;
    char system_path[MEMBER_FOLDER_ROOM];
};

extern MEMBER_PROTOCOL g_mp;

uint32_t mp_now(void);
bool mp_budget_spent(void);
// A transfer of that kind for the current series; null when out of memory.
MP_TRANSFER *mp_new_transfer(MP_KIND kind);
void mp_free_transfer(MP_TRANSFER *x);
// Sends to a named server (empty host: fails later like an unreachable
// one) or to a listed address; path may be "". Frees x when it cannot start.
int mp_send_named(MP_TRANSFER *x, const MP_SERVER *server, const char *path, bool post);
int mp_send_listed(MP_TRANSFER *x, const MEMBER_SERVER *entry, const char *path, bool post);
// The entry in use of the login list (by name for entry 0).
int mp_send_login_entry(MP_TRANSFER *x);
// The context every command carries (a new sequence number each time).
MEMBER_COMMAND_CONTEXT mp_command_context(void);
// The final answer of the series.
void mp_answer(int32_t code, const MEMBER_REPLY *reply);
// A login again with the entry in use, after a failure; its start failure
// is answered.
void mp_login_again(void);

// Membership query (member_vip.cpp).
int mp_start_cache_query(void);
int mp_send_vip_portal(void);
void mp_on_cache(MP_TRANSFER *x, int32_t result, uint32_t length);
void mp_on_vip_portal(MP_TRANSFER *x, int32_t result, uint32_t length);

// Follow-ups (member_followup.cpp).
void mp_send_user_info(void);
int mp_download_picture(void);
void mp_send_report(int32_t command, int32_t result, uint32_t elapsed_ms);
void mp_on_user_info(MP_TRANSFER *x, int32_t result, uint32_t length);
void mp_on_picture(MP_TRANSFER *x, int32_t result, uint32_t length);
void mp_on_ping(MP_TRANSFER *x, int32_t result, uint32_t length);
void mp_on_logout(MP_TRANSFER *x, int32_t result, uint32_t length);

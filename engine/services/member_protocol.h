// The member protocol: logins with their server choice and fail-over, the
// membership query, the user information, the picture, the login report,
// keep-alive pings and the logout, for the member client. Manager thread.
#pragma once

#include <cstdint>

#include "member_host.h"
#include "member_wire.h"

// The answer of a login: 0 and the reply, or the failure and null.
typedef void (*member_answer_fn)(int32_t code, const MEMBER_REPLY *reply);

// What the protocol hands the client besides the answer.
struct MEMBER_CLIENT_HOOKS {
    void (*on_session)(const MEMBER_REPLY *reply);   // the login command was accepted
    void (*on_user_info)(const MEMBER_REPLY *reply); // nickname, growth, level, order
    void (*on_picture)(const MEMBER_REPLY *reply);   // picture_folder + picture_file
    void (*on_ping)(uint8_t status);
};

// Settings of the servers. Hosts are empty unless configured: a server
// that is not configured fails like one that cannot be reached.
#define MEMBER_SETTING_MAIN_HOST "member.main_server_host"
#define MEMBER_SETTING_MAIN_PORT "member.main_server_port"
#define MEMBER_SETTING_PORTAL_HOST "member.portal_server_host"
#define MEMBER_SETTING_PORTAL_PORT "member.portal_server_port"
#define MEMBER_SETTING_VIP_HOST "member.vip_main_server_host"
#define MEMBER_SETTING_VIP_PORT "member.vip_main_server_port"
#define MEMBER_SETTING_VIP_PORTAL_HOST "member.vip_portal_server_host"
#define MEMBER_SETTING_VIP_PORTAL_PORT "member.vip_portal_server_port"
#define MEMBER_SETTING_REPORT_HOST "member.report_host"
#define MEMBER_SETTING_REPORT_PORT "member.report_port"
// The service's public key for the password block, in hexadecimal.
#define MEMBER_SETTING_KEY_MODULUS "member.key_modulus"
#define MEMBER_DEFAULT_KEY_MODULUS "6C09E3D2B71F58A4C30E9D6B2F147A8E"

enum : uint32_t {
    MEMBER_BUDGET_FIRST_MS = 60000, // first login and session-id login
    MEMBER_BUDGET_MS = 12000,
};

int member_protocol_start(const MEMBER_HOST *host, const MEMBER_CLIENT_HOOKS *hooks);
void member_protocol_stop(void);

// 0 when started (the answer follows, at once when there is no network),
// else the failure; no answer then.
int member_protocol_first_login(const MEMBER_LOGIN_PARAM *param, member_answer_fn answer);
int member_protocol_login(const MEMBER_LOGIN_PARAM *param, member_answer_fn answer);
int member_protocol_session_login(const MEMBER_SESSION_PARAM *param, member_answer_fn answer);

// 1624 without a session, MEMBER_ERR_LIST_END or MEMBER_ERR_SEND.
int member_protocol_ping(uint64_t user_id, const char *session_id, uint32_t session_length);
int member_protocol_logout(uint64_t user_id, const char *session_id, uint32_t session_length);

// The folder of the user picture with its trailing "/", or "" when there
// is none.
void member_protocol_picture_folder(char *out, uint32_t size);

// The business type sent with every command, and the engine version text.
int32_t member_set_bussiness_type(int32_t type);
int32_t member_get_bussiness_type(void);
const char *member_get_version(void);

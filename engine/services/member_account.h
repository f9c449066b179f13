// The member client: the user's account session with the service's account
// servers. It logs in by user name and password or by a session id, falls
// back to the saved login when the servers cannot be reached, keeps the
// member record, checks the session by a ping and logs out; results that
// come later reach the application through the member event callback.
// Manager thread only; the manager's handlers call these.
#pragma once

#include <cstdint>

#include "member_host.h"
#include "member_info.h"

// Member states.
enum : uint32_t {
    MEMBER_STATE_IDLE = 0,
    MEMBER_STATE_LOGGING_IN = 1,
    MEMBER_STATE_LOGGED_IN = 2,
    MEMBER_STATE_LOGGED_OUT = 3,
    MEMBER_STATE_FAILED = 4,
};

enum : uint32_t { MEMBER_SESSION_ID_MAX = 128 };

// Keys of the per-account values in the manager's settings.
#define MEMBER_SETTING_NICKNAME "%llu.nickname"
#define MEMBER_SETTING_RANK "%llu.rank"
#define MEMBER_SETTING_ICON "%llu.icon"

int member_client_start(const MEMBER_HOST *host);
void member_client_stop(void);

int member_client_set_callback(member_event_fn callback);
// password_hashed: the password is already the lower-case hexadecimal MD5.
int member_client_login(const char *user_name, const char *password, int32_t password_hashed);
int member_client_sessionid_login(const char *session_id, uint64_t user_id);
int member_client_logout(void);
int member_client_keepalive(void);
int member_client_get_info(tagGQM_MEMBER_INFO *info);
// path: MEMBER_PICTURE_PATH_SIZE bytes.
int member_client_get_picture_filepath(char *path);
uint32_t member_client_state(void);

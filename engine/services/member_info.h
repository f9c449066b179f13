// The member (account) client's public record and codes: the member record
// the application copies after a login, the events of the member callback
// and the client's status codes.
#pragma once

#include <cstddef>
#include <cstdint>

// Status codes of the member client (negative, as the application expects
// them) besides the common ones and the servers' login results.
enum : int {
    MEMBER_ERR_BUDGET = -1,           // the login's time budget ran out
    MEMBER_ERR_NO_SESSION = -102,     // keep-alive without a login session
    MEMBER_ERR_LIST_END = -103,       // no login server entry left to send to
    MEMBER_ERR_SEND = -105,           // a transfer could not be started
    MEMBER_ERR_STATE = -106,          // login while logging in or logged in; not logged in
    MEMBER_ERR_KICKED = -107,         // the account logged in elsewhere
    MEMBER_ERR_EXPIRED = -108,        // the session expired
    MEMBER_ERR_NO_PICTURE_DIR = -109, // no folder for the user picture
    MEMBER_ERR_ALL_SERVERS = -110,    // every login server failed
    MEMBER_ERR_EMPTY_PORTAL = -113,   // the portal listed no login server
    MEMBER_ERR_ALL_VIP = -114,        // every membership server failed
    MEMBER_ERR_NO_VIP_SESSION = -115, // no session id for the membership query
    MEMBER_ERR_EMPTY_VIP_PORTAL = -116,
    MEMBER_ERR_BAD_REPLY = -117,      // a reply text longer than the room of its field
    MEMBER_SAVED_WITH_SESSION = -201, // logged in: fresh session, saved membership data
    MEMBER_SAVED_ONLY = -200,         // logged in from the saved login alone
};

// Login results of the servers.
enum : int32_t {
    MEMBER_RESULT_NO_ACCOUNT = 2,
    MEMBER_RESULT_BAD_PASSWORD = 3,
    MEMBER_RESULT_MAINTENANCE = 6,
    MEMBER_RESULT_LOCKED = 7,
    MEMBER_RESULT_SERVER_ERROR = 8,
};

// Events of the member callback: (event, code).
enum : int32_t {
    MEMBER_EVENT_LOGGED_IN = 0,
    MEMBER_EVENT_LOGIN_FAILED = 1,
    MEMBER_EVENT_PICTURE = 2,
    MEMBER_EVENT_KICKED = 3,
    MEMBER_EVENT_EXPIRED = 4,
};

typedef void (*member_event_fn)(int32_t event, int32_t code);

enum : uint32_t {
    MEMBER_RECORD_SIZE = 1904, // the record as saved and as the application copies it
    MEMBER_PICTURE_PATH_SIZE = 1024,
};

// The member record. Its layout is fixed: the application copies it whole.
#pragma pack(push, 4)
struct tagGQM_MEMBER_INFO {
    int32_t _is_vip;
    int32_t _is_year;
    int32_t _is_platinum;
    uint64_t _userid;
    int32_t _is_new;
    char _username[64];
    char _nickname[64];
    char _military_title[16];
    uint16_t _level;
    uint16_t _vip_rank;
    char _expire_date[32];
    uint32_t _current_account;
    uint32_t _total_account;
    uint32_t _order;
    uint32_t _update_days;
    char _picture_filename[MEMBER_PICTURE_PATH_SIZE];
    char _session_id[64];
    uint32_t _session_id_len;
    char _jumpkey[512];
    uint32_t _jumpkey_len;
    uint32_t _payid;
    char _payname[64];
    int32_t _is_son_account;
    uint32_t _vas_type;
};
#pragma pack(pop)
static_assert(sizeof(tagGQM_MEMBER_INFO) == MEMBER_RECORD_SIZE);
static_assert(offsetof(tagGQM_MEMBER_INFO, _userid) == 12);
static_assert(offsetof(tagGQM_MEMBER_INFO, _level) == 168);
static_assert(offsetof(tagGQM_MEMBER_INFO, _picture_filename) == 220);
static_assert(offsetof(tagGQM_MEMBER_INFO, _session_id) == 1244);
static_assert(offsetof(tagGQM_MEMBER_INFO, _jumpkey) == 1312);
static_assert(offsetof(tagGQM_MEMBER_INFO, _payname) == 1832);

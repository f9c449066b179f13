// The member protocol's wire format: binary commands posted to the account
// servers and their replies, and the membership query's key=value reply.
// Integers are little-endian; a text is a u32 length and its bytes. Replies
// come from the network: every parser checks each length against what is
// left and against the room of its field, and answers a clear code.
#pragma once

#include <cstdint>

#include "member_info.h"

enum : uint16_t {
    MEMBER_CMD_LOGIN = 1,
    MEMBER_CMD_USER_INFO = 3,
    MEMBER_CMD_LOGOUT = 9,
    MEMBER_CMD_PING = 17,
    MEMBER_CMD_PORTAL = 23,
    MEMBER_CMD_SESSION_LOGIN = 49,
};

enum : uint32_t {
    MEMBER_HEADER_SIZE = 18,
    MEMBER_BUFFER_SIZE = 16384, // commands and replies
    MEMBER_LIST_SIZE = 16,      // server list entries: the named host and 15 from a portal
    MEMBER_SERVICE_LOGIN = 3,   // portal query kinds
    MEMBER_SERVICE_VIP = 4,
    MEMBER_HOST_SIZE = 129,
    MEMBER_PASSWORD_SIZE = 65, // lower-case hexadecimal MD5 and its zero
    MEMBER_PEERID_LENGTH = 16,
    MEMBER_SESSION_PARAM_SIZE = 129,
    MEMBER_VERSION_SIZE = 32,
};

// Rooms of the reply record's texts, terminating zero included: a text of
// the reply that does not fit its room is refused.
enum : uint32_t {
    MEMBER_NAME_ROOM = 64,
    MEMBER_SESSION_ROOM = 64,
    MEMBER_JUMPKEY_ROOM = 512,
    MEMBER_PICTURE_URL_ROOM = 128,
    MEMBER_NICKNAME_ROOM = 64,
    MEMBER_PAYNAME_ROOM = 64,
    MEMBER_EXPIRE_ROOM = 32,
    MEMBER_FOLDER_ROOM = 512,
    MEMBER_FILE_NAME_ROOM = 64,
};

// Password login parameters.
struct MEMBER_LOGIN_PARAM {
    char user_name[64];
    uint32_t user_name_length;
    uint32_t reserved;
    int32_t business_type;
    char password[MEMBER_PASSWORD_SIZE]; // lower-case hexadecimal MD5 of the password
    uint32_t password_length;
    char peer_id[MEMBER_PEERID_LENGTH + 1];
    uint32_t peer_id_length;
};

// Session-id login parameters.
struct MEMBER_SESSION_PARAM {
    char session_id[MEMBER_SESSION_PARAM_SIZE];
    uint32_t session_id_length;
    uint16_t reserved;
    uint8_t business_type;
    char peer_id[MEMBER_PEERID_LENGTH + 1];
    uint32_t peer_id_length;
    uint64_t user_id;
    uint32_t reserved2;
};

// What the replies tell, read by the member client.
struct MEMBER_REPLY {
    uint64_t user_id;
    char account_name[MEMBER_NAME_ROOM];
    uint64_t account_number;
    uint8_t name_type;
    char session_id[MEMBER_SESSION_ROOM];
    uint32_t session_id_length;
    char jumpkey[MEMBER_JUMPKEY_ROOM];
    uint32_t jumpkey_length;
    char picture_url[MEMBER_PICTURE_URL_ROOM];
    char nickname[MEMBER_NICKNAME_ROOM];
    uint32_t growth;
    uint8_t level;
    uint32_t order;
    // membership query
    uint8_t is_vip;
    uint8_t is_year;
    uint32_t is_platinum;
    uint32_t uservas;
    uint32_t vip_level;
    uint32_t grow;
    uint32_t payid;
    char payname[MEMBER_PAYNAME_ROOM];
    char expire[MEMBER_EXPIRE_ROOM];
    uint8_t autodeduct;
    uint8_t remind;
    uint32_t daily;
    uint32_t vas_type;
    // the downloaded picture
    char picture_folder[MEMBER_FOLDER_ROOM];
    char picture_file[MEMBER_FILE_NAME_ROOM];
};

struct MEMBER_SERVER {
    uint32_t address; // IPv4 as ov_inet_aton gives it
    uint16_t port;
};

struct MEMBER_SERVER_LIST {
    MEMBER_SERVER entries[MEMBER_LIST_SIZE]; // entry 0 is the named host
    uint32_t count;                          // at least 1
    uint32_t index;                          // the entry in use
};

// The identity a command is sent for, and what every command carries.
struct MEMBER_COMMAND_CONTEXT {
    uint32_t sequence;
    uint8_t business_type;
    const char *version;
};

// Builders: the whole command into buf; 1424 when it does not fit.
int member_build_login(const MEMBER_COMMAND_CONTEXT *c, const MEMBER_LOGIN_PARAM *p,
                       const char *password_block, const char *double_hash, char *buf,
                       uint32_t size, uint32_t *length);
int member_build_session_login(const MEMBER_COMMAND_CONTEXT *c, const MEMBER_SESSION_PARAM *p,
                               char *buf, uint32_t size, uint32_t *length);
// User information, ping and logout: the same body for another command.
int member_build_session_command(const MEMBER_COMMAND_CONTEXT *c, uint16_t command,
                                 uint64_t user_id, const char *session_id, uint32_t session_length,
                                 char *buf, uint32_t size, uint32_t *length);
int member_build_portal(const MEMBER_COMMAND_CONTEXT *c, const char *host,
                        const MEMBER_SERVER *first, uint32_t service, char *buf, uint32_t size,
                        uint32_t *length);

// Reply parsers. Each answers 0 with the server's result in *result (the
// fields are filled only for result 0), 1424 for a reply shorter than its
// fields, MEMBER_ERR_BAD_REPLY for a text longer than its room.
int member_parse_login_reply(const char *data, uint32_t length, int32_t *result,
                             MEMBER_REPLY *reply);
// Fills nickname, growth, level and order.
int member_parse_user_info_reply(const char *data, uint32_t length, int32_t *result,
                                 MEMBER_REPLY *reply);
int member_parse_ping_reply(const char *data, uint32_t length, int32_t *result, uint8_t *status);
// Entries go to list->entries[1...]; *found is their number (at most 15).
// The list changes only when the whole reply parsed.
int member_parse_portal_reply(const char *data, uint32_t length, MEMBER_SERVER_LIST *list,
                              uint32_t *found);

// The membership reply "key=value&...": 0 and the fields read (missing keys
// leave theirs), or the non-zero value of "ret".
int32_t member_parse_cache_reply(const char *body, uint32_t length, MEMBER_REPLY *reply);

// "/50x50" in a picture URL asks for "/100x100" instead (in place; the URL
// stays within its room).
void member_rewrite_picture_url(char *url, uint32_t room);

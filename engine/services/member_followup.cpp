// What follows an accepted login (the user information, the picture and
// the login report) and the commands of a login session (ping, logout).
#include "member_protocol_internal.h"
#include "ov_errors.h"
#include "ov_format.h"
#include "ov_path.h"
#include "ov_string.h"
#include "ov_url_code.h"

namespace
{

// Sends the requests that follow an accepted login and the ping and logout of its session, and
// handles their replies. User information and the picture are merged into the shared g_mp.reply,
// which is then handed to the member client's hooks. Replies to these two count only while their
// transfer belongs to the current login series and that login stands accepted. Session commands go
// to the login list's current entry, and a logout reply returns both server lists to their first
// entry.
enum : uint32_t {
    PATH_ROOM = MEMBER_FOLDER_ROOM + MEMBER_FILE_NAME_ROOM + 8 + 8,
    // The 8 extra bytes hold ".tmp" behind the final name.
    TEMP_NAME_ROOM = MEMBER_FILE_NAME_ROOM + 8,
    // Percent encoding turns one byte into at most three, such as a space into "%20".
    VERSION_ENCODED_ROOM = 3 * MEMBER_SETTING_SIZE,
};

const char kTempSuffix[] = ".tmp";

// Where a picture download keeps its names: in its transfer's body room.
struct PICTURE_NAMES {
    char folder[MEMBER_FOLDER_ROOM];
    char final_name[MEMBER_FILE_NAME_ROOM];
    char temp_name[TEMP_NAME_ROOM];
};
// mp_download_picture lays this struct over the transfer's body, so it must not outgrow that
// buffer.
static_assert(sizeof(PICTURE_NAMES) <= MEMBER_BUFFER_SIZE);
#define MEMBER_SETTING_UI_VERSION "system.ui_version"

bool accepted(const MP_TRANSFER *x)
{
    // A transfer started for an earlier login has another series number, so its late reply cannot
    // alter the current record.
    return x->series == g_mp.series && g_mp.request_state == MP_ACCEPTED;
}

// A command of the login session to the login server in use.
int send_session_command(MP_KIND kind, uint16_t command, uint64_t user_id, const char *session_id,
                         uint32_t session_length)
{
    if (user_id == 0 || !session_id || session_length == 0)
        return OV_ERR_INVALID_ARGUMENT;
    // An index at or past the count means no login server is left to address.
    if (g_mp.login_list.index >= g_mp.login_list.count)
        return MEMBER_ERR_LIST_END;
    MP_TRANSFER *x = mp_new_transfer(kind);
    if (!x)
        return OV_ERR_NO_MEMORY;
    MEMBER_COMMAND_CONTEXT c = mp_command_context();
    uint32_t length = 0;
    int ret = member_build_session_command(&c, command, user_id, session_id, session_length,
                                           x->body, sizeof x->body, &length);
    if (ret != 0) {
        // The transfer has not been handed to the sender yet, so it is released here.
        mp_free_transfer(x);
        return ret;
    }
    x->transfer.body_length = length;
    return mp_send_login_entry(x) == 0 ? 0 : MEMBER_ERR_SEND;
}

} // namespace

void mp_send_user_info(void)
{
    // The start time for the response time that mp_on_user_info reports.
    g_mp.user_info_sent = mp_now();
    send_session_command(MP_USER_INFO, MEMBER_CMD_USER_INFO, g_mp.reply.user_id,
                         g_mp.reply.session_id, g_mp.reply.session_id_length);
}

void mp_on_user_info(MP_TRANSFER *x, int32_t result, uint32_t length)
{
    if (!accepted(x))
        return;
    // Reported before the reply is parsed, so failed requests are counted as well.
    mp_send_report(MEMBER_CMD_USER_INFO, result, mp_now() - g_mp.user_info_sent);
    int32_t code = 0;
    // Parsing writes into the login's own reply, so the hook sees the new values together with the
    // user id. A non-zero code inside the reply keeps the hook from running.
    if (result == 0 && member_parse_user_info_reply(x->recv, length, &code, &g_mp.reply) == 0 &&
        code == 0)
        g_mp.hooks.on_user_info(&g_mp.reply);
}

int mp_download_picture(void)
{
    MEMBER_REPLY *r = &g_mp.reply;
    // An account without a picture address is no error.
    if (r->picture_url[0] == '\0')
        return 0;
    if (r->picture_folder[0] == '\0') {
        if (g_mp.system_path[0] == '\0')
            return MEMBER_ERR_NO_PICTURE_DIR;
        ov_snprintf(r->picture_folder, sizeof r->picture_folder, "%s", g_mp.system_path);
    }
    MP_TRANSFER *x = mp_new_transfer(MP_PICTURE);
    if (!x)
        return OV_ERR_NO_MEMORY;
    // The folder and the names live in the transfer's own body room.
    PICTURE_NAMES *names = reinterpret_cast<PICTURE_NAMES *>(x->body);
    ov_snprintf(names->folder, sizeof names->folder, "%s", r->picture_folder);
    // User 12345 gets "12345.jpg", downloaded first as "12345.jpg.tmp".
    ov_snprintf(names->final_name, sizeof names->final_name, "%llu.jpg",
                static_cast<unsigned long long>(r->user_id));
    ov_snprintf(names->temp_name, sizeof names->temp_name, "%s%s", names->final_name, kTempSuffix);
    MEMBER_TRANSFER *t = &x->transfer;
    // Both pointers lead into the transfer's body, so they hold only as long as the transfer does
    // and the body must not be reused meanwhile.
    t->folder = names->folder;
    t->name = names->temp_name;
    t->recv = nullptr;
    t->recv_size = 0;
    ov_snprintf(t->url, sizeof t->url, "%s", r->picture_url);
    if (g_mp.host->get(t) == 0)
        return 0;
    mp_free_transfer(x);
    return MEMBER_ERR_SEND;
}

void mp_on_picture(MP_TRANSFER *x, int32_t result, uint32_t)
{
    const PICTURE_NAMES *names = reinterpret_cast<const PICTURE_NAMES *>(x->body);
    char final_path[PATH_ROOM], temp_path[PATH_ROOM];
    ov_snprintf(final_path, sizeof final_path, "%s%s", names->folder, names->final_name);
    ov_snprintf(temp_path, sizeof temp_path, "%s%s", names->folder, names->temp_name);
    // The checks run left to right, so the finished picture is replaced only after a complete
    // download for the current login. Otherwise the temporary file is removed and an earlier
    // picture stays as it was.
    if (!accepted(x) || result != 0 || ov_replace_file(temp_path, final_path) != 0) {
        ov_delete_file(temp_path);
        return;
    }
    // Set before the hook, which joins the folder and this name into the path.
    ov_snprintf(g_mp.reply.picture_file, sizeof g_mp.reply.picture_file, "%s", names->final_name);
    g_mp.hooks.on_picture(&g_mp.reply);
}

// Sends one statistics line about a command's result and duration. Its own failures are swallowed,
// so a report cannot disturb the login.
void mp_send_report(int32_t command, int32_t result, uint32_t elapsed_ms)
{
    if (g_mp.report.host[0] == '\0')
        return; // no statistics host configured
    char version[MEMBER_SETTING_SIZE] = "";
    g_mp.host->get_str(MEMBER_SETTING_UI_VERSION, version);
    char encoded[VERSION_ENCODED_ROOM];
    // If the version cannot be encoded, the report goes out with that field empty.
    if (url_object_encode_ex(version, encoded, sizeof encoded) < 0)
        encoded[0] = '\0';
    const MEMBER_SERVER_LIST *list = &g_mp.login_list;
    // The first entry is reported as address 0; later entries give their own address.
    uint32_t server = list->index == 0 ? 0 : list->entries[list->index].address;
    MP_TRANSFER *x = mp_new_transfer(MP_REPORT);
    if (!x)
        return;
    char path[MEMBER_URL_SIZE / 2];
    ov_snprintf(path, sizeof path,
                "/report?cnt=1&cmdid0=%d&errorcode0=%d&responsetime0=%u&retrynum0=1"
                "&serverip0=%u&url0=&domain0=%s&b_type0=%u&platform0=%u&clientversion0=%s",
                command, result, elapsed_ms, server, g_mp.main.host,
                static_cast<uint32_t>(member_get_bussiness_type()), 0u, encoded);
    mp_send_named(x, &g_mp.report, path, false);
}

int member_protocol_ping(uint64_t user_id, const char *session_id, uint32_t session_length)
{
    return send_session_command(MP_PING, MEMBER_CMD_PING, user_id, session_id, session_length);
}

int member_protocol_logout(uint64_t user_id, const char *session_id, uint32_t session_length)
{
    return send_session_command(MP_LOGOUT, MEMBER_CMD_LOGOUT, user_id, session_id, session_length);
}

void mp_on_ping(MP_TRANSFER *x, int32_t result, uint32_t length)
{
    int32_t code = 0;
    uint8_t status = 0;
    // A ping that fails in transit or in parsing says nothing about the session, so the login is
    // left alone.
    if (result == 0 && member_parse_ping_reply(x->recv, length, &code, &status) == 0 && code == 0)
        g_mp.hooks.on_ping(status);
}

void mp_on_logout(MP_TRANSFER *, int32_t, uint32_t)
{
    // Done whatever the result, so the next login begins again with the first servers.
    g_mp.login_list.index = 0;
    g_mp.vip_list.index = 0;
}

// The member client's state, the member record and the events. The
// protocol layer answers each login once; the user information and the
// picture may come before or after that answer.
#include "member_account.h"

#include <openssl/crypto.h>

#include <cstring>

#include "member_password.h"
#include "member_protocol.h"
#include "member_record.h"
#include "member_saved.h"
#include "ov_errors.h"
#include "ov_format.h"
#include "ov_peer.h"
#include "ov_string.h"

namespace
{

// Holds one member client in a single global: its state, the login parameters, the member record
// and the session that pings and the logout send. A login call sets the state to logging in and
// passes on_answer to the protocol layer; the answer ends in logged in, from the reply or from the
// saved login, or in failed. The hooks fill in the same record from the session, user information,
// picture and ping replies, and events go out through the registered callback. member_client_start
// has to run first, since it zeroes the global and stores the host used for settings and saved
// logins.
enum : uint32_t {
    KEY_ROOM = 48,
    PATH_ROOM = MEMBER_PICTURE_PATH_SIZE,
    NAME_TYPE_ACCOUNT = 1,
    SUB_ACCOUNT_BIT = 0x10000000,
};

// The identity that pings and the logout carry.
struct LOGIN_SESSION {
    uint64_t user_id;
    char session_id[MEMBER_SESSION_ROOM];
    uint32_t session_id_length;
};

struct MEMBER_CLIENT {
    // Kept as a bare pointer, so the host must stay valid as long as the client is in use.
    const MEMBER_HOST *host;
    uint32_t state;
    member_event_fn callback;
    bool picture_sent; // event 2 delivered for this login
    bool from_saved;   // the login was completed from the saved login
    bool session_kind; // the current login is a session-id login
    MEMBER_LOGIN_PARAM login;
    MEMBER_SESSION_PARAM session_param;
    LOGIN_SESSION session;
    tagGQM_MEMBER_INFO info;
};

MEMBER_CLIENT g_mc;

// Without a callback the event is dropped, while the state changes around the call still take
// effect.
void deliver(int32_t event, int32_t code)
{
    if (g_mc.callback)
        g_mc.callback(event, code);
}

void deliver_picture(void)
{
    // Both the login answer and a later picture reply come through here, so the flag limits the
    // event to one per login, and an empty path means there is no picture yet.
    if (g_mc.picture_sent || g_mc.info._picture_filename[0] == '\0')
        return;
    // Set before the callback runs, so a callback that leads back here does not get the event
    // twice.
    g_mc.picture_sent = true;
    deliver(MEMBER_EVENT_PICTURE, 0);
}

void clear_info(void)
{
    // The record holds the session id and the jump key; OPENSSL_cleanse is used because a plain
    // memset may be optimized away.
    OPENSSL_cleanse(&g_mc.info, sizeof g_mc.info);
}

void clear_session(void)
{
    OPENSSL_cleanse(&g_mc.session, sizeof g_mc.session);
}

void setting_key(const char *form, uint64_t user_id, char *key)
{
    // The form must hold exactly one %llu. User 12345 with MEMBER_SETTING_RANK gives "12345.rank";
    // the longest key, 20 digits plus ".nickname", needs 30 bytes with its terminator and fits
    // KEY_ROOM.
    ov_snprintf(key, KEY_ROOM, form, static_cast<unsigned long long>(user_id));
}

void copy_text(char *field, uint32_t room, const char *text)
{
    ov_snprintf(field, room, "%s", text);
}

// The level's title, the next threshold and the days to it.
void derive_level(void)
{
    tagGQM_MEMBER_INFO *i = &g_mc.info;
    copy_text(i->_military_title, sizeof i->_military_title, member_level_title(i->_level));
    // The threshold is that of the next level: at level 3 it is the growth for level 4.
    i->_total_account = member_growth_threshold(i->_level + 1u);
    i->_update_days = member_update_days(i->_current_account, i->_vip_rank);
}

void session_from_info(void)
{
    clear_session();
    g_mc.session.user_id = g_mc.info._userid;
    g_mc.session.session_id_length = g_mc.info._session_id_len;
    // Copies the whole array, terminator included, so the record's field must be no smaller than
    // the session's.
    std::memcpy(g_mc.session.session_id, g_mc.info._session_id, sizeof g_mc.session.session_id);
}

// Rebuilds the record from an accepted answer. The wipe at the start also drops a picture path and
// the id that on_session stored, so the reply must carry the session again and picture_from_reply
// has to run afterwards.
void fill_from_reply(const MEMBER_REPLY *r)
{
    tagGQM_MEMBER_INFO *i = &g_mc.info;
    clear_info();
    i->_is_vip = r->is_vip;
    i->_is_year = r->is_year;
    i->_is_platinum = static_cast<int32_t>(r->is_platinum);
    i->_userid = r->user_id;
    // For an account name the text is shown as it is; for another name type the account number is
    // written in decimal as the user name and the record is marked new.
    i->_is_new = r->name_type == NAME_TYPE_ACCOUNT ? 0 : 1;
    if (r->name_type == NAME_TYPE_ACCOUNT)
        copy_text(i->_username, sizeof i->_username, r->account_name);
    else
        ov_snprintf(i->_username, sizeof i->_username, "%llu",
                    static_cast<unsigned long long>(r->account_number));
    char key[KEY_ROOM];
    char saved[MEMBER_SETTING_SIZE] = "";
    setting_key(MEMBER_SETTING_NICKNAME, r->user_id, key);
    // The nickname is taken from the reply, then from the settings, then from the typed user name.
    // A session-id login has no typed name, so there the last step leaves it empty.
    if (r->nickname[0])
        copy_text(i->_nickname, sizeof i->_nickname, r->nickname);
    else if (g_mc.host->get_str(key, saved) == 0 && saved[0])
        copy_text(i->_nickname, sizeof i->_nickname, saved);
    else
        copy_text(i->_nickname, sizeof i->_nickname, g_mc.login.user_name);
    int32_t level = r->level;
    setting_key(MEMBER_SETTING_RANK, r->user_id, key);
    // Level 0 counts as not supplied, and the rank that on_user_info stored for this user is tried
    // instead.
    if (level == 0)
        g_mc.host->get_int(key, &level);
    i->_level = static_cast<uint16_t>(level);
    i->_vip_rank = static_cast<uint16_t>(r->vip_level);
    copy_text(i->_expire_date, sizeof i->_expire_date, r->expire);
    i->_current_account = r->growth;
    i->_order = r->order;
    derive_level();
    copy_text(i->_session_id, sizeof i->_session_id, r->session_id);
    // Measured on the copy, so the length agrees with the stored text even if the copy was cut.
    i->_session_id_len = ov_strlen(i->_session_id);
    copy_text(i->_jumpkey, sizeof i->_jumpkey, r->jumpkey);
    i->_jumpkey_len = ov_strlen(i->_jumpkey);
    // After a session-id login these fields keep the zeros left by clear_info.
    if (!g_mc.session_kind) {
        i->_payid = r->payid;
        copy_text(i->_payname, sizeof i->_payname, r->payname);
        i->_is_son_account = (r->uservas & SUB_ACCOUNT_BIT) ? 1 : 0;
        i->_vas_type = r->vas_type;
    }
    session_from_info();
}

// A saved picture name must stay a plain name inside the picture folder.
bool plain_name(const char *name)
{
    // The leading dot rule also refuses "..": "12345.jpg" passes, while "../a.jpg" and "a\b.jpg"
    // do not.
    return name[0] && name[0] != '.' && !ov_strchr(name, '/', 0) && !ov_strchr(name, '\\', 0);
}

// Prefers the picture named in the reply and saves its bare name for later logins; otherwise joins
// a saved name to the protocol layer's current folder. With neither, the path stays empty and the
// picture event waits for on_picture.
void picture_from_reply(const MEMBER_REPLY *r)
{
    char folder[MEMBER_FOLDER_ROOM];
    member_protocol_picture_folder(folder, sizeof folder);
    char key[KEY_ROOM];
    setting_key(MEMBER_SETTING_ICON, r->user_id, key);
    char *path = g_mc.info._picture_filename;
    if (r->picture_file[0]) {
        // No separator is added, so the folder text must already end with one.
        ov_snprintf(path, PATH_ROOM, "%s%s", r->picture_folder, r->picture_file);
        g_mc.host->set_str(key, r->picture_file);
        return;
    }
    char saved[MEMBER_SETTING_SIZE] = "";
    if (folder[0] && g_mc.host->get_str(key, saved) == 0 && plain_name(saved))
        ov_snprintf(path, PATH_ROOM, "%s%s", folder, saved);
}

void ping_now(void)
{
    // A login from the saved record may have no session id, and then there is nothing to check.
    if (g_mc.session.user_id != 0 && g_mc.session.session_id_length != 0)
        member_protocol_ping(g_mc.session.user_id, g_mc.session.session_id,
                             g_mc.session.session_id_length);
}

void save_login(void)
{
    // Called only for logins by name and password, since the saved record is filed under these two
    // texts.
    member_saved_save(g_mc.host, g_mc.login.user_name, g_mc.login.password, &g_mc.info);
}

void fail(int32_t code)
{
    // Set before the event, so that a callback asking for the state already finds the login ended.
    g_mc.state = MEMBER_STATE_FAILED;
    clear_session();
    deliver(MEMBER_EVENT_LOGIN_FAILED, code);
    clear_info();
}

// The servers gave no usable answer: the saved login, with the session
// of this attempt when the login command itself was accepted.
void use_saved_login(int32_t code)
{
    char session_id[MEMBER_SESSION_ROOM];
    char jumpkey[MEMBER_JUMPKEY_ROOM];
    // An id here was stored by on_session during this attempt, because member_client_login blanks
    // the field before it sends anything.
    bool fresh = g_mc.info._session_id[0] != '\0';
    copy_text(session_id, sizeof session_id, g_mc.info._session_id);
    copy_text(jumpkey, sizeof jumpkey, g_mc.info._jumpkey);
    tagGQM_MEMBER_INFO loaded;
    // A saved login that does not load, for instance with another password, is deleted, and the
    // caller gets the code of the server attempt.
    if (member_saved_load(g_mc.host, g_mc.login.user_name, g_mc.login.password, &loaded) != 0) {
        member_saved_delete(g_mc.host, g_mc.login.user_name);
        return fail(code);
    }
    // Replaces the whole record, which is why the new id and jump key were copied aside first.
    g_mc.info = loaded;
    if (fresh) {
        copy_text(g_mc.info._session_id, sizeof g_mc.info._session_id, session_id);
        g_mc.info._session_id_len = ov_strlen(session_id);
        copy_text(g_mc.info._jumpkey, sizeof g_mc.info._jumpkey, jumpkey);
        g_mc.info._jumpkey_len = ov_strlen(jumpkey);
        // Saves again, so the stored login carries the new session instead of the old one.
        save_login();
    }
    OPENSSL_cleanse(session_id, sizeof session_id);
    OPENSSL_cleanse(jumpkey, sizeof jumpkey);
    session_from_info();
    g_mc.state = MEMBER_STATE_LOGGED_IN;
    deliver(MEMBER_EVENT_LOGGED_IN, fresh ? MEMBER_SAVED_WITH_SESSION : MEMBER_SAVED_ONLY);
    deliver_picture();
    // From here on member_client_logout stays local and sends no logout command.
    g_mc.from_saved = true;
    ping_now();
}

bool final_refusal(int32_t code)
{
    // With these codes the server has judged the account itself, so on_answer must not fall back
    // to the saved login; other errors may.
    return code == MEMBER_RESULT_NO_ACCOUNT || code == MEMBER_RESULT_BAD_PASSWORD ||
           code == MEMBER_RESULT_LOCKED;
}

// Both kinds of login answer here. A login without a registered callback
// still ends (its events have nobody to go to), so that the next login is
// not refused for ever.
void on_answer(int32_t code, const MEMBER_REPLY *reply)
{
    // Drops a late answer, for example one that arrives after a logout has already ended the
    // attempt.
    if (g_mc.state != MEMBER_STATE_LOGGING_IN)
        return;
    if (code == 0 && reply) {
        fill_from_reply(reply);
        // Set before the events, so a callback can already read the record with
        // member_client_get_info.
        g_mc.state = MEMBER_STATE_LOGGED_IN;
        picture_from_reply(reply);
        deliver(MEMBER_EVENT_LOGGED_IN, 0);
        deliver_picture();
        if (!g_mc.session_kind)
            save_login();
        return ping_now();
    }
    // Code 0 would read as success in the failure event. The generic code is not a final refusal,
    // so a password login still tries the saved one.
    if (code == 0)
        code = OV_ERR_GENERIC; // an accepted answer without its record
    // A session-id login has no user name to find a saved login by.
    if (g_mc.session_kind)
        return fail(code);
    if (final_refusal(code)) {
        member_saved_delete(g_mc.host, g_mc.login.user_name);
        return fail(code);
    }
    use_saved_login(code);
}

// Keeps the session of an accepted login command before the full answer is in. If that answer then
// fails, use_saved_login combines this session with the saved record.
void on_session(const MEMBER_REPLY *r)
{
    g_mc.info._userid = r->user_id;
    copy_text(g_mc.info._session_id, sizeof g_mc.info._session_id, r->session_id);
    g_mc.info._session_id_len = ov_strlen(g_mc.info._session_id);
    copy_text(g_mc.info._jumpkey, sizeof g_mc.info._jumpkey, r->jumpkey);
    g_mc.info._jumpkey_len = ov_strlen(g_mc.info._jumpkey);
}

// May come before the login answer. fill_from_reply then wipes what is written to the record, but
// the nickname and rank put in the settings survive and serve as its fallbacks.
void on_user_info(const MEMBER_REPLY *r)
{
    if (g_mc.state != MEMBER_STATE_LOGGING_IN && g_mc.state != MEMBER_STATE_LOGGED_IN)
        return;
    tagGQM_MEMBER_INFO *i = &g_mc.info;
    copy_text(i->_nickname, sizeof i->_nickname, r->nickname);
    i->_level = r->level;
    i->_current_account = r->growth;
    i->_order = r->order;
    derive_level();
    char key[KEY_ROOM];
    setting_key(MEMBER_SETTING_NICKNAME, r->user_id, key);
    g_mc.host->set_str(key, r->nickname);
    setting_key(MEMBER_SETTING_RANK, r->user_id, key);
    g_mc.host->set_int(key, r->level);
}

// While the login is still being answered the answer takes the picture
// (and reports it right after the login event).
void on_picture(const MEMBER_REPLY *r)
{
    if (g_mc.state != MEMBER_STATE_LOGGED_IN)
        return;
    ov_snprintf(g_mc.info._picture_filename, PATH_ROOM, "%s%s", r->picture_folder, r->picture_file);
    // Without a user id there is no key to save the name under; the picture is still reported.
    if (r->user_id != 0) {
        char key[KEY_ROOM];
        setting_key(MEMBER_SETTING_ICON, r->user_id, key);
        g_mc.host->set_str(key, r->picture_file);
    }
    deliver_picture();
}

void on_ping(uint8_t status)
{
    enum : uint8_t { ELSEWHERE = 1, EXPIRED = 2 };
    // Only the two status values that end a login are acted on, and only while logged in.
    if (g_mc.state != MEMBER_STATE_LOGGED_IN || (status != ELSEWHERE && status != EXPIRED))
        return;
    // The saved login goes too, so a later server failure cannot bring the ended login back.
    if (!g_mc.session_kind)
        member_saved_delete(g_mc.host, g_mc.login.user_name);
    uint32_t previous = g_mc.state;
    g_mc.state = MEMBER_STATE_FAILED;
    if (previous != MEMBER_STATE_LOGGED_IN)
        return;
    if (status == ELSEWHERE)
        deliver(MEMBER_EVENT_KICKED, MEMBER_ERR_KICKED);
    else
        deliver(MEMBER_EVENT_EXPIRED, MEMBER_ERR_EXPIRED);
}

// Filled by position, so the order must match the members of MEMBER_CLIENT_HOOKS.
const MEMBER_CLIENT_HOOKS kHooks = {on_session, on_user_info, on_picture, on_ping};

bool may_start_login(void)
{
    // A login under way or already logged in has to end first, for example by
    // member_client_logout.
    return g_mc.state == MEMBER_STATE_IDLE || g_mc.state == MEMBER_STATE_LOGGED_OUT ||
           g_mc.state == MEMBER_STATE_FAILED;
}

void fill_peer_id(char *peer_id, uint32_t *length)
{
    // The buffer needs MEMBER_PEERID_LENGTH + 1 bytes; the length reported leaves out the
    // terminator.
    get_peerid(peer_id, MEMBER_PEERID_LENGTH + 1);
    peer_id[MEMBER_PEERID_LENGTH] = '\0';
    *length = MEMBER_PEERID_LENGTH;
}

} // namespace

int member_client_start(const MEMBER_HOST *host)
{
    // Zeroing also gives the state its starting value, MEMBER_STATE_IDLE.
    std::memset(&g_mc, 0, sizeof g_mc);
    g_mc.host = host;
    member_get_version();
    return member_protocol_start(host, &kHooks);
}

void member_client_stop(void)
{
    g_mc.picture_sent = false;
    g_mc.from_saved = false;
    // Removed before the protocol layer stops, so nothing it reports while stopping reaches the
    // application.
    g_mc.callback = nullptr;
    member_protocol_stop();
    OPENSSL_cleanse(&g_mc.login, sizeof g_mc.login);
    OPENSSL_cleanse(&g_mc.session_param, sizeof g_mc.session_param);
    clear_session();
    clear_info();
}

int member_client_set_callback(member_event_fn callback)
{
    // There is one slot: a new callback replaces the old one, and null turns events off.
    g_mc.callback = callback;
    return 0;
}

int member_client_login(const char *user_name, const char *password, int32_t password_hashed)
{
    if (!user_name || !password || !user_name[0] || !password[0])
        return OV_ERR_INVALID_ARGUMENT;
    char hashed[MEMBER_PASSWORD_SIZE];
    if (password_hashed)
        copy_text(hashed, sizeof hashed, password);
    else
        member_md5_hex(password, ov_strlen(password), hashed);
    if (!may_start_login())
        return MEMBER_ERR_STATE;
    g_mc.picture_sent = false;
    g_mc.from_saved = false;
    g_mc.session_kind = false;
    MEMBER_LOGIN_PARAM *p = &g_mc.login;
    OPENSSL_cleanse(p, sizeof *p);
    copy_text(p->user_name, sizeof p->user_name, user_name);
    // Taken from the stored copy, so a name cut to the field's room gets the matching length.
    p->user_name_length = ov_strlen(p->user_name);
    p->business_type = member_get_bussiness_type();
    copy_text(p->password, sizeof p->password, hashed);
    p->password_length = ov_strlen(p->password);
    OPENSSL_cleanse(hashed, sizeof hashed);
    fill_peer_id(p->peer_id, &p->peer_id_length);
    // Must come before the protocol call, as on_answer ignores an answer that finds another state.
    g_mc.state = MEMBER_STATE_LOGGING_IN;
    // An id left from an earlier login would make use_saved_login treat it as one from this
    // attempt.
    g_mc.info._session_id[0] = '\0';
    g_mc.info._session_id_len = 0;
    int ret = member_saved_exists(g_mc.host, p->user_name)
                  ? member_protocol_login(p, on_answer)
                  : member_protocol_first_login(p, on_answer);
    // The request never started, so a new login is allowed again. If on_answer already ran inside
    // the call, the state it set is kept.
    if (ret != 0 && g_mc.state == MEMBER_STATE_LOGGING_IN)
        g_mc.state = MEMBER_STATE_IDLE;
    return ret;
}

int member_client_sessionid_login(const char *session_id, uint64_t user_id)
{
    if (!session_id || user_id == 0)
        return OV_ERR_INVALID_ARGUMENT;
    uint32_t length = ov_strlen(session_id);
    // An id over 128 bytes is refused, not cut, since a shortened id would name no session.
    if (length > MEMBER_SESSION_ID_MAX)
        return OV_ERR_INVALID_ARGUMENT;
    if (!may_start_login())
        return MEMBER_ERR_STATE;
    g_mc.picture_sent = false;
    g_mc.session_kind = true;
    MEMBER_SESSION_PARAM *p = &g_mc.session_param;
    OPENSSL_cleanse(p, sizeof *p);
    // No terminator is copied; the wipe above leaves zeros behind the id, and its length is passed
    // separately.
    std::memcpy(p->session_id, session_id, length);
    p->session_id_length = length;
    p->business_type = static_cast<uint8_t>(member_get_bussiness_type());
    fill_peer_id(p->peer_id, &p->peer_id_length);
    p->user_id = user_id;
    // No user name: the nickname falls back to nothing typed.
    OPENSSL_cleanse(&g_mc.login, sizeof g_mc.login);
    g_mc.state = MEMBER_STATE_LOGGING_IN;
    int ret = member_protocol_session_login(p, on_answer);
    if (ret != 0 && g_mc.state == MEMBER_STATE_LOGGING_IN)
        g_mc.state = MEMBER_STATE_IDLE;
    return ret;
}

// Ends as logged out from whatever state it is called in and returns 0 even if the command could
// not be sent. During a login this also makes on_answer ignore the answer still to come.
int member_client_logout(void)
{
    g_mc.picture_sent = false;
    if (g_mc.state == MEMBER_STATE_LOGGED_IN && !g_mc.from_saved)
        member_protocol_logout(g_mc.session.user_id, g_mc.session.session_id,
                               g_mc.session.session_id_length);
    g_mc.from_saved = false;
    g_mc.state = MEMBER_STATE_LOGGED_OUT;
    clear_info();
    return 0;
}

int member_client_keepalive(void)
{
    if (g_mc.session.user_id == 0 || g_mc.session.session_id_length == 0)
        return MEMBER_ERR_NO_SESSION;
    // The result tells only whether the ping was sent; the server's verdict comes later through
    // on_ping.
    return member_protocol_ping(g_mc.session.user_id, g_mc.session.session_id,
                                g_mc.session.session_id_length);
}

int member_client_get_info(tagGQM_MEMBER_INFO *info)
{
    if (g_mc.state != MEMBER_STATE_LOGGED_IN)
        return MEMBER_ERR_STATE;
    *info = g_mc.info;
    return 0;
}

int member_client_get_picture_filepath(char *path)
{
    if (g_mc.state != MEMBER_STATE_LOGGED_IN)
        return MEMBER_ERR_STATE;
    // Logged in but without a picture so far, which is a different code from not being logged in.
    if (g_mc.info._picture_filename[0] == '\0')
        return OV_ERR_GENERIC;
    copy_text(path, MEMBER_PICTURE_PATH_SIZE, g_mc.info._picture_filename);
    return 0;
}

uint32_t member_client_state(void)
{
    return g_mc.state;
}

// Member commands and replies. A command is built behind room for its
// header, whose length field is known only at the end.
#include "member_wire.h"

#include <cstring>

#include "ov_cursor.h"
#include "ov_errors.h"
#include "ov_number.h"
#include "ov_reader.h"
#include "ov_string.h"
#include "ov_writer.h"

namespace
{

// Builds the binary commands sent to the member servers and reads their replies. A builder writes
// a header with an empty length, appends its fields in wire order and lets finish() fill in the
// length. A parser passes the header, reads the fields in the same positional way and hands values
// to the caller after the whole reply has been read. Errors gather in the ret of the writer or
// reader, which is tested at the end instead of after each field, so results must not be used
// before that test.
enum : uint32_t {
    HEADER_MAGIC = 100,
    LENGTH_BASE = 12, // the length field counts the bytes after it
    DOTTED_ROOM = 32,
    PING_TEXT_MAX = 32,
    UNUSED_TEXT_MAX = 32,
    UNUSED_LONG_TEXT_MAX = 64,
    PORTAL_MAX_ENTRIES = MEMBER_LIST_SIZE - 1,
};

// The length prefix leaves out the terminating zero, which is not sent.
void put_string(OV_WRITER *w, const char *text)
{
    ov_writer_lp(w, text, ov_strlen(text));
}

// The header with the length still 0, then the command number.
void begin(OV_WRITER *w, char *buf, uint32_t size, uint32_t sequence, uint16_t command)
{
    // Magic, sequence, length, a zero u32 and a zero u16 make up the 18 header bytes; the command
    // number follows at offset 18. finish() relies on the length lying at offset 8.
    ov_writer_init(w, buf, size);
    ov_writer_u32(w, HEADER_MAGIC);
    ov_writer_u32(w, sequence);
    ov_writer_u32(w, 0);
    ov_writer_u32(w, 0);
    ov_writer_u16(w, 0);
    ov_writer_u16(w, command);
}

int finish(OV_WRITER *w, char *buf, uint32_t *length)
{
    // A field that did not fit leaves the command incomplete, so the header is not patched and
    // *length is not set.
    if (w->ret != 0)
        return w->ret;
    uint32_t total = static_cast<uint32_t>(w->at - buf);
    char *at = buf + 8;
    int32_t left = 4;
    // The 12 bytes up to and including the length field are not counted: a command of 100 bytes
    // carries 88.
    ov_set_int32_to_lt(&at, &left, static_cast<int32_t>(total - LENGTH_BASE));
    *length = total;
    return 0;
}

// A text into out (room bytes, zero-terminated). Longer than room - 1: the
// reply is refused, unless cut is set, when only the first room - 1 bytes
// are kept. out may be null to skip the text.
void get_text(OV_READER *r, char *out, uint32_t room, bool cut, uint32_t *length = nullptr)
{
    // The span is taken before the room is tested, so a length beyond the end of the reply is
    // caught by the reader, and the text is consumed even when it is cut or skipped.
    uint32_t n = ov_reader_u32(r);
    const char *at = ov_reader_span(r, n);
    if (at == nullptr)
        return;
    if (n >= room && !cut) {
        // Setting the reader's own error lets the parser's final test refuse the reply.
        r->ret = MEMBER_ERR_BAD_REPLY;
        return;
    }
    // The last byte of room is kept for the zero: with room 33 and cut set, a text of 40 bytes
    // keeps 32.
    uint32_t kept = n < room ? n : room - 1;
    if (out) {
        std::memcpy(out, at, kept);
        out[kept] = '\0';
    }
    if (length)
        *length = kept;
}

// The header and the command number: read, not checked.
void skip_header(OV_READER *r)
{
    // 18 / 4 is 4, so the loop passes 16 bytes; the first u16 completes the header and the second
    // is the command number.
    for (uint32_t i = 0; i < MEMBER_HEADER_SIZE / 4; ++i)
        ov_reader_u32(r);
    ov_reader_u16(r);
    ov_reader_u16(r);
}

void get_result(OV_READER *r, int32_t *result)
{
    skip_header(r);
    *result = ov_reader_u8(r);
}

void dotted(uint32_t address, char *out)
{
    // An address that cannot be converted becomes an empty text, so the caller can send the buffer
    // either way.
    if (ov_inet_ntoa(address, out, DOTTED_ROOM) != 0)
        out[0] = '\0';
}

} // namespace

int member_build_login(const MEMBER_COMMAND_CONTEXT *c, const MEMBER_LOGIN_PARAM *p,
                       const char *password_block, const char *double_hash, char *buf,
                       uint32_t size, uint32_t *length)
{
    OV_WRITER w;
    begin(&w, buf, size, c->sequence, MEMBER_CMD_LOGIN);
    // Sent by its stated length, not up to a zero, so user_name_length has to match the text.
    ov_writer_lp(&w, p->user_name, p->user_name_length);
    ov_writer_u8(&w, 0);
    ov_writer_u32(&w, 0);
    ov_writer_u8(&w, c->business_type);
    put_string(&w, c->version);
    put_string(&w, password_block);
    ov_writer_lp(&w, p->peer_id, p->peer_id_length);
    put_string(&w, double_hash);
    return finish(&w, buf, length);
}

int member_build_session_login(const MEMBER_COMMAND_CONTEXT *c, const MEMBER_SESSION_PARAM *p,
                               char *buf, uint32_t size, uint32_t *length)
{
    OV_WRITER w;
    begin(&w, buf, size, c->sequence, MEMBER_CMD_SESSION_LOGIN);
    ov_writer_lp(&w, p->session_id, p->session_id_length);
    ov_writer_u16(&w, 0);
    ov_writer_u8(&w, c->business_type);
    put_string(&w, c->version);
    ov_writer_lp(&w, p->peer_id, p->peer_id_length);
    ov_writer_u64(&w, p->user_id);
    ov_writer_u32(&w, 0);
    return finish(&w, buf, length);
}

int member_build_session_command(const MEMBER_COMMAND_CONTEXT *c, uint16_t command,
                                 uint64_t user_id, const char *session_id, uint32_t session_length,
                                 char *buf, uint32_t size, uint32_t *length)
{
    OV_WRITER w;
    begin(&w, buf, size, c->sequence, command);
    ov_writer_u64(&w, user_id);
    ov_writer_lp(&w, session_id, session_length);
    ov_writer_u8(&w, c->business_type);
    put_string(&w, c->version);
    return finish(&w, buf, length);
}

int member_build_portal(const MEMBER_COMMAND_CONTEXT *c, const char *host,
                        const MEMBER_SERVER *first, uint32_t service, char *buf, uint32_t size,
                        uint32_t *length)
{
    char address[DOTTED_ROOM];
    // The address of the named host travels as dotted text, its port as a number.
    dotted(first->address, address);
    OV_WRITER w;
    begin(&w, buf, size, c->sequence, MEMBER_CMD_PORTAL);
    ov_writer_u8(&w, c->business_type);
    put_string(&w, c->version);
    put_string(&w, host);
    put_string(&w, address);
    ov_writer_u16(&w, first->port);
    ov_writer_u32(&w, service);
    return finish(&w, buf, length);
}

int member_parse_login_reply(const char *data, uint32_t length, int32_t *result,
                             MEMBER_REPLY *reply)
{
    OV_READER r;
    ov_reader_init(&r, data, length);
    get_result(&r, result);
    // A refusal by the server returns 0 with *result set; the fields after it are not read.
    if (r.ret != 0 || *result != 0)
        return r.ret;
    // Works on a copy so that a reply broken halfway changes nothing, while fields from other
    // replies, such as the nickname, carry over.
    MEMBER_REPLY got = *reply;
    got.user_id = ov_reader_u64(&r);
    get_text(&r, got.account_name, MEMBER_NAME_ROOM, false);
    got.account_number = ov_reader_u64(&r);
    got.name_type = ov_reader_u8(&r);
    get_text(&r, got.session_id, MEMBER_SESSION_ROOM, false, &got.session_id_length);
    get_text(&r, got.jumpkey, MEMBER_JUMPKEY_ROOM, false, &got.jumpkey_length);
    get_text(&r, got.picture_url, MEMBER_PICTURE_URL_ROOM, false);
    if (r.ret == 0)
        *reply = got;
    return r.ret;
}

int member_parse_user_info_reply(const char *data, uint32_t length, int32_t *result,
                                 MEMBER_REPLY *reply)
{
    OV_READER r;
    ov_reader_init(&r, data, length);
    get_result(&r, result);
    if (r.ret != 0 || *result != 0)
        return r.ret;
    // Held in locals until the reply has been read to its end, so a short one leaves the caller's
    // record as it was.
    char nickname[MEMBER_NICKNAME_ROOM];
    get_text(&r, nickname, sizeof nickname, false);
    uint32_t growth = ov_reader_u32(&r);
    uint8_t level = ov_reader_u8(&r);
    uint32_t order = ov_reader_u32(&r);
    // Fields this client does not use, read so that a short reply is known.
    ov_reader_u8(&r);
    // Skipped texts still obey their limit: 33 bytes of room accept 32 characters, and a longer
    // text refuses the reply.
    for (int i = 0; i < 3; ++i)
        get_text(&r, nullptr, UNUSED_TEXT_MAX + 1, false);
    ov_reader_u8(&r);
    ov_reader_u8(&r);
    ov_reader_u32(&r);
    ov_reader_u32(&r);
    get_text(&r, nullptr, UNUSED_LONG_TEXT_MAX + 1, false);
    if (r.ret != 0)
        return r.ret;
    std::memcpy(reply->nickname, nickname, sizeof nickname);
    reply->growth = growth;
    reply->level = level;
    reply->order = order;
    return 0;
}

int member_parse_ping_reply(const char *data, uint32_t length, int32_t *result, uint8_t *status)
{
    OV_READER r;
    ov_reader_init(&r, data, length);
    get_result(&r, result);
    if (r.ret != 0 || *result != 0)
        return r.ret;
    ov_reader_u64(&r);
    ov_reader_u8(&r);
    // Cutting is allowed here because the text is dropped anyway; an overlong one does not spoil
    // the status byte after it.
    get_text(&r, nullptr, PING_TEXT_MAX + 1, true);
    uint8_t s = ov_reader_u8(&r);
    if (r.ret == 0)
        *status = s;
    return r.ret;
}

int member_parse_portal_reply(const char *data, uint32_t length, MEMBER_SERVER_LIST *list,
                              uint32_t *found)
{
    OV_READER r;
    ov_reader_init(&r, data, length);
    // There is no result byte in this reply: the entry count follows the command number directly.
    skip_header(&r);
    uint32_t count = ov_reader_u32(&r);
    // At most 15 entries fit behind the named host; further ones in the reply are left unread.
    if (count > PORTAL_MAX_ENTRIES)
        count = PORTAL_MAX_ENTRIES;
    MEMBER_SERVER entries[PORTAL_MAX_ENTRIES] = {};
    for (uint32_t i = 0; i < count && r.ret == 0; ++i) {
        char address[DOTTED_ROOM];
        get_text(&r, address, sizeof address, false);
        entries[i].port = ov_reader_u16(&r);
        // The reader's error is tested first because address is not filled when its text could not
        // be read.
        if (r.ret == 0 && ov_inet_aton(address, &entries[i].address) != 0)
            r.ret = MEMBER_ERR_BAD_REPLY;
    }
    if (r.ret != 0)
        return r.ret;
    // Entry 0 and the list's count stay as they are; the caller sets the count from *found.
    std::memcpy(&list->entries[1], entries, count * sizeof entries[0]);
    *found = count;
    return 0;
}

// Builders and parsers of the offline service's commands.
#include "lx_commands.h"

#include <cstdio>
#include <cstring>

#include "lx_fields.h"
#include "lx_text.h"
#include "ov_checksum.h"
#include "ov_cid.h"
#include "ov_md5.h"
#include "ov_number.h"
#include "ov_string.h"
#include "vaveri_host.h"

namespace
{

enum : uint32_t {
    HEX_ID_LENGTH = LX_HEX_ID_LENGTH,
    // Upper bound for links in list replies, and the size of the buffers a create link is built
    // in.
    LONG_URL_SIZE = 2048,
    MESSAGE_SIZE = 64,
};

// The type word is consumed in any case; a type without a known suffix leaves the field as it was.
void read_suffix(LX_READER *r, char *suffix)
{
    const char *text = lx_pt_file_type_to_file_suffix(lx_get_i32(r));
    if (text)
        ov_strncpy(suffix, text, VAVERI_SUFFIX_SIZE - 1);
}

// A missing link or one of 2048 bytes or more leaves url untouched, which is empty for the zeroed
// records of the list parsers.
void read_download_url(LX_READER *r, char *url)
{
    const char *text = nullptr;
    uint32_t length = 0;
    if (lx_get_string_view(r, &text, &length) && length < LONG_URL_SIZE)
        lx_decode_download_url(text, length, url);
}

// Keeps text, length and hash together, since the decoder sets all three. The same length limit
// applies as for download links, and to_utf8 differs between the two list commands.
void read_source_url(LX_READER *r, VAVERI_TASK_INFO *t, bool to_utf8)
{
    const char *text = nullptr;
    uint32_t length = 0;
    if (lx_get_string_view(r, &text, &length) && length < LONG_URL_SIZE)
        lx_decode_source_url(text, length, to_utf8, t->source_url, &t->source_url_length,
                             &t->source_url_hash);
}

// Adds an entry's record; one whose id is stored already is dropped.
int add_entry(LX_TASK_STORE *store, const VAVERI_TASK_INFO *info)
{
    LX_TASK *task = nullptr;
    int ret = lx_task_new(&task);
    if (ret != 0)
        return ret;
    task->info = *info;
    // Ownership passes to the store only on success. A duplicate is freed and still returns 0, so
    // one repeated id does not end the parse of a whole page.
    if (lx_store_add(store, task) != 0)
        lx_task_free(task);
    return 0;
}

// Fields have no tags, so each read and skip must stay in this order; one wrong width shifts all
// that follow. The reader covers a single entry's block, so whatever follows the last field read
// here does not disturb the next entry.
void read_list_entry(LX_READER *e, VAVERI_TASK_INFO *t)
{
    t->task_id = (uint64_t)lx_get_i64(e);
    lx_skip(e, 4 + 4 + 8 + 8);
    t->task_type = lx_get_i32(e);
    t->size = (uint64_t)lx_get_i64(e);
    read_suffix(e, t->suffix);
    lx_read_cid(e, t->cid);
    lx_read_cid(e, t->gcid);
    lx_read_name(e, t->name);
    t->state = lx_pt_state_index_to_state(lx_get_i32(e));
    lx_skip(e, 4);
    t->progress = lx_get_i32(e);
    lx_skip(e, 4);
    t->days_left = lx_days_left(lx_get_i32(e), true);
    read_download_url(e, t->download_url);
    read_source_url(e, t, true);
    lx_skip_string(e);
    lx_get_string(e, t->cookie, sizeof(t->cookie));
    // Reduced to 0 or 1 here, while the overdue list keeps the number as sent.
    t->playable = lx_get_i32(e) != 0 ? 1 : 0;
    lx_skip(e, 4);
    lx_skip_string(e);
    lx_skip_string(e);
    lx_skip_string(e);
    t->sub_file_count = lx_get_i32(e);
    t->finished_sub_files = lx_get_i32(e);
}

// The layout differs from read_list_entry: a word and a string precede the id, and no sub-file
// counts or days left are read, so those stay zero.
void read_overdue_entry(LX_READER *e, int32_t state, VAVERI_TASK_INFO *t)
{
    lx_skip(e, 4);
    lx_skip_string(e);
    t->task_id = (uint64_t)lx_get_i64(e);
    lx_skip(e, 8);
    t->task_type = lx_get_i32(e);
    t->size = (uint64_t)lx_get_i64(e);
    read_suffix(e, t->suffix);
    lx_read_cid(e, t->cid);
    lx_read_cid(e, t->gcid);
    lx_read_name(e, t->name);
    lx_skip(e, 8);
    t->progress = lx_get_i32(e);
    lx_skip(e, 4 + 8);
    read_download_url(e, t->download_url);
    read_source_url(e, t, false);
    lx_skip_string(e);
    lx_get_string(e, t->cookie, sizeof(t->cookie));
    t->playable = lx_get_i32(e);
    // The state comes from the kind of list that was asked for, not from the entry.
    t->state = state;
}

// The user information block of a task-list reply.
void read_list_user_info(LX_READER *u, LX_LIST_PAGE *out)
{
    lx_skip(u, 8);
    out->total_space = (uint64_t)lx_get_i64(u);
    lx_skip(u, 8 * 3 + 4 * 4);
    lx_skip_string(u);
    lx_skip_string(u);
    out->available_space = (uint64_t)lx_get_i64(u);
    // Sent as 64 bits and kept as 32.
    out->total_count = (uint32_t)lx_get_i64(u);
}

// A create reply's string of at most 1023 bytes; a longer one refuses it.
bool read_bounded(LX_READER *r, char *out, uint32_t size, const char **text, uint32_t *length)
{
    *text = nullptr;
    *length = 0;
    // An absent string is accepted: text stays null, length stays 0 and out is not written.
    // Callers must expect that.
    if (!lx_get_string_view(r, text, length))
        return true;
    if (*length >= VAVERI_URL_SIZE)
        return false;
    if (out) {
        // Text that does not fit is cut to leave room for the terminator: 300 bytes into a
        // 256-byte buffer keep 255.
        uint32_t n = *length < size ? *length : size - 1;
        memcpy(out, *text, n);
        out[n] = '\0';
    }
    return true;
}

// Compares lower-case schemes only. Links shorter than six characters and other schemes, https
// among them, give 0.
int32_t task_type_of_link(const char *link)
{
    if (strlen(link) < 6)
        return 0;
    if (strncmp(link, "ed2k://", 7) == 0)
        return VAVERI_TYPE_ED2K;
    if (strncmp(link, "ftp://", 6) == 0)
        return VAVERI_TYPE_FTP;
    if (strncmp(link, "http://", 7) == 0)
        return VAVERI_TYPE_HTTP;
    return 0;
}

// The play link of a content id on the content-address host.
int content_link(const VAVERI_CREATE_TASK_PARAM *p, char *out, uint32_t size)
{
    // The cid is tested first, so when both ids are invalid the caller sees GQM_ERR_BAD_CID.
    if (!ov_is_cid_valid(p->cid))
        return GQM_ERR_BAD_CID;
    if (!ov_is_cid_valid(p->gcid))
        return GQM_ERR_BAD_GCID;
    char host[VAVERI_HOST_TEXT_SIZE] = {};
    lx_host()->get_str_setting(VAVERI_SETTING_CONTENT_HOST, host);
    // One byte more than the digits and cleared, so the strings are terminated for the
    // lower-casing and formatting below.
    char gcid[HEX_ID_LENGTH + 1] = {}, cid[HEX_ID_LENGTH + 1] = {}, digest_hex[33] = {};
    str2hex(p->gcid, VAVERI_CID_SIZE, gcid, HEX_ID_LENGTH);
    str2hex(p->cid, VAVERI_CID_SIZE, cid, HEX_ID_LENGTH);
    ov_strtolower(gcid);
    ov_strtolower(cid);
    // Input of the MD5 digest: gcid, cid, then the file size in eight bytes. Another order or
    // width would give another digest and so another link.
    uint8_t material[VAVERI_CID_SIZE * 2 + 8], digest[16];
    memcpy(material, p->gcid, VAVERI_CID_SIZE);
    memcpy(material + VAVERI_CID_SIZE, p->cid, VAVERI_CID_SIZE);
    // Lowest byte first on any machine: a size of 0x1234 becomes 34 12 followed by six zero bytes.
    for (uint32_t i = 0; i < 8; ++i)
        material[VAVERI_CID_SIZE * 2 + i] = (uint8_t)(p->file_size >> (8 * i));
    ov_md5_buffer(material, sizeof(material), digest);
    str2hex(digest, sizeof(digest), digest_hex, 32);
    ov_strtolower(digest_hex);
    // The size appears twice, in hex and later in decimal: 4096 gives "1000" and "4096". The name
    // comes last, so a link that is too long loses the end of the name first.
    snprintf(out, size, "http://%s:8080/0/%s/%s/%llx/200000/0/4afb9/0/0/%llu/%s/%s", host, gcid,
             cid, (unsigned long long)p->file_size, (unsigned long long)p->file_size, digest_hex,
             p->name);
    return 0;
}

} // namespace

// Common start of each command here. The buffer must have LX_BUFFER_SIZE bytes, and the caller
// ends the packet with lx_finish_packet, whose return value is the length to send.
void lx_begin_packet(LX_WRITER *w, char *buffer, int32_t client_flag, uint16_t command)
{
    lx_writer_init(w, buffer, LX_BUFFER_SIZE);
    lx_put_header(w, client_flag, command);
    lx_put_prefix(w, true);
}

// Only text of exactly the id length is converted. Anything else, empty text included, leaves cid
// unchanged.
void lx_hex_to_cid(const char *text, uint32_t length, uint8_t *cid)
{
    if (length != LX_HEX_ID_LENGTH)
        return;
    char hex[LX_HEX_ID_LENGTH + 1];
    // ov_string_to_cid is given no length, so the digits are copied out to get a terminator.
    memcpy(hex, text, LX_HEX_ID_LENGTH);
    hex[LX_HEX_ID_LENGTH] = '\0';
    ov_string_to_cid(hex, cid);
}

void lx_read_cid(LX_READER *r, uint8_t *cid)
{
    const char *text = nullptr;
    uint32_t length = 0;
    if (lx_get_string_view(r, &text, &length))
        lx_hex_to_cid(text, length, cid);
}

// Consumes the message whether or not it matches. Only the first 13 characters are compared, so
// text behind the phrase does not matter.
bool lx_read_same_task(LX_READER *r)
{
    char message[MESSAGE_SIZE] = {};
    lx_get_string(r, message, sizeof(message));
    return strncmp(message, "the same task", 13) == 0;
}

// Takes one 32-bit word and five 64-bit values, 44 bytes in all, in the order they are sent.
void lx_read_reply_values(LX_READER *r, VAVERI_CREATE_TASK_RESULT *res)
{
    res->reply_word = lx_get_i32(r);
    for (uint32_t i = 0; i < 5; ++i)
        res->reply_values[i] = (uint64_t)lx_get_i64(r);
}

// A name of VAVERI_NAME_SIZE bytes or more is not cut but left out, and the field keeps its old
// content.
void lx_read_name(LX_READER *r, char *name)
{
    const char *text = nullptr;
    uint32_t length = 0;
    if (lx_get_string_view(r, &text, &length) && length < VAVERI_NAME_SIZE)
        lx_decode_name(text, length, name, true);
}

// ---- command 16 -------------------------------------------------------------------------------

uint32_t lx_build_user_info(char *buffer)
{
    LX_WRITER w;
    lx_begin_packet(&w, buffer, LX_FLAG_MEMBER, LX_CMD_USER_INFO);
    return lx_finish_packet(&w);
}

// Reads the result word first and fills out only when it is 0; any other code is returned as the
// result of the command.
int32_t lx_parse_user_info(LX_READER *r, LX_USER_INFO *out)
{
    int32_t result = lx_get_i32(r);
    // The getters return no error, so a missing word could pass for a result of 0. The ended flag
    // tells the two apart.
    if (r->ended)
        return LX_SHORT_REPLY;
    if (result != 0)
        return result;
    lx_skip_string(r);
    out->counter_a = lx_get_i32(r);
    out->total_space = (uint64_t)lx_get_i64(r);
    lx_skip(r, 8 + 8 + 1 + 1 + 4 + 4);
    lx_skip_string(r);
    out->available_space = (uint64_t)lx_get_i64(r);
    out->counter_a = lx_get_i32(r);
    lx_skip(r, 4 * 5 + 8);
    lx_skip_string(r);
    out->first_flag = (uint8_t)lx_get_i8(r);
    out->second_flag = (uint8_t)lx_get_i8(r);
    return 0;
}

// ---- command 35 -------------------------------------------------------------------------------

uint32_t lx_build_task_list(char *buffer, const VAVERI_TASK_LIST_PARAM *p, int32_t count)
{
    LX_WRITER w;
    lx_begin_packet(&w, buffer, LX_FLAG_CLIENT, LX_CMD_TASK_LIST);
    lx_put_i32(&w, 20);
    lx_put_i32(&w, p->offset);
    lx_put_i32(&w, count);
    lx_put_i32(&w, p->list_type);
    lx_put_i32(&w, p->file_attribute);
    lx_put_i32(&w, 0);
    return lx_finish_packet(&w);
}

// Checks the result, the user block and the entry count before it touches the store, then adds the
// entries one by one. If a task cannot be allocated midway, the entries already added stay.
int32_t lx_parse_task_list(LX_READER *r, LX_TASK_STORE *store, bool replace, LX_LIST_PAGE *out)
{
    int32_t result = lx_get_i32(r);
    if (r->ended)
        return LX_SHORT_REPLY;
    if (result != 0)
        return result;
    lx_skip_string(r);
    LX_READER block;
    if (!lx_get_block(r, &block))
        return LX_SHORT_REPLY;
    read_list_user_info(&block, out);
    int32_t entries = lx_get_i32(r);
    // Tests the announced number against the data that is left, before the store is cleared.
    if (r->ended || !lx_whole_blocks(r, entries))
        return LX_SHORT_REPLY;
    // Clearing waits until here so that a refused or short reply leaves the old list in place.
    if (replace)
        lx_store_clear(store);
    // The record is zeroed for each entry, so a field the reader leaves out cannot carry over from
    // the entry before.
    for (int32_t i = 0; i < entries && lx_get_block(r, &block); ++i) {
        VAVERI_TASK_INFO info = {};
        read_list_entry(&block, &info);
        int ret = add_entry(store, &info);
        if (ret != 0)
            return ret;
        // Counts entries received, including those dropped as duplicates, so it can exceed the
        // number of tasks added. The caller has to start it at 0.
        out->page_count++;
    }
    return 0;
}

// ---- command 17 -------------------------------------------------------------------------------

uint32_t lx_build_overdue_list(char *buffer, const VAVERI_OVERDUE_LIST_PARAM *p)
{
    LX_WRITER w;
    lx_begin_packet(&w, buffer, LX_FLAG_MEMBER, LX_CMD_OVERDUE_LIST);
    lx_put_i32(&w, p->offset);
    lx_put_i32(&w, p->count);
    lx_put_i32(&w, p->kind);
    return lx_finish_packet(&w);
}

// Adds to the store without clearing it, unlike a replacing task list. The total is written as
// soon as the result is 0, even when the entries then prove to be short.
int32_t lx_parse_overdue_list(LX_READER *r, int32_t kind, LX_TASK_STORE *store, int32_t *total)
{
    int32_t result = lx_get_i32(r);
    if (r->ended)
        return LX_SHORT_REPLY;
    if (result != 0)
        return result;
    lx_skip_string(r);
    *total = lx_get_i32(r);
    int32_t entries = lx_get_i32(r);
    if (r->ended || !lx_whole_blocks(r, entries))
        return LX_SHORT_REPLY;
    // Any kind other than 0 marks the entries as expired, and 0 marks them as deleted.
    int32_t state = kind != 0 ? VAVERI_EXPIRED : VAVERI_DELETED;
    LX_READER block;
    for (int32_t i = 0; i < entries && lx_get_block(r, &block); ++i) {
        VAVERI_TASK_INFO info = {};
        read_overdue_entry(&block, state, &info);
        int ret = add_entry(store, &info);
        if (ret != 0)
            return ret;
    }
    return 0;
}

// ---- command 12 -------------------------------------------------------------------------------

int lx_build_create(char *buffer, const VAVERI_CREATE_TASK_PARAM *p, uint32_t *length)
{
    char link[LONG_URL_SIZE] = {};
    if (p->link[0]) {
        // A given link is sent in the bytes the caller passed; only a composed one is converted to
        // GBK below.
        ov_strncpy(link, p->link, VAVERI_URL_SIZE - 1);
    } else {
        char plain[LONG_URL_SIZE] = {};
        // A missing or invalid id ends the build here, before anything is written to the buffer or
        // to length.
        int ret = content_link(p, plain, sizeof(plain));
        if (ret != 0)
            return ret;
        lx_to_gbk(plain, (uint32_t)strlen(plain), link, sizeof(link));
    }
    char name[VAVERI_NAME_SIZE * 2] = {};
    // strnlen keeps the read inside the array when the name fills it without a terminator.
    lx_to_gbk(p->name, (uint32_t)strnlen(p->name, VAVERI_NAME_SIZE), name, sizeof(name));

    LX_WRITER w;
    lx_begin_packet(&w, buffer, LX_FLAG_CLIENT, LX_CMD_CREATE);
    lx_put_i8(&w, (int8_t)p->flag);
    lx_put_i32(&w, 1);
    // Link, second text, name, ids and size all belong to this block, so they must be put before
    // lx_end_block closes it.
    char *block = lx_begin_block(&w);
    lx_put_text(&w, link);
    lx_put_string(&w, p->second_text, (uint32_t)strnlen(p->second_text, VAVERI_URL_SIZE));
    lx_put_i32(&w, 0);
    lx_put_text(&w, name);
    lx_put_hex_id(&w, p->cid);
    lx_put_hex_id(&w, p->gcid);
    lx_put_i64(&w, (int64_t)p->file_size);
    lx_put_i32(&w, 1);
    lx_end_block(&w, block);
    *length = lx_finish_packet(&w);
    return 0;
}

// Fills the task and the result from a create reply, which has one result for the command and a
// second one for the task. On failure the task may be partly filled; it is not freed here and
// stays with the caller.
int32_t lx_parse_create(LX_READER *r, LX_TASK *task, VAVERI_CREATE_TASK_RESULT *res)
{
    int32_t result = lx_get_i32(r);
    if (r->ended)
        return LX_SHORT_REPLY;
    if (result != 0)
        return result;
    lx_skip_string(r);
    res->available_space = (uint64_t)lx_get_i64(r);
    res->total_space = (uint64_t)lx_get_i64(r);
    res->counter_a = (uint64_t)lx_get_i64(r);
    res->counter_b = (uint64_t)lx_get_i64(r);
    lx_read_reply_values(r, res);
    lx_skip(r, 8);
    // The space values and counters are already in res by now, so they are available even when the
    // task itself was refused.
    result = lx_get_i32(r);
    if (r->ended)
        return LX_SHORT_REPLY;
    if (result != 0)
        return result;
    // The server can report a duplicate by message with both results 0, so the text is turned into
    // an error code here.
    if (lx_read_same_task(r))
        return GQM_ERR_TASK_EXISTS;
    VAVERI_TASK_INFO *t = &task->info;
    t->task_id = (uint64_t)lx_get_i64(r);
    if (r->ended)
        return LX_SHORT_REPLY;
    const char *text = nullptr;
    uint32_t length = 0;
    if (!read_bounded(r, nullptr, 0, &text, &length))
        return -1;
    lx_decode_source_url(text, length, true, t->source_url, &t->source_url_length,
                         &t->source_url_hash);
    // Looks at the decoded URL, so it must follow lx_decode_source_url.
    t->task_type = task_type_of_link(t->source_url);
    char raw_name[VAVERI_URL_SIZE] = {};
    if (!read_bounded(r, raw_name, sizeof(raw_name), &text, &length))
        return -1;
    // The name is first copied into a terminated buffer because strlen measures it there. An
    // absent name leaves that buffer empty.
    lx_to_utf8(raw_name, (uint32_t)strlen(raw_name), t->name, sizeof(t->name));
    if (!read_bounded(r, nullptr, 0, &text, &length))
        return -1;
    lx_hex_to_cid(text, length, t->cid);
    if (!read_bounded(r, nullptr, 0, &text, &length))
        return -1;
    lx_hex_to_cid(text, length, t->gcid);
    t->size = (uint64_t)lx_get_i64(r);
    read_suffix(r, t->suffix);
    t->state = lx_pt_state_index_to_state(lx_get_i32(r));
    t->progress = lx_get_i32(r);
    // Copied as sent, without the decoding that read_download_url applies to list entries.
    if (!read_bounded(r, t->download_url, sizeof(t->download_url), &text, &length))
        return -1;
    lx_skip_string(r);
    if (!read_bounded(r, t->cookie, sizeof(t->cookie), &text, &length))
        return -1;
    lx_skip(r, 8);
    t->days_left = lx_days_left(lx_get_i32(r), false);
    // The callback's result repeats these values, so they are copied once the whole task has been
    // read.
    res->task_id = t->task_id;
    res->size = t->size;
    res->state = t->state;
    res->task_type = t->task_type;
    res->progress = t->progress;
    return 0;
}

// ---- commands 10 and 20 -----------------------------------------------------------------------

uint32_t lx_build_delete(char *buffer, int8_t kind, uint64_t task_id)
{
    LX_WRITER w;
    lx_begin_packet(&w, buffer, LX_FLAG_MEMBER, LX_CMD_DELETE);
    lx_put_i8(&w, kind);
    lx_put_i32(&w, 1);
    lx_put_i64(&w, (int64_t)task_id);
    return lx_finish_packet(&w);
}

// Here 8 bytes precede the result word, unlike the other replies. With a command result of 0 the
// task's own result decides: 0 followed by 5 returns 5.
int32_t lx_parse_delete(LX_READER *r)
{
    lx_skip(r, 8);
    int32_t result = lx_get_i32(r);
    if (r->ended)
        return LX_SHORT_REPLY;
    if (result != 0)
        return result;
    int32_t task_result = lx_get_i32(r);
    return r->ended ? LX_SHORT_REPLY : task_result;
}

uint32_t lx_build_delay(char *buffer, uint64_t task_id)
{
    LX_WRITER w;
    lx_begin_packet(&w, buffer, LX_FLAG_MEMBER, LX_CMD_DELAY);
    lx_put_i32(&w, 1);
    lx_put_i64(&w, (int64_t)task_id);
    return lx_finish_packet(&w);
}

// days_left is written only after a result of 0, so on an error the caller's value stays.
int32_t lx_parse_delay(LX_READER *r, int32_t *days_left)
{
    int32_t result = lx_get_i32(r);
    if (r->ended)
        return LX_SHORT_REPLY;
    if (result != 0)
        return result;
    lx_skip_string(r);
    // Passes over 16 bytes to reach the 64-bit value that the days are computed from.
    lx_skip(r, 4 + 4 + 8);
    *days_left = lx_days_left(lx_get_i64(r), false);
    return 0;
}
